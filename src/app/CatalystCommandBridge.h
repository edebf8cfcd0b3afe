#pragma once
// CatalystCommandBridge: what the menu bar knows of the main window. The
// window copies in the few facts that decide whether a menu item may be used
// and installs the closures that carry the items out; the menus read the
// rules for their enabled state and call the operations, which check the
// same rules again before running a closure.
//
// Thread: main thread only.

#include "platform/ObservableValue.h"

#include <QObject>
#include <QString>

#include <functional>

namespace tolvek::app {

class CatalystCommandBridge : public QObject {
    Q_OBJECT

public:
    explicit CatalystCommandBridge(QObject* parent = nullptr);

    // ---- State copied in by the main window (each change emits changed()).
    bool isRecording() const { return isRecording_; }
    void setIsRecording(bool value) { assignAndNotify(this, isRecording_, value, &CatalystCommandBridge::changed); }
    bool isFinalizing() const { return isFinalizing_; }
    void setIsFinalizing(bool value) { assignAndNotify(this, isFinalizing_, value, &CatalystCommandBridge::changed); }
    bool isSessionReady() const { return isSessionReady_; }
    void setIsSessionReady(bool value) {
        assignAndNotify(this, isSessionReady_, value, &CatalystCommandBridge::changed);
    }
    bool isPrewarmed() const { return isPrewarmed_; }
    void setIsPrewarmed(bool value) { assignAndNotify(this, isPrewarmed_, value, &CatalystCommandBridge::changed); }
    bool isInAppSettingsPresented() const { return isInAppSettingsPresented_; }
    void setIsInAppSettingsPresented(bool value) {
        assignAndNotify(this, isInAppSettingsPresented_, value, &CatalystCommandBridge::changed);
    }
    bool isLocalControlLocked() const { return isLocalControlLocked_; }
    void setIsLocalControlLocked(bool value) {
        assignAndNotify(this, isLocalControlLocked_, value, &CatalystCommandBridge::changed);
    }
    bool areTouchMarkersEnabled() const { return areTouchMarkersEnabled_; }
    void setAreTouchMarkersEnabled(bool value) {
        assignAndNotify(this, areTouchMarkersEnabled_, value, &CatalystCommandBridge::changed);
    }
    // Labels of tap markers 1 to 4; other indexes are ignored.
    QString touchMarkerLabel(int index) const;
    void setTouchMarkerLabel(int index, const QString& label);

    // ---- Closures installed by the main window; empty until then.
    std::function<void()> openSettingsAction;
    std::function<void()> toggleRecordingAction;
    std::function<void()> captureSnapshotAction;
    std::function<void(int index)> addLocalMarkerAction;
    std::function<void()> openHelpAction;

    // ---- Rules.
    bool canOpenSettings() const;
    // The same rule governs starting and stopping.
    bool canToggleRecording() const;
    bool canCaptureSnapshot() const;
    bool canAddLocalMarker() const;

    // ---- Operations: each runs its closure only while its rule holds.
    void openSettings();
    void toggleRecording();
    // Index 1 to 4.
    void addLocalMarker(int index);
    // Checks canCaptureSnapshot itself, as the snapshot item does.
    void captureSnapshot();
    // Always allowed.
    void openHelp();

    // "Add Touch Marker #<index>: <label>"; the label part is empty outside 1 to 4.
    QString touchMarkerTitle(int index) const;

signals:
    void changed();

private:
    bool isRecording_ = false;
    bool isFinalizing_ = false;
    bool isSessionReady_ = false;
    bool isPrewarmed_ = false;
    bool isInAppSettingsPresented_ = false;
    bool isLocalControlLocked_ = false;
    bool areTouchMarkersEnabled_ = false;
    QString touchMarkerLabels_[4];
};

}  // namespace tolvek::app
