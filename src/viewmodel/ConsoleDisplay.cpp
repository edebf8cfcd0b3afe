/*
 * Holds the lighting console's state for the views and derives three texts from it together with
 * the settings. Values enter through the setters, which store and notify; the derived texts are
 * computed afresh on each call from the stored values and the settings behind the links, so
 * nothing derived can go stale here. Only the cue text, cue number, cue remainder and cue states
 * also ask the ticker for a snapshot. CueFires reads the followed list key and the cue states from
 * this object to find the cue it tracks.
 */
#include "viewmodel/ConsoleDisplay.h"

#include "platform/ObservableValue.h"
#include "viewmodel/SnapshotTicker.h"
#include "viewmodel/ViewModelLinks.h"

#include <algorithm>

namespace tolvek::viewmodel {

ConsoleDisplay::ConsoleDisplay(const ViewModelLinks& links, SnapshotTicker& ticker) : links_(links), ticker_(ticker) {}

QString ConsoleDisplay::showTitle() const {
    const ShowSettings* show = links_.showSettings;
    if (!show) return QStringLiteral("Title");
    QString title = show->showName();
    // The order matters: "$$" is looked for in the result of the first replacement, so a "##"
    // inside the show file name stays as it is. With name "Gala ## $$", number 7 and file
    // "gala_v2" the title becomes "Gala #7 gala_v2".
    title.replace(QStringLiteral("##"), QStringLiteral("#") + show->showNumber());
    title.replace(QStringLiteral("$$"), eosShowFileName_);
    return title;
}

QString ConsoleDisplay::sceneDisplayText() const {
    // Depends on two stored values and has no signal of its own: a view must refresh on both
    // eosSceneDisplayChanged and eosShowFileNameChanged.
    return eosSceneDisplay_.trimmed().isEmpty() ? eosShowFileName_ : eosSceneDisplay_;
}

QString ConsoleDisplay::selectedCueListKey() const {
    const OSCSettings* settings = links_.oscSettings;
    if (!settings || settings->eosFollowMasterPlayback()) return QStringLiteral("1");
    // The decimal text is the form in which the cue states are looked up by list. A setting of 0
    // gives "1", 12000 gives "9999".
    return QString::number(std::clamp(settings->eosCueList(), 1, 9999));
}

bool ConsoleDisplay::setConnectionText(const QString& value) {
    return assignAndNotify(this, connectionText_, value, &ConsoleDisplay::connectionTextChanged);
}

bool ConsoleDisplay::setCueText(const QString& value) {
    // An unchanged text returns before the ticker is asked, so a console repeating the same cue
    // causes no extra snapshots.
    if (!assignAndNotify(this, cueText_, value, &ConsoleDisplay::cueTextChanged)) return false;
    ticker_.requestSoon();
    return true;
}

bool ConsoleDisplay::setCueNumber(const QString& value) {
    if (!assignAndNotify(this, cueNumber_, value, &ConsoleDisplay::cueNumberChanged)) return false;
    ticker_.requestSoon();
    return true;
}

bool ConsoleDisplay::setCueTextRemainder(const QString& value) {
    if (!assignAndNotify(this, cueTextRemainder_, value, &ConsoleDisplay::cueTextRemainderChanged)) return false;
    ticker_.requestSoon();
    return true;
}

bool ConsoleDisplay::setEosCommandLineText(const QString& value) {
    return assignAndNotify(this, eosCommandLineText_, value, &ConsoleDisplay::eosCommandLineTextChanged);
}

void ConsoleDisplay::setCurrentCueStatesByList(const CueStatesByList& value) {
    // Stored before the signal, so a slot that reads the states back gets the new ones. Nothing is
    // compared: an equal map notifies and asks for a snapshot too.
    currentCueStatesByList_ = value;
    emit currentCueStatesByListChanged();
    ticker_.requestSoon();
}

bool ConsoleDisplay::setEosCueCurrent(const QString& value) {
    return assignAndNotify(this, eosCueCurrent_, value, &ConsoleDisplay::eosCueCurrentChanged);
}

bool ConsoleDisplay::setEosCueCompleted(float value) {
    return assignAndNotify(this, eosCueCompleted_, value, &ConsoleDisplay::eosCueCompletedChanged);
}

bool ConsoleDisplay::setEosShowFileName(const QString& value) {
    // Also feeds showTitle and sceneDisplayText, which change with it.
    return assignAndNotify(this, eosShowFileName_, value, &ConsoleDisplay::eosShowFileNameChanged);
}

bool ConsoleDisplay::setEosSceneDisplay(const QString& value) {
    return assignAndNotify(this, eosSceneDisplay_, value, &ConsoleDisplay::eosSceneDisplayChanged);
}

bool ConsoleDisplay::setEosShowFileNameColor(const QColor& value) {
    return assignAndNotify(this, eosShowFileNameColor_, value, &ConsoleDisplay::eosShowFileNameColorChanged);
}

bool ConsoleDisplay::setEosCueTextColor(const QColor& value) {
    return assignAndNotify(this, eosCueTextColor_, value, &ConsoleDisplay::eosCueTextColorChanged);
}

bool ConsoleDisplay::setEosCuePercentComplete(double value) {
    return assignAndNotify(this, eosCuePercentComplete_, value, &ConsoleDisplay::eosCuePercentCompleteChanged);
}

bool ConsoleDisplay::setEosCueElapsedEnabled(bool value) {
    return assignAndNotify(this, eosCueElapsedEnabled_, value, &ConsoleDisplay::eosCueElapsedEnabledChanged);
}

bool ConsoleDisplay::setIsConnectedToEos(bool value) {
    return assignAndNotify(this, isConnectedToEos_, value, &ConsoleDisplay::isConnectedToEosChanged);
}

bool ConsoleDisplay::setIsThirdPartyOSCConnected(bool value) {
    return assignAndNotify(this, isThirdPartyOSCConnected_, value, &ConsoleDisplay::isThirdPartyOSCConnectedChanged);
}

bool ConsoleDisplay::setIsMainOSCConnected(bool value) {
    return assignAndNotify(this, isMainOSCConnected_, value, &ConsoleDisplay::isMainOSCConnectedChanged);
}

}  // namespace tolvek::viewmodel
