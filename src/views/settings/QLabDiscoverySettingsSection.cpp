#include "views/settings/QLabDiscoverySettingsSection.h"

#include "qlab/QLabDiscoveryManager.h"
#include "views/settings/DiscoveryCard.h"
#include "views/settings/SettingsStyle.h"

#include <QGridLayout>
#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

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
    : QWidget(parent), discovery_(discovery), onSelectCard_(std::move(onSelectCard)) {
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
    grid_ = new QGridLayout;
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(kSpacing);
    grid_->setVerticalSpacing(kSpacing);
    for (int c = 0; c < kColumns; ++c) {
        grid_->setColumnStretch(c, 1);
        grid_->setColumnMinimumWidth(c, 10);
    }
    column->addLayout(grid_);
    refreshCards();

    connect(&discovery_, &qlab::QLabDiscoveryManager::discoveredEndpointCardsChanged, this, [this] { refreshCards(); });

    presentedTask_.setSingleShot(true);
    presentedTask_.setInterval(0);
    connect(&presentedTask_, &QTimer::timeout, this, [this] { discovery_.startDiscovery(); });
}

QLabDiscoverySettingsSection::~QLabDiscoverySettingsSection() {
    if (onScreen_) discovery_.stopDiscovery();
}

void QLabDiscoverySettingsSection::refreshCards() {
    const QList<QLabDiscoveredEndpointCard>& cards = discovery_.discoveredEndpointCards();
    title_->setText(qlabDiscoveryTitle(cards.isEmpty()));
    for (DiscoveryCard* card : std::as_const(cards_)) {
        grid_->removeWidget(card);
        card->deleteLater();
    }
    cards_.clear();
    for (qsizetype i = 0; i < cards.size(); ++i) {
        const QLabDiscoveredEndpointCard endpoint = cards[i];
        DiscoveryCardContent content;
        content.title = {endpoint.workspaceName, settingsFont(kCaptionPixels, QFont::Bold), colours::primary};
        content.detail = {qlabCardHostLabel(endpoint), settingsFont(kCaption2Pixels), colours::secondary};
        content.detailTrailing = {QString::number(endpoint.hostPort), settingsFont(kCaption2Pixels),
                                  colours::secondary};
        content.lineSpacing = 3;
        auto* card = new DiscoveryCard(std::move(content), this);
        card->setEnabled(endpoint.isSelectable);
        connect(card, &QAbstractButton::clicked, this, [this, endpoint] {
            if (onSelectCard_) onSelectCard_(endpoint);
        });
        grid_->addWidget(card, static_cast<int>(i / kColumns), static_cast<int>(i % kColumns));
        cards_.append(card);
    }
}

void QLabDiscoverySettingsSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous() || onScreen_) return;
    onScreen_ = true;
    presentedTask_.start();
}

void QLabDiscoverySettingsSection::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous() || !onScreen_) return;
    onScreen_ = false;
    presentedTask_.stop();
    discovery_.stopDiscovery();
}

}  // namespace tolvek::views::settings
