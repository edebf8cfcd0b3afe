/*
 * Holds one pending stop as a small state machine: request() arms it, beginFinalizationOnce() lets
 * a single caller through, and takeCompletion() gives the callback away. A new request() arms it
 * again, and reset() disarms it.
 */
#include "capture/RecordingStopState.h"

#include <utility>

namespace tolvek::capture {

void RecordingStopState::reset() {
    // Declared outside the locked block so that the old callback is destroyed after the unlock;
    // destroying what it captured could otherwise call back into this object and deadlock.
    std::function<void()> old;
    {
        std::lock_guard lock(lock_);
        requested_ = false;
        finalizationStarted_ = false;
        cutoff_.reset();
        old = std::move(completion_);
    }
}

void RecordingStopState::request(std::function<void()> completion, std::optional<MediaTime> cutoff) {
    std::lock_guard lock(lock_);
    requested_ = true;
    finalizationStarted_ = false;
    completion_ = std::move(completion);
    cutoff_ = cutoff;
}

std::optional<MediaTime> RecordingStopState::cutoff() const {
    std::lock_guard lock(lock_);
    return cutoff_;
}

bool RecordingStopState::isRequested() const {
    std::lock_guard lock(lock_);
    return requested_;
}

bool RecordingStopState::beginFinalizationOnce() {
    std::lock_guard lock(lock_);
    if (!requested_ || finalizationStarted_) return false;
    finalizationStarted_ = true;
    return true;
}

std::function<void()> RecordingStopState::takeCompletion() {
    std::lock_guard lock(lock_);
    // Leaves an empty function behind, so a second call gets nothing to run.
    return std::exchange(completion_, {});
}

}  // namespace tolvek::capture
