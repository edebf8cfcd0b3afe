#pragma once
// What the console list of the EOS Console page and the workspace grid of
// the QLab page share: cards laid out in equal columns under a title line,
// and the section's time on screen.
//
// DiscoveryCardGrid lays out DiscoveryCards in a fixed number of equal
// columns, 8 points apart, rows filled left to right. A grid of fixed slots
// shows one row of exactly that many slots: the first cards, then empty
// fillers of the same width; otherwise every card is shown, in as many rows
// as it takes. A click on a selectable card runs that card's action; a card
// that is not selectable is drawn disabled and ignores clicks.
//
// DiscoveryCardSection is the titled block around a grid (title line in the
// subheadline style and the secondary colour, 6 points above the grid). It
// reports coming on screen from the event loop once shown (so a section that
// is shown and hidden again at once reports nothing), and leaving the screen
// at once; a subclass destroyed while on screen calls endPresence() from its
// destructor so that leaving is reported then too.
//
// Main thread.

#include "views/settings/DiscoveryCard.h"

#include <QList>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

class QGridLayout;
class QLabel;

namespace tolvek::views::settings {

struct DiscoveryCardItem {
    DiscoveryCardContent content;
    bool isSelectable = true;
    std::function<void()> onSelect;
};

class DiscoveryCardGrid : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSpacing = 8;
    enum class Slots { fixed, growing };

    DiscoveryCardGrid(int columns, Slots mode, QWidget* parent = nullptr);

    void setCards(const QList<DiscoveryCardItem>& items);
    const QList<DiscoveryCard*>& cards() const { return cards_; }
    // Every widget the grid placed, cards first, then empty fillers (fixed
    // slots only).
    const QList<QWidget*>& slotWidgets() const { return slots_; }
    int columns() const { return columns_; }

private:
    const int columns_;
    const Slots slotMode_;
    QGridLayout* grid_ = nullptr;
    QList<DiscoveryCard*> cards_;
    QList<QWidget*> slots_;
};

class DiscoveryCardSection : public QWidget {
    Q_OBJECT

public:
    QLabel* titleLabel() const { return title_; }

protected:
    // Takes the grid (reparented into the section).
    explicit DiscoveryCardSection(DiscoveryCardGrid* grid, QWidget* parent = nullptr);

    DiscoveryCardGrid* grid() const { return grid_; }
    void setTitle(const QString& title);
    bool isOnScreen() const { return onScreen_; }
    // Reports leaving the screen when on screen; for subclass destructors.
    void endPresence();

    // Run from the event loop after the section came on screen.
    virtual void cameOnScreen() = 0;
    // Run when the section leaves the screen (or ends while on it).
    virtual void leftScreen() = 0;

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QLabel* title_ = nullptr;
    DiscoveryCardGrid* grid_ = nullptr;
    QTimer presentedTask_;
    bool onScreen_ = false;
};

}  // namespace tolvek::views::settings
