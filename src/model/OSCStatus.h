#pragma once
// OSCStatus: the live state of the show's control systems — the Eos console
// connection and the cue the overlay displays, the running cue of every cue
// list, the stopwatch flags, the last network timecode text, the local-control
// lock and the one-shot request flags through which remote commands ask the
// application to act.
//
// Main thread only; no lock. Every setter stores and then notifies, also when
// the value stored equals the old one: observers see every assignment. The
// operations below assign property by property, each assignment notifying.
//
// The camera view model reads this state through two objects of its own
// folder: viewmodel::StatusMirror copies the show display, the cue and the
// link state into it, and viewmodel::StatusRequestHandlers carries out the
// requests.
//
// Request flags (should...): a writer sets one to true; the request handlers
// act when they see it turn true and set it back to false. There is no queue:
// a request made while the flag is still true merges with the pending one.

#include "model/CueState.h"
#include "model/Marker.h"

#include <QColor>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace tolvek {

class OSCStatus : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected WRITE setIsConnected NOTIFY isConnectedChanged)
    Q_PROPERTY(QString eosShowFileName READ eosShowFileName WRITE setEosShowFileName NOTIFY eosShowFileNameChanged)
    Q_PROPERTY(QString eosSceneDisplay READ eosSceneDisplay WRITE setEosSceneDisplay NOTIFY eosSceneDisplayChanged)
    Q_PROPERTY(
        QString eosConnectionText READ eosConnectionText WRITE setEosConnectionText NOTIFY eosConnectionTextChanged)
    Q_PROPERTY(QString eosCueText READ eosCueText WRITE setEosCueText NOTIFY eosCueTextChanged)
    Q_PROPERTY(QString eosCueNumber READ eosCueNumber WRITE setEosCueNumber NOTIFY eosCueNumberChanged)
    Q_PROPERTY(QString eosCueList READ eosCueList WRITE setEosCueList NOTIFY eosCueListChanged)
    Q_PROPERTY(double eosCuePercentComplete READ eosCuePercentComplete WRITE setEosCuePercentComplete NOTIFY
                   eosCuePercentCompleteChanged)
    Q_PROPERTY(QString eosCueTextRemainder READ eosCueTextRemainder WRITE setEosCueTextRemainder NOTIFY
                   eosCueTextRemainderChanged)
    Q_PROPERTY(
        QString eosCommandLineText READ eosCommandLineText WRITE setEosCommandLineText NOTIFY eosCommandLineTextChanged)
    Q_PROPERTY(int32_t eosCueTimeMs READ eosCueTimeMs WRITE setEosCueTimeMs NOTIFY eosCueTimeMsChanged)
    Q_PROPERTY(int32_t eosCueFollowTime READ eosCueFollowTime WRITE setEosCueFollowTime NOTIFY eosCueFollowTimeChanged)
    Q_PROPERTY(int32_t eosCueHangTime READ eosCueHangTime WRITE setEosCueHangTime NOTIFY eosCueHangTimeChanged)
    Q_PROPERTY(QString eosCueCurrent READ eosCueCurrent WRITE setEosCueCurrent NOTIFY eosCueCurrentChanged)
    Q_PROPERTY(QString eosCueCompleted READ eosCueCompleted WRITE setEosCueCompleted NOTIFY eosCueCompletedChanged)
    Q_PROPERTY(CueStatesByList currentCueStatesByList READ currentCueStatesByList WRITE setCurrentCueStatesByList NOTIFY
                   currentCueStatesByListChanged)
    Q_PROPERTY(QColor eosShowFileNameColor READ eosShowFileNameColor WRITE setEosShowFileNameColor NOTIFY
                   eosShowFileNameColorChanged)
    Q_PROPERTY(QColor eosCueTextColor READ eosCueTextColor WRITE setEosCueTextColor NOTIFY eosCueTextColorChanged)
    Q_PROPERTY(bool eosCueElapsedEnabled READ eosCueElapsedEnabled WRITE setEosCueElapsedEnabled NOTIFY
                   eosCueElapsedEnabledChanged)
    Q_PROPERTY(bool stopwatchVisible READ stopwatchVisible WRITE setStopwatchVisible NOTIFY stopwatchVisibleChanged)
    Q_PROPERTY(bool stopwatchRunning READ stopwatchRunning WRITE setStopwatchRunning NOTIFY stopwatchRunningChanged)
    Q_PROPERTY(bool stopwatchPaused READ stopwatchPaused WRITE setStopwatchPaused NOTIFY stopwatchPausedChanged)
    Q_PROPERTY(
        std::optional<QString> eosNetTimeCode READ eosNetTimeCode WRITE setEosNetTimeCode NOTIFY eosNetTimeCodeChanged)
    Q_PROPERTY(std::optional<QDateTime> eosNetTimeCodeLastReceived READ eosNetTimeCodeLastReceived WRITE
                   setEosNetTimeCodeLastReceived NOTIFY eosNetTimeCodeLastReceivedChanged)
    Q_PROPERTY(bool isLocalControlLocked READ isLocalControlLocked WRITE setIsLocalControlLocked NOTIFY
                   isLocalControlLockedChanged)
    Q_PROPERTY(bool shouldStartRecording READ shouldStartRecording WRITE setShouldStartRecording NOTIFY
                   shouldStartRecordingChanged)
    Q_PROPERTY(bool shouldStopRecording READ shouldStopRecording WRITE setShouldStopRecording NOTIFY
                   shouldStopRecordingChanged)
    Q_PROPERTY(
        bool shouldCapturePhoto READ shouldCapturePhoto WRITE setShouldCapturePhoto NOTIFY shouldCapturePhotoChanged)
    Q_PROPERTY(bool shouldAddMarker READ shouldAddMarker WRITE setShouldAddMarker NOTIFY shouldAddMarkerChanged)
    Q_PROPERTY(QString markerText READ markerText WRITE setMarkerText NOTIFY markerTextChanged)
    Q_PROPERTY(std::optional<MarkerColor> markerColor READ markerColor WRITE setMarkerColor NOTIFY markerColorChanged)
    Q_PROPERTY(bool shouldResetCueTimer READ shouldResetCueTimer WRITE setShouldResetCueTimer NOTIFY
                   shouldResetCueTimerChanged)
    Q_PROPERTY(bool shouldResetStopwatch READ shouldResetStopwatch WRITE setShouldResetStopwatch NOTIFY
                   shouldResetStopwatchChanged)
    Q_PROPERTY(bool shouldArmSyncLatency READ shouldArmSyncLatency WRITE setShouldArmSyncLatency NOTIFY
                   shouldArmSyncLatencyChanged)
    Q_PROPERTY(bool shouldTriggerSyncLatency READ shouldTriggerSyncLatency WRITE setShouldTriggerSyncLatency NOTIFY
                   shouldTriggerSyncLatencyChanged)

public:
    explicit OSCStatus(QObject* parent = nullptr);

    // The sRGB (200, 30, 0) of a disconnected console and of an unknown show.
    static QColor notConnectedRed();
    static QColor white();

    // The cue number as displayed: the trimmed cue, prefixed by the trimmed list
    // and "/" when the list is neither empty nor exactly "1" ("01" is prefixed).
    // An empty cue gives an empty text.
    static QString displayCueNumber(const QString& cueNumber, const QString& list);

    // The status after both Eos connections are down; `configured` tells whether
    // a console address is set. Leaves isConnected to the caller.
    void setEosDisconnected(bool configured);
    // The state after the console opened another show file; ends with an empty
    // status line.
    void resetCueState(const QString& showFileName);
    // Copies the state of one cue list into the flat display fields; a list
    // without a state clears them but keeps the status line.
    void applyCueState(const QString& cueList);
    // Stores the parameters of a cue into its list's state (created when
    // missing) with one notification; the flat display fields are not touched.
    void mergeCueState(const QString& cueList, const QString& cueNumber, const CurrentCueParameters& parameters);
    // Stores the remaining follow or hang time (negative as 0) of a list that
    // has a state; does nothing for a list without one.
    void setFollowHangRemaining(int32_t remainingMs, const QString& cueList);
    // Shows "No Cues to Display" in white unless the console is unknown
    // (disconnected without a show file) or a cue text is shown.
    void showNoCuesPlaceholder();

    bool isConnected() const { return isConnected_; }
    const QString& eosShowFileName() const { return eosShowFileName_; }
    const QString& eosSceneDisplay() const { return eosSceneDisplay_; }
    const QString& eosConnectionText() const { return eosConnectionText_; }
    const QString& eosCueText() const { return eosCueText_; }
    const QString& eosCueNumber() const { return eosCueNumber_; }
    const QString& eosCueList() const { return eosCueList_; }
    double eosCuePercentComplete() const { return eosCuePercentComplete_; }
    const QString& eosCueTextRemainder() const { return eosCueTextRemainder_; }
    const QString& eosCommandLineText() const { return eosCommandLineText_; }
    int32_t eosCueTimeMs() const { return eosCueTimeMs_; }
    int32_t eosCueFollowTime() const { return eosCueFollowTime_; }
    int32_t eosCueHangTime() const { return eosCueHangTime_; }
    const QString& eosCueCurrent() const { return eosCueCurrent_; }
    const QString& eosCueCompleted() const { return eosCueCompleted_; }
    const CueStatesByList& currentCueStatesByList() const { return currentCueStatesByList_; }
    // When the console message behind the last assignment of the cue-list
    // states was read from its socket, in seconds of the session clock (the
    // monotonic clock): a cue fire is timed by it, not by when the main thread
    // got round to it. None when that assignment came from no such message.
    const std::optional<double>& currentCueStatesReceivedAt() const { return currentCueStatesReceivedAt_; }
    const QColor& eosShowFileNameColor() const { return eosShowFileNameColor_; }
    const QColor& eosCueTextColor() const { return eosCueTextColor_; }
    bool eosCueElapsedEnabled() const { return eosCueElapsedEnabled_; }
    bool stopwatchVisible() const { return stopwatchVisible_; }
    bool stopwatchRunning() const { return stopwatchRunning_; }
    bool stopwatchPaused() const { return stopwatchPaused_; }
    const std::optional<QString>& eosNetTimeCode() const { return eosNetTimeCode_; }
    const std::optional<QDateTime>& eosNetTimeCodeLastReceived() const { return eosNetTimeCodeLastReceived_; }
    bool isLocalControlLocked() const { return isLocalControlLocked_; }
    bool shouldStartRecording() const { return shouldStartRecording_; }
    bool shouldStopRecording() const { return shouldStopRecording_; }
    bool shouldCapturePhoto() const { return shouldCapturePhoto_; }
    bool shouldAddMarker() const { return shouldAddMarker_; }
    const QString& markerText() const { return markerText_; }
    const std::optional<MarkerColor>& markerColor() const { return markerColor_; }
    bool shouldResetCueTimer() const { return shouldResetCueTimer_; }
    bool shouldResetStopwatch() const { return shouldResetStopwatch_; }
    bool shouldArmSyncLatency() const { return shouldArmSyncLatency_; }
    bool shouldTriggerSyncLatency() const { return shouldTriggerSyncLatency_; }

public:
    void setIsConnected(bool value);
    void setEosShowFileName(const QString& value);
    void setEosSceneDisplay(const QString& value);
    void setEosConnectionText(const QString& value);
    void setEosCueText(const QString& value);
    void setEosCueNumber(const QString& value);
    void setEosCueList(const QString& value);
    void setEosCuePercentComplete(double value);
    void setEosCueTextRemainder(const QString& value);
    void setEosCommandLineText(const QString& value);
    void setEosCueTimeMs(int32_t value);
    void setEosCueFollowTime(int32_t value);
    void setEosCueHangTime(int32_t value);
    void setEosCueCurrent(const QString& value);
    void setEosCueCompleted(const QString& value);
    // Leaves currentCueStatesReceivedAt empty; the second form sets it
    // (both before notifying).
    void setCurrentCueStatesByList(const CueStatesByList& value);
    void setCurrentCueStatesByList(const CueStatesByList& value, std::optional<double> receivedAt);
    void setEosShowFileNameColor(const QColor& value);
    void setEosCueTextColor(const QColor& value);
    void setEosCueElapsedEnabled(bool value);
    void setStopwatchVisible(bool value);
    void setStopwatchRunning(bool value);
    void setStopwatchPaused(bool value);
    void setEosNetTimeCode(const std::optional<QString>& value);
    void setEosNetTimeCodeLastReceived(const std::optional<QDateTime>& value);
    void setIsLocalControlLocked(bool value);
    void setShouldStartRecording(bool value);
    void setShouldStopRecording(bool value);
    void setShouldCapturePhoto(bool value);
    void setShouldAddMarker(bool value);
    void setMarkerText(const QString& value);
    void setMarkerColor(const std::optional<MarkerColor>& value);
    void setShouldResetCueTimer(bool value);
    void setShouldResetStopwatch(bool value);
    void setShouldArmSyncLatency(bool value);
    void setShouldTriggerSyncLatency(bool value);

signals:
    void isConnectedChanged();
    void eosShowFileNameChanged();
    void eosSceneDisplayChanged();
    void eosConnectionTextChanged();
    void eosCueTextChanged();
    void eosCueNumberChanged();
    void eosCueListChanged();
    void eosCuePercentCompleteChanged();
    void eosCueTextRemainderChanged();
    void eosCommandLineTextChanged();
    void eosCueTimeMsChanged();
    void eosCueFollowTimeChanged();
    void eosCueHangTimeChanged();
    void eosCueCurrentChanged();
    void eosCueCompletedChanged();
    void currentCueStatesByListChanged();
    void eosShowFileNameColorChanged();
    void eosCueTextColorChanged();
    void eosCueElapsedEnabledChanged();
    void stopwatchVisibleChanged();
    void stopwatchRunningChanged();
    void stopwatchPausedChanged();
    void eosNetTimeCodeChanged();
    void eosNetTimeCodeLastReceivedChanged();
    void isLocalControlLockedChanged();
    void shouldStartRecordingChanged();
    void shouldStopRecordingChanged();
    void shouldCapturePhotoChanged();
    void shouldAddMarkerChanged();
    void markerTextChanged();
    void markerColorChanged();
    void shouldResetCueTimerChanged();
    void shouldResetStopwatchChanged();
    void shouldArmSyncLatencyChanged();
    void shouldTriggerSyncLatencyChanged();

private:
    bool isConnected_ = false;
    QString eosShowFileName_;
    QString eosSceneDisplay_;
    QString eosConnectionText_ = QStringLiteral("No Connection to Eos");
    QString eosCueText_;
    QString eosCueNumber_;
    QString eosCueList_ = QStringLiteral("1");
    double eosCuePercentComplete_ = 0;
    QString eosCueTextRemainder_;
    QString eosCommandLineText_;
    int32_t eosCueTimeMs_ = 0;
    int32_t eosCueFollowTime_ = 0;
    int32_t eosCueHangTime_ = 0;
    QString eosCueCurrent_;
    QString eosCueCompleted_;
    CueStatesByList currentCueStatesByList_;
    std::optional<double> currentCueStatesReceivedAt_;
    QColor eosShowFileNameColor_ = notConnectedRed();
    QColor eosCueTextColor_ = notConnectedRed();
    bool eosCueElapsedEnabled_ = false;
    bool stopwatchVisible_ = false;
    bool stopwatchRunning_ = false;
    bool stopwatchPaused_ = false;
    std::optional<QString> eosNetTimeCode_;
    std::optional<QDateTime> eosNetTimeCodeLastReceived_;
    bool isLocalControlLocked_ = false;
    bool shouldStartRecording_ = false;
    bool shouldStopRecording_ = false;
    bool shouldCapturePhoto_ = false;
    bool shouldAddMarker_ = false;
    QString markerText_;
    std::optional<MarkerColor> markerColor_;
    bool shouldResetCueTimer_ = false;
    bool shouldResetStopwatch_ = false;
    bool shouldArmSyncLatency_ = false;
    bool shouldTriggerSyncLatency_ = false;
};

// Shared overlay colours, each created once on first use.
const QColor& overlayStopwatchUIColor();
const QColor& overlayCuePillStoppedUIColor();
const QColor& overlayCuePillRunningUIColor();
const QColor& overlayScenePrefixBackgroundUIColor();
const QColor& overlayTimecodeUIColor();

}  // namespace tolvek
