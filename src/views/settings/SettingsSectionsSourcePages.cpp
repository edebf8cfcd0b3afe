// Factories of the EOS Console, Timecode and QLab pages (placeholders until
// built).
#include "views/settings/SettingsSections.h"

#include "views/settings/SettingsController.h"

namespace tolvek::views::settings {

// Source pages.
QWidget* makeEosConsolePage(SettingsContext&, QWidget* parent) {
    return makePlaceholderSection(QStringLiteral("EOS Console"), parent);
}

QWidget* makeTimecodePage(SettingsContext&, QWidget* parent) {
    return makePlaceholderSection(QStringLiteral("Timecode"), parent);
}

QWidget* makeQLabPage(SettingsContext&, QWidget* parent) {
    return makePlaceholderSection(QStringLiteral("QLab"), parent);
}

}  // namespace tolvek::views::settings
