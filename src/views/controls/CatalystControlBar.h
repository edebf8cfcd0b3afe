#pragma once
// The strip of the main window below the preview: 150 px high, black, the
// full width of the window. In its middle the three round capture buttons
// (settings, record, photo); at the left the camera and audio menus, a third
// of the bar's width wide (at least 160); at the right the four feature
// badges "C", "S", "U", "O" and, while uploads are pending, the upload pill.
//
// The record button drives the view model directly. The other intents are
// signals the window turns into its own state: settingsRequested() (open the
// settings sheet), photoRequested() (a manual photo with the flash
// feedback) and quickControlsRequested() (a tap on any badge). The window
// tells the bar what of its state the buttons show: the photo flash and
// whether the settings sheet is open.
//
// Local control locked: the record, settings and photo buttons do nothing.
//
// Thread: main thread.

#include "views/controls/CatalystInputMenus.h"
#include "views/controls/StatusIndicators.h"

#include <QAbstractButton>
#include <QTimer>
#include <QWidget>

namespace tolvek {
class Clock;
class OSCStatus;
class StorageUploadCoordinator;
}  // namespace tolvek

namespace tolvek::viewmodel {
class CaptureSession;
class RecordingControl;
}  // namespace tolvek::viewmodel

namespace tolvek::views {

class DropboxUploadStatusPillView;
class TolvekFeatureStatusIndicators;
class TolvekPhotoCaptureButton;

// The round settings button: a dark disc in a light ring with the gear.
class CatalystSettingsButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit CatalystSettingsButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {60, 60}; }
    // 0.4 while recording, else 1.
    void setFaceOpacity(double opacity);
    double faceOpacity() const { return opacity_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double opacity_ = 1;
};

// The red record button: the stop square while recording, a spinner while
// the recording is finished or the session is not ready.
class CatalystRecordButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit CatalystRecordButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {80, 80}; }
    void setLook(bool showsStop, bool showsSpinner, double opacity);
    bool showsStop() const { return showsStop_; }
    bool showsSpinner() const { return showsSpinner_; }
    double faceOpacity() const { return opacity_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool showsStop_ = false;
    bool showsSpinner_ = false;
    double opacity_ = 1;
    int spinnerStep_ = 0;
    QTimer spin_;
};

class CatalystControlBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 150;

    CatalystControlBar(viewmodel::RecordingControl& recording, const viewmodel::CaptureSession& session,
                       viewmodel::CaptureInputs& inputs, OSCSettings& settings, OSCStatus& status,
                       StorageUploadCoordinator& uploads, const Clock& clock, QWidget* parent = nullptr);

    // The menus' width for a bar of this width: a third, at least 160.
    static int inputMenuWidth(int barWidth);

    // The four badges as the settings, the recording and the uploads give them.
    QList<TolvekFeatureIndicator> featureIndicators() const;

    // Window state the buttons show.
    void setPhotoFlash(bool flash);
    void setSettingsSheetPresented(bool presented);

    // The buttons' actions (also what a click does).
    void pressSettings();
    void pressRecord();
    void pressPhoto();

    CatalystInputMenus& inputMenus() { return *menus_; }
    CatalystSettingsButton& settingsButton() { return *settingsButton_; }
    CatalystRecordButton& recordButton() { return *recordButton_; }
    TolvekPhotoCaptureButton& photoButton() { return *photoButton_; }
    TolvekFeatureStatusIndicators& indicators() { return *indicators_; }
    DropboxUploadStatusPillView& uploadPill() { return *pill_; }

    // Rebuilds the looks now (they follow every change on their own).
    void refresh();

signals:
    void settingsRequested();
    void photoRequested();
    void quickControlsRequested();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void layoutChildren();

    viewmodel::RecordingControl& recording_;
    const viewmodel::CaptureSession& session_;
    OSCSettings& settings_;
    OSCStatus& status_;
    StorageUploadCoordinator& uploads_;
    bool photoFlash_ = false;
    bool settingsSheetPresented_ = false;
    CatalystSettingsButton* settingsButton_;
    CatalystRecordButton* recordButton_;
    TolvekPhotoCaptureButton* photoButton_;
    TolvekFeatureStatusIndicators* indicators_;
    DropboxUploadStatusPillView* pill_;
    CatalystInputMenus* menus_;
    QList<TolvekFeatureIndicator> shownIndicators_;
};

}  // namespace tolvek::views
