/*
 * Draws the bar under the preview and turns its clicks into actions. Signals from the recording,
 * session, settings and uploads lead to refresh(), which reads the state afresh, sets the look of
 * the buttons, badges and upload pill, and then places the children. The press methods check the
 * state again before they act, because they are public and can be called without a click on an
 * enabled button. Stop and start go to the recording object, while settings, photo and badge taps
 * leave as signals for the window.
 */
#include "views/controls/CatalystControlBar.h"

#include "model/OSCStatus.h"
#include "platform/gui/IconRegistry.h"
#include "uploads/StorageUploadCoordinator.h"
#include "viewmodel/CaptureSession.h"
#include "viewmodel/RecordingControl.h"
#include "views/controls/StatusIndicatorViews.h"
#include "views/uploads/DropboxUploadStatusPillView.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tolvek::views {
namespace {

// The circular progress indicator, white, at 1.5 × its 20 px size: twelve
// spokes fading behind the leading one.
void paintSpinner(QPainter& painter, QPointF centre, int step) {
    constexpr int spokes = 12;
    constexpr double scale = 1.5;
    painter.save();
    // Spokes are laid out around the origin, from radius 5 to 9. With the round cap of the 2 px
    // pen that reaches 10, so at the scale of 1.5 the spinner is 30 px across.
    painter.translate(centre);
    painter.scale(scale, scale);
    for (int i = 0; i < spokes; ++i) {
        // The age is how many steps ago the spoke led. Adding the spoke count keeps the remainder
        // from going negative: at step 3, spoke 3 has age 0 and full opacity, spoke 2 has age 1
        // and about 0.92, and spoke 4 has age 11, where 0.08 is raised to the floor of 0.15.
        const int age = (step - i + spokes) % spokes;
        QColor colour(Qt::white);
        colour.setAlphaF(float(std::max(0.15, 1.0 - age / double(spokes))));
        painter.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap));
        // Zero points up and the angle grows clockwise, since y grows downwards: spoke 3 points
        // right.
        const double angle = 2 * std::numbers::pi * i / spokes;
        const QPointF direction(std::sin(angle), -std::cos(angle));
        painter.drawLine(direction * 5, direction * 9);
    }
    painter.restore();
}

}  // namespace

CatalystSettingsButton::CatalystSettingsButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(60, 60);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("Settings"));
}

void CatalystSettingsButton::setFaceOpacity(double opacity) {
    if (opacity_ == opacity) return;
    opacity_ = opacity;
    update();
}

void CatalystSettingsButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity_);
    // The ring's 2 px pen runs half outside this disc, so the inset of 1 px keeps it within the 60
    // px button.
    const QRectF disc(1, 1, 58, 58);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(16, 16, 16));
    painter.drawEllipse(disc);
    painter.setPen(QPen(QColor(224, 224, 224), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(disc);
    const QSizeF gear = IconRegistry::shared().size(QStringLiteral("gearshape.fill"), 30);
    IconRegistry::shared().paint(painter, QStringLiteral("gearshape.fill"),
                                 QRectF(QPointF(30 - gear.width() / 2, 30 - gear.height() / 2), gear), Qt::white);
}

CatalystRecordButton::CatalystRecordButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(80, 80);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("Record"));
    // Twelve steps of 83 ms make about one turn a second. The step count must match the spokes in
    // paintSpinner().
    spin_.setInterval(83);
    connect(&spin_, &QTimer::timeout, this, [this] {
        spinnerStep_ = (spinnerStep_ + 1) % 12;
        update();
    });
}

void CatalystRecordButton::setLook(bool showsStop, bool showsSpinner, double opacity) {
    showsStop_ = showsStop;
    showsSpinner_ = showsSpinner;
    opacity_ = opacity;
    // Starting a running timer would restart its interval, and frequent refreshes could then hold
    // the spinner still. The step is kept when it stops, so the next spin goes on from there.
    if (showsSpinner_ && !spin_.isActive()) spin_.start();
    if (!showsSpinner_) spin_.stop();
    update();
}

void CatalystRecordButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity_);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 59, 48));
    painter.drawEllipse(QRectF(0, 0, 80, 80));
    if (showsStop_) {
        QPainterPath square;
        square.addRoundedRect(QRectF(24, 24, 32, 32), 8, 8);
        painter.fillPath(square, Qt::white);
    }
    if (showsSpinner_) paintSpinner(painter, QPointF(40, 40), spinnerStep_);
}

// The objects passed in are held by reference and must outlive the bar; the child widgets are
// deleted with it through Qt's parent link.
CatalystControlBar::CatalystControlBar(viewmodel::RecordingControl& recording, const viewmodel::CaptureSession& session,
                                       viewmodel::CaptureInputs& inputs, OSCSettings& settings, OSCStatus& status,
                                       StorageUploadCoordinator& uploads, const Clock& clock, QWidget* parent)
    : QWidget(parent),
      recording_(recording),
      session_(session),
      settings_(settings),
      status_(status),
      uploads_(uploads),
      settingsButton_(new CatalystSettingsButton(this)),
      recordButton_(new CatalystRecordButton(this)),
      photoButton_(new TolvekPhotoCaptureButton(this)),
      indicators_(new TolvekFeatureStatusIndicators(this)),
      pill_(new DropboxUploadStatusPillView(uploads, clock, false, QColor(40, 96, 255), this)),
      menus_(new CatalystInputMenus(inputs, recording, settings, this)) {
    setFixedHeight(kHeight);
    setMinimumWidth(300);
    // paintEvent() fills the whole rectangle, which this attribute requires: Qt no longer clears
    // the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    photoButton_->setAccessibleName(QStringLiteral("Take Photo"));

    connect(settingsButton_, &QAbstractButton::clicked, this, &CatalystControlBar::pressSettings);
    connect(recordButton_, &QAbstractButton::clicked, this, &CatalystControlBar::pressRecord);
    connect(photoButton_, &QAbstractButton::clicked, this, &CatalystControlBar::pressPhoto);

    using viewmodel::RecordingControl;
    for (auto signal : {&RecordingControl::isFinalizingChanged, &RecordingControl::isRecordingChanged})
        connect(&recording_, signal, this, &CatalystControlBar::refresh);
    using viewmodel::CaptureSession;
    for (auto signal : {&CaptureSession::isSessionReadyChanged, &CaptureSession::isPrewarmedChanged})
        connect(&session_, signal, this, &CatalystControlBar::refresh);
    connect(&settings_, &OSCSettings::recordCleanVideoChanged, this, &CatalystControlBar::refresh);
    connect(&settings_, &OSCSettings::eosCueSnapsChanged, this, &CatalystControlBar::refresh);
    connect(&settings_, &OSCSettings::eosCueSnapsOnlyWhileRecordingChanged, this, &CatalystControlBar::refresh);
    connect(&settings_, &OSCSettings::enableUploadsChanged, this, &CatalystControlBar::refresh);
    connect(&uploads_, &StorageUploadCoordinator::changed, this, &CatalystControlBar::refresh);
    refresh();
}

// For example 900 gives 300, while 300 gives 100 and is raised to 160.
int CatalystControlBar::inputMenuWidth(int barWidth) { return std::max(barWidth / 3, 160); }

QList<TolvekFeatureIndicator> CatalystControlBar::featureIndicators() const {
    const bool recording = recording_.isRecording();
    FeatureRowInputs inputs;
    inputs.recordCleanVideo = settings_.recordCleanVideo();
    inputs.eosCueSnaps = settings_.eosCueSnaps();
    inputs.eosCueSnapsOnlyWhileRecording = settings_.eosCueSnapsOnlyWhileRecording();
    inputs.isRecording = recording;
    inputs.enableUploads = settings_.enableUploads();
    inputs.storageProviderReady = uploads_.isSelectedProviderAvailable();
    inputs.storageProviderBusy = uploads_.pendingUploadCount() > 0;
    QList<TolvekFeatureIndicator> indicators = mainWindowFeatureIndicators(inputs);
    // Index 1 is the cue snap badge, so mainWindowFeatureIndicators() must keep its place in the
    // order.
    indicators[1].isStruckThrough = settings_.shouldSuppressCueSnaps(recording);
    return indicators;
}

void CatalystControlBar::setPhotoFlash(bool flash) {
    if (photoFlash_ == flash) return;
    photoFlash_ = flash;
    refresh();
}

void CatalystControlBar::setSettingsSheetPresented(bool presented) { settingsSheetPresented_ = presented; }

void CatalystControlBar::pressSettings() {
    // The lock is read at the press itself, so a change of it needs no refresh().
    if (recording_.isRecording() || status_.isLocalControlLocked()) return;
    emit settingsRequested();
}

void CatalystControlBar::pressRecord() {
    if (status_.isLocalControlLocked()) return;
    // While recording, a press can only stop; a press during finalizing is dropped, so that the
    // stop is not sent twice.
    if (recording_.isRecording()) {
        if (!recording_.isFinalizing()) recording_.stopRecording();
        return;
    }
    if (recording_.isFinalizing() || !(session_.isSessionReady() && session_.isPrewarmed())) return;
    // The start runs as a task of its own on the main thread, after this click.
    QPointer<viewmodel::RecordingControl> model(&recording_);
    // The start runs later, so either object may be gone by then and is held weakly. The chapter
    // marker mode is the one set when the start runs, not at the click.
    QPointer<OSCSettings> settings(&settings_);
    QMetaObject::invokeMethod(
        &recording_,
        [model, settings] {
            if (!model) return;
            model->startRecording(false, settings ? std::optional(settings->chapterMarkerMode()) : std::nullopt);
        },
        Qt::QueuedConnection);
}

void CatalystControlBar::pressPhoto() {
    if (settingsSheetPresented_ || status_.isLocalControlLocked() || !session_.isSessionReady()) return;
    emit photoRequested();
}

void CatalystControlBar::refresh() {
    const bool recording = recording_.isRecording();
    const bool finalizing = recording_.isFinalizing();
    const bool ready = session_.isSessionReady() && session_.isPrewarmed();

    settingsButton_->setEnabled(!recording);
    settingsButton_->setFaceOpacity(recording ? 0.4 : 1.0);
    const bool recordEnabled = ready && !finalizing;
    recordButton_->setEnabled(recordEnabled);
    // For example, a session that is not ready yet gives the spinner at 0.5, an idle ready one the
    // plain disc at 1, and a recording in a ready session the square at 1.
    recordButton_->setLook(recording && !finalizing, finalizing || !ready, recordEnabled ? 1.0 : 0.5);
    recordButton_->setAccessibleName(recording ? QStringLiteral("Stop Recording") : QStringLiteral("Record"));
    photoButton_->setState(photoFlash_, settings_.eosCueSnaps(), settings_.shouldSuppressCueSnaps(recording),
                           !session_.isSessionReady());

    const auto indicators = featureIndicators();
    // refresh() runs on every connected change, so the badges are replaced only when their state
    // differs from what is shown.
    if (indicators != shownIndicators_) {
        shownIndicators_ = indicators;
        // The callback runs later, on a tap, so it holds the bar weakly.
        QPointer<CatalystControlBar> self(this);
        indicators_->setIndicators(indicators, [self](const TolvekFeatureIndicator&) {
            // Which badge was tapped is not looked at.
            if (self) emit self->quickControlsRequested();
        });
        // Shown now, so that the row's size counts them before it is placed.
        for (QWidget* badge : indicators_->badgeWidgets()) badge->show();
    }
    const bool uploadsOn = settings_.enableUploads();
    pill_->setSyncActive(uploadsOn && uploads_.isSelectedProviderAvailable());
    // The pill follows the pending uploads alone: it stays visible when uploads are switched off
    // while one still waits.
    pill_->setVisible(uploads_.pendingUploadCount() >= 1);
    // Comes last because the pill's position depends on the height of the badge row, which may
    // just have changed.
    layoutChildren();
}

void CatalystControlBar::resizeEvent(QResizeEvent*) { layoutChildren(); }

void CatalystControlBar::layoutChildren() {
    const int w = width();
    const int h = height();
    // Capture buttons: one row, 30 px apart, centred in the bar.
    const int rowWidth = 60 + 30 + 80 + 30 + 60;
    // At a width of 1200 the row of 260 starts at 470, so the record button stands at 560 and the
    // photo button at 670. In the 150 px bar their tops are at 35 and 45.
    const int left = (w - rowWidth) / 2;
    settingsButton_->move(left, (h - 60) / 2);
    recordButton_->move(left + 60 + 30, (h - 80) / 2);
    photoButton_->move(left + 60 + 30 + 80 + 30, (h - 60) / 2);

    // Status column: top right, 20 px in from the right, 15 px down.
    const QSize badges = indicators_->sizeHint();
    indicators_->setGeometry(w - 20 - badges.width(), 15, badges.width(), badges.height());
    pill_->setGeometry(w - 20 - DropboxUploadStatusPillView::kWidth, 15 + badges.height() + 8,
                       DropboxUploadStatusPillView::kWidth, DropboxUploadStatusPillView::kHeight);

    // Input menus: top left, 20 px in, 15 px down.
    const int menuWidth = inputMenuWidth(w);
    menus_->setMenuWidth(menuWidth);
    menus_->setGeometry(20, 15, menuWidth, h - 15);
}

void CatalystControlBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}

}  // namespace tolvek::views
