/*
 * Turns irregular source times into strictly increasing output times in ticks of 1/600 s. Each
 * timeline starts at the first time it sees, and later times become offsets from that start, with
 * host seconds standing in when a source time is unusable. The audio mapper adds an anchor to the
 * offset, while the frame normalizer counts from zero. Both remember their last output and push a
 * time that fails to advance past it, so calls must come in stream order.
 */
#include "ExternalTimestampMapping.h"

#include <algorithm>
#include <cmath>

namespace tolvek::media {

namespace {

constexpr int32_t kTimescale = 600;

MediaTime zero() { return MediaTime(0, kTimescale); }

bool usable(const MediaTime& t) { return t.isValid() && !t.isIndefinite(); }

bool finiteSeconds(const MediaTime& t) { return t.isNumeric() && std::isfinite(t.seconds()); }

// A missing, unusable or negative anchor counts as none, which leaves the choice of a substitute
// to the caller.
std::optional<MediaTime> validAnchor(const std::optional<MediaTime>& anchor) {
    if (!anchor || !usable(*anchor) || *anchor < zero()) return std::nullopt;
    return anchor->convertScale(kTimescale);
}

}  // namespace

// The first call fixes both start and anchor; later anchors are ignored. With a start of 10 s and
// an anchor of 2 s, a buffer at 10.5 s maps to 1200 + 300 = 1500 ticks.
MediaTime CatalystExternalAudioTimelineMapper::mapSourceTimestamp(const MediaTime& sourceTime,
                                                                  const std::optional<MediaTime>& anchor) {
    if (!sourceTimelineStart) {
        sourceTimelineStart = sourceTime;
        sourceTimelineAnchor = validAnchor(anchor).value_or(zero());
    }
    const MediaTime delta = sourceTime - *sourceTimelineStart;
    const MediaTime step = usable(delta) && delta >= zero() ? delta.convertScale(kTimescale) : zero();
    return sourceTimelineAnchor.value_or(zero()) + step;
}

MediaTime CatalystExternalAudioTimelineMapper::mapFallbackTimestamp(const std::optional<MediaTime>& anchor,
                                                                    double hostSeconds) {
    if (!fallbackStartSeconds) fallbackStartSeconds = hostSeconds;
    // Without a valid anchor of its own, the fallback timeline begins at the source timeline's
    // anchor, or at zero if there is none.
    if (!fallbackTimelineAnchor)
        fallbackTimelineAnchor = validAnchor(anchor).value_or(sourceTimelineAnchor.value_or(zero()));
    double elapsed = hostSeconds - *fallbackStartSeconds;
    // The negated test also turns a NaN into zero.
    if (!(elapsed > 0)) elapsed = 0;
    return *fallbackTimelineAnchor + MediaTime::fromSeconds(elapsed, kTimescale);
}

MediaTime CatalystExternalAudioTimelineMapper::outputStep(const MediaTime& sourceTime,
                                                          const MediaTime& durationHint) const {
    MediaTime step = minimumStep;
    if (usable(durationHint) && durationHint > zero()) {
        const MediaTime hint = durationHint.convertScale(kTimescale);
        // A hint shorter than half a tick would round to no step at all.
        if (hint > zero()) step = hint;
    }
    // The larger of hint and source gap wins: a hint of 12 ticks and a gap of 18 give a step of
    // 18.
    if (lastSourceTimestamp) {
        const MediaTime gap = sourceTime - *lastSourceTimestamp;
        if (usable(gap) && gap > zero()) {
            const MediaTime gap600 = gap.convertScale(kTimescale);
            if (gap600 > step) step = gap600;
        }
    }
    return step;
}

MediaTime CatalystExternalAudioTimelineMapper::mapBuffer(const MediaTime& presentationTime, const MediaTime& duration,
                                                         const std::optional<MediaTime>& anchor, double hostSeconds) {
    MediaTime mapped = usable(presentationTime) && finiteSeconds(presentationTime)
                           ? mapSourceTimestamp(presentationTime, anchor)
                           : mapFallbackTimestamp(anchor, hostSeconds);
    if (lastOutputTimestamp && !(mapped > *lastOutputTimestamp))
        mapped = *lastOutputTimestamp + outputStep(presentationTime, duration);
    lastSourceTimestamp = presentationTime;
    lastOutputTimestamp = mapped;
    return mapped;
}

void CatalystExternalAudioTimelineMapper::reset() {
    // The assignment restores every member's default, so the configured step is carried across it.
    const MediaTime step = minimumStep;
    *this = CatalystExternalAudioTimelineMapper();
    minimumStep = step;
}

MediaTime FrameTimestampNormalizer::normalizedTimestamp(const MediaTime& frameTime, double hostSeconds) {
    MediaTime out = zero();
    if (usable(frameTime) && finiteSeconds(frameTime)) {
        if (!sourceTimelineStart) sourceTimelineStart = frameTime;
        const MediaTime delta = frameTime - *sourceTimelineStart;
        if (usable(delta) && finiteSeconds(delta))
            out = MediaTime::fromSeconds(std::max(delta.seconds(), 0.0), kTimescale);
        if (frameTime.seconds() < 0) out = zero();
    } else {
        if (!fallbackStartSeconds) fallbackStartSeconds = hostSeconds;
        out = MediaTime::fromSeconds(std::max(hostSeconds - *fallbackStartSeconds, 0.0), kTimescale);
    }
    // A repeated or backward time still advances: with 60 ticks as the last output, another 60
    // becomes 60 plus the minimum step.
    if (lastOutputTimestamp && !(out > *lastOutputTimestamp)) out = *lastOutputTimestamp + minimumStep;
    lastOutputTimestamp = out;
    return out;
}

void FrameTimestampNormalizer::reset() {
    const MediaTime step = minimumStep;
    *this = FrameTimestampNormalizer();
    minimumStep = step;
}

}  // namespace tolvek::media
