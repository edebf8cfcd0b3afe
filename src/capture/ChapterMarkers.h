#pragma once
// The chapter list of a recording's main file: one named chapter for each
// cue fire, scene change or placed marker while it was recorded.
//
// Three stages: requests are queued with the session-clock time of their
// trigger (for a cue, when its message was read from the console's socket);
// at each frame about to go into the main file (and once more at the stop)
// they are placed on the movie's timeline at their trigger's own moment (a
// `beforeCue` chapter 1 ms earlier), however late the main thread asked for
// them or the frame came: two cues between two frames keep a chapter each,
// at its own time. A request without a trigger time is placed at the frame's
// movie time plus two frame durations, never before the last placed. At the
// stop the ranges become the text samples handed to the main writer
// (MovieWriter::setChapterSamples) before it finishes. The clean file gets
// no chapters.
//
// A recording places a chapter every few seconds for hours, and the file
// needs them all at the finish: each placed chapter is a small record, its
// title's UTF-16 units kept one after another in a shared store, both in
// blocks that grow with the list (no copy of the whole list as it grows).
//
// Titles are kept as given after trimming white space: the invisible
// zero-width characters that carry follow and hang suffixes and marker
// colours are not white space and stay in the chapter text.
//
// Threads: any thread; the state is guarded by one internal lock, held for
// a whole placement run, never while calling out. The engine calls it from
// its video writing queue and passes the session start and the frame
// duration it reads under its own locks. Lines go to standard output
// ("Chapter post-process ...").

#include "CaptureTypes.h"
#include "FrameDurationEstimate.h"
#include "media/TrackFormats.h"
#include "platform/MediaTime.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace tolvek::capture {

// 1 ms: how far a `beforeCue` chapter goes ahead of its moment.
inline constexpr MediaTime kChapterMarkerOrderingStep = MediaTime(1, 1000);
// A chapter sample holds a 2-byte length and at most this many title bytes.
inline constexpr qsizetype kMaximumChapterTitleBytes = 65533;
inline constexpr size_t kMaximumPendingChapterMarkers = 4096;

struct ChapterRange {
    QString title;
    MediaTime start;  // movie time, timescale 1000
    MediaTime end;

    friend bool operator==(const ChapterRange&, const ChapterRange&) = default;
};

class ChapterMarkers {
public:
    // The request as the capture front end makes it: the title trimmed of
    // white space and line breaks; nothing when the title is blank.
    static std::optional<PendingChapterMarker> request(const QString& title, const MediaTime& triggerClockTime,
                                                       ChapterMarkerPlacement placement, ChapterMarkerSource source);

    // Recording start: forgets every request, chapter and end time, and
    // collects chapters for this recording only when `writeChapterMarkers`.
    void reset(bool writeChapterMarkers);
    bool writesChapterMarkers() const;

    // Queues a request; dropped while chapters are off, and when the queue
    // holds kMaximumPendingChapterMarkers requests.
    void enqueue(PendingChapterMarker marker);

    // Places the pending requests whose trigger is not after `cutoff` (all
    // with an invalid cutoff), and moves the end of the last chapter to the
    // frame's movie time plus two frame durations. `clockOrigin` is the
    // session-clock time of movie time 0: a request with a trigger time goes
    // to trigger − clockOrigin (0 when earlier); one without, or while the
    // origin is unknown, to the frame's movie time plus two frame durations.
    // Requests stay pending while the frame has no movie time (no session
    // start yet).
    void flush(const MediaTime& frameTime, const MediaTime& cutoff, const std::optional<MediaTime>& sessionStart,
               const MediaTime& frameDuration, const std::optional<MediaTime>& clockOrigin = std::nullopt);
    // At the stop, after its last placement run: the last chapter ends at the
    // stop frame's movie time, or at the later end already set.
    void closeAtStop(const MediaTime& stopFrameTime, const std::optional<MediaTime>& sessionStart);

    // The placed chapters, in placement order.
    std::vector<ChapterMarkerEvent> events() const;
    bool hasPendingRequests() const;

    // The chapters as ranges: sorted by time (then placement order), a later
    // chapter of the same time and source replacing the earlier, each ending
    // where the next begins (the last at the end time); ranges of no length
    // are left out.
    std::vector<ChapterRange> chapterSampleRanges() const;
    // The text samples of the ranges for the main writer; empty while
    // chapters are off or when there are none. A title that cannot be a
    // sample is skipped with a printed line.
    std::vector<media::TextSample> chapterSamples() const;

    // A 2-byte big-endian byte count and the trimmed title's UTF-8 bytes;
    // nothing for a blank title or more than kMaximumChapterTitleBytes bytes.
    static std::optional<std::vector<uint8_t>> chapterSampleData(const QString& title);

private:
    // A placed chapter; its place in `placed_` is its placement order.
    struct Placed {
        MediaTime time;
        size_t titleStart = 0;  // in `titles_`
        uint32_t titleLength = 0;
        ChapterMarkerSource source = ChapterMarkerSource::unknown;
    };
    QString titleOf(const Placed& placed) const;

    mutable std::mutex mutex_;
    bool write_ = false;
    std::vector<PendingChapterMarker> pending_;
    std::deque<Placed> placed_;
    std::deque<char16_t> titles_;
    std::optional<MediaTime> recordingEndTime_;
    MediaTime lastFrameDuration_ = kDefaultChapterFrameDuration;
};

}  // namespace tolvek::capture
