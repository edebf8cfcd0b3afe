/*
 * Keeps an append-only byte store in an unnamed temporary file. create() opens the descriptor or
 * adopt() takes one over; append() writes at size_ and returns the offset that read() needs later.
 * Both use positioned calls, so the descriptor's own file position plays no part.
 */
#include "SpillFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvek::media {

namespace {

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// A name made here and unlinked at once, for file systems without O_TMPFILE.
int createUnlinked(const QByteArray& folder) {
    // mkostemp writes the real name over the X's, so this must be a writable copy; unlink then
    // uses the result.
    QByteArray name = folder + "/.tolvek-index-XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    if (::unlink(name.constData()) != 0) {
        // close() may change errno, which create() still needs for its message.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

}  // namespace

std::unique_ptr<SpillFile> SpillFile::create(const QString& folder, QString* error) {
    const QByteArray native = QFile::encodeName(folder.isEmpty() ? QStringLiteral(".") : folder);
    int fd = ::open(native.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    // These errors mean the folder or kernel does not support O_TMPFILE. Others, such as EACCES,
    // go straight to the message.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) fd = createUnlinked(native);
    if (fd < 0) {
        if (error) *error = QStringLiteral("cannot make a temporary file in %1: %2").arg(folder, systemError());
        return nullptr;
    }
    return std::unique_ptr<SpillFile>(new SpillFile(fd));
}

std::unique_ptr<SpillFile> SpillFile::adopt(int fd) {
    if (fd < 0) return nullptr;
    return std::unique_ptr<SpillFile>(new SpillFile(fd));
}

SpillFile::~SpillFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<uint64_t> SpillFile::append(std::span<const uint8_t> bytes) {
    if (!writable_) return std::nullopt;
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(size_ + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A return of zero sets no errno, so one is supplied for the message.
            if (n == 0) errno = ENOSPC;
            writeError_ = QStringLiteral("cannot write the temporary index file: %1").arg(systemError());
            writable_ = false;
            return std::nullopt;
        }
        done += static_cast<size_t>(n);
    }
    // size_ moves once the whole block is written, so a failed append leaves it unchanged. With
    // size_ at 100, appending 40 bytes returns 100 and leaves 140.
    const uint64_t offset = size_;
    size_ += bytes.size();
    return offset;
}

bool SpillFile::read(uint64_t offset, std::span<uint8_t> into) {
    size_t done = 0;
    while (done < into.size()) {
        const ssize_t n = ::pread(fd_, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = ENODATA;
            if (readError_.isEmpty())
                readError_ = QStringLiteral("cannot read the temporary index file back: %1").arg(systemError());
            // Bytes already read stay: if 60 of 100 arrived, bytes 60 to 99 are zeroed.
            std::fill(into.begin() + static_cast<ptrdiff_t>(done), into.end(), uint8_t{0});
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace tolvek::media
