/*
 * Builds a grid with one button per item and turns Qt's show and hide events into two reports for
 * a subclass. setCards() discards the previous slots and makes new ones, so pointers taken from
 * cards() or slotWidgets() are good only until the next call. The section waits for the event loop
 * before cameOnScreen() but calls leftScreen() directly, and onScreen_ keeps either report from
 * being repeated.
 */
#include "views/settings/DiscoveryCardSection.h"

#include "views/settings/SettingsStyle.h"

#include <QGridLayout>
#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvek::views::settings {

// --- DiscoveryCardGrid

DiscoveryCardGrid::DiscoveryCardGrid(int columns, Slots mode, QWidget* parent)
    : QWidget(parent), columns_(std::max(1, columns)), slotMode_(mode) {
    grid_ = new QGridLayout(this);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(kSpacing);
    grid_->setVerticalSpacing(kSpacing);
    for (int c = 0; c < columns_; ++c) {
        grid_->setColumnStretch(c, 1);
        grid_->setColumnMinimumWidth(c, 10);
    }
    setCards({});
}

void DiscoveryCardGrid::setCards(const QList<DiscoveryCardItem>& items) {
    for (QWidget* slot : std::as_const(slots_)) {
        grid_->removeWidget(slot);
        // Deletion is deferred because a card's own click may lead here; deleting at once would
        // destroy a button still inside its clicked signal.
        slot->deleteLater();
    }
    slots_.clear();
    cards_.clear();
    // With 3 columns and 5 items, fixed slots show the first 3; a growing grid shows all 5 in two
    // rows.
    const qsizetype shown = slotMode_ == Slots::fixed ? std::min<qsizetype>(items.size(), columns_) : items.size();
    for (qsizetype i = 0; i < shown; ++i) {
        const DiscoveryCardItem& item = items[i];
        auto* card = new DiscoveryCard(item.content, this);
        card->setEnabled(item.isSelectable);
        connect(card, &QAbstractButton::clicked, this, [select = item.onSelect] {
            if (select) select();
        });
        cards_.append(card);
        slots_.append(card);
    }
    if (slotMode_ == Slots::fixed) {
        for (qsizetype i = shown; i < columns_; ++i) {
            auto* filler = new QWidget(this);
            filler->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            slots_.append(filler);
        }
    }
    // With 3 columns, index 4 lands in row 1, column 1.
    for (qsizetype i = 0; i < slots_.size(); ++i)
        grid_->addWidget(slots_[i], static_cast<int>(i / columns_), static_cast<int>(i % columns_));
}

// --- DiscoveryCardSection

DiscoveryCardSection::DiscoveryCardSection(DiscoveryCardGrid* grid, QWidget* parent) : QWidget(parent), grid_(grid) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    title_ = new QLabel(this);
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(settingsFont(kSubheadlinePixels));
    QPalette titlePalette = title_->palette();
    titlePalette.setColor(QPalette::WindowText, colours::secondary);
    title_->setPalette(titlePalette);
    column->addWidget(title_);
    grid_->setParent(this);
    column->addWidget(grid_);

    presentedTask_.setSingleShot(true);
    presentedTask_.setInterval(0);
    connect(&presentedTask_, &QTimer::timeout, this, [this] { cameOnScreen(); });
}

void DiscoveryCardSection::setTitle(const QString& title) { title_->setText(title); }

// Safe to repeat: only the first call after a show reports. leftScreen() runs even if the timer
// was stopped before cameOnScreen() could run.
void DiscoveryCardSection::endPresence() {
    if (!onScreen_) return;
    onScreen_ = false;
    presentedTask_.stop();
    leftScreen();
}

void DiscoveryCardSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for example on restoring a minimised window,
    // and do not start a new presence.
    if (event->spontaneous() || onScreen_) return;
    onScreen_ = true;
    presentedTask_.start();
}

void DiscoveryCardSection::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous()) return;
    endPresence();
}

}  // namespace tolvek::views::settings
