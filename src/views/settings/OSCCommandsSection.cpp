/*
 * Shows the OSC control switch, a warning, the port field with its messages and a fold-out list of
 * commands. The constructor builds the widgets once; after that refresh() sets the changing texts
 * and visibility from OSCSettings, the listener and the PortBuffer callbacks. Settings and
 * listener report changes by signal, while the buffer is reached through plain callbacks, so the
 * handlers that write to it call refresh() themselves. The free functions hold the decisions and
 * work from their arguments alone, without the widget.
 */
#include "views/settings/OSCCommandsSection.h"

#include "model/OSCSettings.h"
#include "remote/OSCUdpManager.h"
#include "views/settings/OSCUdpPortTextField.h"
#include "views/settings/SectionRows.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvek::views::settings {

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. The constructor turns each pair into one row, in this order.
const QList<std::pair<QString, QString>>& supportedOSCCommands() {
    static const QList<std::pair<QString, QString>> rows = {
        {QStringLiteral("/tolvek/[start|stop]"), QStringLiteral("Start|Stop Recording")},
        {QStringLiteral("/tolvek/snap"), QStringLiteral("Take Snap")},
        {QStringLiteral("/tolvek/mark[/colour] [label]"), QStringLiteral("Add a Marker")},
        {QStringLiteral("/tolvek/show/title [text]"), QStringLiteral("Set Show Title")},
        {QStringLiteral("/tolvek/show/number/[incr|decr]"), QStringLiteral("Increment/Decrement Show Number")},
        {QStringLiteral("/tolvek/tag/[0-5]"), QStringLiteral("Select Preset Tag")},
        {QStringLiteral("/tolvek/tag/[word]"), QStringLiteral("Select Tag by Name")},
        {QStringLiteral("/tolvek/tag/custom[/colour] [label]"), QStringLiteral("Set Custom Tag")},
        {QStringLiteral("/tolvek/set/clean [on|off]"), QStringLiteral("Set Record Clean Video On/Off")},
        {QStringLiteral("/tolvek/set/cuesnaps [on|off]"), QStringLiteral("Set Cue Snaps On/Off")},
        {QStringLiteral("/tolvek/set/upload [on|off]"), QStringLiteral("Set Uploads On/Off")},
        {QStringLiteral("/tolvek/timer/off"), QStringLiteral("Hide Stopwatch")},
        {QStringLiteral("/tolvek/timer/[start|stop|pause|reset]"), QStringLiteral("Control Stopwatch")},
        {QStringLiteral("/tolvek/[lock|unlock]"), QStringLiteral("Lock|Unlock Local Control")},
    };
    return rows;
}

// Three conditions must meet: control is on, the port is unset or 3037, and the version is not
// known to be at least 3.3.9. With control on and the version flag false, port 3037 or no port
// gives true, while port 3032 gives false.
bool showsThirdPartyOSCWarning(bool controlEnabled, std::optional<quint16> eosPort, bool eosAtLeast3_3_9) {
    return controlEnabled && (!eosPort || *eosPort == 3037) && !eosAtLeast3_3_9;
}

// An empty result means there is nothing to report, either because control is off or because the
// listener is running. If no port is set, the message names the default port.
std::optional<QString> oscListenerFailureText(bool controlEnabled, bool isListening, std::optional<quint16> port) {
    if (!controlEnabled || isListening) return std::nullopt;
    return QStringLiteral("OSC UDP: Failed to start listener on port %1")
        .arg(port.value_or(remote::OSCUdpManager::kDefaultPort));
}

// Host and port come from the base, while scheme, path, query and fragment are overwritten. A base
// with port 8080, path /api and a query keeps 8080 but ends in /osc_commands with no query.
// Without a base there is no page, and the constructor leaves out the link row.
std::optional<QUrl> oscCommandsPageUrl(const std::optional<QUrl>& serviceBase) {
    if (!serviceBase) return std::nullopt;
    QUrl url = *serviceBase;
    url.setScheme(QStringLiteral("https"));
    url.setPath(QStringLiteral("/osc_commands"));
    url.setQuery(QString());
    url.setFragment({});
    return url;
}

// The callbacks in the buffer and openUrl may be empty, so each use tests them first. The page
// address is worked out once here and does not follow later changes of the service base.
OSCCommandsSection::OSCCommandsSection(OSCSettings& osc, remote::OSCUdpManager* listener, PortBuffer buffer,
                                       std::optional<QUrl> serviceBase, std::function<void(const QUrl&)> openUrl,
                                       QWidget* parent)
    : QWidget(parent),
      osc_(osc),
      listener_(listener),
      buffer_(std::move(buffer)),
      pageUrl_(oscCommandsPageUrl(serviceBase)),
      openUrl_(std::move(openUrl)) {
    setObjectName(QStringLiteral("oscCommandsSection"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    // 1. The toggle acts through the settings alone.
    enable_ = makeSwitch(QStringLiteral("Enable OSC Control"), &osc_, &OSCSettings::oscControlEnabled,
                         &OSCSettings::setOscControlEnabled, &OSCSettings::oscControlEnabledChanged, this);
    layout->addWidget(enable_);

    // 2. The Third Party OSC warning.
    warning_ = makeLabel(QString::fromUtf8(kThirdPartyOSCWarning), TextRole::subheadline, colours::red, this);
    warning_->setObjectName(QStringLiteral("thirdPartyOSCWarning"));
    warning_->setContentsMargins(0, 8, 0, 8);
    layout->addWidget(warning_);

    // 3. Port row, disclosure, list.
    QVBoxLayout* controls = nullptr;
    controls_ = makeGroup(controls, 8, this);
    controls_->setObjectName(QStringLiteral("oscControlRows"));
    QVBoxLayout* portRow = nullptr;
    QWidget* port = makeGroup(portRow, 8, controls_);
    portRow->setContentsMargins(0, 4, 0, 4);
    portRow->addWidget(
        makeLabel(QStringLiteral("OSC UDP Port"), TextRole::subheadline, colours::secondary, port));
    auto* box = new QWidget(port);
    box->setObjectName(QStringLiteral("oscUdpPortBox"));
    box->setAttribute(Qt::WA_StyledBackground);
    // The id selector limits the style to this box; a bare rule would also give the field and the
    // button inside it the background and the rounded corners.
    box->setStyleSheet(
        QStringLiteral("#oscUdpPortBox { background: %1; border-radius: 8px; }").arg(colours::systemGray6.name()));
    auto* boxLayout = new QHBoxLayout(box);
    boxLayout->setContentsMargins(13, 12, 13, 12);
    field_ = new OSCUdpPortTextField(box);
    field_->setStyleSheet(QStringLiteral("background: transparent;"));
    boxLayout->addWidget(field_, 1);
    clear_ = new SymbolButton(QStringLiteral("xmark.circle.fill"), colours::secondary, 18, box);
    clear_->setObjectName(QStringLiteral("oscUdpPortClear"));
    clear_->setFocusPolicy(Qt::NoFocus);  // clearing does not end editing
    boxLayout->addWidget(clear_);
    portRow->addWidget(box);
    error_ = makeErrorCaption({}, port);
    error_->setObjectName(QStringLiteral("oscUdpPortError"));
    portRow->addWidget(error_);
    listenerFailure_ = makeErrorCaption({}, port);
    listenerFailure_->setObjectName(QStringLiteral("oscListenerFailure"));
    portRow->addWidget(listenerFailure_);
    controls->addWidget(port);

    // The typed text goes to the buffer first and refresh() then reads it back, so an error the
    // buffer reports shows up while the user is still typing.
    field_->setTextChangeHandler([this](const QString& text) {
        if (buffer_.edit) buffer_.edit(text);
        refresh();
    });
    field_->setEditingDidEndHandler([this] {
        if (buffer_.commit) buffer_.commit();
        refresh();
    });
    // Clearing counts as an edit to an empty text and not as a commit; the commit is left to the
    // handler above, when editing ends.
    connect(clear_, &QAbstractButton::clicked, this, [this] {
        if (buffer_.edit) buffer_.edit(QString());
        refresh();
    });

    // The visible text comes from labels in a layout on the button. QPushButton's own size hint
    // does not count them, so the minimum height keeps the row at least 26 high.
    disclosure_ = new QPushButton(controls_);
    disclosure_->setObjectName(QStringLiteral("oscCommandsDisclosure"));
    disclosure_->setFlat(true);
    disclosure_->setAutoDefault(false);
    disclosure_->setMinimumHeight(26);
    auto* disclosureRow = new QHBoxLayout(disclosure_);
    disclosureRow->setContentsMargins(0, 0, 0, 0);
    disclosureText_ = makeLabel({}, TextRole::subheadline, {}, disclosure_);
    disclosureText_->setObjectName(QStringLiteral("oscCommandsDisclosureText"));
    // Lets the mouse through to the button, so the text and the chevron act as part of one
    // clickable row.
    disclosureText_->setAttribute(Qt::WA_TransparentForMouseEvents);
    disclosureText_->setWordWrap(false);
    disclosureRow->addWidget(disclosureText_);
    disclosureRow->addStretch(1);
    chevron_ = makeLabel({}, TextRole::captionSemibold, colours::secondary, disclosure_);
    chevron_->setObjectName(QStringLiteral("oscCommandsChevron"));
    chevron_->setAttribute(Qt::WA_TransparentForMouseEvents);
    chevron_->setWordWrap(false);
    disclosureRow->addWidget(chevron_);
    // Flips the state kept behind the callbacks, where a missing expanded callback reads as
    // collapsed. The section stores no flag of its own, so refresh() has to read the new state
    // back.
    connect(disclosure_, &QPushButton::clicked, this, [this] {
        if (buffer_.setExpanded) buffer_.setExpanded(!(buffer_.expanded && buffer_.expanded()));
        refresh();
    });
    controls->addSpacing(8);
    controls->addWidget(disclosure_);

    QVBoxLayout* listLayout = nullptr;
    list_ = makeGroup(listLayout, 8, controls_);
    list_->setObjectName(QStringLiteral("oscCommandsList"));
    listLayout->setContentsMargins(0, 10, 0, 4);
    // The rows are created once, even if the list starts folded; folding just changes the
    // visibility of list_.
    for (const auto& [command, description] : supportedOSCCommands()) {
        auto* row = new QWidget(list_);
        row->setObjectName(QStringLiteral("oscCommandRow"));
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        QLabel* c = makeLabel(command, TextRole::monospaced, colours::secondary, row);
        c->setWordWrap(false);
        rowLayout->addWidget(c);
        QLabel* d = makeLabel(description, TextRole::body, {}, row);
        d->setWordWrap(false);
        rowLayout->addWidget(d);
        rowLayout->addStretch(1);
        listLayout->addWidget(row);
    }
    if (pageUrl_) {
        auto* linkRow = new QWidget(list_);
        linkRow->setObjectName(QStringLiteral("oscCommandsLinkRow"));
        auto* linkLayout = new QHBoxLayout(linkRow);
        linkLayout->setContentsMargins(0, 8, 0, 0);
        linkLayout->setSpacing(4);
        linkLayout->addWidget(
            makeLabel(QStringLiteral("For a full list of OSC Commands see"), TextRole::subheadline, {}, linkRow));
        // QUrl::port() gives -1 when the address names no port, so the suffix appears for an
        // explicit port alone: 8080 adds ":8080" between host and path.
        auto* link = new QPushButton(
            pageUrl_->host() + (pageUrl_->port() > 0 ? QStringLiteral(":%1").arg(pageUrl_->port()) : QString()) +
                QStringLiteral("/osc_commands"),
            linkRow);
        link->setObjectName(QStringLiteral("oscCommandsLink"));
        link->setFlat(true);
        link->setAutoDefault(false);
        link->setStyleSheet(QStringLiteral("color: %1; border: none;").arg(colours::link.name()));
        connect(link, &QPushButton::clicked, this, [this] {
            if (openUrl_ && pageUrl_) openUrl_(*pageUrl_);
        });
        linkLayout->addWidget(link);
        linkLayout->addStretch(1);
        listLayout->addWidget(linkRow);
    }
    controls->addWidget(list_);
    layout->addWidget(controls_);
    layout->addStretch(1);

    // These four settings feed the warning, the failure text or the visibility of the controls.
    // The port buffer has no signal here, so a change made to it elsewhere shows at the next
    // refresh.
    connect(&osc_, &OSCSettings::oscControlEnabledChanged, this, &OSCCommandsSection::refresh);
    connect(&osc_, &OSCSettings::eosPortChanged, this, &OSCCommandsSection::refresh);
    connect(&osc_, &OSCSettings::eosVersionChanged, this, &OSCCommandsSection::refresh);
    connect(&osc_, &OSCSettings::oscUdpPortChanged, this, &OSCCommandsSection::refresh);
    if (listener_) connect(listener_, &remote::OSCUdpManager::isListeningChanged, this, &OSCCommandsSection::refresh);
    // The changing labels were created empty, so this first call fills them and hides what does
    // not apply yet.
    refresh();
}

// Recomputes the whole changing state on each call instead of tracking what changed, so it can be
// called from any handler and in any order.
void OSCCommandsSection::refresh() {
    const bool on = osc_.oscControlEnabled();
    showChecked(enable_, on);
    warning_->setVisible(showsThirdPartyOSCWarning(on, osc_.eosPort(), osc_.isEosVersionAtLeast3_3_9()));
    // Hiding the group hides the port row and the command list with it, whatever their own
    // visibility is; the lines below still update them, so they are current when control is
    // switched on again.
    controls_->setVisible(on);
    const QString text = buffer_.text ? buffer_.text() : QString();
    field_->setBoundText(text);
    clear_->setVisible(!text.isEmpty());
    const std::optional<QString> error = buffer_.error ? buffer_.error() : std::nullopt;
    error_->setText(error.value_or(QString()));
    error_->setVisible(error.has_value());
    // Without a listener object the state is passed as listening, so no failure is shown for
    // something that was not set up.
    const auto failure = oscListenerFailureText(on, listener_ ? listener_->isListening() : true, osc_.oscUdpPort());
    listenerFailure_->setText(failure.value_or(QString()));
    listenerFailure_->setVisible(failure.has_value());
    const bool expanded = buffer_.expanded && buffer_.expanded();
    disclosureText_->setText(expanded ? QStringLiteral("Hide Supported OSC Commands")
                                      : QStringLiteral("Show Supported OSC Commands"));
    chevron_->setText(expanded ? QStringLiteral("\u2303") : QStringLiteral("\u2304"));
    // Records the symbol's name next to the drawn character, so the direction can be read without
    // comparing glyphs.
    chevron_->setProperty("symbol", expanded ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"));
    list_->setVisible(expanded);
}

}  // namespace tolvek::views::settings
