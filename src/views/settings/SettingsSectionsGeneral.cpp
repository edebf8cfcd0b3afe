// Factories of the general sections and their pages: General Information,
// Automatic Cue Snaps, Tap Markers, the tap-marker and watermark pages and the
// Uploads page.
#include "views/settings/SettingsSections.h"

#include "model/ShowSettings.h"
#include "platform/Scheduler.h"
#include "uploads/StorageUploadCoordinator.h"
#include "views/settings/CueSnapsSection.h"
#include "views/settings/GeneralInformationSection.h"
#include "views/settings/TapLabelsSettingsView.h"
#include "views/settings/WatermarkSettingsView.h"
#include "views/uploads/UploadsStatusView.h"
#include "views/settings/SettingsController.h"

namespace tolvek::views::settings {

QWidget* makeGeneralInformationSection(SettingsContext& context, QWidget* parent) {
    // The section takes the controller by reference, so context.controller must be set before the
    // form is built; the SettingsView constructor sees to that.
    auto* section = new GeneralInformationSection(*context.engines.showSettings, *context.controller, parent);
    // This names the content itself; the frame around it carries "generalInformationSection" from
    // the section table, so the two can be looked up apart.
    section->setObjectName(QStringLiteral("generalInformation"));
    return section;
}

QWidget* makeCueSnapsSection(SettingsContext& context, QWidget* parent) {
    return new CueSnapsSection(*context.engines.oscSettings, parent);
}

QWidget* makeTapMarkersSection(SettingsContext& context, QWidget* parent) {
    // Gets the controller rather than the tap label settings, which are handed to the page in
    // makeTapMarkersPage.
    return new TapMarkersSection(*context.controller, parent);
}

QWidget* makeUploadsPage(SettingsContext& context, QWidget* parent) {
    return new UploadsStatusView(context.storageUploadCoordinator, context.scheduler, parent);
}

QWidget* makeTapMarkersPage(SettingsContext& context, QWidget* parent) {
    // The view is deleted when its page is popped, so whatever must survive going back has to live
    // in tapLabelSettings, not in the widget.
    return new TapLabelsSettingsView(*context.engines.tapLabelSettings, parent);
}

QWidget* makeWatermarkPage(SettingsContext& context, QWidget* parent) {
    return new WatermarkSettingsView(*context.engines.oscSettings, parent);
}

}  // namespace tolvek::views::settings
