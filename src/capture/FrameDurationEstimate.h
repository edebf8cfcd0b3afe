#pragma once
// The measured duration of one video frame of the running recording, read by
// the timed-metadata track and the chapter markers to place their entries two
// frame durations after the frame at which they became due.
//
// A plain value, confined to the engine's video writing queue (the frame
// path updates it before each main-file video append).

#include "platform/MediaTime.h"

#include <optional>

namespace tolvek::capture {

// 1/30 s: the estimate before a frame gap has been measured.
inline constexpr MediaTime kDefaultChapterFrameDuration = MediaTime(1, 30);

class FrameDurationEstimate {
public:
    // The gap between the last written frame and this one, at timescale 1000,
    // when it is valid, finite, above zero and at most 0.5 s (a stall or a
    // repeated time leaves the estimate as it is).
    void update(const MediaTime& frameTime, const std::optional<MediaTime>& lastFrameTime);
    // Back to the default, at every recording start.
    void reset() { estimate_ = kDefaultChapterFrameDuration; }
    // The estimate when valid, finite and above zero, else the default.
    MediaTime value() const;

private:
    MediaTime estimate_ = kDefaultChapterFrameDuration;
};

}  // namespace tolvek::capture
