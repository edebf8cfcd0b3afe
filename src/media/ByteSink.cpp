/*
 * Encodes big-endian fields and size-prefixed boxes on top of a sink's write and patch, and
 * implements the sink over a vector and over a file. In the file sink the stream is the fileBytes_
 * bytes already in the file followed by buffer_, so a step that moves bytes from one to the other
 * has to update both, or position() goes wrong. The field writers drop the result of write, so
 * their caller learns of a failure from ok(). A box is opened with a placeholder size, filled
 * through the same sink, and closed with the offset that opening it returned.
 */
#include "ByteSink.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <algorithm>
#include <limits>
#include <unistd.h>

namespace tolvek::media {

namespace {
constexpr size_t kFileBufferBytes = 1 << 20;
}

void ByteSink::u8(uint8_t v) { write({&v, 1}); }
void ByteSink::u16(uint16_t v) {
    const uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
    write(b);
}
// The top 8 bits of v are dropped: 0x01020304 is written as 02 03 04.
void ByteSink::u24(uint32_t v) {
    const uint8_t b[3] = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    write(b);
}
void ByteSink::u32(uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    write(b);
}
void ByteSink::u64(uint64_t v) {
    u32(static_cast<uint32_t>(v >> 32));
    u32(static_cast<uint32_t>(v));
}
void ByteSink::fourcc(std::string_view code) {
    uint8_t b[4] = {' ', ' ', ' ', ' '};
    // A shorter code keeps the trailing spaces and a longer one is cut, so the field is 4 bytes
    // whatever comes in.
    for (size_t i = 0; i < 4 && i < code.size(); ++i) b[i] = static_cast<uint8_t>(code[i]);
    write(b);
}
void ByteSink::text(std::string_view data) { write({reinterpret_cast<const uint8_t*>(data.data()), data.size()}); }
void ByteSink::zeros(size_t count) {
    static const uint8_t zero[64] = {};
    while (count > 0) {
        const size_t n = count < sizeof zero ? count : sizeof zero;
        write({zero, n});
        count -= n;
    }
}
void ByteSink::patchU32(uint64_t offset, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    patch(offset, b);
}
void ByteSink::patchU64(uint64_t offset, uint64_t v) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (56 - 8 * i));
    patch(offset, b);
}

bool MemorySink::write(std::span<const uint8_t> bytes) {
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return true;
}

void MemorySink::setError(const QString& text) {
    // ok() is judged by error_ being empty, so an empty text is replaced; stored as it is, it
    // would leave the sink looking healthy.
    if (error_.isEmpty()) error_ = text.isEmpty() ? QStringLiteral("write failed") : text;
}

bool MemorySink::patch(uint64_t offset, std::span<const uint8_t> bytes) {
    // Comparing with the room left avoids offset + size wrapping around, and the first test keeps
    // that subtraction from going below zero. With 10 bytes written, a patch at 8 may hold at most
    // 2.
    if (offset > data_.size() || bytes.size() > data_.size() - offset) {
        setError(QStringLiteral("patch outside the written bytes"));
        return false;
    }
    std::memcpy(data_.data() + offset, bytes.data(), bytes.size());
    return true;
}

bool MemorySink::truncate(uint64_t size) {
    if (size < data_.size()) data_.resize(size);
    return true;
}

bool MemorySink::skip(uint64_t count) {
    data_.resize(data_.size() + count, 0);
    return true;
}

std::unique_ptr<FileSink> FileSink::create(const QString& path, QString* error) {
    const QByteArray native = path.toLocal8Bit();
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error)
            *error = QStringLiteral("cannot create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return nullptr;
    }
    return std::unique_ptr<FileSink>(new FileSink(fd, path));
}

FileSink::FileSink(int fd, QString path) : fd_(fd), path_(std::move(path)) { buffer_.reserve(kFileBufferBytes); }

FileSink::~FileSink() { close(); }

// Reads errno, so it must run before another system call can change it. It returns false so that
// callers can return its result directly.
bool FileSink::fail(const char* what) {
    if (error_.isEmpty())
        error_ = QStringLiteral("%1 %2: %3")
                     .arg(QString::fromLatin1(what), path_, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

void FileSink::setError(const QString& text) {
    if (error_.isEmpty())
        error_ = QStringLiteral("%1: %2").arg(path_, text.isEmpty() ? QStringLiteral("write failed") : text);
}

bool FileSink::writeAt(const uint8_t* data, size_t size, uint64_t offset) {
    size_t done = 0;
    while (done < size) {
        // pwrite may take fewer bytes than asked, so the loop goes on from where it stopped.
        const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // Without this case a write that makes no progress would loop forever; errno is set here
        // because fail() reads it.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool FileSink::flushBuffer() {
    if (!ok()) return false;
    // On failure fileBytes_ and buffer_ stay as they were, so truncate() can still try to save the
    // buffered bytes.
    if (!writeAt(buffer_.data(), buffer_.size(), fileBytes_)) return fail("cannot write");
    fileBytes_ += buffer_.size();
    buffer_.clear();
    return true;
}

bool FileSink::write(std::span<const uint8_t> bytes) {
    if (!ok() || fd_ < 0) return false;
    if (buffer_.size() + bytes.size() > kFileBufferBytes && !flushBuffer()) return false;
    // The buffer is empty here, so file order is kept: either the line above flushed it, or the
    // payload is exactly 1 MiB and nothing was buffered before it.
    if (bytes.size() >= kFileBufferBytes) {
        // Large payloads go straight to the file.
        if (!writeAt(bytes.data(), bytes.size(), fileBytes_)) return fail("cannot write");
        fileBytes_ += bytes.size();
        return true;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return true;
}

bool FileSink::patch(uint64_t offset, std::span<const uint8_t> bytes) {
    if (!ok() || fd_ < 0) return false;
    if (offset > position() || bytes.size() > position() - offset) {
        error_ = QStringLiteral("patch outside the written bytes of %1").arg(path_);
        return false;
    }
    size_t done = 0;
    // The part that is still in the buffer is patched there.
    while (done < bytes.size() && offset + done < fileBytes_) {
        // A range can straddle the file and the buffer. With 100 bytes in the file, 8 bytes
        // patched at 96 go half by pwrite to 96..99 and half to buffer index 0..3.
        const size_t inFile =
            static_cast<size_t>(std::min<uint64_t>(bytes.size() - done, fileBytes_ - (offset + done)));
        const ssize_t n = ::pwrite(fd_, bytes.data() + done, inFile, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("cannot patch");
        }
        done += static_cast<size_t>(n);
    }
    if (done < bytes.size())
        std::memcpy(buffer_.data() + (offset + done - fileBytes_), bytes.data() + done, bytes.size() - done);
    return true;
}

bool FileSink::skip(uint64_t count) {
    // The buffered bytes must reach the file first, since the zeros are added at the file's end.
    if (!flushBuffer()) return false;
    if (::ftruncate(fd_, static_cast<off_t>(fileBytes_ + count)) != 0) return fail("cannot extend");
    fileBytes_ += count;
    return true;
}

bool FileSink::truncate(uint64_t size) {
    if (fd_ < 0) return false;
    // Also past position(): a write that failed half-way may have left bytes there.
    size = std::min(size, position());
    if (size > fileBytes_) {
        // The kept part of the buffer goes to the file first.
        buffer_.resize(static_cast<size_t>(size - fileBytes_));
        // Calls writeAt directly because flushBuffer refuses once an error is set, and truncating
        // has to work then too. If this write fails, the cut falls back to the bytes counted in
        // fileBytes_.
        const bool written = writeAt(buffer_.data(), buffer_.size(), fileBytes_);
        buffer_.clear();
        if (!written) {
            fail("cannot write");
            size = fileBytes_;
        }
    } else {
        buffer_.clear();
    }
    // Bytes a failed write may have left past the end are cut too.
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        fail("cannot truncate");
        return false;
    }
    fileBytes_ = size;
    ::fdatasync(fd_);
    return true;
}

bool FileSink::sync() {
    if (!flushBuffer()) return false;
    if (::fdatasync(fd_) != 0) return fail("cannot sync");
    return true;
}

bool FileSink::close() {
    if (fd_ < 0) return ok();
    // The descriptor is closed even when this flush fails; the result tells whether the last bytes
    // got out.
    const bool flushed = flushBuffer();
    ::close(fd_);
    fd_ = -1;
    return flushed;
}

uint64_t beginBox(ByteSink& sink, std::string_view type, BoxSize size) {
    const uint64_t start = sink.position();
    if (size == BoxSize::large) {
        sink.u32(1);
        sink.fourcc(type);
        sink.u64(0);
    } else {
        sink.u32(0);
        sink.fourcc(type);
    }
    return start;
}

uint64_t beginFullBox(ByteSink& sink, std::string_view type, uint8_t version, uint32_t flags) {
    const uint64_t start = beginBox(sink, type);
    sink.u8(version);
    sink.u24(flags);
    return start;
}

uint64_t endBox(ByteSink& sink, uint64_t start, BoxSize size) {
    // The length counts the header too, as start lies before it: a compact box with 20 bytes of
    // content gets 28.
    const uint64_t length = sink.position() - start;
    if (size == BoxSize::large) {
        // Skips the 4-byte size, which stays 1, and the 4-byte type.
        sink.patchU64(start + 8, length);
    } else if (length > std::numeric_limits<uint32_t>::max()) {
        // The placeholder size stays 0 and the sink is marked failed. The returned 0 cannot be
        // mistaken for a length, as a compact box has at least 8 bytes.
        sink.setError(QStringLiteral("the box at offset %1 holds %2 bytes, more than its 32-bit size can say")
                          .arg(QString::number(start), QString::number(length)));
        return 0;
    } else {
        sink.patchU32(start, static_cast<uint32_t>(length));
    }
    return length;
}

}  // namespace tolvek::media
