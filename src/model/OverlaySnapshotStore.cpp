/*
 * Keeps snapshots in a fixed ring under one mutex: append overwrites the slot at next_, and the
 * read methods step back from there through entryFromNewest. The public methods that touch the
 * ring take the lock, and the private helpers rely on it being held. Shared ownership lets a
 * returned snapshot outlive its slot.
 */
#include "OverlaySnapshotStore.h"

#include <utility>

namespace tolvek {

void OverlaySnapshotStore::append(OverlaySnapshot snapshot, MediaTime timestamp) {
    append(std::make_shared<const OverlaySnapshot>(std::move(snapshot)), timestamp);
}

void OverlaySnapshotStore::append(SharedOverlaySnapshot snapshot, MediaTime timestamp) {
    if (!snapshot) return;
    SharedOverlaySnapshot evicted;  // released after the lock, outside the critical section
    {
        std::lock_guard lock(mutex_);
        Entry& slot = ring_[next_];
        evicted = std::exchange(slot.snapshot, std::move(snapshot));
        slot.timestamp = timestamp;
        next_ = (next_ + 1) % capacity;
        if (count_ < capacity) ++count_;
    }
}

const OverlaySnapshotStore::Entry& OverlaySnapshotStore::entryFromNewest(std::size_t age) const {
    // Adding capacity before subtracting keeps the unsigned sum from wrapping: with next_ at 0,
    // age 0 gives slot 239. The age must be below count_.
    return ring_[(next_ + capacity - 1 - age) % capacity];
}

SharedOverlaySnapshot OverlaySnapshotStore::lookUpLocked(MediaTime time) const {
    if (count_ == 0) return nullptr;
    for (std::size_t age = 0; age < count_; ++age) {
        const Entry& entry = entryFromNewest(age);
        // Entries are visited in reverse append order, so with unordered timestamps the most
        // recently appended match wins, not the latest time.
        if (entry.timestamp <= time) return entry.snapshot;
    }
    return entryFromNewest(count_ - 1).snapshot;
}

SharedOverlaySnapshot OverlaySnapshotStore::snapshot(MediaTime time) const {
    std::lock_guard lock(mutex_);
    return lookUpLocked(time);
}

SharedOverlaySnapshot OverlaySnapshotStore::snapshotOffsetFromLatest(MediaTime offset) const {
    std::lock_guard lock(mutex_);
    if (count_ == 0) return nullptr;
    const Entry& newest = entryFromNewest(0);
    if (!offset.isNumeric() || offset <= MediaTime::zero()) return newest.snapshot;
    // Calling snapshot() here would lock the non-recursive mutex_ a second time.
    return lookUpLocked(newest.timestamp - offset);
}

SharedOverlaySnapshot OverlaySnapshotStore::latestSnapshot() const {
    std::lock_guard lock(mutex_);
    return count_ == 0 ? nullptr : entryFromNewest(0).snapshot;
}

std::size_t OverlaySnapshotStore::size() const {
    std::lock_guard lock(mutex_);
    return count_;
}

}  // namespace tolvek
