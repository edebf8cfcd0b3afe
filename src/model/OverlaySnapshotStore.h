#pragma once
// The time-indexed history of overlay snapshots that the main thread and the
// capture side's video queue share: the view model appends one snapshot per
// display tick, stamped with the host-clock time it was built at; the video
// queue asks which snapshot was in force at each frame's time.
//
// Thread-safe. Snapshots are stored as shared immutable values, so a look-up
// holds the lock only for a walk over at most `capacity` timestamps and one
// reference-count increment; no image or text is copied under the lock, and
// no snapshot is destroyed under it.

#include "model/OverlaySnapshot.h"
#include "platform/MediaTime.h"

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>

namespace tolvek {

using SharedOverlaySnapshot = std::shared_ptr<const OverlaySnapshot>;

class OverlaySnapshotStore {
public:
    // 8 seconds of snapshots at 30 per second.
    static constexpr std::size_t capacity = 240;

    OverlaySnapshotStore() = default;
    OverlaySnapshotStore(const OverlaySnapshotStore&) = delete;
    OverlaySnapshotStore& operator=(const OverlaySnapshotStore&) = delete;

    // Appends at the end whatever the timestamp (no ordering check) and drops
    // the oldest entries beyond `capacity`. A null snapshot is ignored.
    void append(OverlaySnapshot snapshot, MediaTime timestamp);
    void append(SharedOverlaySnapshot snapshot, MediaTime timestamp);

    // The newest entry whose timestamp is <= time in MediaTime's order (so an
    // invalid, indefinite or +inf time gives the newest entry); the oldest
    // entry when the time lies before all of them; null when the store is
    // empty.
    SharedOverlaySnapshot snapshot(MediaTime time) const;

    // The snapshot in force `offset` before the newest entry's timestamp (the
    // look-up above at newest − offset). An offset that is not a number
    // greater than zero gives the newest snapshot. Null when empty.
    SharedOverlaySnapshot snapshotOffsetFromLatest(MediaTime offset) const;

    // The newest snapshot; null when empty.
    SharedOverlaySnapshot latestSnapshot() const;

    // The number of entries held (at most `capacity`).
    std::size_t size() const;

private:
    struct Entry {
        MediaTime timestamp;
        SharedOverlaySnapshot snapshot;
    };

    // Callers hold mutex_. The entry `age` steps back from the newest (0 = newest).
    const Entry& entryFromNewest(std::size_t age) const;
    SharedOverlaySnapshot lookUpLocked(MediaTime time) const;

    mutable std::mutex mutex_;
    std::array<Entry, capacity> ring_;  // guarded by mutex_
    std::size_t next_ = 0;              // slot of the next append; guarded by mutex_
    std::size_t count_ = 0;             // guarded by mutex_
};

}  // namespace tolvek
