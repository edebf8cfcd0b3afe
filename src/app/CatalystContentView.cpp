/*
 * Builds the window's content as a stack of three gate pages with the overlays above it, and keeps
 * both in step with permissions, the lock and the scene phase. Flags in the shared window state
 * drive the sheet, the quick-controls panel and three alerts, and dismissing a sheet or alert
 * writes its flag back; the fourth alert follows the recording control. Phase news from the
 * application, the native window and show or hide events meets in handleScenePhaseChange, which
 * drops repeats and may start the permission check. Permission changes reach updateGate, and
 * turning to the recording surface runs handleAppear.
 */
#include "app/CatalystContentView.h"

#include "app/CatalystCommandBridge.h"
#include "app/CatalystControlsWiring.h"
#include "app/CatalystHostingSheetPresenter.h"
#include "app/CatalystMenuAppDelegate.h"
#include "app/CatalystPermissionsManager.h"
#include "app/CatalystRecordingSurface.h"
#include "app/CatalystWindowState.h"
#include "app/CatalystWindowTasks.h"
#include "app/HelpWindow.h"
#include "app/SettingsLocationAdapter.h"
#include "app/StartupWiring.h"
#include "app/TolvekApp.h"
#include "eos/OSCManager.h"
#include "eos/OSCThirdPartyManager.h"
#include "model/OSCStatus.h"
#include "platform/Scheduler.h"
#include "uploads/StorageUploadCoordinator.h"
#include "viewmodel/CaptureInputs.h"
#include "viewmodel/CaptureSession.h"
#include "viewmodel/RecordingControl.h"
#include "viewmodel/StatusRequestHandlers.h"
#include "viewmodel/ViewModelParts.h"
#include "views/controls/CatalystControlBar.h"
#include "views/controls/CatalystQuickControlsModalView.h"
#include "views/overlay/OSCLockScreenView.h"
#include "views/settings/SettingsView.h"
#include "views/window/OpacityFade.h"
#include "views/window/SampleBufferPreviewView.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedLayout>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>

#include <tuple>

namespace tolvek::app {

// localized() looks this text up by its own English wording, so rewording it also changes the
// translation key. The same holds for the other titles and messages passed through localized().
const QString CatalystContentView::kAlphaAlertTitle = QStringLiteral("Linux Version (Beta)");
const QString CatalystContentView::kAlphaAlertMessage = QStringLiteral(
    "Tolvek began as an iOS app, and the Linux version is the newest of its editions.\n\n"
    "Due to popular request, we've made a Linux version but remember this is considered a beta (or late "
    "Alpha!) version. No warranty is given of any kind, and I would strongly recommend you do not use this as the sole "
    "recording in production use.\n\n"
    "There are known issues with some devices and recording options, always make a short test recording first after "
    "selecting the camera and audio input.\n\n"
    "Please give us feedback!");
const QString CatalystContentView::kUnavailableInputAlertTitle =
    QStringLiteral("The previously selected input device(s) are not available");
const QString CatalystContentView::kOrphanedRecordingAlertTitle = QStringLiteral("Recording Recovered");
// Also serves as the fallback when the alert is raised with nothing kept, removed or unplayable to
// report, see orphanedRecordingAlertText.
const QString CatalystContentView::kOrphanedRecordingAlertMessage = QStringLiteral(
    "An incomplete Tolvek recording was detected, perhaps the application was exited without cleanly stopping the "
    "recording. The recovered recording has been left in the Tolvek output folder, please note some data may be "
    "missing and it may not contain the data required for Vasmer.");
const QString CatalystContentView::kLostRecordingAlertTitle = QStringLiteral("Recording Lost");
const QString CatalystContentView::kRecordingFailedAlertTitle = QStringLiteral("Recording FAILED.");
const QString CatalystContentView::kRecordingFailedAlertMessage =
    QStringLiteral("Please ensure a valid video and audio input are selected and try again");

namespace {

void paintBlack(QWidget* widget) {
    // A child widget lets its parent show through unless it fills its own background, so the
    // palette's black would not be painted without this.
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Qt::black);
    palette.setColor(QPalette::WindowText, Qt::white);
    widget->setPalette(palette);
}

// The scale multiplies the label's default size rather than setting a fixed one: with a 10-point
// default, 1.8 gives 18 points. The parent owns the label.
QLabel* whiteLabel(const QString& text, double pointScale, bool bold, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * pointScale);
    font.setBold(bold);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: white;"));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The literal is the key and the text shown without a translation.
QString localized(const QString& text) {
    // The temporary UTF-8 buffer lives until the end of this statement, and translate returns a
    // QString of its own, so the result does not point into it.
    return QCoreApplication::translate("CatalystContentView", text.toUtf8().constData());
}

}  // namespace

// The initialisers rely on the order in which the header declares the members: environment_ takes
// over the parameter first, and scheduler_ and permissions_ then read the member, because the
// parameter has been moved from. Reordering those declarations would make them read an
// unconstructed member. scheduler_ is a reference, so an injected scheduler must outlive the view.
CatalystContentView::CatalystContentView(TolvekApp& app, Environment environment, QWidget* parent)
    : QWidget(parent),
      app_(app),
      environment_(std::move(environment)),
      scheduler_(environment_.scheduler ? *environment_.scheduler : Scheduler::system()),
      state_(std::make_unique<CatalystWindowState>()),
      permissions_(std::make_unique<CatalystPermissionsManager>(environment_.permissions)),
      phases_(std::make_unique<ScenePhaseHandler>(app, scheduler_)) {
    setObjectName(QStringLiteral("catalystContentView"));
    paintBlack(this);

    // Made before the handlers because the hooks below forward to tasks_. The hooks capture this
    // and look the pointer up when they run.
    tasks_ = new CatalystWindowTasks(*state_, app_.viewModel(), app_.defaults(), scheduler_, {}, this);
    CatalystWindowHooks hooks;
    hooks.capturePhotoWithFeedback = [this](bool isManual) { tasks_->capturePhotoWithFeedback(isManual); };
    hooks.savedInputChecks = [this] { tasks_->runSavedInputChecks(); };
    hooks.openUrl = [this](const QUrl& url) { openUrl(url); };
    hooks.showHelp = [this] { showHelp(); };
    // The window stands in for its screen: it has one while it is shown.
    hooks.screenBrightness = [this]() -> std::optional<double> {
        if (!isVisible()) return std::nullopt;
        return brightness_;
    };
    // setWindowBrightness works on dimming_, which is created further down in this constructor, so
    // this hook may not be called before then.
    hooks.setScreenBrightness = [this](double value) { setWindowBrightness(value); };
    handlers_ = new CatalystWindowHandlers(app_, *state_, std::move(hooks), this);

    // The gate.
    gate_ = new QStackedLayout(this);
    gate_->setContentsMargins(0, 0, 0, 0);
    requestingView_ = makeRequestingView();
    permissionsRequiredView_ = makePermissionsRequiredView();
    surface_ = new CatalystRecordingSurface(app_, *state_, scheduler_, this);
    // The first page added becomes the stack's current one, so the gate starts on the requesting
    // page. updateGate depends on that to see a real change when it first turns to the recording
    // surface.
    gate_->addWidget(requestingView_);
    gate_->addWidget(surface_);
    gate_->addWidget(permissionsRequiredView_);
    connect(permissions_.get(), &CatalystPermissionsManager::isCheckingPermissionsChanged, this,
            &CatalystContentView::updateGate);
    connect(permissions_.get(), &CatalystPermissionsManager::allPermissionsGrantedChanged, this,
            &CatalystContentView::updateGate);
    surface_->setAudioSelectionAction([this](const QString& id) { tasks_->selectAudioInputFromMeter(id); });
    connect(surface_, &CatalystRecordingSurface::containerResized, this,
            [this](QSize size) { app_.viewModel().captureSession().setPreviewSize(previewSizeFor(size)); });

    // The settings sheet.
    sheet_ = new CatalystHostingSheetPresenter(
        *this, kSettingsSheetSize,
        [this]() -> QWidget* {
            // Looked up each time the sheet asks for content, so a factory set after construction
            // still takes effect, and an empty one brings back the built-in settings view.
            if (settingsContent_) return settingsContent_();
            views::settings::SettingsContext context{app_.engines(), app_.storageUploadCoordinator(), scheduler_};
            context.locationService = &app_.settingsLocationService();
            return new views::settings::SettingsView(context, false);
        },
        this);
    // Together with the next connection this ties the flag and the sheet both ways: setting the
    // flag opens or closes the sheet, and a sheet closed by the user clears the flag. The round
    // trip ends only because a setter given the value it already holds has nothing to announce;
    // that must stay so.
    connect(state_.get(), &CatalystWindowState::showSettingsSheetPresentedChanged, sheet_,
            &CatalystHostingSheetPresenter::setIsPresented);
    connect(sheet_, &CatalystHostingSheetPresenter::isPresentedChanged, state_.get(),
            &CatalystWindowState::setShowSettingsSheetPresented);

    // The lock screen and the dimming over everything.
    lockScreen_ = new views::OSCLockScreenView(this);
    lockScreen_->setIcon(views::OSCLockScreenView::appIconImage());
    lockScreen_->hide();
    lockFade_ = new views::OpacityFade(*lockScreen_, scheduler_, kLockFade);
    // Puts the fade in its hidden state without an animation, so the window does not open with a
    // lock screen fading out.
    lockFade_->setShownImmediately(false);
    auto& primary = app_.oscManager();
    connect(&primary, &eos::EosConnectionEngine::lockSafeguardSecondsRemainingChanged, lockScreen_,
            &views::OSCLockScreenView::setSafeguardSecondsRemaining);
    dimming_ = new QWidget(this);
    dimming_->setObjectName(QStringLiteral("lockDimming"));
    // The dimming lies over the gate and the quick-controls panel; without this attribute it would
    // swallow the clicks meant for them.
    dimming_->setAttribute(Qt::WA_TransparentForMouseEvents);
    dimming_->hide();
    connect(&app_.oscStatus(), &OSCStatus::isLocalControlLockedChanged, this, &CatalystContentView::updateOverlays);
    connect(state_.get(), &CatalystWindowState::showQuickControlsPresentedChanged, this,
            &CatalystContentView::updateOverlays);

    // The alerts, each on its own.
    for (Alert alert : {Alert::alpha, Alert::unavailableInputDevice, Alert::orphanedRecording, Alert::recordingFailed})
        bindAlert(alert);

    // The control bar below the preview and the quick-controls panel.
    auto& vm = app_.viewModel();
    auto* bar =
        new views::CatalystControlBar(vm.recording(), vm.captureSession(), vm.captureInputs(), app_.oscSettings(),
                                      app_.oscStatus(), app_.storageUploadCoordinator(), scheduler_);
    connectControlBar(*bar, *state_, *tasks_);
    installControlBar(bar);
    // Built without a parent; installQuickControls makes it a child of this view, which then owns
    // it.
    auto* panel = new views::CatalystQuickControlsModalView(app_.oscSettings(), vm.recording());
    connectQuickControls(*panel, *state_);
    installQuickControls(panel);

    // Kept at the end because updateGate may go straight into handleAppear, which uses the
    // surface, the tasks and the handlers, and both calls lay out the overlays and so need
    // dimming_ and lockScreen_ to exist.
    updateGate();
    updateOverlays();
    watchWindowPhase();
}

CatalystContentView::~CatalystContentView() {
    // The view model outlives the window: its preview closure lets go first.
    app_.viewModel().onVirtualPreviewSampleBuffer = nullptr;
    // Closing the top-level window while the widget base is torn down emits
    // visibility and state changes; none may reach this half-destroyed view.
    if (watchedWindow_) disconnect(watchedWindow_, nullptr, this, nullptr);
    // Removes each connection from the application object to this view, including the phase
    // watcher, whose lambda would otherwise call currentScenePhase on a view being torn down.
    disconnect(qApp, nullptr, this, nullptr);
}

QWidget* CatalystContentView::makeRequestingView() {
    auto* view = new QWidget(this);
    view->setObjectName(QStringLiteral("requestingPermissionsView"));
    paintBlack(view);
    auto* column = new QVBoxLayout(view);
    column->setSpacing(20);
    column->addStretch();
    auto* spinner = new QProgressBar(view);
    // An empty range, minimum equal to maximum, turns the bar into a busy indicator; there is no
    // progress to measure while the user is being asked.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(60, 6);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    column->addWidget(whiteLabel(QStringLiteral("Requesting Permissions..."), 1.15, true, view));
    column->addStretch();
    return view;
}

QWidget* CatalystContentView::makePermissionsRequiredView() {
    auto* view = new QWidget(this);
    view->setObjectName(QStringLiteral("permissionsRequiredView"));
    paintBlack(view);
    auto* column = new QVBoxLayout(view);
    column->setSpacing(20);
    column->addStretch();
    auto* symbol = new QLabel(view);
    symbol->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(60, 60));
    symbol->setAlignment(Qt::AlignCenter);
    column->addWidget(symbol);
    column->addWidget(whiteLabel(QStringLiteral("Permissions Required"), 1.8, true, view));
    auto* body =
        whiteLabel(QStringLiteral("Please grant Camera and Microphone access in Settings > Privacy, and make sure your user "
                                  "may open the video and sound devices"),
                   1.0, false, view);
    body->setWordWrap(true);
    body->setContentsMargins(40, 0, 40, 0);
    column->addWidget(body);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addStretch();
    // The pane name does double duty: it makes the button's caption, as in "Camera Settings", and
    // is the argument openPrivacySettings receives.
    for (const QString& pane : {QStringLiteral("Camera"), QStringLiteral("Microphone")}) {
        auto* button = new QPushButton(pane + QStringLiteral(" Settings"), view);
        button->setStyleSheet(
            QStringLiteral("QPushButton { background: rgb(0, 100, 210); color: white; border-radius: 10px;"
                           " padding: 8px 16px; }"));
        // The pane is captured by value because the loop variable is gone by the time the button
        // is clicked.
        connect(button, &QPushButton::clicked, this, [this, pane] { openPrivacySettings(pane); });
        row->addWidget(button);
    }
    row->addStretch();
    column->addLayout(row);
    column->addSpacing(4);
    auto* retry = new QPushButton(QStringLiteral("Retry Permission Check"), view);
    retry->setObjectName(QStringLiteral("retryPermissionCheckButton"));
    retry->setFlat(true);
    retry->setStyleSheet(QStringLiteral("QPushButton { color: white; border: none; }"));
    connect(retry, &QPushButton::clicked, this, &CatalystContentView::retryPermissionCheck);
    column->addWidget(retry, 0, Qt::AlignHCenter);
    column->addStretch();
    return view;
}

// A running check outranks the result: while one is pending the page is requesting, whatever the
// granted flag says. Only afterwards does the flag choose between the surface and the permissions
// page.
CatalystContentView::GatePage CatalystContentView::gatePage() const {
    if (permissions_->isCheckingPermissions()) return GatePage::requesting;
    return permissions_->allPermissionsGranted() ? GatePage::recordingSurface : GatePage::permissionsRequired;
}

// Connected to both permission signals, so one check can bring it here more than once. Comparing
// the page shown before with the new one makes handleAppear run once per turn to the surface, not
// once per signal.
void CatalystContentView::updateGate() {
    const GatePage page = gatePage();
    QWidget* shown = page == GatePage::requesting         ? requestingView_
                     : page == GatePage::recordingSurface ? static_cast<QWidget*>(surface_)
                                                          : permissionsRequiredView_;
    // Must be read before setCurrentWidget, which would make the surface look as if it had been
    // there all along.
    const bool surfaceWasShown = gate_->currentWidget() == surface_;
    gate_->setCurrentWidget(shown);
    // The stacked layout raises the page it switches to, so the overlays have to be put back on
    // top after each switch.
    layoutOverlays();
    // The recording surface's appearance runs the start-up wiring.
    if (page == GatePage::recordingSurface && !surfaceWasShown) handleAppear();
}

// updateGate calls this at each turn of the gate to the surface, so the steps have to bear
// repetition. The order matters: the preview closure is in place before the services are wired,
// the saved-input checks are reset first and run only after the wiring, and the signal goes out
// last.
void CatalystContentView::handleAppear() {
    // 1: the saved-input checks evaluate afresh.
    tasks_->resetSavedInputChecks();
    // 2: the capture side's preview frames reach the surface (held weakly).
    QPointer<views::SampleBufferPreviewView> preview(surface_->previewSurface());
    preview->setDisplaySize(app_.previewDisplaySize());
    // The closure lives in the view model and can outlast the surface, so it holds a QPointer and
    // drops frames once the preview is gone. A preview in the failed state is flushed first, then
    // given the frame. Assigning here replaces the closure of an earlier appearance.
    app_.viewModel().onVirtualPreviewSampleBuffer = [preview](const media::VideoFrame& frame) {
        if (!preview) return;
        if (preview->status() == views::SampleBufferPreviewView::Status::failed) preview->flush();
        preview->enqueueSampleBuffer(frame);
    };
    // 3 to 30: the services, the view model and the engines.
    wireServicesAtFirstAppearance(app_);
    // containerResized reports only later changes, so the size the surface already has is handed
    // over once here.
    app_.viewModel().captureSession().setPreviewSize(previewSizeFor(surface_->size()));
    handlers_->attachRecordingSurfaceHandlers();
    // 31 to 34.
    handlers_->syncCommandBridge();
    tasks_->runSavedInputChecks();
    // A remote photo's flash shows on the window's photo button.
    auto* relay = app_.viewModel().findChild<viewmodel::StatusRequestHandlers*>(QString(), Qt::FindDirectChildrenOnly);
    // No relay means no connection. The comparison keeps a second appearance from connecting the
    // same relay again, which would run the lambda twice per flash; a different relay gets its own
    // connection.
    if (relay && relay != photoFlashRelay_) {
        photoFlashRelay_ = relay;
        connect(relay, &viewmodel::StatusRequestHandlers::photoFlashChanged, this,
                [this, relay] { state_->setPhotoFlash(relay->photoFlash()); });
    }
    // The phase the surface finds is the one the wiring stands in for; once
    // the window is on screen (focused or not) the search for recordings a
    // quit cut off runs, so a crash is reported at the next start.
    const ScenePhase phase = currentScenePhase();
    // Gives the phase handler its starting point, so that later phases are judged against what the
    // window really was when the surface appeared.
    phases_->setInitialPhase(phase);
    if (phase != ScenePhase::background) tasks_->checkForOrphanedRecordingsOnce();
    // From here on handleScenePhaseChange forwards phases to the phase handler; one arriving while
    // the wiring above still runs is not forwarded.
    surfaceHasAppeared_ = true;
    surface_->refresh();
    emit recordingSurfaceAppeared();
}

void CatalystContentView::installControlBar(QWidget* bar) { surface_->installControlBar(bar); }

// Replaces the panel and takes ownership of the new one; null is ignored and leaves the present
// panel in place. The old panel goes through deleteLater, so a call made from one of its own
// signals does not destroy it while it is still running.
void CatalystContentView::installQuickControls(QWidget* panel) {
    if (!panel) return;
    if (quickControls_) quickControls_->deleteLater();
    quickControls_ = panel;
    panel->setParent(this);
    // Marks the panel as explicitly hidden; a child without that mark would be shown together with
    // its parent. Only the fade brings it up.
    panel->hide();
    // A fade is bound to one widget, so each new panel needs its own. The updateOverlays call that
    // follows applies the current flag and lock to it.
    quickControlsFade_ = new views::OpacityFade(*panel, scheduler_, kQuickControlsFade);
    updateOverlays();
}

void CatalystContentView::setSettingsContentFactory(std::function<QWidget*()> factory) {
    settingsContent_ = std::move(factory);
}

// Recomputes what lies over the gate from the lock and the quick-controls flag. The flag itself is
// left alone: with the flag set, locking hides the panel and unlocking shows it again. The menu is
// touched only when the view sits in a QMainWindow that has one; menuWidget is asked because
// menuBar would create a missing bar.
void CatalystContentView::updateOverlays() {
    const bool locked = app_.oscStatus().isLocalControlLocked();
    if (quickControlsFade_) quickControlsFade_->setShown(state_->showQuickControlsPresented() && !locked);
    // Read directly as well, because the signal connected in the constructor tells only of changes
    // after that point.
    lockScreen_->setSafeguardSecondsRemaining(app_.oscManager().lockSafeguardSecondsRemaining());
    lockFade_->setShown(locked);
    // The menu bar belongs to the window the lock covers: it goes while the
    // lock stands (every item but Help is disabled then anyway).
    if (auto* main = qobject_cast<QMainWindow*>(window()); main && main->menuWidget())
        main->menuWidget()->setVisible(!locked);
    layoutOverlays();
}

// The overlays are not part of the gate's layout, so their geometry is set by hand here, also at
// each resize. The order of the raise calls is the stacking order: panel, then dimming, then the
// lock screen on top.
void CatalystContentView::layoutOverlays() {
    const QRect whole = rect();
    // The panel lies over the whole window and centres its own card.
    if (quickControls_) {
        quickControls_->setGeometry(whole);
        quickControls_->raise();
    }
    // The dimming stands for the screen's brightness: it lies over the
    // window's content, and the lock screen lies over it, legible.
    dimming_->setGeometry(whole);
    dimming_->raise();
    lockScreen_->setGeometry(whole);
    if (lockScreen_->isVisible()) lockScreen_->raise();
}

// Dims by covering the window with translucent black. The value is clamped to 0 to 1 and turned
// into an alpha of 0 to 255: 0.25 gives 0.75 * 255 = 191.25, rounded to 191, while -0.5 is clamped
// to 0 and gives a solid 255. At 1 the cover is hidden.
void CatalystContentView::setWindowBrightness(double brightness) {
    brightness_ = std::clamp(brightness, 0.0, 1.0);
    dimming_->setStyleSheet(
        QStringLiteral("background-color: rgba(0, 0, 0, %1);").arg(int(std::lround((1.0 - brightness_) * 255))));
    // Keeps the palette's opaque colour from being filled in beneath the translucent one; the
    // styled background attribute on the next line has the style sheet's colour drawn instead.
    dimming_->setAutoFillBackground(false);
    dimming_->setAttribute(Qt::WA_StyledBackground);
    dimming_->setVisible(brightness_ < 1.0);
    layoutOverlays();
}

// The enumerator's value is the index, so alerts_ needs one slot for each Alert; a fifth kind
// would need a larger array. A deleted box reads as null through its QPointer.
QMessageBox* CatalystContentView::alert(Alert which) const { return alerts_[int(which)]; }

// Connects the flag behind one alert to raiseAlert, which opens the box on true and closes it on
// false. Called once per alert from the constructor; a second call would double the connection.
void CatalystContentView::bindAlert(Alert which) {
    auto& vm = app_.viewModel();
    auto* state = state_.get();
    switch (which) {
        case Alert::alpha:
            connect(state, &CatalystWindowState::showAlphaAlertChanged, this,
                    [this](bool shown) { raiseAlert(Alert::alpha, shown); });
            break;
        case Alert::unavailableInputDevice:
            connect(state, &CatalystWindowState::showUnavailableInputDeviceAlertChanged, this,
                    [this](bool shown) { raiseAlert(Alert::unavailableInputDevice, shown); });
            break;
        case Alert::orphanedRecording:
            connect(state, &CatalystWindowState::showOrphanedRecordingAlertChanged, this,
                    [this](bool shown) { raiseAlert(Alert::orphanedRecording, shown); });
            break;
        case Alert::recordingFailed:
            connect(
                &vm.recording(), &viewmodel::RecordingControl::recordingFailureAlertPresentedChanged, this,
                [this, &vm] { raiseAlert(Alert::recordingFailed, vm.recording().recordingFailureAlertPresented()); });
            break;
    }
}

// Each alert is its own non-blocking box; its button (or any dismissal)
// writes false back.
void CatalystContentView::raiseAlert(Alert which, bool shown) {
    // A reference into the array, so that the assignments below change the stored pointer itself.
    QPointer<QMessageBox>& slot = alerts_[int(which)];
    if (!shown) {
        if (slot) {
            QMessageBox* box = slot;
            // Cleared before closing: close() can emit finished, whose handler resets the flag and
            // may lead back here with false. That inner call then finds an empty slot and returns.
            slot = nullptr;
            box->close();
            box->deleteLater();
        }
        return;
    }
    // A second request while the box is up changes nothing; the open box keeps the text it was
    // raised with.
    if (slot) return;
    QString title;
    QString message;
    QMessageBox::ButtonRole role = QMessageBox::RejectRole;
    switch (which) {
        case Alert::alpha:
            title = localized(kAlphaAlertTitle);
            message = localized(kAlphaAlertMessage);
            role = QMessageBox::AcceptRole;
            break;
        case Alert::unavailableInputDevice:
            title = localized(kUnavailableInputAlertTitle);
            break;
        case Alert::orphanedRecording:
            // The count and lists are read at this moment, so they must be filled in before the
            // flag that raises the alert is set.
            std::tie(title, message) =
                orphanedRecordingAlertText(state_->orphanedRecordingsKept, state_->orphanedRecordingsRemoved,
                                           state_->orphanedRecordingsUnplayable);
            break;
        case Alert::recordingFailed:
            title = kRecordingFailedAlertTitle;
            message = kRecordingFailedAlertMessage;
            break;
    }
    auto* box = new QMessageBox(this);
    // Numbered from one in enumerator order: alpha is alert1 and recordingFailed is alert4.
    box->setObjectName(QStringLiteral("alert%1").arg(int(which) + 1));
    box->setWindowModality(Qt::NonModal);
    box->setWindowTitle(title);
    box->setText(title);
    box->setInformativeText(message);
    box->addButton(QStringLiteral("OK"), role);
    box->setAttribute(Qt::WA_DeleteOnClose);
    slot = box;
    // Runs for the OK button and for other ways of closing the box, and clears the flag behind it
    // so that setting it again raises a new one. The slot is emptied only if it still holds this
    // box, since a newer one may have taken its place; the captured pointer is compared, never
    // dereferenced.
    connect(box, &QMessageBox::finished, this, [this, which, box] {
        if (alerts_[int(which)] == box) alerts_[int(which)] = nullptr;
        switch (which) {
            case Alert::alpha:
                state_->setShowAlphaAlert(false);
                break;
            case Alert::unavailableInputDevice:
                state_->setShowUnavailableInputDeviceAlert(false);
                break;
            case Alert::orphanedRecording:
                state_->setShowOrphanedRecordingAlert(false);
                break;
            case Alert::recordingFailed:
                app_.viewModel().recording().setRecordingFailureAlertPresented(false);
                break;
        }
    });
    box->show();
}

std::pair<QString, QString> CatalystContentView::orphanedRecordingAlertText(int kept, const QStringList& removed,
                                                                           const QStringList& unplayable) {
    // Only the file names go into the text, joined by commas: /out/a.mov and /out/b.mov become
    // "a.mov, b.mov".
    auto names = [](const QStringList& paths) {
        QStringList list;
        for (const QString& path : paths) list << QFileInfo(path).fileName();
        return list.join(QStringLiteral(", "));
    };
    // One paragraph per kind of outcome, in the order kept, removed, unplayable. With one kept and
    // two removed files there are two paragraphs, the second in the plural form.
    QStringList paragraphs;
    if (kept > 0 || (removed.isEmpty() && unplayable.isEmpty()))
        paragraphs << localized(kOrphanedRecordingAlertMessage);
    if (!removed.isEmpty())
        paragraphs << (removed.size() == 1
                           ? QStringLiteral("The recording %1 was cut off before any of its picture or sound reached "
                                            "the disk. Nothing of it could be kept, and the empty file has been "
                                            "removed.")
                           : QStringLiteral("The recordings %1 were cut off before any of their picture or sound "
                                            "reached the disk. Nothing of them could be kept, and the empty files "
                                            "have been removed."))
                              .arg(names(removed));
    if (!unplayable.isEmpty())
        paragraphs << (unplayable.size() == 1
                           ? QStringLiteral("The cut-off recording %1 cannot be read. It has been left in the Tolvek "
                                            "output folder, but it may not play.")
                           : QStringLiteral("The cut-off recordings %1 cannot be read. They have been left in the "
                                            "Tolvek output folder, but they may not play."))
                              .arg(names(unplayable));
    // One kept recording is enough for the recovered title, even if others were lost. With none
    // kept and at least one removed or unplayable the title is the lost one; with nothing at all
    // it matches the fallback text above.
    const QString title = kept > 0 || (removed.isEmpty() && unplayable.isEmpty()) ? localized(kOrphanedRecordingAlertTitle)
                                                                                 : localized(kLostRecordingAlertTitle);
    return {title, paragraphs.join(QStringLiteral("\n\n"))};
}

// An injected phase wins outright. Otherwise the window is looked at before the application, so a
// minimised window counts as background even while the application is active. Hidden and suspended
// application states fall to the default and are background too.
ScenePhase CatalystContentView::currentScenePhase() const {
    if (environment_.scenePhase) return environment_.scenePhase();
    const QWidget* top = window();
    if (!top->isVisible() || top->isMinimized()) return ScenePhase::background;
    switch (QGuiApplication::applicationState()) {
        case Qt::ApplicationActive:
            return ScenePhase::active;
        case Qt::ApplicationInactive:
            return ScenePhase::inactive;
        default:
            return ScenePhase::background;
    }
}

// Covers only the application's half of the phase. The native window may not exist yet at
// construction, so showEvent connects to its visibility instead.
void CatalystContentView::watchWindowPhase() {
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this] { handleScenePhaseChange(currentScenePhase()); });
}

// Several sources can report the same change, so a phase equal to the last one is dropped. It is
// recorded before the work starts, which also stops a nested call with the same phase.
void CatalystContentView::handleScenePhaseChange(ScenePhase phase) {
    if (lastPhase_ == phase) return;
    lastPhase_ = phase;
    runPermissionCheckIfDue(phase);
    // Both conditions count: the wiring must have finished, and the surface must be the page now
    // in front. The signal below is emitted either way.
    if (surfaceHasAppeared_ && gate_->currentWidget() == surface_) {
        phases_->handleScenePhaseChange(phase);
        // The first phase on screen after the surface appeared looks for
        // recordings a quit cut off (once per window).
        if (phase != ScenePhase::background) tasks_->checkForOrphanedRecordingsOnce();
    }
    emit scenePhaseChanged(phase);
}

// The first check runs as soon as the window is on screen, active or not:
// a window that starts without the focus (a desktop that prevents focus
// stealing, or an X server without a window manager) must not wait at the
// gate for a click. Once one has finished, only the retry checks again.
void CatalystContentView::runPermissionCheckIfDue(ScenePhase phase) {
    if (phase == ScenePhase::background || !permissions_->isCheckingPermissions() || checkInFlight_) return;
    // Set before the call because the completion may run at once; set afterwards, it would
    // overwrite the reset and block later checks. While it is set, further phase changes do not
    // start a second check.
    checkInFlight_ = true;
    QPointer<CatalystContentView> self(this);
    permissions_->checkAndRequestPermissions([self] {
        if (self) self->checkInFlight_ = false;
    });
}

// Queued, so the button's click is fully handled before the check can switch away the page the
// button is on.
void CatalystContentView::retryPermissionCheck() {
    QPointer<CatalystContentView> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self) self->permissions_->checkAndRequestPermissions();
        },
        Qt::QueuedConnection);
}

// On this desktop the settings program's privacy page; when it cannot be
// started nothing opens.
void CatalystContentView::openPrivacySettings(const QString& pane) {
    if (environment_.openPrivacyPane) {
        environment_.openPrivacyPane(pane);
        return;
    }
    // The panel name is the pane in lower case, so "Camera" becomes "camera". Started detached,
    // the settings program keeps running after this one quits.
    QProcess::startDetached(QStringLiteral("gnome-control-center"), {pane.toLower()});
}

// One help window at a time: a further call brings the open one forward. Closing deletes it, which
// empties the QPointer, so the next call builds a new one.
void CatalystContentView::showHelp() {
    if (!helpWindow_) {
        helpWindow_ = new HelpWindow(this);
        helpWindow_->setAttribute(Qt::WA_DeleteOnClose);
    }
    helpWindow_->show();
    helpWindow_->raise();
    helpWindow_->activateWindow();
}

void CatalystContentView::openUrl(const QUrl& url) {
    if (environment_.openUrl) {
        environment_.openUrl(url);
        return;
    }
    QDesktopServices::openUrl(url);
}

void CatalystContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous event comes from the window system, for example on restoring a minimised
    // window, and is only a phase change. A show made by the program goes on to the appearance
    // work below.
    if (event->spontaneous()) {
        handleScenePhaseChange(currentScenePhase());
        return;
    }
    // Minimising and hiding the window are the background.
    QWindow* handle = window()->windowHandle();
    // A shown window gets the window rule even when no window manager ever
    // makes it the active one.
    if (handle) app_.appDelegate().windowDidBecomeKey(handle);
    // This event comes at each show, so the handle is compared to avoid connecting to the same
    // native window twice.
    if (handle && handle != watchedWindow_) {
        watchedWindow_ = handle;
        connect(handle, &QWindow::visibilityChanged, this, [this] { handleScenePhaseChange(currentScenePhase()); });
    }
    handleAppearance();
}

void CatalystContentView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // As in showEvent, minimising only changes the phase; the clean-up is left to a hide made by
    // the program.
    if (event->spontaneous()) {
        handleScenePhaseChange(currentScenePhase());
        return;
    }
    handleDisappearance();
}

void CatalystContentView::handleAppearance() {
    // Switched off first so that switching on is a change even if the flag was still set from the
    // last appearance; an open notice is closed and raised anew.
    state_->setShowAlphaAlert(false);
    state_->setShowAlphaAlert(true);
    handlers_->installCommandBridgeActions();
    handlers_->syncCommandBridge();
    handlers_->updateDiscoveryRefreshContext();
    // The task keyed by the scene phase runs at appearance too.
    const ScenePhase phase = currentScenePhase();
    runPermissionCheckIfDue(phase);
    // Seeds the phase only if none is recorded yet. At a later show the old value stays, so
    // handleScenePhaseChange still sees the way back from the background as a change.
    if (!lastPhase_) lastPhase_ = phase;
}

void CatalystContentView::handleDisappearance() {
    // Stops photo feedback still pending, so it does not carry on for a window that is no longer
    // shown.
    tasks_->cancelPhotoFeedback();
    app_.commandBridge().setIsInAppSettingsPresented(false);
    // The network source discoveries stop unless their input is in use.
    app_.viewModel().captureInputs().stopDiscoveryIfUnused(viewmodel::NetworkInputKind::ndi);
    app_.viewModel().captureInputs().stopDiscoveryIfUnused(viewmodel::NetworkInputKind::omt);
}

void CatalystContentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutOverlays();
}

}  // namespace tolvek::app
