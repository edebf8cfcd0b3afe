/*
 * Builds the camera and audio menus from the current state and writes the user's choice back to
 * it. cameraMenuEntries() and audioMenuEntries() describe the menus as plain entries, each choice
 * with a closure that acts on the settings or the capture inputs, and fillMenu() turns the entries
 * into Qt actions. A click does not edit the menus directly: change signals lead to
 * scheduleRefresh(), which gathers them into one refresh() that rebuilds labels, enabled states
 * and menus. The entry builders must stay free of side effects, since refresh() and
 * isCameraMenuEnabled() call them each time.
 */
#include "views/controls/CatalystInputMenus.h"

#include "inputs/NetworkSourceDiscovery.h"
#include "platform/gui/IconRegistry.h"
#include "viewmodel/CaptureInputs.h"
#include "viewmodel/RecordingControl.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

namespace tolvek::views {
namespace {

using Video = viewmodel::EffectiveInputs::Video;
using Audio = viewmodel::EffectiveInputs::Audio;
using Source = OSCSettings::CameraInputSource;

QString omtDisplayName(const QString& address) {
    return QString::fromStdString(inputs::omtSourceDisplayName(address.toStdString()));
}

// The entries of these three helpers are never activated: fillMenu() calls a closure only for
// choices, so theirs stays empty.
InputMenuEntry text(const QString& label) { return {InputMenuEntry::Kind::text, label, {}, false, false, {}}; }
InputMenuEntry divider() { return {InputMenuEntry::Kind::divider, {}, {}, false, false, {}}; }
InputMenuEntry section(const QString& title) { return {InputMenuEntry::Kind::section, title, {}, false, false, {}}; }

// The option's name when `id` names one of them.
std::optional<QString> optionName(const QList<CaptureInputDeviceOption>& options, const QString& id) {
    // No id means no selection, so it must not match an option whose own id is empty.
    if (id.isEmpty()) return std::nullopt;
    for (const auto& option : options)
        if (option.id == id) return option.name;
    // No match is kept apart from a name, so that each caller can pick its own fallback text.
    return std::nullopt;
}

QFont faceFont(int pixelSize, QFont::Weight weight) {
    QFont font;
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

}  // namespace

InputMenuButton::InputMenuButton(QString title, QWidget* parent) : QToolButton(parent), title_(std::move(title)) {
    setPopupMode(QToolButton::InstantPopup);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(title_);
    setFixedSize(width_, kFaceHeight);
}

void InputMenuButton::setValue(const QString& value) {
    // refresh() passes the value each time, so an unchanged one ends here without a repaint.
    if (value_ == value) return;
    value_ = value;
    // The title is the accessible name; the current choice goes in the description.
    setAccessibleDescription(value);
    update();
}

void InputMenuButton::setFaceWidth(int width) {
    width_ = width;
    setFixedSize(width_, kFaceHeight);
}

QSize InputMenuButton::sizeHint() const { return {width_, kFaceHeight}; }

void InputMenuButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : 0.5);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath outline;
    outline.addRoundedRect(box, 8, 8);
    painter.setClipPath(outline);
    painter.fillPath(outline, QColor::fromRgbF(0.16f, 0.16f, 0.16f));
    painter.setPen(QPen(QColor(255, 255, 255, 89), 1));
    painter.drawPath(outline);

    // Insets of 10 left and right and 8 above and below; the chevron at the right.
    const QRectF content = QRectF(rect()).adjusted(10, 8, -10, -8);
    const QSizeF chevron = IconRegistry::shared().size(QStringLiteral("chevron.down"), 10);
    const QRectF chevronBox(content.right() - chevron.width(), content.center().y() - chevron.height() / 2,
                            chevron.width(), chevron.height());
    IconRegistry::shared().paint(painter, QStringLiteral("chevron.down"), chevronBox, Qt::white);

    // Leaves 10 px before the chevron. With a 160 px button and a chevron 10 px wide, the content
    // runs from 10 to 150, the chevron starts at 140 and the text gets 120. A very narrow button
    // gives 0, not a negative width.
    const double textWidth = std::max(0.0, chevronBox.left() - 4 - 6 - content.left());
    const QFont titleFont = faceFont(10, QFont::DemiBold);
    const QFont valueFont = faceFont(13, QFont::DemiBold);
    const QFontMetricsF titleMetrics(titleFont), valueMetrics(valueFont);
    const double blockHeight = titleMetrics.height() + 1 + valueMetrics.height();
    const double top = content.center().y() - blockHeight / 2;
    painter.setFont(titleFont);
    painter.setPen(QColor(255, 255, 255, 153));
    painter.drawText(QRectF(content.left(), top, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     title_);
    painter.setFont(valueFont);
    painter.setPen(Qt::white);
    // Cutting in the middle keeps both the start and the end of a long name readable.
    painter.drawText(QRectF(content.left(), top + titleMetrics.height() + 1, textWidth, valueMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, valueMetrics.elidedText(value_, Qt::ElideMiddle, textWidth));
}

// The inputs, recording and settings are held by reference and must outlive this widget.
CatalystInputMenus::CatalystInputMenus(viewmodel::CaptureInputs& inputs, const viewmodel::RecordingControl& recording,
                                       OSCSettings& settings, QWidget* parent)
    : QWidget(parent),
      inputs_(inputs),
      recording_(recording),
      settings_(settings),
      cameraButton_(new InputMenuButton(QStringLiteral("Camera"), this)),
      audioButton_(new InputMenuButton(QStringLiteral("Audio"), this)),
      cameraMenu_(new QMenu(this)),
      audioMenu_(new QMenu(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(cameraButton_, 0, Qt::AlignLeft);
    layout->addWidget(audioButton_, 0, Qt::AlignLeft);
    layout->addStretch(1);
    cameraButton_->setMenu(cameraMenu_);
    audioButton_->setMenu(audioMenu_);
    // Qt menus hide the tooltips of their actions unless told otherwise; the OMT entries carry the
    // address there.
    for (QMenu* menu : {cameraMenu_, audioMenu_}) menu->setToolTipsVisible(true);

    using viewmodel::CaptureInputs;
    // These go to scheduleRefresh(), not refresh(): one choice can change several of them, and a
    // rebuild straight from a signal would delete the action whose click is still being handled.
    for (auto signal : {&CaptureInputs::inputOptionsChanged, &CaptureInputs::selectedVideoInputOptionIDChanged,
                        &CaptureInputs::selectedAudioInputOptionIDChanged, &CaptureInputs::networkInputsChanged})
        connect(&inputs_, signal, this, &CatalystInputMenus::scheduleRefresh);
    connect(&recording_, &viewmodel::RecordingControl::isRecordingChanged, this, &CatalystInputMenus::scheduleRefresh);
    connect(&settings_, &OSCSettings::cameraInputSourceChanged, this, &CatalystInputMenus::scheduleRefresh);
    connect(&settings_, &OSCSettings::selectedNDISourceNameChanged, this, &CatalystInputMenus::scheduleRefresh);
    connect(&settings_, &OSCSettings::selectedOMTSourceAddressChanged, this, &CatalystInputMenus::scheduleRefresh);
    connect(&settings_, &OSCSettings::useInternalMicForExtRecordingChanged, this, &CatalystInputMenus::scheduleRefresh);
    refresh();
}

void CatalystInputMenus::setMenuWidth(int width) {
    cameraButton_->setFaceWidth(width);
    audioButton_->setFaceWidth(width);
}

QString CatalystInputMenus::currentVideoInputLabel() const {
    const auto inputs = inputs_.effectiveInputs();
    switch (inputs.video) {
        case Video::ndi:
            // An NDI source is identified by its name, which can be shown as it is; an OMT source
            // by its address, which needs turning into a name.
            return inputs.videoID;
        case Video::omt:
            return omtDisplayName(inputs.videoID);
        case Video::device:
            break;
    }
    const auto options = inputs_.availableVideoInputOptions();
    // A chosen device may be missing from the list; the label then asks for a choice, or says that
    // there is none to choose from.
    if (auto name = optionName(options, inputs.videoID)) return *name;
    return options.isEmpty() ? QStringLiteral("No devices") : QStringLiteral("Select camera");
}

QString CatalystInputMenus::currentAudioInputLabel() const {
    const auto inputs = inputs_.effectiveInputs();
    switch (inputs.audio) {
        case Audio::ndiEmbedded:
            return QStringLiteral("NDI Audio (embedded)");
        case Audio::omtEmbedded:
            return QStringLiteral("OMT Audio (embedded)");
        case Audio::device:
            break;
    }
    const auto options = inputs_.availableAudioInputOptions();
    if (auto name = optionName(options, inputs.audioID)) return *name;
    return options.isEmpty() ? QStringLiteral("No devices") : QStringLiteral("Select audio");
}

std::optional<QString> CatalystInputMenus::omtConnectionStatusText() const {
    // The status is about the input in use, so a stored OMT source that is not active gives none.
    if (!inputs_.isInputActive(viewmodel::NetworkInputKind::omt)) return std::nullopt;
    using State = viewmodel::NetworkVideoInputState;
    switch (inputs_.connectionState(viewmodel::NetworkInputKind::omt)) {
        case State::inactive:
            return std::nullopt;
        case State::connecting:
            return QStringLiteral("OMT Connecting…");
        case State::connected:
            return QStringLiteral("OMT Connected");
        case State::sourceLost:
            return QStringLiteral("OMT Source Unavailable");
        case State::unavailable:
            return QStringLiteral("OMT Unavailable: ") + inputs_.unavailableMessage(viewmodel::NetworkInputKind::omt);
    }
    return std::nullopt;
}

bool CatalystInputMenus::isCameraMenuEnabled() const {
    // Inputs stay fixed while recording, whatever there is to choose.
    if (recording_.isRecording()) return false;
    // Anything to choose keeps the menu open: a device, or a network source
    // (also the stored OMT source while it is offline).
    for (const auto& entry : cameraMenuEntries())
        if (entry.kind == InputMenuEntry::Kind::choice) return true;
    // Only headings and notes are left, as when no device or source is found; the list itself is
    // never empty, so its length would not tell.
    return false;
}

bool CatalystInputMenus::isAudioMenuEnabled() const {
    if (recording_.isRecording()) return false;
    if (inputs_.isInputActive(viewmodel::NetworkInputKind::ndi) ||
        inputs_.isInputActive(viewmodel::NetworkInputKind::omt))
        return true;
    // Counting choices as for the camera would not work here: both embedded entries are always
    // listed, and without an active network input both are disabled. Only a device is left to
    // choose then.
    return !inputs_.availableAudioInputOptions().isEmpty();
}

QList<InputMenuEntry> CatalystInputMenus::cameraMenuEntries() const {
    QList<InputMenuEntry> entries;
    const auto inputs = inputs_.effectiveInputs();
    const auto options = inputs_.availableVideoInputOptions();
    // The closures run after this list is built, at a click, so they hold the objects weakly and
    // do nothing once one they need is gone.
    QPointer<viewmodel::CaptureInputs> model(&inputs_);
    QPointer<OSCSettings> settings(&settings_);

    if (options.isEmpty()) entries.append(text(QStringLiteral("No devices available")));
    for (const auto& option : options) {
        const QString id = option.id;
        entries.append({InputMenuEntry::Kind::choice,
                        option.name,
                        {},
                        inputs.video == Video::device && !inputs.videoID.isEmpty() && inputs.videoID == id,
                        true,
                        [model, settings, id] {
                            if (!model || !settings) return;
                            settings->setCameraInputSource(Source::device);
                            model->selectVideoInput(id);
                        }});
    }

    const QStringList ndiSources = inputs_.sources(viewmodel::NetworkInputKind::ndi);
    // NDI gets a section only when a source is found, while the OMT section below is always there
    // and says how its search stands.
    if (!ndiSources.isEmpty()) {
        entries.append(divider());
        entries.append(section(QStringLiteral("NDI Sources")));
        for (const QString& name : ndiSources)
            entries.append({InputMenuEntry::Kind::choice,
                            name,
                            {},
                            inputs.video == Video::ndi && inputs.videoID == name,
                            true,
                            [settings, name] {
                                if (!settings) return;
                                // The name is set before the source, so whoever reacts to the
                                // switch to NDI already finds the new name.
                                settings->setSelectedNDISourceName(name);
                                settings->setCameraInputSource(Source::ndi);
                            }});
    }

    entries.append(divider());
    entries.append(section(QStringLiteral("OMT Sources")));
    const QStringList omtSources = inputs_.sources(viewmodel::NetworkInputKind::omt);
    // The outer lambda captures by reference and is only used within this call; the inner closure
    // outlives the call and so copies the address.
    auto omtEntry = [&](const QString& address, const QString& label) {
        return InputMenuEntry{InputMenuEntry::Kind::choice,
                              label,
                              address,
                              inputs.video == Video::omt && inputs.videoID == address,
                              true,
                              [settings, address] {
                                  if (!settings) return;
                                  settings->setSelectedOMTSourceAddress(address);
                                  settings->setCameraInputSource(Source::omt);
                              }};
    };
    const auto stored = settings_.selectedOMTSourceAddress();
    // Keeps the current choice in the menu while its source is not being found. A stored address
    // missing from the list comes first, marked "(offline)"; once found again it appears only as
    // an ordinary entry.
    if (settings_.cameraInputSource() == Source::omt && stored && !omtSources.contains(*stored)) {
        InputMenuEntry offline = omtEntry(*stored, omtDisplayName(*stored) + QStringLiteral(" (offline)"));
        offline.toolTip.clear();
        entries.append(offline);
    }
    for (const QString& address : omtSources) entries.append(omtEntry(address, omtDisplayName(address)));
    // This note can follow the offline entry, since it looks only at the sources found. The text
    // changes from discovering to none found when the first scan ends.
    if (omtSources.isEmpty())
        entries.append(text(inputs_.hasCompletedInitialScan(viewmodel::NetworkInputKind::omt)
                                ? QStringLiteral("No OMT sources found")
                                : QStringLiteral("Discovering OMT sources…")));
    if (auto status = omtConnectionStatusText()) entries.append(text(*status));
    return entries;
}

QList<InputMenuEntry> CatalystInputMenus::audioMenuEntries() const {
    QList<InputMenuEntry> entries;
    const auto inputs = inputs_.effectiveInputs();
    const auto options = inputs_.availableAudioInputOptions();
    QPointer<viewmodel::CaptureInputs> model(&inputs_);
    QPointer<OSCSettings> settings(&settings_);

    if (options.isEmpty()) entries.append(text(QStringLiteral("No devices available")));
    for (const auto& option : options) {
        const QString id = option.id;
        entries.append({InputMenuEntry::Kind::choice,
                        option.name,
                        {},
                        inputs.audio == Audio::device && !inputs.audioID.isEmpty() && inputs.audioID == id,
                        true,
                        [model, settings, id] {
                            if (!model || !settings) return;
                            // With a network source, a device replaces its embedded audio.
                            if (model->isInputActive(viewmodel::NetworkInputKind::ndi))
                                settings->setUseInternalMicForExtRecording(true);
                            // The same setting serves both network kinds. With neither of them
                            // active it stays as it is.
                            if (model->isInputActive(viewmodel::NetworkInputKind::omt))
                                settings->setUseInternalMicForExtRecording(true);
                            model->selectAudioInput(id);
                        }});
    }
    entries.append(divider());
    // Both embedded entries clear the setting that a device choice sets. They need not say which
    // kind they mean, as only the entry of an active network input is enabled.
    auto embedded = [&](const QString& label, bool checked, bool enabled) {
        return InputMenuEntry{InputMenuEntry::Kind::choice, label, {}, checked, enabled, [settings] {
                                  if (settings) settings->setUseInternalMicForExtRecording(false);
                              }};
    };
    entries.append(embedded(QStringLiteral("NDI Audio (embedded)"), inputs.audio == Audio::ndiEmbedded,
                            inputs_.isInputActive(viewmodel::NetworkInputKind::ndi)));
    entries.append(embedded(QStringLiteral("OMT Audio (embedded)"), inputs.audio == Audio::omtEmbedded,
                            inputs_.isInputActive(viewmodel::NetworkInputKind::omt)));
    return entries;
}

void CatalystInputMenus::scheduleRefresh() {
    // Further signals before the timer fires are covered by the refresh already waiting. Picking
    // an NDI source can change both name and source, and still gives one rebuild.
    if (refreshPending_) return;
    refreshPending_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the work, so a change signalled during refresh() schedules another one
        // instead of being lost.
        refreshPending_ = false;
        refresh();
    });
}

void CatalystInputMenus::fillMenu(QMenu& menu, const QList<InputMenuEntry>& entries) {
    // Deletes the old actions and with them their connections, which is why this must not run
    // inside an action's own signal.
    menu.clear();
    for (const InputMenuEntry& entry : entries) {
        switch (entry.kind) {
            case InputMenuEntry::Kind::divider:
                menu.addSeparator();
                break;
            case InputMenuEntry::Kind::section:
                menu.addSection(entry.label);
                break;
            case InputMenuEntry::Kind::text:
                menu.addAction(entry.label)->setEnabled(false);
                break;
            case InputMenuEntry::Kind::choice: {
                QAction* action = menu.addAction(entry.label);
                action->setCheckable(true);
                action->setChecked(entry.checked);
                action->setEnabled(entry.enabled);
                if (!entry.toolTip.isEmpty()) action->setToolTip(entry.toolTip);
                // The platform hands the negated mark: act only when it turns on.
                const InputMenuEntry copy = entry;
                // The list may be a temporary, as in refresh(), so the closure takes its own copy
                // of the entry. Clicking the entry already chosen unchecks it and passes false:
                // nothing is activated, and the refresh puts the mark back.
                connect(action, &QAction::triggered, this, [this, copy](bool nowChecked) {
                    if (nowChecked) copy.activate();
                    scheduleRefresh();  // the mark follows the state, not the click
                });
                break;
            }
        }
    }
}

void CatalystInputMenus::refresh() {
    cameraButton_->setValue(currentVideoInputLabel());
    audioButton_->setValue(currentAudioInputLabel());
    cameraButton_->setEnabled(isCameraMenuEnabled());
    audioButton_->setEnabled(isAudioMenuEnabled());
    fillMenu(*cameraMenu_, cameraMenuEntries());
    fillMenu(*audioMenu_, audioMenuEntries());
}

}  // namespace tolvek::views
