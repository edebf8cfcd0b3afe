#pragma once
// How the next recording is made: clean video (with or without metadata),
// which chapters it gets, Cue Snaps, the upload switches and the video format
// (codec, bit rate, resolution), which goes to the capture side on every
// format write.
//
// Setters store, then notify on a change.
// Thread: main thread only.

#include "model/RecordingSettings.h"

#include <QList>
#include <QObject>

namespace tolvek::capture {
class CaptureCoordinating;
}

namespace tolvek::viewmodel {

class RecordingOptions : public QObject {
    Q_OBJECT

public:
    explicit RecordingOptions(capture::CaptureCoordinating& coordinator);

    // Hands the format to the capture side.
    void applyRecordingFormat();

    bool recordCleanVideo() const { return recordCleanVideo_; }
    bool recordCleanVideoWithMetadata() const { return recordCleanVideoWithMetadata_; }
    ChapterMarkerMode chapterMarkerMode() const { return chapterMarkerMode_; }
    bool eosCueSnaps() const { return eosCueSnaps_; }
    bool uploadsEnabled() const { return uploadsEnabled_; }
    bool uploadsInProgress() const { return uploadsInProgress_; }
    RecordingVideoCodecSetting recordingVideoCodec() const { return recordingVideoCodec_; }
    RecordingVideoBitRateSetting recordingVideoBitRate() const { return recordingVideoBitRate_; }
    RecordingVideoResolutionSetting recordingVideoResolution() const { return recordingVideoResolution_; }
    QList<RecordingVideoResolutionSetting> supportedVideoResolutions() const { return supportedVideoResolutions_; }

    void setRecordCleanVideo(bool value);
    void setRecordCleanVideoWithMetadata(bool value);
    void setChapterMarkerMode(ChapterMarkerMode value);
    void setEosCueSnaps(bool value);
    void setUploadsEnabled(bool value);
    void setUploadsInProgress(bool value);
    // The three format setters re-apply the format, changed or not.
    void setRecordingVideoCodec(RecordingVideoCodecSetting value);
    void setRecordingVideoBitRate(RecordingVideoBitRateSetting value);
    void setRecordingVideoResolution(RecordingVideoResolutionSetting value);

signals:
    void recordCleanVideoChanged();
    void recordCleanVideoWithMetadataChanged();
    void chapterMarkerModeChanged();
    void eosCueSnapsChanged();
    void uploadsEnabledChanged();
    void uploadsInProgressChanged();
    void recordingVideoCodecChanged();
    void recordingVideoBitRateChanged();
    void recordingVideoResolutionChanged();

private:
    capture::CaptureCoordinating& coordinator_;
    bool recordCleanVideo_ = false;
    bool recordCleanVideoWithMetadata_ = true;
    ChapterMarkerMode chapterMarkerMode_ = ChapterMarkerMode::both;
    bool eosCueSnaps_ = false;
    bool uploadsEnabled_ = false;
    bool uploadsInProgress_ = false;
    RecordingVideoCodecSetting recordingVideoCodec_ = RecordingVideoCodecSetting::h264;
    RecordingVideoBitRateSetting recordingVideoBitRate_ = defaultRecordingVideoBitRate();
    RecordingVideoResolutionSetting recordingVideoResolution_ = RecordingVideoResolutionSetting::r1080p;
    QList<RecordingVideoResolutionSetting> supportedVideoResolutions_{RecordingVideoResolutionSetting::r720p,
                                                                      RecordingVideoResolutionSetting::r1080p,
                                                                      RecordingVideoResolutionSetting::r4K};
};

}  // namespace tolvek::viewmodel
