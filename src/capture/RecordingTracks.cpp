#include "capture/RecordingTracks.h"

namespace tolvek::capture {

RecordingTracks::RecordingTracks(QString appVersion) : timeline_(std::move(appVersion)) {}

void RecordingTracks::begin(std::shared_ptr<RecordingWriterPair> writers, bool cleanWithMetadata) {
    writers_ = std::move(writers);
    timeline_.reset();
    frameDuration_.reset();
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
    timeline_.reset();
    writers_.reset();
}

void RecordingTracks::enqueueTimelineEvent(RecordingTimelineMetadataEvent event, MediaTime at, bool inTimeOrder) {
    timeline_.enqueue(std::move(event), at, inTimeOrder);
}

void RecordingTracks::beforeMainAppend(MediaTime pts) {
    if (!writers_) return;
    frameDuration_.update(pts, writers_->lastFrameTime());
    timeline_.flush(pts, MediaTime::invalid(), writers_->sessionAtSourceTime(), frameDuration_.value());
}

void RecordingTracks::flushAtStop(MediaTime lastFrameTime) {
    if (!writers_) return;
    timeline_.flush(lastFrameTime, MediaTime::invalid(), writers_->sessionAtSourceTime(), frameDuration_.value());
}

}  // namespace tolvek::capture
