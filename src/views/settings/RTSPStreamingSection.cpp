/*
 * Builds the RTSP rows once and from then on only shows, hides and fills them in refresh(). A
 * switch writes to the view model or the settings, their change signals lead back to refresh(),
 * and the rows are drawn from what was really stored. A repeating task runs the same refresh() for
 * values that have no signal connected here. The switch for Eos is the exception: ticking it
 * stores nothing and hands over to a confirmation callback.
 */
#include "views/settings/RTSPStreamingSection.h"

#include "capture/CaptureCoordinating.h"
#include "eos/OSCManager.h"
#include "eos/OSCThirdPartyManager.h"
#include "model/OSCSettings.h"
#include "viewmodel/StreamingControl.h"
#include "viewmodel/ViewModelParts.h"
#include "views/settings/RecordingSection.h"
#include "views/settings/SectionRows.h"

#include <QCheckBox>
#include <QVBoxLayout>

namespace tolvek::views::settings {

// The comparison with the stored value comes first, so a call that merely repeats the current
// state neither asks again nor writes. With an empty callback, switching on has no effect at all.
void setAutoConfigureEosRTSPFromSwitch(OSCSettings& osc, bool on, const std::function<void()>& askConfirmation) {
    if (on == osc.autoConfigureEosRTSP()) return;
    if (on) {
        if (askConfirmation) askConfirmation();
        return;
    }
    osc.setAutoConfigureEosRTSP(false);
}

RTSPStreamingSection::RTSPStreamingSection(viewmodel::ViewModelParts& viewModel, OSCSettings& osc, Links links,
                                           Scheduler& scheduler, std::function<void()> askAutoConfigureConfirmation,
                                           QWidget* parent)
    : QWidget(parent),
      viewModel_(viewModel),
      osc_(osc),
      primary_(links.primary),
      secondary_(links.secondary),
      askConfirmation_(std::move(askAutoConfigureConfirmation)) {
    setObjectName(QStringLiteral("rtspSection"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    // Rows 1 to 3.
    QVBoxLayout* g = nullptr;
    // g is repointed at the new group's layout by each makeGroup() call, so a group's rows must be
    // added before the next group is made.
    QWidget* group = makeGroup(g, 8, this);
    enable_ = new QCheckBox(QStringLiteral("Enable RTSP Server"), group);
    enable_->setObjectName(QStringLiteral("Enable RTSP Server"));
    // The handler only writes. The rows that depend on the server follow through
    // rtspEnabledChanged, which runs refresh().
    connect(enable_, &QCheckBox::toggled, this, [this](bool on) { viewModel_.streaming().setRtspEnabled(on); });
    g->addWidget(enable_);
    warning4K_ = makeWarningLine(QString::fromUtf8(k4KRTSPWarning), group);
    warning4K_->setObjectName(QStringLiteral("rtspWarning4K"));
    g->addWidget(warning4K_);
    g->addWidget(makeCaption(
        QStringLiteral("When enabled, Tolvek will act as an RTSP server providing streams Eos can connect to."),
        group));
    layout->addWidget(group);

    // Row 4.
    overlayGroup_ = makeGroup(g, 8, this);
    overlay_ = new QCheckBox(QStringLiteral("Enable Overlay"), overlayGroup_);
    overlay_->setObjectName(QStringLiteral("Enable Overlay"));
    connect(overlay_, &QCheckBox::toggled, this, [this](bool on) { viewModel_.streaming().setRtspOverlayEnabled(on); });
    g->addWidget(overlay_);
    g->addWidget(
        makeCaption(QStringLiteral("You can disable the overlay on the RTSP feed to use the /video endpoint as a "
                                   "show relay camera."),
                    overlayGroup_));
    layout->addWidget(overlayGroup_);

    // Row 5.
    error_ = makeErrorCaption({}, this);
    error_->setObjectName(QStringLiteral("rtspError"));
    layout->addWidget(error_);

    // Row 6.
    autoGroup_ = makeGroup(g, 8, this);
    autoConfigure_ = new QCheckBox(QStringLiteral("Automatically add streams to Eos"), autoGroup_);
    autoConfigure_->setObjectName(QStringLiteral("Automatically add streams to Eos"));
    connect(autoConfigure_, &QCheckBox::toggled, this, [this](bool on) {
        // Example: the user ticks the box while the setting is off. The callback asks, the stored
        // value is still false, and the next line unticks the box. A later confirmation that
        // stores true raises autoConfigureEosRTSPChanged, and refresh() ticks it again.
        setAutoConfigureEosRTSPFromSwitch(osc_, on, askConfirmation_);
        showChecked(autoConfigure_, osc_.autoConfigureEosRTSP());  // on waits for the confirmation
    });
    g->addWidget(autoConfigure_);
    g->addWidget(makeCaption(
        QStringLiteral(
            "When enabled, Tolvek will update Video Streams 91 and 92 in your show file for use with Tolvek"),
        autoGroup_));
    layout->addWidget(autoGroup_);

    // Row 7.
    paths_ = makeGroup(g, 8, this);
    g->setContentsMargins(0, 4, 0, 4);
    g->addWidget(makeLabel(QStringLiteral("RTSP Path"), TextRole::subheadline, colours::secondary, paths_));
    url_ = makeLabel({}, TextRole::monospaced, {}, paths_);
    url_->setObjectName(QStringLiteral("rtspAddressLine"));
    url_->setTextFormat(Qt::RichText);  // two colours; the URL part is escaped
    url_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    g->addWidget(url_);
    QLabel* description =
        makeCaption(QStringLiteral("Tolvek serves two live RTSP video streams;\n/status is designed to be "
                                   "embedded in your Magic Sheet to view Tolvek Status\n/video is a "
                                   "live stream of the camera itself."),
                    paths_);
    g->addWidget(description);
    clients_ = makeLabel({}, TextRole::subheadline, colours::green, paths_);
    clients_->setObjectName(QStringLiteral("rtspClients"));
    g->addWidget(clients_);
    layout->addWidget(paths_);
    // The stretch takes the spare height, so the remaining rows stay at the top when groups are
    // hidden.
    layout->addStretch(1);

    using viewmodel::StreamingControl;
    StreamingControl* streaming = &viewModel_.streaming();
    connect(streaming, &StreamingControl::rtspEnabledChanged, this, &RTSPStreamingSection::refresh);
    connect(streaming, &StreamingControl::rtspOverlayEnabledChanged, this, &RTSPStreamingSection::refresh);
    connect(streaming, &StreamingControl::rtspStartupErrorMessageChanged, this, &RTSPStreamingSection::refresh);
    connect(&osc_, &OSCSettings::autoConfigureEosRTSPChanged, this, &RTSPStreamingSection::refresh);
    connect(&osc_, &OSCSettings::recordingVideoResolutionChanged, this, &RTSPStreamingSection::refresh);
    // Both pointers in Links default to null, and connect() needs a real sender, so an absent link
    // is skipped.
    if (primary_)
        connect(primary_, &eos::EosConnectionEngine::isConnectedChanged, this, &RTSPStreamingSection::refresh);
    if (secondary_)
        connect(secondary_, &eos::EosConnectionEngine::isConnectedChanged, this, &RTSPStreamingSection::refresh);
    poll_ = scheduler.schedule(
        this, std::chrono::seconds(1), [this] { refresh(); }, Scheduler::Repeat::repeating);
    // Fills the rows at once, since the signals above report only later changes.
    refresh();
}

// One connected console is enough. The QPointers become null when their manager is destroyed, so
// each is tested before it is asked.
bool RTSPStreamingSection::isEosLinkConnected() const {
    return (primary_ && primary_->isConnected()) || (secondary_ && secondary_->isConnected());
}

// Reads everything afresh and keeps no copy of the state, so it can run from any of the signals or
// the timer, in any order and as often as needed.
void RTSPStreamingSection::refresh() {
    const bool enabled = viewModel_.streaming().rtspEnabled();
    showChecked(enable_, enabled);
    // Depends on the recording resolution alone, so the warning also shows while the server is
    // off.
    warning4K_->setVisible(osc_.recordingVideoResolution() == RecordingVideoResolutionSetting::r4K);
    overlayGroup_->setVisible(enabled);
    showChecked(overlay_, viewModel_.streaming().rtspOverlayEnabled());
    // A missing message and an empty one are treated alike: both hide the line.
    const QString error = viewModel_.streaming().rtspStartupErrorMessage().value_or(QString());
    error_->setText(error);
    error_->setVisible(!error.isEmpty());
    autoGroup_->setVisible(enabled);
    showChecked(autoConfigure_, osc_.autoConfigureEosRTSP());
    // Without a console link the switch still shows the stored choice but cannot be changed.
    autoConfigure_->setEnabled(isEosLinkConnected());
    paths_->setVisible(enabled);
    // The capture side is asked for the address and count only while the server is enabled.
    // Otherwise the whole group is hidden and its old text does not matter.
    if (enabled) {
        capture::CaptureCoordinating& capture = viewModel_.captureCoordinator();
        const QString url = capture.rtspStreamURL();
        const QString secondary = colours::secondary.name();
        // Only the address is escaped, because the span after it must stay markup. An address
        // containing a&b is passed on as a&amp;b and displayed as a&b.
        url_->setText(
            url.toHtmlEscaped() +
            QStringLiteral("<span style=\"color:%1\">%2</span>").arg(secondary, QString::fromLatin1(kRTSPPathsSuffix)));
        const int64_t count = capture.rtspConnectionCount();
        clients_->setText(QStringLiteral("Connected clients: ") + QString::number(count));
        // A count of 0 hides the line; from 1 on it shows, as in "Connected clients: 1".
        clients_->setVisible(count >= 1);
    }
}

}  // namespace tolvek::views::settings
