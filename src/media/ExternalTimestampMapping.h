#pragma once
// Maps the times of external (network) video frames and audio buffers onto
// the recording's timeline: they start where the recording is, follow the
// source's clock, fall back to the host clock when a source time is unusable,
// and never run backwards.
//
// Plain values without locks: the recording engine guards each with its own lock.
// A time is usable when it is valid and not indefinite; times are taken at
// timescale 600 (rounded half away from zero).

#include "platform/MediaTime.h"

#include <optional>

namespace tolvek::media {

struct CatalystExternalAudioTimelineMapper {
    std::optional<MediaTime> sourceTimelineStart;
    std::optional<MediaTime> sourceTimelineAnchor;
    std::optional<double> fallbackStartSeconds;
    std::optional<MediaTime> fallbackTimelineAnchor;
    std::optional<MediaTime> lastOutputTimestamp;  // written by the caller (or by mapBuffer)
    std::optional<MediaTime> lastSourceTimestamp;  // written by the caller (or by mapBuffer)
    MediaTime minimumStep = MediaTime(1, 600);

    // The recording time of a usable source time; the first call latches the
    // source start and places it at the anchor (zero when the anchor is absent,
    // unusable or negative).
    MediaTime mapSourceTimestamp(const MediaTime& sourceTime, const std::optional<MediaTime>& anchor);
    // The recording time of a buffer without a usable time: the fallback
    // anchor plus the host seconds since the first such buffer.
    MediaTime mapFallbackTimestamp(const std::optional<MediaTime>& anchor, double hostSeconds);
    // The forward step after the last output: the duration hint, or the gap
    // between the source times when larger; at least `minimumStep` when the hint is unusable.
    MediaTime outputStep(const MediaTime& sourceTime, const MediaTime& durationHint) const;

    // One external audio buffer: maps its time (source or fallback), moves it
    // one step past the last output when it would not be later, and records
    // the source and output times.
    MediaTime mapBuffer(const MediaTime& presentationTime, const MediaTime& duration,
                        const std::optional<MediaTime>& anchor, double hostSeconds);

    // Every optional field absent again; `minimumStep` stays.
    void reset();
};

struct FrameTimestampNormalizer {
    std::optional<MediaTime> sourceTimelineStart;
    std::optional<double> fallbackStartSeconds;
    std::optional<MediaTime> lastOutputTimestamp;
    MediaTime minimumStep = MediaTime(1, 600);

    // The frame's time since the first usable frame time (or the host seconds
    // since the first frame without one), at least `minimumStep` after the last output.
    MediaTime normalizedTimestamp(const MediaTime& frameTime, double hostSeconds);
    void reset();
};

}  // namespace tolvek::media
