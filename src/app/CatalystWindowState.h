#pragma once
// The main window's own view state: what the window, its control bar, its
// tasks and its handlers share. Every field starts as the window starts and
// lives as long as the window. Each setter notifies only a real change.
//
// Thread: main thread.

#include "platform/ObservableValue.h"

#include <QObject>
#include <QStringList>

#include <optional>

namespace tolvek::app {

class CatalystWindowState : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The settings sheet is shown.
    bool showSettingsSheetPresented() const { return showSettingsSheetPresented_; }
    void setShowSettingsSheetPresented(bool value) {
        assignAndNotify(this, showSettingsSheetPresented_, value,
                        &CatalystWindowState::showSettingsSheetPresentedChanged);
    }

    // The quick-controls panel is shown (while local control is not locked).
    bool showQuickControlsPresented() const { return showQuickControlsPresented_; }
    void setShowQuickControlsPresented(bool value) {
        assignAndNotify(this, showQuickControlsPresented_, value,
                        &CatalystWindowState::showQuickControlsPresentedChanged);
    }

    // The flash of a photo is showing on the photo button.
    bool photoFlash() const { return photoFlash_; }
    void setPhotoFlash(bool value) {
        assignAndNotify(this, photoFlash_, value, &CatalystWindowState::photoFlashChanged);
    }

    // The tap-marker quadrants are shown over the preview.
    bool showMarkerQuadrants() const { return showMarkerQuadrants_; }
    void setShowMarkerQuadrants(bool value) {
        assignAndNotify(this, showMarkerQuadrants_, value, &CatalystWindowState::showMarkerQuadrantsChanged);
    }

    // The four alerts.
    bool showAlphaAlert() const { return showAlphaAlert_; }
    void setShowAlphaAlert(bool value) {
        assignAndNotify(this, showAlphaAlert_, value, &CatalystWindowState::showAlphaAlertChanged);
    }
    bool showOrphanedRecordingAlert() const { return showOrphanedRecordingAlert_; }
    // What the alert tells: the recovery pass's result (set before it is shown).
    int orphanedRecordingsKept = 0;
    QStringList orphanedRecordingsRemoved;
    QStringList orphanedRecordingsUnplayable;
    void setShowOrphanedRecordingAlert(bool value) {
        assignAndNotify(this, showOrphanedRecordingAlert_, value,
                        &CatalystWindowState::showOrphanedRecordingAlertChanged);
    }
    bool showUnavailableInputDeviceAlert() const { return showUnavailableInputDeviceAlert_; }
    void setShowUnavailableInputDeviceAlert(bool value) {
        assignAndNotify(this, showUnavailableInputDeviceAlert_, value,
                        &CatalystWindowState::showUnavailableInputDeviceAlertChanged);
    }

    // The saved-input checks (once per window).
    bool hasCheckedForOrphanedRecordings = false;
    bool didEvaluateSavedVideoInputAvailability = false;
    bool didEvaluateSavedAudioInputAvailability = false;
    bool hasUnavailableSavedInput = false;

    // The window's brightness saved when local control was locked; none when
    // nothing was saved.
    std::optional<double> brightnessBeforeLock;

signals:
    void showSettingsSheetPresentedChanged(bool value);
    void showQuickControlsPresentedChanged(bool value);
    void photoFlashChanged(bool value);
    void showMarkerQuadrantsChanged(bool value);
    void showAlphaAlertChanged(bool value);
    void showOrphanedRecordingAlertChanged(bool value);
    void showUnavailableInputDeviceAlertChanged(bool value);

private:
    bool showSettingsSheetPresented_ = false;
    bool showQuickControlsPresented_ = false;
    bool photoFlash_ = false;
    bool showMarkerQuadrants_ = false;
    bool showAlphaAlert_ = false;
    bool showOrphanedRecordingAlert_ = false;
    bool showUnavailableInputDeviceAlert_ = false;
};

}  // namespace tolvek::app
