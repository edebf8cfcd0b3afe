/*
 * Holds the recording choices as Qt properties, each with a getter, a setter and a change signal,
 * so a view can bind to them and other code can read them when a recording starts. The defaults
 * sit on the members at the end of the class. The choices do not constrain one another: a setter
 * changes its own value and leaves the rest alone. Only the three format values travel further,
 * through the coordinator reference.
 */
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
// A forward declaration is enough because the class holds only a reference; the source file that
// makes the call includes the full type.
class CaptureCoordinating;
}

namespace tolvek::viewmodel {

class RecordingOptions : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool recordCleanVideo READ recordCleanVideo WRITE setRecordCleanVideo NOTIFY recordCleanVideoChanged)
    Q_PROPERTY(bool recordCleanVideoWithMetadata READ recordCleanVideoWithMetadata WRITE setRecordCleanVideoWithMetadata
                   NOTIFY recordCleanVideoWithMetadataChanged)
    Q_PROPERTY(tolvek::ChapterMarkerMode chapterMarkerMode READ chapterMarkerMode WRITE setChapterMarkerMode NOTIFY
                   chapterMarkerModeChanged)
    Q_PROPERTY(bool eosCueSnaps READ eosCueSnaps WRITE setEosCueSnaps NOTIFY eosCueSnapsChanged)
    Q_PROPERTY(bool uploadsEnabled READ uploadsEnabled WRITE setUploadsEnabled NOTIFY uploadsEnabledChanged)
    Q_PROPERTY(bool uploadsInProgress READ uploadsInProgress WRITE setUploadsInProgress NOTIFY uploadsInProgressChanged)
    Q_PROPERTY(tolvek::RecordingVideoCodecSetting recordingVideoCodec READ recordingVideoCodec WRITE
                   setRecordingVideoCodec NOTIFY recordingVideoCodecChanged)
    Q_PROPERTY(tolvek::RecordingVideoBitRateSetting recordingVideoBitRate READ recordingVideoBitRate WRITE
                   setRecordingVideoBitRate NOTIFY recordingVideoBitRateChanged)
    Q_PROPERTY(tolvek::RecordingVideoResolutionSetting recordingVideoResolution READ recordingVideoResolution WRITE
                   setRecordingVideoResolution NOTIFY recordingVideoResolutionChanged)

public:
    // Keeps a reference to the coordinator, which must outlive this object because the format
    // setters call through it.
    explicit RecordingOptions(capture::CaptureCoordinating& coordinator);

    // Hands the format to the capture side.
    void applyRecordingFormat();

    bool recordCleanVideo() const { return recordCleanVideo_; }
    bool recordCleanVideoWithMetadata() const { return recordCleanVideoWithMetadata_; }
    // RecordingControl falls back on this mode when a start request names none.
    ChapterMarkerMode chapterMarkerMode() const { return chapterMarkerMode_; }
    bool eosCueSnaps() const { return eosCueSnaps_; }
    bool uploadsEnabled() const { return uploadsEnabled_; }
    bool uploadsInProgress() const { return uploadsInProgress_; }
    RecordingVideoCodecSetting recordingVideoCodec() const { return recordingVideoCodec_; }
    RecordingVideoBitRateSetting recordingVideoBitRate() const { return recordingVideoBitRate_; }
    RecordingVideoResolutionSetting recordingVideoResolution() const { return recordingVideoResolution_; }
    // A fixed list without a setter or signal. It is not a Qt property, so property bindings
    // cannot reach it.
    QList<RecordingVideoResolutionSetting> supportedVideoResolutions() const { return supportedVideoResolutions_; }

    void setRecordCleanVideo(bool value);
    void setRecordCleanVideoWithMetadata(bool value);
    void setChapterMarkerMode(ChapterMarkerMode value);
    void setEosCueSnaps(bool value);
    void setUploadsEnabled(bool value);
    // Independent of uploadsEnabled: switching uploads off does not clear this flag, so whoever
    // sets it must also reset it.
    void setUploadsInProgress(bool value);
    // The three format setters re-apply the format, changed or not.
    void setRecordingVideoCodec(RecordingVideoCodecSetting value);
    void setRecordingVideoBitRate(RecordingVideoBitRateSetting value);
    void setRecordingVideoResolution(RecordingVideoResolutionSetting value);

signals:
    // The signals carry no value. Receivers call the getter, which already returns the new value
    // because the store comes before the signal.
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
    // Starts true while clean video itself starts false, so turning on recordCleanVideo alone
    // leaves both set.
    bool recordCleanVideoWithMetadata_ = true;
    ChapterMarkerMode chapterMarkerMode_ = ChapterMarkerMode::both;
    bool eosCueSnaps_ = false;
    bool uploadsEnabled_ = false;
    bool uploadsInProgress_ = false;
    RecordingVideoCodecSetting recordingVideoCodec_ = RecordingVideoCodecSetting::h264;
    RecordingVideoBitRateSetting recordingVideoBitRate_ = defaultRecordingVideoBitRate();
    RecordingVideoResolutionSetting recordingVideoResolution_ = RecordingVideoResolutionSetting::r1080p;
    // Listed from the smallest to the largest resolution; the default, 1080p, is the middle entry.
    QList<RecordingVideoResolutionSetting> supportedVideoResolutions_{RecordingVideoResolutionSetting::r720p,
                                                                      RecordingVideoResolutionSetting::r1080p,
                                                                      RecordingVideoResolutionSetting::r4K};
};

}  // namespace tolvek::viewmodel
