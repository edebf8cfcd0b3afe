#pragma once
// Starting and stopping a recording: the start request built from the show
// and the options, the confirmation and its 3 s start-up watchdog, the
// duration clock (monotonic, one tick a second), the stop (also one asked for
// while a start is still waiting), the finish and its failure report, the
// stall warning, and what may happen only between recordings (the sync
// measurement, the recovery of cut-off recordings).
//
// Timers run on the injected Scheduler. The flags store, then notify on a
// change.
// Thread: main thread only.

// moc cannot parse the standard library headers these pull in.
#ifndef Q_MOC_RUN
#include "model/RecordingSettings.h"
#include "platform/Scheduler.h"
#endif
#include "viewmodel/NetworkVideoInput.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolvek {
class DefaultsStore;
namespace capture {
class CaptureCoordinating;
struct CaptureError;
struct OrphanedRecordingRecoveryResult;
}  // namespace capture
}  // namespace tolvek

namespace tolvek::viewmodel {

class CameraControls;
class ConsoleDisplay;
class CueFires;
class RecordingOptions;
class SnapshotTicker;
class SyncLatencyMeasurement;
struct ViewModelLinks;

class RecordingControl : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(bool isRecordingConfirmed READ isRecordingConfirmed NOTIFY isRecordingConfirmedChanged)
    Q_PROPERTY(bool isFinalizing READ isFinalizing NOTIFY isFinalizingChanged)
    Q_PROPERTY(bool recordingFailureAlertPresented READ recordingFailureAlertPresented WRITE
                   setRecordingFailureAlertPresented NOTIFY recordingFailureAlertPresentedChanged)
    Q_PROPERTY(QString recordingFailureMessage READ recordingFailureMessage NOTIFY recordingFailureMessageChanged)
    Q_PROPERTY(QString videoStallWarning READ videoStallWarning NOTIFY videoStallWarningChanged)
    Q_PROPERTY(QString recordingDuration READ recordingDuration NOTIFY recordingDurationChanged)
    Q_PROPERTY(bool isOSCRecording READ isOSCRecording NOTIFY isOSCRecordingChanged)

public:
    struct Peers {
        const ViewModelLinks& links;
        const ConsoleDisplay& display;
        RecordingOptions& options;
        CueFires& cueFires;
        CameraControls& cameraControls;
        SyncLatencyMeasurement& syncLatency;
        SnapshotTicker& ticker;
    };
    RecordingControl(capture::CaptureCoordinating& coordinator, Scheduler& scheduler, DefaultsStore& defaults,
                     Peers peers);

    // Starts a recording unless one runs, is finalizing or is being started.
    // A missing mode keeps the options' chapter marker mode.
    void startRecording(bool fromOSC, std::optional<ChapterMarkerMode> mode);
    // Requests the stop; a stop while a start is in progress is carried out
    // once that start is accepted.
    void stopRecording();
    // The capture side confirmed the start: the duration clock runs.
    void confirmRecordingStarted();
    // The capture side finished the recording (by itself or asked to).
    void recordingFinished(const std::optional<capture::CaptureError>& error);
    // The capture side's stall report, with the video input in effect.
    void handleVideoStallChanged(bool stalled, EffectiveInputs::Video video);
    // The connection text shown: empty is a connection, counted while recording.
    void noteConnectionText(const QString& text);
    double effectiveNetworkAudioDelay() const;
    // The recordings a quit cut off: what was kept, removed or left
    // unplayable; none when nothing was found or a recording runs or is
    // finalizing. Blocking file reads.
    std::optional<capture::OrphanedRecordingRecoveryResult> recoverOrphanedRecordings(const QStringList& folders);
    // Arms the sync measurement unless a recording runs or is finalizing.
    void armSyncLatencyMeasurement();

    bool isRecording() const { return isRecording_; }
    bool isRecordingConfirmed() const { return isRecordingConfirmed_; }
    bool isFinalizing() const { return isFinalizing_; }
    bool recordingFailureAlertPresented() const { return recordingFailureAlertPresented_; }
    void setRecordingFailureAlertPresented(bool value);
    QString recordingFailureMessage() const { return recordingFailureMessage_; }
    // While recording, the video source has delivered no frame for 2 s: what
    // the window and the remotes show. Empty otherwise.
    QString videoStallWarning() const { return videoStallWarning_; }
    QString recordingDuration() const { return recordingDuration_; }
    bool isOSCRecording() const { return isOSCRecording_; }
    // The console was connected at some moment of this recording: from then
    // on the overlay burns in the connection text.
    bool hasConnectedDuringRecording() const { return hasConnectedDuringRecording_; }

signals:
    void isRecordingChanged(bool isRecording);
    void isRecordingConfirmedChanged(bool isRecordingConfirmed);
    void isFinalizingChanged(bool isFinalizing);
    void recordingFailureAlertPresentedChanged();
    void recordingFailureMessageChanged();
    void videoStallWarningChanged();
    void recordingDurationChanged();
    void isOSCRecordingChanged();

private:
    void setIsRecording(bool value);
    void setIsRecordingConfirmed(bool value);
    void setIsFinalizing(bool value);
    void setRecordingFailureMessage(const QString& value);
    void setRecordingDuration(const QString& value);
    void setIsOSCRecording(bool value);
    void startRecordingStartupWatchdog();
    void recordingStartupWatchdogFired();
    void stopRecordingTimer();
    void updateRecordingDuration();

    capture::CaptureCoordinating& coordinator_;
    Scheduler& scheduler_;
    DefaultsStore& defaults_;
    Peers peers_;

    bool isRecording_ = false;
    bool isRecordingConfirmed_ = false;
    bool isFinalizing_ = false;
    bool recordingFailureAlertPresented_ = false;
    QString recordingFailureMessage_;
    QString videoStallWarning_;
    QString recordingDuration_ = QStringLiteral("00:00:00");
    bool isOSCRecording_ = false;
    bool startInProgress_ = false;
    bool stopRequestedDuringStart_ = false;
    std::optional<QDateTime> recordingStartTime_;    // wall clock of the confirmation
    std::optional<double> recordingStartMonotonic_;  // monotonic seconds of the confirmation
    ScheduledTask recordingTimer_;
    ScheduledTask recordingStartupWatchdog_;
    bool hasConnectedDuringRecording_ = false;
};

}  // namespace tolvek::viewmodel
