// Factory of the Sources section (placeholder until built).
#include "views/settings/SettingsSections.h"

#include "views/settings/SettingsController.h"

namespace tolvek::views::settings {

// Sources list rows: the source settings.
QWidget* makeSourcesSection(SettingsContext&, QWidget* parent) {
    return makePlaceholderSection(QStringLiteral("Lighting, timecode and QLab sources"), parent);
}

}  // namespace tolvek::views::settings
