/*
 * Holds the recording and session facts as plain flags and derives each permission from them on
 * demand, so no cached answer can go stale. An operation asks its permission and then runs the
 * installed closure; it changes no flag itself, so the outcome shows only once the setters are
 * called.
 */
#include "app/CatalystCommandBridge.h"

namespace tolvek::app {

// These labels stand until setTouchMarkerLabel replaces them.
CatalystCommandBridge::CatalystCommandBridge(QObject* parent)
    : QObject(parent),
      touchMarkerLabels_{QStringLiteral("Timing"), QStringLiteral("Mark"), QStringLiteral("Levels"),
                         QStringLiteral("Cue Point")} {}

QString CatalystCommandBridge::touchMarkerLabel(int index) const {
    if (index < 1 || index > 4) return {};
    return touchMarkerLabels_[index - 1];
}

void CatalystCommandBridge::setTouchMarkerLabel(int index, const QString& label) {
    if (index < 1 || index > 4) return;
    assignAndNotify(this, touchMarkerLabels_[index - 1], label, &CatalystCommandBridge::changed);
}

bool CatalystCommandBridge::canOpenSettings() const {
    return !isRecording_ && !isInAppSettingsPresented_ && !isLocalControlLocked_;
}

// Whether a recording is running plays no part, but one still being finalized blocks the next
// start.
bool CatalystCommandBridge::canToggleRecording() const {
    return !isFinalizing_ && isSessionReady_ && isPrewarmed_ && !isLocalControlLocked_;
}

// Neither recording nor finalizing matters here, so a snapshot can be taken during both.
bool CatalystCommandBridge::canCaptureSnapshot() const {
    return isSessionReady_ && !isInAppSettingsPresented_ && !isLocalControlLocked_;
}

bool CatalystCommandBridge::canAddLocalMarker() const {
    return isRecording_ && !isFinalizing_ && !isLocalControlLocked_ && areTouchMarkersEnabled_;
}

void CatalystCommandBridge::openSettings() {
    // The closure is tested too, because calling an empty std::function throws.
    if (canOpenSettings() && openSettingsAction) openSettingsAction();
}

void CatalystCommandBridge::toggleRecording() {
    if (canToggleRecording() && toggleRecordingAction) toggleRecordingAction();
}

void CatalystCommandBridge::addLocalMarker(int index) {
    // The index needs its own check, since canAddLocalMarker() knows nothing of it.
    if (canAddLocalMarker() && index >= 1 && index <= 4 && addLocalMarkerAction) addLocalMarkerAction(index);
}

void CatalystCommandBridge::captureSnapshot() {
    if (canCaptureSnapshot() && captureSnapshotAction) captureSnapshotAction();
}

void CatalystCommandBridge::openHelp() {
    if (openHelpAction) openHelpAction();
}

QString CatalystCommandBridge::touchMarkerTitle(int index) const {
    // The label goes in last, so a "%1" inside it stays literal. With the initial labels, index 2
    // gives "Add Touch Marker #2: Mark".
    return QStringLiteral("Add Touch Marker #%1: %2").arg(index).arg(touchMarkerLabel(index));
}

}  // namespace tolvek::app
