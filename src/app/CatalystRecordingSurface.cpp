/*
 * Builds the layered recording screen and keeps it in step with the model objects through a mask
 * of layer bits. Each observed object is mapped to the bits of the layers that read it; its
 * signals collect those bits, and one queued call hands them to refreshLayers, which pulls fresh
 * values for the marked layers. The running clocks have a bit of their own that patches two values
 * into the overlay's present inputs. A resize does not use the mask and places the preview
 * directly.
 */
#include "app/CatalystRecordingSurface.h"

#include "app/CatalystWindowState.h"
#include "app/TolvekApp.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "model/ShowSettings.h"
#include "model/TapLabelSettings.h"
#include "platform/Scheduler.h"
#include "viewmodel/AudioMetering.h"
#include "viewmodel/CameraControls.h"
#include "viewmodel/CaptureInputs.h"
#include "viewmodel/CaptureSession.h"
#include "viewmodel/ConsoleDisplay.h"
#include "viewmodel/CueFires.h"
#include "viewmodel/OverlayContent.h"
#include "viewmodel/RecordingControl.h"
#include "viewmodel/RecordingOptions.h"
#include "viewmodel/ShowClocks.h"
#include "viewmodel/StreamingControl.h"
#include "viewmodel/SyncLatencyMeasurement.h"
#include "viewmodel/TimecodeFeed.h"
#include "viewmodel/ViewModelParts.h"
#include "viewmodel/ViewModelTexts.h"
#include "views/overlay/MarkerQuadrantViews.h"
#include "views/overlay/RecordingTimerView.h"
#include "views/overlay/VideoOverlayView.h"
#include "views/window/AudioVUMeterView.h"
#include "views/window/SampleBufferPreviewView.h"

#include <QLabel>
#include <QMetaMethod>
#include <QPalette>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace tolvek::app {

namespace {

constexpr int kMeterLeading = 12;
// Kept free both above and below the meter: a preview 600 high leaves it 520.
constexpr int kMeterVertical = 40;
constexpr double kPersistentQuadrantOpacity = 0.4;
constexpr int kWarningMargin = 16;
constexpr int kWarningTop = 64;  // below the recording timer

// A widget on black.
QWidget* blackWidget(QWidget* parent) {
    auto* widget = new QWidget(parent);
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, Qt::black);
    widget->setPalette(palette);
    return widget;
}

}  // namespace

// Gathers one complete set of overlay inputs by reading the view model's parts; nothing is written
// back. show, settings and status may each be null: the values they supply are then set to empty,
// zero or false, or keep the defaults of a new snapshot.
views::LiveOverlayInputs liveOverlayInputs(const viewmodel::ViewModelParts& vm, const ShowSettings* show,
                                           const OSCSettings* settings, const OSCStatus* status, const QDateTime& now) {
    views::LiveOverlayInputs inputs;
    OverlaySnapshot& s = inputs.snapshot;
    s.showName = vm.consoleDisplay().showTitle();
    s.showNumber = show ? show->showNumber() : QString();
    s.tagText = show ? show->selectedTagText().value_or(QString()) : QString();
    const auto tagColor = show ? show->selectedTagColor() : std::nullopt;
    // Without a tag colour the snapshot gets an invalid QColor, which can be told apart from
    // black.
    s.tagColor = tagColor ? tagColor->uiColor() : QColor();
    s.appVersion = viewmodel::overlayAppVersionLine();
    s.remoteOverlayImage = vm.overlayContent().remoteOverlayImage();
    s.timestamp = vm.showClocks().currentTimestamp();
    s.timestampColor = vm.showClocks().currentTimestampColor();
    s.connectionText = vm.consoleDisplay().connectionText();
    inputs.syncLatencyStatusText = vm.syncLatency().syncLatencyStatusText();
    // Both conditions must hold: the option is on and the console type is Eos. Without settings
    // the line is off.
    s.eosCommandLineShow =
        settings && settings->eosCommandLineShow() && settings->lxConsoleType() == LXConsoleType::eos;
    s.eosCommandLineText = vm.consoleDisplay().eosCommandLineText();
    inputs.isRecording = vm.recording().isRecording();
    s.cueText = vm.consoleDisplay().cueText();
    s.cueNumber = vm.consoleDisplay().cueNumber();
    s.cueTextRemainder = vm.consoleDisplay().cueTextRemainder();
    s.currentCueStatesByList = vm.consoleDisplay().currentCueStatesByList();
    if (settings) {
        for (const auto& option : settings->discoveredEosCueLists()) s.discoveredCueListNumbers.append(option.number);
        s.selectedCueList = settings->eosCueList();
        s.selectedCueListSelection = settings->eosCueListSelection();
    } else {
        // Without settings the selection is cue list 1 alone, not an empty set.
        s.selectedCueListSelection = QSet<int>{1};
    }
    s.eosShowFileName = vm.consoleDisplay().sceneDisplayText();
    s.eosCueElapsed = vm.showClocks().eosCueElapsed();
    // The live show state's own values, not the view model's copies.
    s.eosCuePercentComplete = status ? status->eosCuePercentComplete() : 0;
    s.eosCueElapsedEnabled = status && status->eosCueElapsedEnabled();
    s.eosCueElapsedHasReference = vm.showClocks().eosCueElapsedHasReference();
    s.isConnectedToEos = status && status->isConnected();
    s.isThirdPartyOSCConnected = vm.consoleDisplay().isThirdPartyOSCConnected();
    s.isMainOSCConnected = vm.consoleDisplay().isMainOSCConnected();
    s.eosShowFileNameColor = vm.consoleDisplay().eosShowFileNameColor();
    s.eosCueTextColor = vm.consoleDisplay().eosCueTextColor();
    for (const Marker& marker : vm.cueFires().markers())
        s.markers.append(OverlayMarker{marker.text, marker.type, marker.color, marker.createdAt});
    s.qlabCueMarkers = vm.overlayContent().qlabCueMarkers();
    if (settings) {
        s.qlabDisplayMode = settings->qlabDisplayMode();
        s.qlabTimerMode = settings->qlabTimerMode();
        s.overlayBackgroundOpacity = settings->overlayBackgroundOpacity();
        s.watermarkOpacity = settings->watermarkOpacity();
    }
    s.stopwatchVisible = vm.showClocks().stopwatchVisible();
    s.stopwatchTime = vm.showClocks().stopwatchTime();
    s.eosNetTimeCode = vm.timecodeFeed().eosNetTimeCode();
    const auto received = vm.timecodeFeed().eosNetTimeCodeLastReceived();
    // Judged against the caller's time, so the flag is as old as the last full gathering;
    // refreshOverlayClocks carries it over unchanged.
    s.eosNetTimeCodeStale = isNetTimeCodeStale(received, now);
    const QString venue = show ? show->currentVenueName() : QString();
    // The whole && chain is the condition of the ?: operator, so an empty string results when
    // there are no settings, when the option is off or when the venue has no name.
    s.venueName = settings && settings->showVenueOverlay() && !venue.isEmpty() ? venue : QString();
    if (show) {
        s.overlayFontScalePreset = show->overlayFontScalePreset();
        s.fixedCueWidth = show->fixedCueWidth();
    }
    s.watermarkImage = vm.overlayContent().watermarkImage();
    s.watermarkIsText = vm.overlayContent().watermarkIsText();
    s.watermarkVersion = vm.overlayContent().watermarkVersion();
    // The style keeps the shared overlay palette.
    return inputs;
}

CatalystRecordingSurface::CatalystRecordingSurface(TolvekApp& app, CatalystWindowState& state, Scheduler& scheduler,
                                                   QWidget* parent)
    : QWidget(parent), app_(app), state_(state), scheduler_(scheduler) {
    setObjectName(QStringLiteral("recordingSurface"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    previewHost_ = blackWidget(this);
    previewHost_->setObjectName(QStringLiteral("previewHost"));
    controlBarSlot_ = blackWidget(this);
    controlBarSlot_->setObjectName(QStringLiteral("controlBarSlot"));
    controlBarSlot_->setFixedHeight(kControlBarHeight);
    auto* barLayout = new QVBoxLayout(controlBarSlot_);
    barLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(previewHost_, 1);
    column->addWidget(controlBarSlot_, 0);

    // This widget is in no layout: layoutPreviewArea places it by hand, so that it can be larger
    // than its host and still be centred.
    previewArea_ = new QWidget(previewHost_);
    previewArea_->setObjectName(QStringLiteral("previewArea"));
    auto& vm = app_.viewModel();
    // Sibling widgets stack in the order they are created, so the order of these constructions is
    // the back-to-front order of the layers. Moving one changes what covers it and which layer
    // gets the clicks.
    preview_ = new views::SampleBufferPreviewView(previewArea_, scheduler_);
    overlay_ = new views::VideoOverlayView(previewArea_);
    overlay_->setShowSettingsHandler([this] { state_.setShowSettingsSheetPresented(true); });
    timer_ = new views::RecordingTimerView(previewArea_);
    timer_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The action keeps a reference to the view model, which must therefore outlive the touch view.
    touch_ = new views::MarkerQuadrantTouchView(views::tapMarkerAction(app_.tapLabelSettings(),
                                                                       [&vm](const views::TapMarkerRequest& request) {
                                                                           vm.cueFires().addMarker(request.label, true,
                                                                                                   request.color);
                                                                       }),
                                                previewArea_);
    quadrants_ = new views::MarkerQuadrantOverlayView(scheduler_, previewArea_);
    quadrants_->setPersistentOpacity(kPersistentQuadrantOpacity);
    views::useTapLabelSettings(*quadrants_, app_.tapLabelSettings());
    // The quadrants' own showing and hiding is written to the window state, and refreshLayers
    // reads it from there for setTargetsVisible. The state is thus the one place that both
    // directions share.
    quadrants_->setVisibleWriter([this](bool visible) { state_.setShowMarkerQuadrants(visible); });
    meter_ = new views::AudioVUMeterView(previewArea_);
    // Goes through selectAudioInput rather than a stored action, so that the action can be set or
    // replaced after construction.
    meter_->setOnSelectAudio([this](const QString& id) { selectAudioInput(id); });
    stallWarning_ = new QLabel(previewArea_);
    stallWarning_->setObjectName(QStringLiteral("videoStallWarning"));
    stallWarning_->setWordWrap(true);
    stallWarning_->setAlignment(Qt::AlignCenter);
    // The warning lies above the touch area and the quadrants, so clicks have to fall through it
    // to reach them.
    stallWarning_->setAttribute(Qt::WA_TransparentForMouseEvents);
    stallWarning_->setStyleSheet(QStringLiteral("QLabel { background-color: #B00020; color: white; font-size: 16px; "
                                                "font-weight: bold; padding: 8px 14px; border-radius: 6px; }"));
    // Without this the empty label would appear together with its parent.
    stallWarning_->hide();

    // Each object's changes reach the layers that read it; the rest (and
    // the view model's own signals) refresh everything.
    for (QObject* object : std::initializer_list<QObject*>{&vm, &vm.recording(), &vm.recordingOptions(),
                                                           &vm.cameraControls(), &vm.streaming()})
        observe(object, allLayers);
    // These objects feed only the overlay, so a change of cue, for example, leaves the meter and
    // the timer alone.
    for (QObject* object : std::initializer_list<QObject*>{
             &app_.oscSettings(), &app_.showSettings(), &app_.oscStatus(), &vm.consoleDisplay(), &vm.cueFires(),
             &vm.showClocks(), &vm.timecodeFeed(), &vm.overlayContent(), &vm.syncLatency()})
        observe(object, overlayLayer);
    // Published thirty times a second while a cue or the stopwatch runs.
    observeSignal(&vm.showClocks(), "eosCueElapsedChanged()", overlayClocks);
    observeSignal(&vm.showClocks(), "stopwatchTimeChanged()", overlayClocks);
    observe(&app_.tapLabelSettings(), recordingLayers);
    observe(&state_, recordingLayers);
    // A new preview size also concerns the meter and the warning, because both are placed by the
    // size of the preview area.
    observe(&vm.captureSession(), previewLayout | meterInputs | stallLayer);
    observe(&vm.captureInputs(), meterInputs);
    observe(&vm.audioMetering(), meterLevels);
    // Fills every layer once, since the signals connected above report only later changes.
    refresh();
}

CatalystRecordingSurface::~CatalystRecordingSurface() = default;

// A null bar is ignored and keeps the present one. Each call needs a new bar, because the one held
// is first scheduled for deletion. That happens in the event loop, so the old bar can stay in the
// slot's layout for a moment beside the new one.
void CatalystRecordingSurface::installControlBar(QWidget* bar) {
    if (!bar) return;
    if (controlBar_) controlBar_->deleteLater();
    controlBar_ = bar;
    bar->setParent(controlBarSlot_);
    controlBarSlot_->layout()->addWidget(bar);
    // Changing the parent hides a widget, so it has to be shown again explicitly.
    bar->show();
}

// Every notify signal of the object schedules one refresh of its layers.
void CatalystRecordingSurface::observe(QObject* object, unsigned layers) {
    // Bits add up when the same object is observed more than once.
    layersOf_[object] |= layers;
    const QMetaObject* meta = object->metaObject();
    // The signals are found at run time, so the connection is made through method objects. The
    // slot takes no arguments, which lets it accept signals of any signature.
    const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("scheduleRefresh()"));
    // Starts after QObject's own methods, so that destroyed and objectNameChanged cause no
    // refresh. Signals inherited from classes between QObject and the object's own are included.
    for (int i = QObject::staticMetaObject.methodCount(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Signal) QObject::connect(object, method, this, slot);
    }
}

// Only records an exception for one signal and connects nothing: the object must also be passed to
// observe. The text must be the signal's normalised signature, such as "stopwatchTimeChanged()",
// or the lookup gives -1 and the assertion fails in debug builds.
void CatalystRecordingSurface::observeSignal(QObject* object, const char* signal, unsigned layers) {
    const int index = object->metaObject()->indexOfSignal(signal);
    Q_ASSERT(index >= 0);
    layersOfSignal_.insert({object, index}, layers);
}

// Meant to be run by a signal, since sender() and senderSignalIndex() tell which layers to mark;
// the signal's own entry wins over its object's. For example, a stopwatch tick sets bit 64 and
// posts a call, then a cue marker change adds bit 1 and returns early. The one queued call runs
// with 65, and the overlay is gathered in full.
void CatalystRecordingSurface::scheduleRefresh() {
    const auto bySignal = layersOfSignal_.constFind({sender(), senderSignalIndex()});
    const unsigned layers =
        bySignal != layersOfSignal_.cend() ? *bySignal : layersOf_.value(sender(), allLayers);
    // A mask that is not zero means a call is already queued, so this must be read before the new
    // bits are added.
    const bool posted = pendingLayers_ != 0;
    pendingLayers_ |= layers;
    if (posted) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The mask can be zero here, because refresh() clears it without withdrawing a queued
            // call. It is emptied before the layers are updated, so that a change signalled during
            // the update posts a call of its own.
            if (pendingLayers_) refreshLayers(std::exchange(pendingLayers_, 0u));
        },
        Qt::QueuedConnection);
}

void CatalystRecordingSurface::refresh() {
    pendingLayers_ = 0;
    refreshLayers(allLayers);
}

void CatalystRecordingSurface::refreshLayers(unsigned layers) {
    auto& vm = app_.viewModel();
    auto& tap = app_.tapLabelSettings();
    // Comes first, because the meter and the warning below are placed by the preview area's new
    // size.
    if (layers & previewLayout) layoutPreviewArea();

    if (layers & overlayLayer) {
        ++overlayRefreshes_;
        overlay_->setInputs(liveOverlayInputs(vm, &app_.showSettings(), &app_.oscSettings(), &app_.oscStatus(),
                                              scheduler_.wallClockNow()));
    } else if (layers & overlayClocks) {
        // Needed only without the full overlay refresh, which already takes in both clock values.
        refreshOverlayClocks();
    }
    if (layers & recordingLayers) {
        // The timer waits until the recording is confirmed, while the touch area and the quadrants
        // follow the plain recording flag and can be active earlier.
        timer_->setVisible(vm.recording().isRecordingConfirmed());
        timer_->setDuration(vm.recording().recordingDuration(), vm.recording().isOSCRecording());
        touch_->setVisible(vm.recording().isRecording() && tap.isEnabled());
        quadrants_->setShouldPersistDuringRecording(vm.recording().isRecording() && tap.showTargetsDuringRecording());
        quadrants_->setTargetsVisible(state_.showMarkerQuadrants());
    }
    if (layers & meterLevels) {
        const QList<float> levels = vm.audioMetering().audioMeterLevels();
        meter_->setVisible(!levels.isEmpty());
        meter_->setLevels(levels);
    }
    if (layers & (meterLevels | meterInputs)) {
        // Its width follows the number of levels.
        const QSize meterSize = meter_->sizeHint();
        // With a preview 600 high, 520 are available: a meter of 200 is centred at 40 + 160 = 200,
        // while one of 700 starts at 40 and is cut to 520. For a preview lower than 80 the value
        // is negative and the height becomes 0.
        const int available = previewArea_->height() - 2 * kMeterVertical;
        meter_->setGeometry(kMeterLeading, kMeterVertical + std::max(0, (available - meterSize.height()) / 2),
                            meterSize.width(), std::min(meterSize.height(), std::max(available, 0)));
    }
    if (layers & meterInputs) {
        meter_->setAudioOptions(vm.captureInputs().availableAudioInputOptions());
        const auto inputs = vm.captureInputs().effectiveInputs();
        // An ID is passed on only when the input in effect is a device with a non-empty ID;
        // otherwise the meter is told that nothing is selected.
        meter_->setSelectedAudioID(inputs.audio == viewmodel::EffectiveInputs::Audio::device &&
                                           !inputs.audioID.isEmpty()
                                       ? std::optional<QString>(inputs.audioID)
                                       : std::nullopt);
        meter_->setIsRecording(vm.recording().isRecording());
    }
    if (layers & stallLayer) {
        const QString warning = vm.recording().videoStallWarning();
        stallWarning_->setText(warning);
        stallWarning_->setVisible(!warning.isEmpty());
        if (!warning.isEmpty()) {
            const int width = std::max(0, previewArea_->width() - 2 * kWarningMargin);
            // The text must be set before this, as the height depends on how it wraps at this
            // width. A preview 800 wide gives a label of 768.
            stallWarning_->setGeometry(kWarningMargin, kWarningTop, width, stallWarning_->heightForWidth(width));
            stallWarning_->raise();
        }
    }
}

// The overlay's inputs as they are with the clocks' new values; a value the
// overlay does not show (a hidden line, the stopwatch within its second)
// leaves them as they are.
void CatalystRecordingSurface::refreshOverlayClocks() {
    const auto& clocks = app_.viewModel().showClocks();
    const OverlaySnapshot& shown = overlay_->inputs().snapshot;
    views::LiveOverlayInputs next = overlay_->inputs();
    next.snapshot.eosCueElapsed = clocks.eosCueElapsed();
    next.snapshot.stopwatchTime = clocks.stopwatchTime();
    // The comparison below uses the values after asDrawn, not the raw clock readings, so a tick
    // that alters nothing visible ends without a call to setInputs.
    next = views::asDrawn(std::move(next));
    if (next.snapshot.eosCueElapsed == shown.eosCueElapsed && next.snapshot.stopwatchTime == shown.stopwatchTime)
        return;
    overlay_->setInputs(std::move(next));
}

// Rounds the preview size to whole pixels and centres it in the host. A preview wider than its
// host gets a negative offset: 1200 in 1000 starts at -100, and the host clips 100 on each side.
// The meter and the warning are not placed here but in refreshLayers.
void CatalystRecordingSurface::layoutPreviewArea() {
    const QSizeF size = app_.viewModel().captureSession().previewSize();
    const QSize framed(int(std::lround(size.width())), int(std::lround(size.height())));
    const QSize host = previewHost_->size();
    previewArea_->setGeometry((host.width() - framed.width()) / 2, (host.height() - framed.height()) / 2,
                              framed.width(), framed.height());
    for (QWidget* layer :
         {static_cast<QWidget*>(preview_), static_cast<QWidget*>(overlay_), static_cast<QWidget*>(timer_),
          static_cast<QWidget*>(touch_), static_cast<QWidget*>(quadrants_)})
        layer->setGeometry(QRect(QPoint(0, 0), framed));
}

void CatalystRecordingSurface::selectAudioInput(const QString& id) {
    // Without an action the pick is dropped.
    if (selectAudio_) selectAudio_(id);
}

void CatalystRecordingSurface::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Sent before the layout, so that a directly connected listener can change the preview size
    // first and the next line already uses it.
    emit containerResized(event->size());
    layoutPreviewArea();
}

}  // namespace tolvek::app
