#pragma once
// The copy of a recording into the staging folder, made so that a recording
// being written at the same time keeps its pace:
//
//   - a clone of the extents (FICLONE) where the file system shares them
//     (btrfs, XFS): no data is copied at all;
//   - else copy_file_range in bounded chunks (read/write where the kernel
//     cannot), each chunk's writeback started at once and the one before
//     waited for and dropped from the page cache, so no more than two chunks
//     are ever dirty: a whole-file copy would fill the cache up to the
//     kernel's dirty limit, and every writer (the recorder too) would then
//     be throttled while it drains;
//   - on a thread of its own in the idle I/O class (for the schedulers that
//     honour it) and the idle CPU class (SCHED_IDLE): the kernel copies on
//     the calling thread's time, which would otherwise take cores the
//     encoders need. A thread of its own, because an unprivileged thread
//     cannot leave SCHED_IDLE again (a pool thread would stay there).
//
// The target is created (or truncated), given mode 0600, and synced before
// the call returns true. Blocking: run off the main thread. Any thread.

#include <QString>

#include <cstdint>

namespace tolvek {

struct StagingCopyStats {
    bool cloned = false;  // extents shared, no bytes copied
    int64_t bytes = 0;
    int chunks = 0;
};

inline constexpr int64_t kStagingCopyChunkBytes = 8 * 1024 * 1024;

bool copyForStaging(const QString& source, const QString& target, QString* error = nullptr,
                    StagingCopyStats* stats = nullptr, int64_t chunkBytes = kStagingCopyChunkBytes);

}  // namespace tolvek
