#pragma once
// The tracks that follow the frames of a recording: the timed-metadata
// track (both files) and the frame-duration estimate they are placed with.
// The frame path calls beforeMainAppend() for every frame that goes into the
// main file; the stop sequence calls flushAtStop() with the last frame time.
//
// Threads: confined to the engine's video writing queue, except
// enqueueTimelineEvent(), which the engine posts there.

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
    void begin(std::shared_ptr<RecordingWriterPair> writers, bool cleanWithMetadata);
    // Lets go of the writers (end of the recording).
    void end();

    void enqueueTimelineEvent(RecordingTimelineMetadataEvent event, MediaTime at, bool inTimeOrder);

    // Before the main append of the frame at pts.
    void beforeMainAppend(MediaTime pts);
    bool hasPendingTimelineEvents() const { return timeline_.hasPendingEvents(); }
    // Every entry still queued, written against the last frame time.
    void flushAtStop(MediaTime lastFrameTime);

private:
    std::shared_ptr<RecordingWriterPair> writers_;
    TimelineMetadataTrack timeline_;
    FrameDurationEstimate frameDuration_;
};

}  // namespace tolvek::capture
