/*
 * Keeps cue state in two forms: a map with one entry per cue list, and flat fields for the one cue
 * on display. Merging parameters or a remaining time changes only the map; applyCueState() then
 * carries one list's entry over to the flat fields, so a merge becomes visible there only after
 * that call. Disconnecting and resetting empty the map and set flat fields directly. These
 * operations write through the notifying setters, so a directly connected slot can run while some
 * fields are new and others still old.
 */
#include "model/OSCStatus.h"

#include "platform/NumberParse.h"

#include <cstdint>
#include <limits>

namespace tolvek {

OSCStatus::OSCStatus(QObject* parent) : QObject(parent) {}

QColor OSCStatus::notConnectedRed() {
    return QColor::fromRgbF(static_cast<float>(200 / 255.0), static_cast<float>(30 / 255.0), 0.0f, 1.0f);
}

QColor OSCStatus::white() { return QColor::fromRgbF(1.0f, 1.0f, 1.0f, 1.0f); }

// Cue "12.5" in list "2" gives "2/12.5"; in list "1" or a blank list it gives "12.5".
QString OSCStatus::displayCueNumber(const QString& cueNumber, const QString& list) {
    const QString cue = cueNumber.trimmed();
    // Tested before the list, so that a list without a cue doesn't produce a bare "2/".
    if (cue.isEmpty()) return QString();
    const QString trimmedList = list.trimmed();
    if (!trimmedList.isEmpty() && trimmedList != QLatin1String("1")) return trimmedList + u'/' + cue;
    return cue;
}

// Clears less than resetCueState(): cue text, remainder, percentage, total time, current cue and
// completed text keep their last values, while the number, the follow and hang times and the
// per-list states go. Both text colours turn red.
void OSCStatus::setEosDisconnected(bool configured) {
    setEosShowFileName(QString());
    setEosSceneDisplay(QString());
    setEosShowFileNameColor(notConnectedRed());
    setEosCommandLineText(QString());
    setEosConnectionText(configured ? QStringLiteral("No Connection to Eos")
                                    : QStringLiteral("Configure IP in Settings to Connect to Eos"));
    setEosCueNumber(QString());
    setEosCueList(QStringLiteral("1"));
    setEosCueFollowTime(0);
    setEosCueHangTime(0);
    setEosCueTextColor(notConnectedRed());
    // With the map empty, a later applyCueState() takes its clearing branch and
    // setFollowHangRemaining() does nothing until a state has been stored again.
    setCurrentCueStatesByList(CueStatesByList());
}

// Clears the flat cue fields and the map and sets both colours to white. isConnected is not
// touched. Since the cue text ends up empty, showNoCuesPlaceholder() can put its message into the
// status line afterwards.
void OSCStatus::resetCueState(const QString& showFileName) {
    setEosCueText(QString());
    setEosCueNumber(QString());
    setEosCueTextRemainder(QString());
    setEosCommandLineText(QString());
    // Back to the default list, whose cues displayCueNumber() shows without a prefix.
    setEosCueList(QStringLiteral("1"));
    setEosCuePercentComplete(0);
    setEosCueTimeMs(0);
    setEosCueFollowTime(0);
    setEosCueHangTime(0);
    setEosCueCurrent(QString());
    setEosCueCompleted(QString());
    setCurrentCueStatesByList(CueStatesByList());
    setEosCueTextColor(white());
    setEosShowFileName(showFileName);
    setEosSceneDisplay(QString());
    setEosShowFileNameColor(white());
    setEosConnectionText(QString());
}

// Doesn't assign eosCueList_: a caller that switches the displayed list has to set that itself.
void OSCStatus::applyCueState(const QString& cueList) {
    const QString key = normalizedCueListKey(cueList);
    const auto found = currentCueStatesByList_.constFind(key);
    if (found != currentCueStatesByList_.constEnd()) {
        // A copy, not a reference: each setter below emits a signal, and a slot that replaces the
        // map in response would leave the iterator and anything it points to invalid.
        const CueListCurrentCueState state = *found;
        setEosCueText(state.cueText);
        // The displayed number carries the list prefix, while eosCueCurrent below gets the bare
        // cue number. For cue 5 of list 2 they are "2/5" and "5".
        setEosCueNumber(displayCueNumber(state.cueNumber, key));
        setEosCueTextRemainder(state.cueTextRemainder);
        setEosCuePercentComplete(state.percentComplete);
        setEosCueCurrent(state.cueNumber);
        setEosCueTimeMs(state.timeTotalMs);
        setEosCueFollowTime(state.eosCueFollowTimeMs);
        setEosCueHangTime(state.eosCueHangTimeMs);
        setEosCueTextColor(white());
        // Progress as a fraction with two decimals: 45 percent gives "0.45". From 100 upwards the
        // text is fixed at "1.00", so 120 percent doesn't show as "1.20".
        setEosCueCompleted(state.percentComplete >= 100 ? QStringLiteral("1.00")
                                                        : formatFixedQ(state.percentComplete / 100.0, 2));
        setEosConnectionText(QString());
        return;
    }
    // No state for this list. The completed text becomes empty rather than "0.00", which keeps "no
    // cue" distinct from a cue that has just started.
    setEosCueText(QString());
    setEosCueNumber(QString());
    setEosCueTextRemainder(QString());
    setEosCueCurrent(QString());
    setEosCueCompleted(QString());
    setEosCuePercentComplete(0);
    setEosCueTimeMs(0);
    setEosCueFollowTime(0);
    setEosCueHangTime(0);
    setEosCueTextColor(white());
}

namespace {

// A follow or hang time as a signed 32-bit value; absent, or a value beyond
// the signed range, gives 0.
int32_t signedMilliseconds(const std::optional<uint32_t>& value) {
    // The range is tested before the cast. A plain cast would turn 3000000000 into -1294967296;
    // here it gives 0, while 2147483647 still passes.
    if (!value || *value > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return 0;
    return static_cast<int32_t>(*value);
}

}  // namespace

void OSCStatus::mergeCueState(const QString& cueList, const QString& cueNumber,
                              const CurrentCueParameters& parameters) {
    const QString key = normalizedCueListKey(cueList);
    // Starts from the stored state, so fields not assigned below, such as percentage and total
    // time, survive the merge. A list seen for the first time starts from the empty state.
    CueListCurrentCueState state = currentCueStatesByList_.value(key, CueListCurrentCueState::empty(key));
    state.parameters = parameters;
    const int32_t follow = signedMilliseconds(parameters.followTime);
    const int32_t hang = signedMilliseconds(parameters.hangTime);
    // A cue with neither time has nothing to count down, so a remainder left from before is
    // dropped. If either time is above 0, the remainder stays as setFollowHangRemaining() last
    // stored it.
    if (follow == 0 && hang == 0) state.followHangRemainingMs = 0;
    // The label only fills a gap: a text already in the state is kept, also when cueNumber changes
    // in the same call. Text and remainder are tested separately, so one can be filled while the
    // other stays.
    if (state.cueText.isEmpty() && parameters.label) state.cueText = *parameters.label;
    if (state.cueTextRemainder.isEmpty() && parameters.label) state.cueTextRemainder = *parameters.label;
    state.cueNumber = cueNumber;
    state.eosCueFollowTimeMs = follow;
    state.eosCueHangTimeMs = hang;
    // The change is made on a copy and assigned whole, so observers get one signal with the
    // finished entry. The one-argument setter used here also clears the receive time of the
    // previous assignment.
    CueStatesByList states = currentCueStatesByList_;
    states.insert(key, state);
    setCurrentCueStatesByList(states);
}

void OSCStatus::setFollowHangRemaining(int32_t remainingMs, const QString& cueList) {
    const QString key = normalizedCueListKey(cueList);
    // Needed because operator[] below would insert a default entry for an unknown list. Returning
    // here also means no notification.
    if (!currentCueStatesByList_.contains(key)) return;
    CueStatesByList states = currentCueStatesByList_;
    states[key].followHangRemainingMs = remainingMs < 0 ? 0 : remainingMs;
    setCurrentCueStatesByList(states);
}

void OSCStatus::showNoCuesPlaceholder() {
    // A show file name is enough even without a connection; a name of blanks counts as none.
    if (!isConnected_ && eosShowFileName_.trimmed().isEmpty()) return;
    if (!eosCueText_.isEmpty()) return;
    setEosConnectionText(QStringLiteral("No Cues to Display"));
    setEosCueTextColor(white());
}

// The field is written before the signal, as in the setters that follow, so a slot called directly
// from the signal already reads the new value.
void OSCStatus::setIsConnected(bool value) {
    isConnected_ = value;
    emit isConnectedChanged();
}

void OSCStatus::setEosShowFileName(const QString& value) {
    eosShowFileName_ = value;
    emit eosShowFileNameChanged();
}

void OSCStatus::setEosSceneDisplay(const QString& value) {
    eosSceneDisplay_ = value;
    emit eosSceneDisplayChanged();
}

void OSCStatus::setEosConnectionText(const QString& value) {
    eosConnectionText_ = value;
    emit eosConnectionTextChanged();
}

void OSCStatus::setEosCueText(const QString& value) {
    eosCueText_ = value;
    emit eosCueTextChanged();
}

void OSCStatus::setEosCueNumber(const QString& value) {
    eosCueNumber_ = value;
    emit eosCueNumberChanged();
}

void OSCStatus::setEosCueList(const QString& value) {
    eosCueList_ = value;
    emit eosCueListChanged();
}

void OSCStatus::setEosCuePercentComplete(double value) {
    eosCuePercentComplete_ = value;
    emit eosCuePercentCompleteChanged();
}

void OSCStatus::setEosCueTextRemainder(const QString& value) {
    eosCueTextRemainder_ = value;
    emit eosCueTextRemainderChanged();
}

void OSCStatus::setEosCommandLineText(const QString& value) {
    eosCommandLineText_ = value;
    emit eosCommandLineTextChanged();
}

void OSCStatus::setEosCueTimeMs(int32_t value) {
    eosCueTimeMs_ = value;
    emit eosCueTimeMsChanged();
}

void OSCStatus::setEosCueFollowTime(int32_t value) {
    eosCueFollowTime_ = value;
    emit eosCueFollowTimeChanged();
}

void OSCStatus::setEosCueHangTime(int32_t value) {
    eosCueHangTime_ = value;
    emit eosCueHangTimeChanged();
}

void OSCStatus::setEosCueCurrent(const QString& value) {
    eosCueCurrent_ = value;
    emit eosCueCurrentChanged();
}

void OSCStatus::setEosCueCompleted(const QString& value) {
    eosCueCompleted_ = value;
    emit eosCueCompletedChanged();
}

// The empty braces become an empty optional, so the receive time of an earlier message can't be
// taken for that of this assignment.
void OSCStatus::setCurrentCueStatesByList(const CueStatesByList& value) { setCurrentCueStatesByList(value, {}); }

// One signal stands for both fields, as the receive time has none of its own. A slot that needs
// the time reads it together with the map.
void OSCStatus::setCurrentCueStatesByList(const CueStatesByList& value, std::optional<double> receivedAt) {
    currentCueStatesByList_ = value;
    currentCueStatesReceivedAt_ = receivedAt;
    emit currentCueStatesByListChanged();
}

void OSCStatus::setEosShowFileNameColor(const QColor& value) {
    eosShowFileNameColor_ = value;
    emit eosShowFileNameColorChanged();
}

void OSCStatus::setEosCueTextColor(const QColor& value) {
    eosCueTextColor_ = value;
    emit eosCueTextColorChanged();
}

void OSCStatus::setEosCueElapsedEnabled(bool value) {
    eosCueElapsedEnabled_ = value;
    emit eosCueElapsedEnabledChanged();
}

void OSCStatus::setStopwatchVisible(bool value) {
    stopwatchVisible_ = value;
    emit stopwatchVisibleChanged();
}

void OSCStatus::setStopwatchRunning(bool value) {
    stopwatchRunning_ = value;
    emit stopwatchRunningChanged();
}

void OSCStatus::setStopwatchPaused(bool value) {
    stopwatchPaused_ = value;
    emit stopwatchPausedChanged();
}

// Text and time of receipt are set by separate calls with separate signals; between the two, an
// observer sees the new value of one beside the old value of the other.
void OSCStatus::setEosNetTimeCode(const std::optional<QString>& value) {
    eosNetTimeCode_ = value;
    emit eosNetTimeCodeChanged();
}

void OSCStatus::setEosNetTimeCodeLastReceived(const std::optional<QDateTime>& value) {
    eosNetTimeCodeLastReceived_ = value;
    emit eosNetTimeCodeLastReceivedChanged();
}

void OSCStatus::setIsLocalControlLocked(bool value) {
    isLocalControlLocked_ = value;
    emit isLocalControlLockedChanged();
}

// The signal comes for true and for false alike, so a handler has to read the flag. Its own reset
// to false notifies again and must not count as a new request.
void OSCStatus::setShouldStartRecording(bool value) {
    shouldStartRecording_ = value;
    emit shouldStartRecordingChanged();
}

void OSCStatus::setShouldStopRecording(bool value) {
    shouldStopRecording_ = value;
    emit shouldStopRecordingChanged();
}

void OSCStatus::setShouldCapturePhoto(bool value) {
    shouldCapturePhoto_ = value;
    emit shouldCapturePhotoChanged();
}

// A directly connected slot runs inside this call, so the marker text and colour it is to use must
// be set before the flag is raised.
void OSCStatus::setShouldAddMarker(bool value) {
    shouldAddMarker_ = value;
    emit shouldAddMarkerChanged();
}

void OSCStatus::setMarkerText(const QString& value) {
    markerText_ = value;
    emit markerTextChanged();
}

void OSCStatus::setMarkerColor(const std::optional<MarkerColor>& value) {
    markerColor_ = value;
    emit markerColorChanged();
}

void OSCStatus::setShouldResetCueTimer(bool value) {
    shouldResetCueTimer_ = value;
    emit shouldResetCueTimerChanged();
}

void OSCStatus::setShouldResetStopwatch(bool value) {
    shouldResetStopwatch_ = value;
    emit shouldResetStopwatchChanged();
}

void OSCStatus::setShouldArmSyncLatency(bool value) {
    shouldArmSyncLatency_ = value;
    emit shouldArmSyncLatencyChanged();
}

void OSCStatus::setShouldTriggerSyncLatency(bool value) {
    shouldTriggerSyncLatency_ = value;
    emit shouldTriggerSyncLatencyChanged();
}

namespace {

// Takes components from 0 to 255 and scales them to the 0 to 1 range of fromRgbF(): 199 becomes
// about 0.78. Alpha is fixed at 1.
QColor opaqueColour(int red, int green, int blue) {
    return QColor::fromRgbF(static_cast<float>(red / 255.0), static_cast<float>(green / 255.0),
                            static_cast<float>(blue / 255.0), 1.0f);
}

}  // namespace

// The colour is a function-local static, so the returned reference stays valid after the call and
// callers needn't copy it. The other overlay colours work the same way.
const QColor& overlayStopwatchUIColor() {
    static const QColor colour = opaqueColour(199, 139, 7);
    return colour;
}

// The same components as the stopwatch colour, but a separate object: changing one leaves the
// other as it is.
const QColor& overlayCuePillStoppedUIColor() {
    static const QColor colour = opaqueColour(199, 139, 7);
    return colour;
}

const QColor& overlayCuePillRunningUIColor() {
    static const QColor colour = opaqueColour(173, 25, 25);
    return colour;
}

const QColor& overlayScenePrefixBackgroundUIColor() {
    static const QColor colour = opaqueColour(0, 31, 16);
    return colour;
}

const QColor& overlayTimecodeUIColor() {
    static const QColor colour = opaqueColour(96, 226, 106);
    return colour;
}

}  // namespace tolvek
