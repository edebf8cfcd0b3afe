/*
 * Shows the consoles that discovery has found as cards, and tells discovery about the state of the
 * settings page and the console links. Data comes in through discoveredHostsChanged:
 * refreshHosts() reads the whole list again, sets the title and hands the hosts to the card row,
 * which builds one card item per host. A click travels the other way, from the card's onSelect to
 * the callback given at construction. Link and console type changes go to updateRefreshContext()
 * only while the section is on screen.
 */
#include "views/settings/EosDiscoverySettingsSection.h"

#include "eos/EosConnectionEngine.h"
#include "eos/EosDiscoveredHost.h"
#include "eos/OSCDiscoveryManager.h"
#include "model/OSCSettings.h"
#include "views/settings/SettingsStyle.h"

namespace tolvek::views::settings {

using eos::EosDiscoveredHost;
using eos::EosSessionState;

QString eosSessionRoleLabel(EosSessionState state) { return eos::rawValue(state); }

QColor eosSessionRoleColour(EosSessionState state) {
    // There is no default label, so a compiler can warn when a new role has no colour. An unknown
    // role leaves the switch and takes the colour below.
    switch (state) {
        case EosSessionState::primary:
            return {0, 189, 92};
        case EosSessionState::backup:
            return colours::orange;
        case EosSessionState::client:
            return {111, 163, 255};
        case EosSessionState::offline:
            return {200, 200, 200};
        case EosSessionState::unknown:
            break;
    }
    return colours::secondary;
}

QString eosConsoleCardAddress(const EosDiscoveredHost& host) { return eos::parseHostID(host.id).value_or(host.ip); }

QString eosDiscoveryTitle(bool isEmpty) {
    return isEmpty ? QStringLiteral("Discovering Eos Consoles...") : QStringLiteral("Discovered Consoles");
}

// --- EosConsoleCardRow

EosConsoleCardRow::EosConsoleCardRow(EosHostAction onSelectHost, QWidget* parent)
    : DiscoveryCardGrid(kSlots, Slots::fixed, parent), onSelectHost_(std::move(onSelectHost)) {}

void EosConsoleCardRow::setHosts(const QList<EosDiscoveredHost>& hosts) {
    QList<DiscoveryCardItem> items;
    for (const EosDiscoveredHost& host : hosts) {
        DiscoveryCardItem item;
        item.content.title = {host.name, settingsFont(kCaptionPixels, QFont::Bold), colours::primary};
        item.content.titleTrailing = {host.consoleType, settingsFont(kCaption2Pixels), colours::secondary};
        item.content.detail = {eosConsoleCardAddress(host), settingsFont(kCaption2Pixels), colours::secondary};
        item.content.detailTrailing = {eosSessionRoleLabel(host.sessionState),
                                       settingsFont(kCaption2Pixels, QFont::Bold),
                                       eosSessionRoleColour(host.sessionState)};
        item.content.lineSpacing = 2;
        // The host is captured by value because the action runs on a later click, when the list it
        // came from may have changed. With an empty callback the click does nothing.
        item.onSelect = [this, host] {
            if (onSelectHost_) onSelectHost_(host);
        };
        items.append(std::move(item));
    }
    setCards(items);
}

// --- EosDiscoverySettingsSection

EosDiscoverySettingsSection::EosDiscoverySettingsSection(eos::EosConnectionEngine& primaryLink,
                                                         eos::EosConnectionEngine& secondLink, OSCSettings& settings,
                                                         eos::OSCDiscoveryManager& discovery,
                                                         EosHostAction onSelectHost, QWidget* parent)
    : DiscoveryCardSection(new EosConsoleCardRow(std::move(onSelectHost)), parent),
      primaryLink_(primaryLink),
      secondLink_(secondLink),
      settings_(settings),
      discovery_(discovery),
      row_(static_cast<EosConsoleCardRow*>(grid())) {
    // The signals report only later changes, so the current list is shown once here.
    // refreshHosts() needs row_, which the initialiser list has set by now.
    refreshHosts();
    connect(&discovery_, &ConsoleDiscoverySource::discoveredHostsChanged, this, [this] { refreshHosts(); });
    connect(&primaryLink_, &eos::EosConnectionEngine::isConnectedChanged, this, [this] { reportContextChange(); });
    connect(&secondLink_, &eos::EosConnectionEngine::isConnectedChanged, this, [this] { reportContextChange(); });
    connect(&settings_, &OSCSettings::lxConsoleTypeChanged, this, [this] { reportContextChange(); });
}

// The call belongs in this destructor: while it runs, a virtual call still reaches this class's
// leftScreen(), which it no longer would from the base destructor.
EosDiscoverySettingsSection::~EosDiscoverySettingsSection() { endPresence(); }

bool EosDiscoverySettingsSection::hasActiveEosConnection() const {
    return settings_.lxConsoleType() == LXConsoleType::eos && (primaryLink_.isConnected() || secondLink_.isConnected());
}

void EosDiscoverySettingsSection::refreshHosts() {
    const QList<EosDiscoveredHost>& hosts = discovery_.discoveredHosts();
    setTitle(eosDiscoveryTitle(hosts.isEmpty()));
    row_->setHosts(hosts);
}

void EosDiscoverySettingsSection::reportContextChange() {
    // The first argument says the settings are open, so a link change off screen must not get
    // through. Nothing is lost by skipping it, as cameOnScreen() works out the link state afresh.
    if (isOnScreen()) discovery_.updateRefreshContext(true, hasActiveEosConnection());
}

// The context report and one refresh.
void EosDiscoverySettingsSection::cameOnScreen() {
    // The context goes first, so discovery already knows the settings are open when the refresh is
    // requested.
    discovery_.updateRefreshContext(true, hasActiveEosConnection());
    discovery_.requestRefresh(QStringLiteral("eos_settings_presented"));
}

void EosDiscoverySettingsSection::leftScreen() { discovery_.updateRefreshContext(false, hasActiveEosConnection()); }

}  // namespace tolvek::views::settings
