/*
 * Keeps the last measured gap between frames that lies within bounds, and gives 1/30 s while there
 * is none.
 */
#include "FrameDurationEstimate.h"

namespace tolvek::capture {

void FrameDurationEstimate::update(const MediaTime& frameTime, const std::optional<MediaTime>& lastFrameTime) {
    if (!lastFrameTime) return;
    const MediaTime gap = frameTime - *lastFrameTime;
    // Exactly 0.5 s still counts: 500/1000 passes, 501/1000 does not.
    if (!gap.isNumeric() || gap <= MediaTime(0, 1000) || gap > MediaTime(500, 1000)) return;
    estimate_ = gap.convertScale(1000);
}

MediaTime FrameDurationEstimate::value() const {
    if (estimate_.isNumeric() && estimate_ > MediaTime(0, 1)) return estimate_;
    return kDefaultChapterFrameDuration;
}

}  // namespace tolvek::capture
