#include "views/settings/EosDiscoverySettingsSection.h"

#include "eos/EosConnectionEngine.h"
#include "eos/EosDiscoveredHost.h"
#include "eos/OSCDiscoveryManager.h"
#include "model/OSCSettings.h"
#include "views/settings/DiscoveryCard.h"
#include "views/settings/SettingsStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QVBoxLayout>

namespace tolvek::views::settings {

using eos::EosDiscoveredHost;
using eos::EosSessionState;

QString eosSessionRoleLabel(EosSessionState state) {
    switch (state) {
        case EosSessionState::primary:
            return QStringLiteral("Primary");
        case EosSessionState::backup:
            return QStringLiteral("Backup");
        case EosSessionState::client:
            return QStringLiteral("Client");
        case EosSessionState::offline:
            return QStringLiteral("Offline");
        case EosSessionState::unknown:
            break;
    }
    return {};
}

QColor eosSessionRoleColour(EosSessionState state) {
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
    : QWidget(parent), onSelectHost_(std::move(onSelectHost)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kSpacing);
    setHosts({});
}

void EosConsoleCardRow::setHosts(const QList<EosDiscoveredHost>& hosts) {
    auto* row = static_cast<QHBoxLayout*>(layout());
    for (QWidget* slot : std::as_const(slots_)) {
        row->removeWidget(slot);
        slot->deleteLater();
    }
    slots_.clear();
    cards_.clear();
    const qsizetype shown = std::min<qsizetype>(hosts.size(), kSlots);
    for (qsizetype i = 0; i < shown; ++i) {
        const EosDiscoveredHost host = hosts[i];
        DiscoveryCardContent content;
        content.title = {host.name, settingsFont(kCaptionPixels, QFont::Bold), colours::primary};
        content.titleTrailing = {host.consoleType, settingsFont(kCaption2Pixels), colours::secondary};
        content.detail = {eosConsoleCardAddress(host), settingsFont(kCaption2Pixels), colours::secondary};
        content.detailTrailing = {eosSessionRoleLabel(host.sessionState), settingsFont(kCaption2Pixels, QFont::Bold),
                                  eosSessionRoleColour(host.sessionState)};
        content.lineSpacing = 2;
        auto* card = new DiscoveryCard(std::move(content), this);
        connect(card, &QAbstractButton::clicked, this, [this, host] {
            if (onSelectHost_) onSelectHost_(host);
        });
        cards_.append(card);
        slots_.append(card);
    }
    for (qsizetype i = shown; i < kSlots; ++i) {
        auto* filler = new QWidget(this);
        filler->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        slots_.append(filler);
    }
    for (QWidget* slot : std::as_const(slots_)) row->addWidget(slot, 1);
}

// --- EosDiscoverySettingsSection

EosDiscoverySettingsSection::EosDiscoverySettingsSection(eos::EosConnectionEngine& primaryLink,
                                                         eos::EosConnectionEngine& secondLink, OSCSettings& settings,
                                                         eos::OSCDiscoveryManager& discovery,
                                                         EosHostAction onSelectHost, QWidget* parent)
    : QWidget(parent), primaryLink_(primaryLink), secondLink_(secondLink), settings_(settings), discovery_(discovery) {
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
    row_ = new EosConsoleCardRow(std::move(onSelectHost), this);
    column->addWidget(row_);
    refreshHosts();

    connect(&discovery_, &ConsoleDiscoverySource::discoveredHostsChanged, this, [this] { refreshHosts(); });
    connect(&primaryLink_, &eos::EosConnectionEngine::isConnectedChanged, this, [this] { reportContextChange(); });
    connect(&secondLink_, &eos::EosConnectionEngine::isConnectedChanged, this, [this] { reportContextChange(); });
    connect(&settings_, &OSCSettings::lxConsoleTypeChanged, this, [this] { reportContextChange(); });

    presentedTask_.setSingleShot(true);
    presentedTask_.setInterval(0);
    connect(&presentedTask_, &QTimer::timeout, this, [this] {
        discovery_.updateRefreshContext(true, hasActiveEosConnection());
        discovery_.requestRefresh(QStringLiteral("eos_settings_presented"));
    });
}

EosDiscoverySettingsSection::~EosDiscoverySettingsSection() {
    if (onScreen_) discovery_.updateRefreshContext(false, hasActiveEosConnection());
}

bool EosDiscoverySettingsSection::hasActiveEosConnection() const {
    return settings_.lxConsoleType() == LXConsoleType::eos && (primaryLink_.isConnected() || secondLink_.isConnected());
}

void EosDiscoverySettingsSection::refreshHosts() {
    const QList<EosDiscoveredHost>& hosts = discovery_.discoveredHosts();
    title_->setText(eosDiscoveryTitle(hosts.isEmpty()));
    row_->setHosts(hosts);
}

void EosDiscoverySettingsSection::reportContextChange() {
    if (onScreen_) discovery_.updateRefreshContext(true, hasActiveEosConnection());
}

void EosDiscoverySettingsSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous() || onScreen_) return;
    onScreen_ = true;
    presentedTask_.start();
}

void EosDiscoverySettingsSection::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous() || !onScreen_) return;
    onScreen_ = false;
    presentedTask_.stop();
    discovery_.updateRefreshContext(false, hasActiveEosConnection());
}

}  // namespace tolvek::views::settings
