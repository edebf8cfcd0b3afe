/*
 * Keeps the recording choices and passes the video format on to the capture coordinator. The
 * switches and the chapter mode stop at the stored value and its signal. The codec, bit rate and
 * resolution setters go on to applyRecordingFormat(), which reads the stored members, so the store
 * has to come before that call.
 */
#include "viewmodel/RecordingOptions.h"

#include "capture/CaptureCoordinating.h"
#include "platform/ObservableValue.h"

namespace tolvek::viewmodel {

// Sends nothing to the coordinator: the default format reaches it only once applyRecordingFormat()
// or a format setter is called.
RecordingOptions::RecordingOptions(capture::CaptureCoordinating& coordinator) : coordinator_(coordinator) {}

// Sends codec, bit rate and resolution together, so changing one resends the other two as they
// stand. Changing codec and then bit rate makes two calls, the first with the new codec and the
// old bit rate.
void RecordingOptions::applyRecordingFormat() {
    coordinator_.setRecordingFormat(recordingVideoCodec_, bitsPerSecond(recordingVideoBitRate_),
                                    recordingVideoResolution_);
}

void RecordingOptions::setRecordCleanVideo(bool value) {
    assignAndNotify(this, recordCleanVideo_, value, &RecordingOptions::recordCleanVideoChanged);
}

void RecordingOptions::setRecordCleanVideoWithMetadata(bool value) {
    assignAndNotify(this, recordCleanVideoWithMetadata_, value, &RecordingOptions::recordCleanVideoWithMetadataChanged);
}

void RecordingOptions::setChapterMarkerMode(ChapterMarkerMode value) {
    assignAndNotify(this, chapterMarkerMode_, value, &RecordingOptions::chapterMarkerModeChanged);
}

void RecordingOptions::setEosCueSnaps(bool value) {
    assignAndNotify(this, eosCueSnaps_, value, &RecordingOptions::eosCueSnapsChanged);
}

void RecordingOptions::setUploadsEnabled(bool value) {
    assignAndNotify(this, uploadsEnabled_, value, &RecordingOptions::uploadsEnabledChanged);
}

void RecordingOptions::setUploadsInProgress(bool value) {
    assignAndNotify(this, uploadsInProgress_, value, &RecordingOptions::uploadsInProgressChanged);
}

void RecordingOptions::setRecordingVideoCodec(RecordingVideoCodecSetting value) {
    assignAndNotify(this, recordingVideoCodec_, value, &RecordingOptions::recordingVideoCodecChanged);
    applyRecordingFormat();
}

void RecordingOptions::setRecordingVideoBitRate(RecordingVideoBitRateSetting value) {
    assignAndNotify(this, recordingVideoBitRate_, value, &RecordingOptions::recordingVideoBitRateChanged);
    applyRecordingFormat();
}

void RecordingOptions::setRecordingVideoResolution(RecordingVideoResolutionSetting value) {
    assignAndNotify(this, recordingVideoResolution_, value, &RecordingOptions::recordingVideoResolutionChanged);
    applyRecordingFormat();
}

}  // namespace tolvek::viewmodel
