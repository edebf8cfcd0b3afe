#pragma once
// The QLab workspaces QLab discovery finds, as a grid of cards two columns
// wide on the QLab page. A click on a selectable card hands it to the page
// (onSelectCard); the section changes nothing itself.
//
// Unlike the console list, the section owns the running time of its
// discovery: coming on screen starts it (browsing, the reply socket and the
// 5 s refresh), leaving the screen stops it completely. Host and workspace
// names come from DNS-SD and workspace replies and are shown as one line of
// plain text.
//
// Main thread.

#include "qlab/QLabDiscoveryCards.h"
#include "views/settings/DiscoveryCardSection.h"

#include <QList>
#include <QString>

#include <functional>

namespace tolvek::qlab {
class QLabDiscoveryManager;
}

namespace tolvek::views::settings {

using QLabCardAction = std::function<void(const qlab::QLabDiscoveredEndpointCard&)>;

// hostIP alone when the host name equals it, else "<name> • <ip>".
QString qlabCardHostLabel(const qlab::QLabDiscoveredEndpointCard& card);
// "Discovering QLab Workspaces..." while empty, else "Discovered QLab Workspaces".
QString qlabDiscoveryTitle(bool isEmpty);

class QLabDiscoverySettingsSection : public DiscoveryCardSection {
    Q_OBJECT

public:
    static constexpr int kColumns = 2;

    QLabDiscoverySettingsSection(qlab::QLabDiscoveryManager& discovery, QLabCardAction onSelectCard,
                                 QWidget* parent = nullptr);
    // A section destroyed while on screen (its page dropped from the window)
    // stops discovery as leaving the screen does.
    ~QLabDiscoverySettingsSection() override;

    const QList<DiscoveryCard*>& cards() const { return grid()->cards(); }

protected:
    void cameOnScreen() override;
    void leftScreen() override;

private:
    void refreshCards();

    qlab::QLabDiscoveryManager& discovery_;
    QLabCardAction onSelectCard_;
};

}  // namespace tolvek::views::settings
