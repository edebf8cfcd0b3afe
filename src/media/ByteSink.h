#pragma once
// Byte sinks for the movie writer: an append-only stream of bytes that can
// overwrite bytes it already wrote (to back-patch box sizes), in memory or in
// a file. Big-endian field writers and box begin/end helpers sit on top.
//
// Errors are sticky: after a failed write every later call fails too, and
// `errorText()` tells the first failure. A sink is used from one thread.

#include <QString>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tolvek::media {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Bytes written so far (the offset of the next byte).
    virtual uint64_t position() const = 0;
    virtual bool write(std::span<const uint8_t> bytes) = 0;
    // Overwrites bytes at an offset below position(); the range must lie
    // inside what was written.
    virtual bool patch(uint64_t offset, std::span<const uint8_t> bytes) = 0;
    // Appends `count` zero bytes (a hole in a file sink).
    virtual bool skip(uint64_t count) = 0;
    // Hands buffered bytes to the operating system and syncs them to disk.
    virtual bool sync() = 0;
    // Cuts what was written back to its first `size` bytes (nothing when
    // `size` is not below position()). Works after an error too, to take a
    // half-written piece off again; the error stays. False when the bytes
    // could not be cut.
    virtual bool truncate(uint64_t size) = 0;
    virtual bool ok() const = 0;
    virtual QString errorText() const = 0;
    // Marks the sink failed; the first error stays.
    virtual void setError(const QString& text) = 0;

    void u8(uint8_t v);
    void u16(uint16_t v);
    void u24(uint32_t v);
    void u32(uint32_t v);
    void u64(uint64_t v);
    void i16(int16_t v) { u16(static_cast<uint16_t>(v)); }
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void i64(int64_t v) { u64(static_cast<uint64_t>(v)); }
    void fourcc(std::string_view code);  // exactly 4 characters
    void bytes(std::span<const uint8_t> data) { write(data); }
    void text(std::string_view data);
    void zeros(size_t count);
    void patchU32(uint64_t offset, uint32_t v);
    void patchU64(uint64_t offset, uint64_t v);
};

// Grows a vector. Never fails.
class MemorySink final : public ByteSink {
public:
    uint64_t position() const override { return data_.size(); }
    bool write(std::span<const uint8_t> bytes) override;
    bool patch(uint64_t offset, std::span<const uint8_t> bytes) override;
    bool skip(uint64_t count) override;
    bool sync() override { return true; }
    bool truncate(uint64_t size) override;
    bool ok() const override { return error_.isEmpty(); }
    QString errorText() const override { return error_; }
    void setError(const QString& text) override;

    const std::vector<uint8_t>& data() const { return data_; }
    std::vector<uint8_t> take() { return std::move(data_); }

private:
    std::vector<uint8_t> data_;
    QString error_;
};

// Writes a file through a buffer of its own; patches reach bytes already
// handed to the file with pwrite. The file is created (or truncated) by
// `open`. 64-bit offsets throughout.
class FileSink final : public ByteSink {
public:
    ~FileSink() override;
    // Null with `error` set when the file cannot be created.
    static std::unique_ptr<FileSink> create(const QString& path, QString* error);

    uint64_t position() const override { return fileBytes_ + buffer_.size(); }
    bool write(std::span<const uint8_t> bytes) override;
    bool patch(uint64_t offset, std::span<const uint8_t> bytes) override;
    bool skip(uint64_t count) override;
    bool sync() override;
    bool truncate(uint64_t size) override;
    bool ok() const override { return error_.isEmpty(); }
    QString errorText() const override { return error_; }
    void setError(const QString& text) override;
    // Flushes the buffer and closes the file (idempotent).
    bool close();

private:
    FileSink(int fd, QString path);
    bool flushBuffer();
    // Writes the bytes at the offset, whatever the error state; errno on failure.
    bool writeAt(const uint8_t* data, size_t size, uint64_t offset);
    bool fail(const char* what);

    int fd_ = -1;
    QString path_;
    uint64_t fileBytes_ = 0;
    std::vector<uint8_t> buffer_;
    QString error_;
};

// Box size handling: `beginBox` writes a placeholder size and the type and
// returns the box's start offset; `endBox` patches the size and returns it.
// A large box has the 64-bit size field (size 1 followed by a 64-bit size).
enum class BoxSize : uint8_t { compact, large };
uint64_t beginBox(ByteSink& sink, std::string_view type, BoxSize size = BoxSize::compact);
uint64_t beginFullBox(ByteSink& sink, std::string_view type, uint8_t version, uint32_t flags);
uint64_t endBox(ByteSink& sink, uint64_t start, BoxSize size = BoxSize::compact);

}  // namespace tolvek::media
