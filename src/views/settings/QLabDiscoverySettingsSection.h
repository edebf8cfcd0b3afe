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

#include <QList>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

class QGridLayout;
class QLabel;

namespace tolvek::qlab {
class QLabDiscoveryManager;
}

namespace tolvek::views::settings {

class DiscoveryCard;

using QLabCardAction = std::function<void(const qlab::QLabDiscoveredEndpointCard&)>;

// hostIP alone when the host name equals it, else "<name> • <ip>".
QString qlabCardHostLabel(const qlab::QLabDiscoveredEndpointCard& card);
// "Discovering QLab Workspaces..." while empty, else "Discovered QLab Workspaces".
QString qlabDiscoveryTitle(bool isEmpty);

class QLabDiscoverySettingsSection : public QWidget {
    Q_OBJECT

public:
    static constexpr int kColumns = 2;
    static constexpr int kSpacing = 8;

    QLabDiscoverySettingsSection(qlab::QLabDiscoveryManager& discovery, QLabCardAction onSelectCard,
                                 QWidget* parent = nullptr);
    // A section destroyed while on screen (its page dropped from the window)
    // stops discovery as leaving the screen does.
    ~QLabDiscoverySettingsSection() override;

    QLabel* titleLabel() const { return title_; }
    const QList<DiscoveryCard*>& cards() const { return cards_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refreshCards();

    qlab::QLabDiscoveryManager& discovery_;
    QLabCardAction onSelectCard_;
    QLabel* title_ = nullptr;
    QGridLayout* grid_ = nullptr;
    QList<DiscoveryCard*> cards_;
    QTimer presentedTask_;  // starts discovery from the event loop once shown
    bool onScreen_ = false;
};

}  // namespace tolvek::views::settings
