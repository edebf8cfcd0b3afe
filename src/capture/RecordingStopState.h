#pragma once
// The stop state of the running recording: a stop was asked for, its cut-off
// time (on the capture session's clock, the clock frame source times are
// stamped on), whether finalization has begun, and the caller's completion.
// Finalization begins once per stop, whoever asks first (the stop itself,
// the cut-off check, the first frame after the cut-off, or the time-out).
//
// Thread-safe (one lock, the recording-stop-state lock, held only for these
// fields).

#include "platform/MediaTime.h"

#include <functional>
#include <mutex>
#include <optional>

namespace tolvek::capture {

class RecordingStopState {
public:
    // Clears everything (a recording starts, or the engine returns to idle).
    void reset();
    // A stop: pending, not yet finalizing, with its completion and cut-off.
    void request(std::function<void()> completion, std::optional<MediaTime> cutoff);
    std::optional<MediaTime> cutoff() const;
    bool isRequested() const;
    // True for the one call that begins finalization of the pending stop.
    bool beginFinalizationOnce();
    std::function<void()> takeCompletion();

private:
    mutable std::mutex lock_;
    bool requested_ = false;
    bool finalizationStarted_ = false;
    std::optional<MediaTime> cutoff_;
    std::function<void()> completion_;
};

}  // namespace tolvek::capture
