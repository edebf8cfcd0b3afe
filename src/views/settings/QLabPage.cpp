/*
 * Shows the QLab connection fields, the discovered workspaces, the link status and the options. A
 * connection edit goes into the shared drafts, whose change signal comes back to update the field,
 * store its error and hand all three drafts to the committer. Those checks and commits run only
 * while the page is on screen and the controller is not loading the fields. Options bypass the
 * drafts: they are written straight to the settings, and change signals redraw them with the
 * controls' own signals blocked. Status is reread from the controller whenever the link or its
 * inputs change.
 */
#include "views/settings/QLabPage.h"

#include "model/OSCSettings.h"
#include "qlab/QLabDiscoveryManager.h"
#include "qlab/QLabManager.h"
#include "views/settings/QLabConnectionFields.h"
#include "views/settings/QLabDiscoverySettingsSection.h"
#include "views/settings/QLabSettingsCommitter.h"
#include "views/settings/SettingsStyle.h"
#include "views/settings/SourceFieldBox.h"
#include "views/settings/SourcePageParts.h"
#include "views/settings/SourceSettingsController.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tolvek::views::settings {

namespace {

// Stacks a control above its caption. Adding the control to the column makes the new row its
// parent, whatever parent it was created with, so the row then owns it.
QWidget* optionRow(QWidget* control, const QString& caption, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(8);
    column->addWidget(control);
    QLabel* label = makeTextLabel(caption, kCaptionPixels, colours::secondary, row, true);
    label->setContentsMargins(0, 2, 0, 0);
    column->addWidget(label);
    return row;
}

}  // namespace

QLabPage::QLabPage(SourceSettingsController& controller, OSCSettings& settings, qlab::QLabManager& manager,
                   qlab::QLabDiscoveryManager& discovery, QLabSettingsCommitter& committer, QWidget* parent)
    : QWidget(parent), controller_(controller), settings_(settings), manager_(manager), committer_(committer) {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(20);

    // Connection section.
    connection_ = new SourcePageSection(QStringLiteral("QLab"), true, this);
    QVBoxLayout* rows = connection_->rows();
    auto* fields = new QHBoxLayout;
    fields->setSpacing(8);
    host_ = new SourceFieldBox(QStringLiteral("IP Address"), QStringLiteral("127.0.0.1"));
    port_ = new SourceFieldBox(QStringLiteral("QLab OSC Port"), QStringLiteral("53000"));
    passcode_ = new SourceFieldBox(QStringLiteral("Passcode"), QStringLiteral("0000"), SourceFieldBox::Input::password);
    port_->setFixedWidth(120);
    passcode_->setFixedWidth(120);
    // Only the host box has a stretch factor, so it takes the width left over by the two boxes
    // fixed at 120 pixels.
    fields->addWidget(host_, 1);
    fields->addWidget(port_);
    fields->addWidget(passcode_);
    rows->addLayout(fields);
    hostError_ = new FieldErrorLine;
    portError_ = new FieldErrorLine;
    passcodeError_ = new FieldErrorLine;
    rows->addWidget(hostError_);
    rows->addWidget(portError_);
    rows->addWidget(passcodeError_);
    status_ = new StatusLine;
    status_->setContentsMargins(0, 4, 0, 0);
    rows->addWidget(status_);
    discoverySection_ = new QLabDiscoverySettingsSection(
        discovery, [this](const qlab::QLabDiscoveredEndpointCard& card) { selectDiscoveredQLabWorkspace(card); });
    rows->addWidget(discoverySection_);
    page->addWidget(connection_);

    // Options section.
    auto* options = new SourcePageSection(QStringLiteral("QLab Options"), false, this);
    auto* timerRow = new QWidget;
    auto* timerLayout = new QHBoxLayout(timerRow);
    timerLayout->setContentsMargins(0, 0, 0, 0);
    timerLayout->addWidget(makeTextLabel(QStringLiteral("QLab Timers"), kBodyPixels, colours::primary, timerRow));
    timerLayout->addStretch(1);
    timers_ = new QComboBox(timerRow);
    // The mode is kept as item data, so both the activated handler and refreshOptions() find it by
    // value and do not depend on the order of the items.
    timers_->addItem(QStringLiteral("Show Remaining Time"), static_cast<int>(QLabTimerMode::qlabTimerShowRemaining));
    timers_->addItem(QStringLiteral("Show Elapsed Time"), static_cast<int>(QLabTimerMode::qlabTimerShowElapsed));
    timers_->setAccessibleName(QStringLiteral("QLab Timers"));
    timerLayout->addWidget(timers_);
    options->rows()->addWidget(
        optionRow(timerRow, QStringLiteral("Choose whether to show remaining or elapsed time on cues."), options));
    useForLighting_ = makeSwitch(QStringLiteral("Use QLab for Lighting Cues"), options);
    options->rows()->addWidget(optionRow(
        useForLighting_,
        QStringLiteral("If enabled, Tolvek will use QLab instead of Eos to update the lighting cue displayed."),
        options));
    suppressChildren_ = makeSwitch(QStringLiteral("Suppress Children of a Group"), options);
    options->rows()->addWidget(optionRow(
        suppressChildren_,
        QStringLiteral("When enabled, suppresses individual child cues within a group (only the group itself is "
                       "shown)."),
        options));
    suppressUnnumbered_ = makeSwitch(QStringLiteral("Suppress Cues with no Cue Number"), options);
    options->rows()->addWidget(optionRow(
        suppressUnnumbered_, QStringLiteral("When enabled, unnumbered cues are excluded from view."), options));
    page->addWidget(options);
    page->addStretch(1);

    // Drafts: the fields show them; user edits write them.
    host_->setText(controller_.drafts().draft(SourceDraft::qlabHostIP));
    port_->setText(controller_.drafts().draft(SourceDraft::qlabPortText));
    passcode_->setText(controller_.drafts().draft(SourceDraft::qlabPasscodeText));
    // Errors already held by the drafts are shown here, because errorChanged reports only what
    // changes after the connection below.
    hostError_->setMessage(controller_.drafts().error(SourceDraft::qlabHostIP));
    portError_->setMessage(controller_.drafts().error(SourceDraft::qlabPortText));
    passcodeError_->setMessage(controller_.drafts().error(SourceDraft::qlabPasscodeText));
    // The handler writes only the draft. Checking and scheduling follow from the draft's change
    // signal, so typed text, cleared fields and chosen cards share one path through
    // draftChanged().
    connect(host_, &SourceFieldBox::textEdited, this,
            [this](const QString& t) { controller_.drafts().setDraft(SourceDraft::qlabHostIP, t); });
    connect(port_, &SourceFieldBox::textEdited, this,
            [this](const QString& t) { controller_.drafts().setDraft(SourceDraft::qlabPortText, t); });
    connect(passcode_, &SourceFieldBox::textEdited, this,
            [this](const QString& t) { controller_.drafts().setDraft(SourceDraft::qlabPasscodeText, t); });
    // Clearing stores an empty draft, and the box is emptied when the change comes back through
    // draftChanged(). An empty host or port passes its check.
    connect(host_, &SourceFieldBox::clearClicked, this,
            [this] { controller_.drafts().setDraft(SourceDraft::qlabHostIP, {}); });
    connect(port_, &SourceFieldBox::clearClicked, this,
            [this] { controller_.drafts().setDraft(SourceDraft::qlabPortText, {}); });
    connect(passcode_, &SourceFieldBox::clearClicked, this,
            [this] { controller_.drafts().setDraft(SourceDraft::qlabPasscodeText, {}); });
    connect(&controller_.drafts(), &SourceDrafts::draftChanged, this,
            [this](SourceDraft field, const QString& text) { draftChanged(static_cast<int>(field), text); });
    // The error lines follow the drafts' signal, so code that finds an error need only store it
    // with setError().
    connect(&controller_.drafts(), &SourceDrafts::errorChanged, this,
            [this](SourceDraft field, const FieldError& message) {
                if (field == SourceDraft::qlabHostIP) hostError_->setMessage(message);
                if (field == SourceDraft::qlabPortText) portError_->setMessage(message);
                if (field == SourceDraft::qlabPasscodeText) passcodeError_->setMessage(message);
            });

    // Status: the QLab link's published state.
    connect(&manager_, &qlab::QLabManager::isConnectedChanged, this, [this] { refreshStatus(); });
    connect(&manager_, &qlab::QLabManager::statusTextChanged, this, [this] { refreshStatus(); });
    connect(&manager_, &qlab::QLabManager::workspaceNameChanged, this, [this] { refreshStatus(); });
    connect(&controller_, &SourceSettingsController::statusInputsChanged, this, [this] { refreshStatus(); });
    refreshStatus();

    // Options: straight to the settings.
    refreshOptions();
    // The activated signal is sent for a user's choice, even when the current item is picked
    // again; the comparison below drops that case.
    connect(timers_, &QComboBox::activated, this, [this](int index) {
        const auto mode = static_cast<QLabTimerMode>(timers_->itemData(index).toInt());
        if (mode == controller_.qlabTimerModeSelection()) return;
        // Both places are written because refreshOptions() reads the timer mode from the
        // controller, not from the settings.
        controller_.setQlabTimerModeSelection(mode);
        settings_.setQlabTimerMode(mode);
    });
    // Switching off writes eos, whatever type was set before the switch was turned on.
    connect(useForLighting_, &QCheckBox::toggled, this,
            [this](bool on) { settings_.setLxConsoleType(on ? LXConsoleType::qlab : LXConsoleType::eos); });
    connect(suppressChildren_, &QCheckBox::toggled, this,
            [this](bool on) { settings_.setQLabSuppressGroupChildren(on); });
    connect(suppressUnnumbered_, &QCheckBox::toggled, this,
            [this](bool on) { settings_.setQLabSuppressUnnumbered(on); });
    connect(&settings_, &OSCSettings::lxConsoleTypeChanged, this, [this] { refreshOptions(); });
    connect(&settings_, &OSCSettings::qLabSuppressGroupChildrenChanged, this, [this] { refreshOptions(); });
    connect(&settings_, &OSCSettings::qLabSuppressUnnumberedChanged, this, [this] { refreshOptions(); });
    connect(&controller_, &SourceSettingsController::qlabTimerModeSelectionChanged, this, [this] { refreshOptions(); });
}

QLabPage::~QLabPage() = default;

// Runs for a change of any draft, whoever made it. The text is first copied to its box, even while
// the page is hidden; then, if the page is live, it is checked and a commit is scheduled. Drafts
// that do not belong to this page leave at the first default. For example, typing the host
// "10.0.0" gives three pieces instead of four, so an error is stored and the commit is then
// scheduled with hasError set.
void QLabPage::draftChanged(int field, const QString& text) {
    switch (static_cast<SourceDraft>(field)) {
        case SourceDraft::qlabHostIP:
            host_->setText(text);
            break;
        case SourceDraft::qlabPortText:
            port_->setText(text);
            break;
        case SourceDraft::qlabPasscodeText:
            passcode_->setText(text);
            break;
        default:
            return;
    }
    // The change handlers run for later changes while the page is shown, not
    // for the drafts the window loads when it appears.
    if (!onScreen_ || controller_.isInitializingConnectionFields()) return;
    switch (static_cast<SourceDraft>(field)) {
        case SourceDraft::qlabHostIP:
            controller_.drafts().setError(SourceDraft::qlabHostIP, validateQLabHostIP(text));
            break;
        case SourceDraft::qlabPortText:
            controller_.drafts().setError(SourceDraft::qlabPortText, validateQLabPort(text));
            break;
        case SourceDraft::qlabPasscodeText: {
            // Storing the sanitized text re-enters this method through the draft's change signal,
            // and that inner pass stores the error and schedules the commit. The return keeps the
            // outer pass from checking the raw text afterwards. This relies on
            // sanitizedPasscodeInput() giving its own output back unchanged; otherwise each pass
            // would set the draft again.
            const QString sanitized = sanitizedPasscodeInput(text);
            if (sanitized != text) {
                controller_.drafts().setDraft(SourceDraft::qlabPasscodeText,
                                              sanitized);  // its own change checks and schedules
                return;
            }
            controller_.drafts().setError(SourceDraft::qlabPasscodeText, validateQLabPasscode(text));
            break;
        }
        default:
            return;
    }
    // Must come after setError(), because scheduleCommit() reads the errors back from the drafts
    // and would otherwise send the state of the previous text.
    scheduleCommit();
}

void QLabPage::scheduleCommit() {
    QLabConnectionDraft draft;
    draft.hostIP = controller_.drafts().draft(SourceDraft::qlabHostIP);
    draft.portText = controller_.drafts().draft(SourceDraft::qlabPortText);
    draft.passcodeText = controller_.drafts().draft(SourceDraft::qlabPasscodeText);
    draft.hasError = controller_.drafts().error(SourceDraft::qlabHostIP) ||
                     controller_.drafts().error(SourceDraft::qlabPortText) ||
                     controller_.drafts().error(SourceDraft::qlabPasscodeText);
    committer_.scheduleCommit(draft);
}

void QLabPage::selectDiscoveredQLabWorkspace(const qlab::QLabDiscoveredEndpointCard& card) {
    const QString portText = QString::number(card.hostPort);
    // Changing the drafts runs their change handlers (check and schedule)
    // as for typed input; then the checks of the card's own values.
    controller_.drafts().setDraft(SourceDraft::qlabHostIP, card.hostIP);
    controller_.drafts().setDraft(SourceDraft::qlabPortText, portText);
    // Unlike the checks in draftChanged(), these do not depend on the page being on screen or on
    // the loading of the fields being over.
    controller_.drafts().setError(SourceDraft::qlabHostIP, validateQLabHostIP(card.hostIP));
    controller_.drafts().setError(SourceDraft::qlabPortText, validateQLabPort(portText));
    // Comes last, so that it follows any commits the draft changes above have scheduled.
    committer_.takeOverDiscoveredWorkspace(card);
}

// The text and the dot take their tone from one status value, so they cannot disagree.
void QLabPage::refreshStatus() {
    const SettingsSourceStatus status = controller_.qlabSourceStatus();
    status_->setStatus(status.message, status.tone);
    connection_->dot()->setColour(sourceToneColour(status.tone));
}

// Redraws the four option controls from the stored state. The blockers last until the method
// returns; without them setChecked() would emit toggled, and a redraw would write the settings it
// has just read.
void QLabPage::refreshOptions() {
    const QSignalBlocker timers(timers_);
    // A mode without an item gives index -1, which leaves the box with no selection.
    timers_->setCurrentIndex(timers_->findData(static_cast<int>(controller_.qlabTimerModeSelection())));
    const QSignalBlocker lighting(useForLighting_);
    useForLighting_->setChecked(settings_.lxConsoleType() == LXConsoleType::qlab);
    const QSignalBlocker children(suppressChildren_);
    suppressChildren_->setChecked(settings_.qLabSuppressGroupChildren());
    const QSignalBlocker unnumbered(suppressUnnumbered_);
    suppressUnnumbered_->setChecked(settings_.qLabSuppressUnnumbered());
}

void QLabPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for example when a minimised window is
    // restored. Ignoring them here and in hideEvent() keeps onScreen_ true while the window is
    // minimised, so draft changes are still checked and scheduled.
    if (!event->spontaneous()) onScreen_ = true;
}

void QLabPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Once the program itself hides the page, draftChanged() goes on updating the boxes but no
    // longer checks or schedules.
    if (!event->spontaneous()) onScreen_ = false;
}

}  // namespace tolvek::views::settings
