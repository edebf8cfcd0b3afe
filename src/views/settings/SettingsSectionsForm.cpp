// Factories of the appearance, recording, OSC commands, RTSP, location and
// debug sections and of the Recording Format page.
#include "views/settings/SettingsSections.h"

#include "model/OSCSettings.h"
#include "remote/OSCUdpManager.h"
#include "viewmodel/ViewModelParts.h"
#include "views/settings/AppearanceSection.h"
#include "views/settings/DebugLogUpload.h"
#include "views/settings/LocationSection.h"
#include "views/settings/OSCCommandsSection.h"
#include "views/settings/RTSPStreamingSection.h"
#include "views/settings/RecordingSection.h"
#include "views/settings/SettingsController.h"
#include "views/settings/SourceSettingsController.h"
#include "views/settings/UserDebugSettingsSection.h"

#include "platform/DefaultsStore.h"
#include "viewmodel/RecordingOptions.h"

#include <QDesktopServices>

namespace tolvek::views::settings {

// Appearance.
QWidget* makeAppearanceSection(SettingsContext& context, QWidget* parent) {
    // The callback runs after this factory has returned, so it captures the controller pointer
    // itself. Its push() leads through navigationChanged to SettingsView::syncNavigation, which
    // builds the watermark page.
    SettingsController* controller = context.controller;
    return makeAppearanceContent(
        *context.engines.showSettings, *context.engines.oscSettings,
        [controller] { controller->push(SettingsPage::watermark); }, parent);
}

// Recording section (header with the "C" badge).
QWidget* makeRecordingSection(SettingsContext& context, QWidget* parent) {
    // Same route as the watermark page: the section only asks for the push, and the page widget is
    // built when the navigation signal arrives.
    SettingsController* controller = context.controller;
    return makeRecordingSectionContent(
        *context.engines.oscSettings, [controller] { controller->push(SettingsPage::recordingFormat); }, parent);
}

// OSC commands. The port field edits the window's buffer, which the source
// settings validate on every edit; when editing ends their commit step stores
// a new valid port and reopens the control server on it.
QWidget* makeOSCCommandsSection(SettingsContext& context, QWidget* parent) {
    // The controller must be set, since the callbacks below use it unchecked; the source settings
    // may be null and are tested at the point of use.
    SettingsController* controller = context.controller;
    SourceSettingsController* source = context.sourceSettings;
    remote::OSCUdpManager* listener = context.engines.oscUdpManager;
    // The functions are matched to PortBuffer's members by position: read text, read error, write
    // text, end of edit, read expanded, write expanded. The text, the error and the expanded state
    // stay in the controller, so other parts of the window work on the same values.
    OSCCommandsSection::PortBuffer buffer{
        [controller] { return controller->udpPortText(); },
        [controller] { return controller->udpPortError(); },
        [controller](const QString& text) { controller->setUdpPortText(text); },
        [source] {
            // Without source settings the end of an edit stores nothing; the typed text just stays
            // in the controller's buffer.
            if (source) source->commitOSCUdpPort();
        },
        [controller] { return controller->isOSCCommandsExpanded(); },
        [controller](bool expanded) { controller->setIsOSCCommandsExpanded(expanded); },
    };
    auto* section = new OSCCommandsSection(
        *context.engines.oscSettings, listener, std::move(buffer), makerWebServiceBase(DefaultsStore::standard()),
        [](const QUrl& url) { QDesktopServices::openUrl(url); }, parent);
    // These connections close the loop: a typed character goes through setUdpPortText to the
    // buffer, and a change of text, error or expanded state made anywhere brings the section back
    // to refresh(). Without them a change made outside the section would not show.
    QObject::connect(controller, &SettingsController::udpPortTextChanged, section, &OSCCommandsSection::refresh);
    QObject::connect(controller, &SettingsController::udpPortErrorChanged, section, &OSCCommandsSection::refresh);
    QObject::connect(controller, &SettingsController::oscCommandsExpandedChanged, section,
                     &OSCCommandsSection::refresh);
    return section;
}

// RTSP streaming.
QWidget* makeRTSPSection(SettingsContext& context, QWidget* parent) {
    // The callback only raises the request flag in the controller; nothing is reconfigured here.
    // Which card appears is settled by presentedConfirmation(), where a pending port change takes
    // precedence over this request.
    SettingsController* controller = context.controller;
    return new RTSPStreamingSection(
        *context.engines.cameraViewModel, *context.engines.oscSettings,
        {context.engines.oscManager, context.engines.oscThirdPartyManager}, context.scheduler,
        [controller] { controller->setIsAutoConfigureEosRTSPConfirmationPresented(true); }, parent);
}

// Location.
QWidget* makeLocationSection(SettingsContext& context, QWidget* parent) {
    SettingsController* controller = context.controller;
    return new LocationSection(*context.engines.oscSettings, *context.engines.showSettings, context.locationService,
                               {[controller] { return controller->venueNameAlertText(); },
                                [controller](bool presented, const QString& text) {
                                    // The text is stored before the flag, so whoever reacts to the
                                    // flag already reads the new text; the other way round an
                                    // alert could open with the previous one.
                                    controller->setVenueNameAlertText(text);
                                    controller->setIsVenueNameAlertPresented(presented);
                                }},
                               parent);
}

// Debug log.
QWidget* makeDebugSection(SettingsContext& context, QWidget* parent) {
    // Needs only the scheduler from the context, neither the controller nor the engines.
    return new UserDebugSettingsSection({}, context.scheduler, parent);
}

// Recording Format page.
QWidget* makeRecordingFormatPage(SettingsContext& context, QWidget* parent) {
    // The resolutions are read once, when the page is built. A popped page is deleted and a new
    // push builds another, so reopening the page reads the list again.
    return new RecordingFormatView(*context.engines.oscSettings,
                                   context.engines.cameraViewModel->recordingOptions().supportedVideoResolutions(),
                                   parent);
}

}  // namespace tolvek::views::settings
