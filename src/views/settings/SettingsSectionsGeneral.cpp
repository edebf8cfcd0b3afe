// Factories of the general sections and their pages: General Information,
// Automatic Cue Snaps, Tap Markers, the tap-marker and watermark pages and the
// Uploads page.
#include "views/settings/SettingsSections.h"

#include "model/ShowSettings.h"
#include "views/settings/GeneralInformationSection.h"
#include "views/settings/SettingsController.h"

namespace tolvek::views::settings {

QWidget* makeGeneralInformationSection(SettingsContext& context, QWidget* parent) {
    auto* section = new GeneralInformationSection(context.showSettings, *context.controller, parent);
    section->setObjectName(QStringLiteral("generalInformation"));
    return section;
}

QWidget* makeCueSnapsSection(SettingsContext&, QWidget* parent) {
    return makePlaceholderSection(QStringLiteral("Automatic Cue Snaps"), parent);
}

QWidget* makeTapMarkersSection(SettingsContext&, QWidget* parent) {
    return makePlaceholderSection(QStringLiteral("Configure Tap Markers"), parent);
}

QWidget* makeUploadsPage(SettingsContext&, QWidget* parent) {
    return makePlaceholderSection(QStringLiteral("Uploads"), parent);
}

QWidget* makeTapMarkersPage(SettingsContext&, QWidget* parent) {
    return makePlaceholderSection(QStringLiteral("Tap Markers"), parent);
}

QWidget* makeWatermarkPage(SettingsContext&, QWidget* parent) {
    return makePlaceholderSection(QStringLiteral("Watermark"), parent);
}

}  // namespace tolvek::views::settings
