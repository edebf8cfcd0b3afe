#pragma once
// The tracks that follow the frames of a recording: the chapter markers
// (main file), the timed-metadata track (both files) and the frame-duration
// estimate they are placed with.
// The frame path calls beforeMainAppend() for every frame that goes into the
// main file; the stop sequence calls flushAtStop() with the last frame time.
//
// Threads: confined to the engine's video writing queue (the engine posts
// the requests there).

#include "capture/ChapterMarkers.h"
#include "capture/FrameDurationEstimate.h"
#include "capture/RecordingWriterPair.h"
#include "capture/TimelineMetadataTrack.h"
#include "model/RecordingTimelineEvent.h"

#include <memory>

namespace tolvek::capture {

class RecordingTracks {
public:
    explicit RecordingTracks(QString appVersion);

    // A new recording's writers: the tracks are reset and take the files'
    // timed-metadata inputs (the clean one when it writes metadata).
    void begin(std::shared_ptr<RecordingWriterPair> writers, bool cleanWithMetadata, bool writeChapterMarkers);
    // Lets go of the writers (end of the recording).
    void end();

    void enqueueTimelineEvent(RecordingTimelineMetadataEvent event, MediaTime at, bool inTimeOrder);
    void enqueueChapterMarker(PendingChapterMarker marker);

    // Before the main append of the frame at pts.
    void beforeMainAppend(MediaTime pts);
    bool hasPendingTimelineEvents() const { return timeline_.hasPendingEvents(); }
    // Every chapter and entry still queued, placed against the last frame
    // time; the last chapter closed there.
    void flushAtStop(MediaTime lastFrameTime);
    // The chapters, handed to the main writer before it finishes.
    void applyChapters(media::MovieWriter& mainWriter) const;

private:
    std::shared_ptr<RecordingWriterPair> writers_;
    ChapterMarkers chapters_;
    TimelineMetadataTrack timeline_;
    FrameDurationEstimate frameDuration_;
};

}  // namespace tolvek::capture
