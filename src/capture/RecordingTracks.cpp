/*
 * Feeds queued chapters and timed-metadata entries into a recording as its frames arrive. begin()
 * connects the tracks to the writers, beforeMainAppend() flushes what is due at each main frame,
 * flushAtStop() places the rest, and applyChapters() hands the chapter list over. Both flushes
 * work from the pair's session start and clock origin, so requests stamped in clock time can be
 * placed on the movie's timeline.
 */
#include "capture/RecordingTracks.h"

namespace tolvek::capture {

RecordingTracks::RecordingTracks(QString appVersion) : timeline_(std::move(appVersion)) {}

void RecordingTracks::begin(std::shared_ptr<RecordingWriterPair> writers, bool cleanWithMetadata,
                            bool writeChapterMarkers) {
    writers_ = std::move(writers);
    chapters_.reset(writeChapterMarkers);
    timeline_.reset();
    frameDuration_.reset();
    // Without writers the tracks stay reset, and the two flush methods return early.
    if (!writers_) return;
    auto& main = writers_->main();
    if (main.metadataInput())
        timeline_.enable(RecordingFile::main,
                         std::make_unique<MovieWriterTimelineInput>(main.writer(), main.metadataInput()));
    if (auto* clean = writers_->clean(); clean && cleanWithMetadata && clean->metadataInput())
        timeline_.enable(RecordingFile::clean,
                         std::make_unique<MovieWriterTimelineInput>(clean->writer(), clean->metadataInput()));
}

void RecordingTracks::end() {
    chapters_.reset(false);
    timeline_.reset();
    writers_.reset();
}

void RecordingTracks::enqueueTimelineEvent(RecordingTimelineMetadataEvent event, MediaTime at, bool inTimeOrder) {
    timeline_.enqueue(std::move(event), at, inTimeOrder);
}

void RecordingTracks::enqueueChapterMarker(PendingChapterMarker marker) { chapters_.enqueue(std::move(marker)); }

void RecordingTracks::beforeMainAppend(MediaTime pts) {
    if (!writers_) return;
    // Updated before the flushes, which use the estimate. The pair's last frame time is still the
    // previous frame's here, because this frame has not been appended yet.
    frameDuration_.update(pts, writers_->lastFrameTime());
    const auto sessionStart = writers_->sessionAtSourceTime();
    const auto origin = writers_->movieStartClockTime();
    chapters_.flush(pts, MediaTime::invalid(), sessionStart, frameDuration_.value(), origin);
    timeline_.flush(pts, MediaTime::invalid(), sessionStart, frameDuration_.value(), origin);
}

void RecordingTracks::flushAtStop(MediaTime lastFrameTime) {
    if (!writers_) return;
    const auto sessionStart = writers_->sessionAtSourceTime();
    const auto origin = writers_->movieStartClockTime();
    // The frame-duration estimate is the one left by the last main frame, as no new frame arrives
    // at a stop.
    chapters_.flush(lastFrameTime, MediaTime::invalid(), sessionStart, frameDuration_.value(), origin);
    timeline_.flush(lastFrameTime, MediaTime::invalid(), sessionStart, frameDuration_.value(), origin);
    // Comes after the flush, so that a chapter still queued at the stop is placed first and then
    // closed too.
    chapters_.closeAtStop(lastFrameTime, sessionStart);
}

void RecordingTracks::applyChapters(media::MovieWriter& mainWriter) const {
    auto samples = chapters_.chapterSamples();
    // With no chapters the writer is left untouched rather than given an empty list.
    if (!samples.empty()) mainWriter.setChapterSamples(std::move(samples));
}

}  // namespace tolvek::capture
