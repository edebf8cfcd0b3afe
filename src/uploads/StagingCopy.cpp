/*
 * Copies a file into staging on a thread of its own with idle I/O and CPU priority, so the copy
 * yields to other work. It first tries to clone the file, then copies chunk by chunk in the
 * kernel, and falls back to plain reads and writes. Written chunks are flushed and dropped from
 * the page cache as it goes. The caller is blocked until the thread ends.
 */
#include "uploads/StagingCopy.h"

#include "platform/Socket.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>
#include <vector>

namespace tolvek {

namespace {

// ioprio_set(2): "process" 0 is the calling thread.
constexpr int kWhoProcess = 1, kIdleClass = 3, kClassShift = 13;

QString errnoText(const char* what) { return QString::fromLatin1(what) + QStringLiteral(": ") + std::strerror(errno); }

// One chunk from `offset`, by copy_file_range while the kernel can, else by
// read and write. The bytes copied (0 at the end), -1 on error.
int64_t copyChunk(int in, int out, int64_t offset, int64_t length, bool& inKernel, std::vector<char>& buffer) {
    if (inKernel) {
        loff_t from = offset, to = offset;
        ssize_t n;
        do {
            n = ::copy_file_range(in, &from, out, &to, static_cast<size_t>(length), 0);
        } while (n < 0 && errno == EINTR);
        // May be less than the length asked for; the caller moves on by what was really copied.
        if (n >= 0) return n;
        // These errors mean the kernel cannot copy between this pair of files, so reading and
        // writing is tried instead. Others are real failures. inKernel belongs to the caller and
        // stays false, so later chunks go straight to the fallback.
        if (errno != ENOSYS && errno != EXDEV && errno != EINVAL && errno != EOPNOTSUPP) return -1;
        inKernel = false;
    }
    buffer.resize(static_cast<size_t>(std::min<int64_t>(length, 1 << 20)));
    int64_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(in, buffer.data(), std::min<size_t>(buffer.size(), length - done), offset + done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        // End of the source: the bytes so far are returned, and the next call returns 0.
        if (got == 0) break;
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = ::pwrite(out, buffer.data() + put, static_cast<size_t>(got - put), offset + done + put);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return -1;
            put += n;
        }
        done += got;
    }
    return done;
}

// The calling thread, for the rest of its life, in the idle I/O and CPU classes.
void enterIdleClasses() {
    // The results are not checked: if the system refuses a class, the copy still runs at the
    // priority it has.
    syscall(SYS_ioprio_set, kWhoProcess, 0, kIdleClass << kClassShift);
    const sched_param idle{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
}

bool copyNow(const QString& source, const QString& target, QString* error, StagingCopyStats* stats,
             int64_t chunkBytes) {
    StagingCopyStats local;
    StagingCopyStats& s = stats ? *stats : local;
    s = {};
    auto fail = [&](const QString& text) {
        if (error) *error = text;
        return false;
    };
    // Not blocking: a FIFO at the path must not hang the copy (it is refused below).
    FileDescriptor in(::open(QFile::encodeName(source).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!in.isValid()) return fail(errnoText("open source"));
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) return fail(errnoText("stat source"));
    if (!S_ISREG(info.st_mode)) return fail(QStringLiteral("the source is not a regular file"));
    FileDescriptor out(::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out.isValid()) return fail(errnoText("open target"));
    if (::fchmod(out.get(), 0600) != 0) return fail(errnoText("chmod target"));  // also a file that was there

    const int64_t size = info.st_size;
    // A clone shares the source's blocks, so no data is copied and chunks stays 0. An empty file
    // skips this and leaves the loop below at its first read.
    if (size > 0 && ::ioctl(out.get(), FICLONE, in.get()) == 0) {
        s.cloned = true;
        s.bytes = size;
    } else {
        ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
        chunkBytes = std::max<int64_t>(chunkBytes, 64 * 1024);
        bool inKernel = true;
        std::vector<char> buffer;
        int64_t offset = 0, previous = -1, previousLength = 0;
        // Past the size too: a file that grew is copied whole (a short copy
        // is caught below).
        for (;;) {
            const int64_t n = copyChunk(in.get(), out.get(), offset, chunkBytes, inKernel, buffer);
            if (n < 0) return fail(errnoText("copy"));
            if (n == 0) break;
            ::sync_file_range(out.get(), offset, n, SYNC_FILE_RANGE_WRITE);
            // Writing of the new chunk has only been started, while the one before it is waited
            // for and then dropped from the cache, which works only for pages already written. So
            // the copy runs at most about two chunks ahead of the disk.
            if (previous >= 0) {
                ::sync_file_range(out.get(), previous, previousLength,
                                  SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
                ::posix_fadvise(out.get(), previous, previousLength, POSIX_FADV_DONTNEED);
                ::posix_fadvise(in.get(), previous, previousLength, POSIX_FADV_DONTNEED);
            }
            previous = offset;
            previousLength = n;
            offset += n;
            ++s.chunks;
        }
        s.bytes = offset;
        // With a size of 100 at the start, ending at 80 is an error, while 120 is a file that grew
        // and is accepted.
        if (offset < size) return fail(QStringLiteral("the source ended early"));
    }
    if (::fdatasync(out.get()) != 0) return fail(errnoText("sync"));
    ::posix_fadvise(out.get(), 0, 0, POSIX_FADV_DONTNEED);
    ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_DONTNEED);
    // Closed by hand after release(), so that an error reported on closing fails the copy.
    if (::close(out.release()) != 0) return fail(errnoText("close"));
    return true;
}

}  // namespace

bool copyForStaging(const QString& source, const QString& target, QString* error, StagingCopyStats* stats,
                    int64_t chunkBytes) {
    bool copied = false;
    // The idle classes last for the thread's life, so the caller's thread must not enter them. The
    // join keeps the captured references valid and makes the result safe to read.
    std::thread worker([&] {
        enterIdleClasses();
        copied = copyNow(source, target, error, stats, chunkBytes);
    });
    worker.join();
    return copied;
}

}  // namespace tolvek
