// Factories of the EOS Console, Timecode and QLab pages: each page over the
// showing's source settings, in a scroll area of its own. Without source
// settings (a window built without them) a page is a one-line placeholder.
#include "views/settings/SettingsSections.h"

#include "eos/OSCDiscoveryManager.h"
#include "qlab/QLabDiscoveryManager.h"
#include "views/settings/EosConsolePage.h"
#include "views/settings/QLabPage.h"
#include "views/settings/QLabSettingsCommitter.h"
#include "views/settings/TimecodePage.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace tolvek::views::settings {

namespace {

QWidget* scrolling(QWidget* page, QWidget* parent) {
    auto* area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(20, 16, 20, 16);
    column->addWidget(page);
    area->setWidget(holder);
    return area;
}

}  // namespace

// Source pages.
QWidget* makeEosConsolePage(SettingsContext& context, QWidget* parent) {
    if (!context.sourceSettings) return makePlaceholderSection(QStringLiteral("EOS Console"), parent);
    auto* page = new EosConsolePage(*context.sourceSettings, *context.engines.oscSettings, *context.engines.oscManager,
                                    *context.engines.oscThirdPartyManager, eos::OSCDiscoveryManager::shared());
    return scrolling(page, parent);
}

QWidget* makeTimecodePage(SettingsContext& context, QWidget* parent) {
    if (!context.sourceSettings) return makePlaceholderSection(QStringLiteral("Timecode"), parent);
    return scrolling(new TimecodePage(*context.sourceSettings, *context.engines.oscSettings), parent);
}

QWidget* makeQLabPage(SettingsContext& context, QWidget* parent) {
    if (!context.sourceSettings) return makePlaceholderSection(QStringLiteral("QLab"), parent);
    // The commit outlives the window: its owner lives beside the QLab link.
    QLabSettingsCommitter& committer = QLabSettingsCommitter::forManager(
        *context.engines.oscSettings, *context.engines.qlabManager, context.scheduler);
    auto* page = new QLabPage(*context.sourceSettings, *context.engines.oscSettings, *context.engines.qlabManager,
                              qlab::QLabDiscoveryManager::shared(), committer);
    return scrolling(page, parent);
}

}  // namespace tolvek::views::settings
