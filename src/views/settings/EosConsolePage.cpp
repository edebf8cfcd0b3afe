/*
 * Builds the settings page for the console link and keeps its widgets in step with the drafts, the
 * page controller and OSCSettings. Both layouts are built once and stay alive in a stacked widget;
 * the lighting source decides which one is visible. User edits go out to a draft, the controller
 * or a setting, and the widgets are then refreshed from the change signals, so a value changed
 * elsewhere arrives by the same path. Signals report only later changes, so each group of widgets
 * is also filled once while it is built. Show and hide events tell the controller when the page is
 * in use.
 */
#include "views/settings/EosConsolePage.h"

#include "eos/OSCDiscoveryManager.h"
#include "eos/OSCManager.h"
#include "eos/OSCThirdPartyManager.h"
#include "model/OSCSettings.h"
#include "platform/NumberParse.h"
#include "views/settings/CueListMultiSelectionPicker.h"
#include "views/settings/EosDiscoverySettingsSection.h"
#include "views/settings/SettingsStyle.h"
#include "views/settings/SettingsWidgets.h"
#include "views/settings/SourceFieldBox.h"
#include "views/settings/SourcePageParts.h"
#include "views/settings/SourceSettingsController.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tolvek::views::settings {

namespace {

// A row of a section: the control, then its explanation.
QWidget* explainedRow(QWidget* control, const QString& explanation, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(8);
    column->addWidget(control);
    QLabel* label = makeTextLabel(explanation, kCaptionPixels, colours::secondary, row, true);
    label->setContentsMargins(0, 2, 0, 0);
    column->addWidget(label);
    return row;
}

}  // namespace

// Both layouts must exist before the first refreshLayout(), which picks between notice_ and
// console_. The controller, settings and links are held or passed on by reference, so they must
// outlive the page.
EosConsolePage::EosConsolePage(SourceSettingsController& controller, OSCSettings& settings,
                               eos::OSCManager& primaryLink, eos::OSCThirdPartyManager& secondLink,
                               eos::OSCDiscoveryManager& discovery, QWidget* parent)
    : QWidget(parent), controller_(controller), settings_(settings) {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    layouts_ = new QStackedWidget(this);
    notice_ = buildNotice();
    console_ = buildConsolePage(primaryLink, secondLink, discovery);
    layouts_->addWidget(notice_);
    layouts_->addWidget(console_);
    page->addWidget(layouts_);
    page->addStretch(1);

    connect(&settings_, &OSCSettings::lxConsoleTypeChanged, this, [this] { refreshLayout(); });
    refreshLayout();
}

// Called in the destructor body because QWidget deletes the child widgets only later, when this
// class's members are already gone.
EosConsolePage::~EosConsolePage() { detachDescendants(this); }

// The section is created without a parent; adding it to layouts_ in the constructor gives it its
// owner.
QWidget* EosConsolePage::buildNotice() {
    auto* section = new SourcePageSection(QStringLiteral("EOS Console"), false);
    QVBoxLayout* rows = section->rows();
    rows->setSpacing(12);
    rows->setContentsMargins(16, 16, 16, 16);
    rows->addWidget(makeTextLabel(QStringLiteral("Tolvek is currently configured to use QLab for lighting cue data. If "
                                                 "you would like to use Eos data and connect to your Eos console, you "
                                                 "must first disable QLab lighting integration"),
                                  kBodyPixels, colours::secondary, section, true));
    useEos_ = new QPushButton(QStringLiteral("Use Eos for Lighting Cues"), section);
    useEos_->setDefault(true);
    // The click changes only the lighting source. The page itself switches when
    // lxConsoleTypeChanged comes back and runs refreshLayout().
    connect(useEos_, &QPushButton::clicked, this, [this] { controller_.eosConsole().useEosForLightingCues(); });
    rows->addWidget(useEos_, 0, Qt::AlignLeft);
    return section;
}

// Each section creates its widgets first, then connects them, then refreshes them. The refresh
// functions use the member pointers without a null check, so none may run before its widgets
// exist.
QWidget* EosConsolePage::buildConsolePage(eos::OSCManager& primaryLink, eos::OSCThirdPartyManager& secondLink,
                                          eos::OSCDiscoveryManager& discovery) {
    auto* content = new QWidget;
    auto* sections = new QVBoxLayout(content);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(20);

    // Connection.
    connection_ = new SourcePageSection(QStringLiteral("EOS Console"), true, content);
    QVBoxLayout* rows = connection_->rows();
    auto* fields = new QHBoxLayout;
    fields->setSpacing(8);
    host_ = new SourceFieldBox(QStringLiteral("IP Address"), QStringLiteral("10.24.60.10"));
    port_ = new SourceFieldBox(QStringLiteral("TCP OSC Port"), controller_.eosConsole().eosPortPlaceholder());
    port_->setFixedWidth(120);
    fields->addWidget(host_, 1);
    fields->addWidget(port_);
    rows->addLayout(fields);
    hostError_ = new FieldErrorLine;
    portError_ = new FieldErrorLine;
    rows->addWidget(hostError_);
    rows->addWidget(portError_);
    status_ = new StatusLine;
    status_->setContentsMargins(0, 4, 0, 0);
    rows->addWidget(status_);
    autoConfigure_ = new QPushButton(QStringLiteral("Automatically Configure Eos OSC"));
    autoConfigure_->setFlat(true);
    autoConfigure_->setFont(settingsFont(kCaptionPixels));
    autoConfigure_->setStyleSheet(
        QStringLiteral("QPushButton { color: rgb(10, 132, 255); border: none; "
                       "text-align: left; padding: 0; }"));
    autoConfigure_->setCursor(Qt::PointingHandCursor);
    connect(autoConfigure_, &QPushButton::clicked, this, [this] { controller_.eosConsole().requestAutoSetEosPort(); });
    rows->addWidget(autoConfigure_, 0, Qt::AlignLeft);
    // A picked console is not written into the fields here. The controller assigns the drafts, and
    // their draftChanged signal brings the new address and port back to host_ and port_.
    discovery_ = new EosDiscoverySettingsSection(
        primaryLink, secondLink, settings_, discovery,
        [this](const eos::EosDiscoveredHost& host) { controller_.eosConsole().selectDiscoveredEosHost(host); });
    rows->addWidget(discovery_);
    sections->addWidget(connection_);

    // The drafts may already hold text and errors when the page is built, so they are copied once
    // before the connections below take over.
    host_->setText(controller_.drafts().draft(SourceDraft::hostIP));
    port_->setText(controller_.drafts().draft(SourceDraft::portText));
    hostError_->setMessage(controller_.drafts().error(SourceDraft::hostIP));
    portError_->setMessage(controller_.drafts().error(SourceDraft::portText));
    connect(host_, &SourceFieldBox::textEdited, this,
            [this](const QString& t) { controller_.drafts().setDraft(SourceDraft::hostIP, t); });
    connect(port_, &SourceFieldBox::textEdited, this,
            [this](const QString& t) { controller_.drafts().setDraft(SourceDraft::portText, t); });
    // Clearing goes through the controller rather than setDraft(), because it also blanks the
    // status line and schedules the apply.
    connect(host_, &SourceFieldBox::clearClicked, this, [this] { controller_.eosConsole().clearEosHost(); });
    connect(port_, &SourceFieldBox::clearClicked, this, [this] { controller_.eosConsole().clearEosPort(); });
    // Carries drafts changed by the controller, such as a cleared field or a picked console, back
    // into the fields. The signal covers every draft, so other fields are filtered out here.
    connect(&controller_.drafts(), &SourceDrafts::draftChanged, this, [this](SourceDraft field, const QString& t) {
        if (field == SourceDraft::hostIP) host_->setText(t);
        if (field == SourceDraft::portText) port_->setText(t);
    });
    connect(&controller_.drafts(), &SourceDrafts::errorChanged, this,
            [this](SourceDraft field, const FieldError& message) {
                if (field == SourceDraft::hostIP) hostError_->setMessage(message);
                if (field == SourceDraft::portText) portError_->setMessage(message);
            });
    connect(&controller_.eosConsole(), &EosConsolePageController::displayedStatusChanged, this,
            [this] { refreshStatusLine(); });
    // The automatic configuration offer depends on the stored port as well as on the message, so a
    // new port can show or hide the button while the message stays the same.
    connect(&settings_, &OSCSettings::eosPortChanged, this, [this] { refreshStatusLine(); });
    // Only the hint in the empty port field follows the console version; the text the user typed
    // is left alone.
    connect(&settings_, &OSCSettings::eosVersionChanged, this,
            [this] { port_->setPlaceholder(controller_.eosConsole().eosPortPlaceholder()); });
    refreshStatusLine();

    // Console options.
    auto* options = new SourcePageSection(QStringLiteral("Console Options"), false, content);
    consoleTime_ = makeSwitch(QStringLiteral("Use Console Time"), options);
    options->rows()->addWidget(explainedRow(consoleTime_, QStringLiteral("Not available on ETCnomad"), options));
    auto* cueLists = new QWidget(options);
    auto* cueListColumn = new QVBoxLayout(cueLists);
    cueListColumn->setContentsMargins(0, 4, 0, 4);
    cueListColumn->setSpacing(8);
    cueListColumn->addWidget(makeTextLabel(QStringLiteral("Follow Cue List"), kBodyPixels, colours::primary, cueLists));
    // The picker's result goes to the controller's draft, not to OSCSettings, so the followed
    // lists do not change until commitCueListSelection() runs.
    picker_ = new CueListMultiSelectionPicker(
        [this](const QSet<int>& selection) { controller_.eosConsole().setSelectedCueListSelection(selection); },
        cueLists);
    cueListColumn->addWidget(picker_);
    options->rows()->addWidget(cueLists);
    sections->addWidget(options);

    // The switch writes the setting, and the setting's change signal refreshes the switch. The
    // loop ends there because refreshSwitches() blocks the switch's own signals.
    connect(consoleTime_, &QCheckBox::toggled, this, [this](bool on) { settings_.setEosSNTP(on); });
    // The controller runs the console-time handler on every change.
    connect(&settings_, &OSCSettings::eosSNTPChanged, this, [this] { refreshSwitches(); });
    // The picker shows a mix of draft and stored state, so a change in any of these four sources
    // redraws it as a whole.
    connect(&controller_.eosConsole(), &EosConsolePageController::selectedCueListSelectionChanged, this,
            [this] { refreshPicker(); });
    connect(&settings_, &OSCSettings::discoveredEosCueListsChanged, this, [this] { refreshPicker(); });
    connect(&settings_, &OSCSettings::eosCueListSelectionChanged, this, [this] { refreshPicker(); });
    connect(&settings_, &OSCSettings::eosFollowMasterPlaybackChanged, this, [this] { refreshPicker(); });
    refreshPicker();

    // Additional data.
    auto* data = new SourcePageSection(QStringLiteral("Additional Data"), false, content);
    auto* commandRow = new QWidget(data);
    auto* commandLayout = new QHBoxLayout(commandRow);
    commandLayout->setContentsMargins(0, 0, 0, 0);
    commandLayout->setSpacing(8);
    commandLayout->addWidget(
        makeTextLabel(QStringLiteral("Follow Command Line"), kBodyPixels, colours::primary, commandRow));
    commandLayout->addStretch(1);
    commandLayout->addWidget(
        makeTextLabel(QStringLiteral("User ID:"), kSubheadlinePixels, colours::secondary, commandRow));
    userID_ = new QLineEdit(commandRow);
    userID_->setPlaceholderText(QStringLiteral("1"));
    userID_->setAlignment(Qt::AlignCenter);
    userID_->setFixedWidth(44);
    userID_->setFrame(false);
    userID_->setAccessibleName(QStringLiteral("User ID"));
    userID_->setStyleSheet(
        QStringLiteral("QLineEdit { background: rgb(28, 28, 30); border-radius: 6px; padding: 6px; "
                       "color: white; }"));
    commandLayout->addWidget(userID_);
    // The switch has no visible text because the row already carries the label; the last argument
    // passes that wording separately.
    commandLine_ = makeSwitch(QString(), commandRow, QStringLiteral("Follow Command Line"));
    commandLayout->addWidget(commandLine_);
    data->rows()->addWidget(explainedRow(
        commandRow, QStringLiteral("When enabled Tolvek will display the selected user's command line."), data));
    scene_ = makeSwitch(QStringLiteral("Enable Eos Scene"), data);
    data->rows()->addWidget(explainedRow(
        scene_, QStringLiteral("When enabled Tolvek will display the current Scene or Show File Name if no Scene."),
        data));
    cueElapsed_ = makeSwitch(QStringLiteral("Enable Cue Elapsed Timer"), data);
    data->rows()->addWidget(
        explainedRow(cueElapsed_,
                     QStringLiteral("When enabled, Tolvek will display a timer showing elapsed time since the current "
                                    "cue fired. The timer resets to 0 when a new cue fires."),
                     data));
    sections->addWidget(data);

    // These three switches write straight to the settings with no draft or delay, unlike the
    // address and port above.
    connect(commandLine_, &QCheckBox::toggled, this, [this](bool on) { settings_.setEosCommandLineShow(on); });
    connect(scene_, &QCheckBox::toggled, this, [this](bool on) { settings_.setEosSceneEnabled(on); });
    connect(cueElapsed_, &QCheckBox::toggled, this, [this](bool on) { settings_.setEosCueElapsedEnabled(on); });
    // Like a formatted field, the number is taken when editing ends; text
    // that is no user from 1 to 99 is put back to the stored user.
    connect(userID_, &QLineEdit::editingFinished, this, [this] {
        // The refresh is needed even when the text is refused: nothing is stored then, so no
        // change signal would restore the field. With user 5 stored, typing 0 and leaving the
        // field shows 5 again.
        userIDEdited(userID_->text());
        refreshSwitches();
    });
    connect(&settings_, &OSCSettings::eosCommandLineShowChanged, this, [this] { refreshSwitches(); });
    connect(&settings_, &OSCSettings::eosCommandLineUserChanged, this, [this] {
        // While the field has focus, a change of the stored user does not replace what is being
        // typed. The editingFinished handler brings the field up to date afterwards.
        if (!userID_->hasFocus()) refreshSwitches();
    });
    connect(&settings_, &OSCSettings::eosSceneEnabledChanged, this, [this] { refreshSwitches(); });
    connect(&settings_, &OSCSettings::eosCueElapsedEnabledChanged, this, [this] { refreshSwitches(); });
    refreshSwitches();
    return content;
}

bool EosConsolePage::isShowingQLabNotice() const { return layouts_->currentWidget() == notice_; }

void EosConsolePage::refreshLayout() {
    // The notice appears for QLab alone; any other lighting source gets the console layout.
    layouts_->setCurrentWidget(settings_.lxConsoleType() == LXConsoleType::qlab ? notice_ : console_);
}

// The message, the dot in the section header and the configuration offer are updated together, so
// they describe the same displayed status.
void EosConsolePage::refreshStatusLine() {
    status_->setStatus(controller_.eosConsole().displayedStatusMessage(),
                       controller_.eosConsole().displayedStatusTone());
    connection_->dot()->setColour(sourceToneColour(controller_.eosConsole().displayedStatusTone()));
    autoConfigure_->setVisible(controller_.eosConsole().isShowingCannotConnectOSCStatus());
}

void EosConsolePage::refreshSwitches() {
    // Each blocker lasts until the function returns. Without them setChecked() would emit toggled
    // and write the value just read back into the settings.
    const QSignalBlocker time(consoleTime_);
    consoleTime_->setChecked(settings_.eosSNTP());
    const QSignalBlocker command(commandLine_);
    commandLine_->setChecked(settings_.eosCommandLineShow());
    // The user can be edited only while the command line is followed, but the stored number stays
    // visible when the field is disabled.
    userID_->setEnabled(settings_.eosCommandLineShow());
    // No blocker is needed for this field: setText() does not emit editingFinished, the one signal
    // of the field that stores a user.
    userID_->setText(QString::number(settings_.eosCommandLineUser()));
    const QSignalBlocker scene(scene_);
    scene_->setChecked(settings_.eosSceneEnabled());
    const QSignalBlocker elapsed(cueElapsed_);
    cueElapsed_->setChecked(settings_.eosCueElapsedEnabled());
}

// The selection comes from the controller's draft and may differ from the stored one until it is
// committed; the options and the disabled state come from the settings. Following the master
// playback disables the picker without clearing the selection.
void EosConsolePage::refreshPicker() {
    picker_->setOptions(settings_.availableCueListOptions());
    picker_->setSelection(controller_.eosConsole().selectedCueListSelection());
    picker_->setPickerDisabled(settings_.eosFollowMasterPlayback());
}

void EosConsolePage::userIDEdited(const QString& text) {
    // Only text that reads as a user from 1 to 99 (one or two digits) is stored.
    const std::optional<int32_t> user = text.size() <= 2 ? parseInt32(text) : std::nullopt;
    if (user && *user >= 1 && *user <= 99) settings_.setEosCommandLineUser(*user);
}

void EosConsolePage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events, such as restoring a minimised window, are not a new visit. Counting them
    // would ask the console for its cue lists again each time.
    if (event->spontaneous() || onScreen_) return;
    onScreen_ = true;
    // The window's navigation may have reported the page already.
    if (!controller_.eosConsole().isEosPageShown()) controller_.eosConsole().eosPageAppeared();
}

void EosConsolePage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // onScreen_ keeps the calls paired: a hide without an earlier counted show reports nothing.
    if (event->spontaneous() || !onScreen_) return;
    onScreen_ = false;
    // The controller may already have been told that the page is gone, so its flag is checked as
    // well as onScreen_.
    if (controller_.eosConsole().isEosPageShown()) controller_.eosConsole().eosPageDisappeared();
}

}  // namespace tolvek::views::settings
