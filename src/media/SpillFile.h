#pragma once
// A file without a name that holds bytes a long recording does not need in
// memory until it ends (the blocks of its sample tables): written once,
// appended, read back at the end.
//
// The file is made unnamed in a folder (O_TMPFILE, or created and at once
// unlinked where the file system cannot), private to this user, and goes
// with its descriptor: nothing is left behind by a crash, and nothing else
// can open or replace it. It holds nothing a cut-off recording needs (the
// fragments of a movie carry their own tables).
//
// A write that fails (the disk is full) is refused and every later one too:
// the caller keeps its bytes in memory instead. A read that fails is
// reported and remembered (`readFailed`). Used from one thread.

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace tolvek::media {

class SpillFile {
public:
    // Null with `error` set when no such file can be made in `folder`.
    static std::unique_ptr<SpillFile> create(const QString& folder, QString* error);
    // Takes over an open descriptor, read and written from offset 0.
    static std::unique_ptr<SpillFile> adopt(int fd);
    ~SpillFile();
    SpillFile(const SpillFile&) = delete;
    SpillFile& operator=(const SpillFile&) = delete;

    // Appends the bytes; their offset, or nothing when they cannot be
    // written (nor anything after them).
    std::optional<uint64_t> append(std::span<const uint8_t> bytes);
    // Reads bytes appended before; false (and zeros) when that fails.
    bool read(uint64_t offset, std::span<uint8_t> into);

    bool writable() const { return writable_; }
    bool readFailed() const { return !readError_.isEmpty(); }
    // The first failure, of a write or a read.
    QString errorText() const { return readError_.isEmpty() ? writeError_ : readError_; }
    uint64_t size() const { return size_; }

private:
    explicit SpillFile(int fd) : fd_(fd) {}

    int fd_ = -1;
    uint64_t size_ = 0;
    bool writable_ = true;
    QString writeError_;
    QString readError_;
};

}  // namespace tolvek::media
