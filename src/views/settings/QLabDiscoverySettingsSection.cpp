/*
 * Keeps a grid of cards in step with the endpoints that the discovery manager publishes. A change
 * signal rebuilds the whole card list and its title, and a click on a card passes that card's
 * endpoint to the page's callback. Discovery itself is started and stopped by the two screen
 * hooks, so the list is live while the section is shown.
 */
#include "views/settings/QLabDiscoverySettingsSection.h"

#include "qlab/QLabDiscoveryManager.h"
#include "views/settings/SettingsStyle.h"

namespace tolvek::views::settings {

using qlab::QLabDiscoveredEndpointCard;

QString qlabCardHostLabel(const QLabDiscoveredEndpointCard& card) {
    if (card.hostName == card.hostIP) return card.hostIP;
    return card.hostName + QStringLiteral(" \u2022 ") + card.hostIP;
}

QString qlabDiscoveryTitle(bool isEmpty) {
    return isEmpty ? QStringLiteral("Discovering QLab Workspaces...") : QStringLiteral("Discovered QLab Workspaces");
}

QLabDiscoverySettingsSection::QLabDiscoverySettingsSection(qlab::QLabDiscoveryManager& discovery,
                                                           QLabCardAction onSelectCard, QWidget* parent)
    : DiscoveryCardSection(new DiscoveryCardGrid(kColumns, DiscoveryCardGrid::Slots::growing), parent),
      discovery_(discovery),
      onSelectCard_(std::move(onSelectCard)) {
    // Fills the grid at once, because the signal connected below reports only later changes and
    // the manager may already hold cards.
    refreshCards();
    connect(&discovery_, &qlab::QLabDiscoveryManager::discoveredEndpointCardsChanged, this, [this] { refreshCards(); });
}

// This has to happen in this destructor: once the base destructor runs, a virtual call no longer
// reaches this class's leftScreen().
QLabDiscoverySettingsSection::~QLabDiscoverySettingsSection() { endPresence(); }

void QLabDiscoverySettingsSection::refreshCards() {
    const QList<QLabDiscoveredEndpointCard>& cards = discovery_.discoveredEndpointCards();
    setTitle(qlabDiscoveryTitle(cards.isEmpty()));
    QList<DiscoveryCardItem> items;
    for (const QLabDiscoveredEndpointCard& endpoint : cards) {
        DiscoveryCardItem item;
        item.content.title = {endpoint.workspaceName, settingsFont(kCaptionPixels, QFont::Bold), colours::primary};
        item.content.detail = {qlabCardHostLabel(endpoint), settingsFont(kCaption2Pixels), colours::secondary};
        item.content.detailTrailing = {QString::number(endpoint.hostPort), settingsFont(kCaption2Pixels),
                                       colours::secondary};
        item.content.lineSpacing = 3;
        item.isSelectable = endpoint.isSelectable;
        // The endpoint is captured by value, since the loop's reference points into the manager's
        // list, which can change before the click.
        item.onSelect = [this, endpoint] {
            if (onSelectCard_) onSelectCard_(endpoint);
        };
        items.append(std::move(item));
    }
    grid()->setCards(items);
}

// Starts discovery: browsing, the reply socket and the 5 s refresh.
void QLabDiscoverySettingsSection::cameOnScreen() { discovery_.startDiscovery(); }

// Stops discovery completely.
void QLabDiscoverySettingsSection::leftScreen() { discovery_.stopDiscovery(); }

}  // namespace tolvek::views::settings
