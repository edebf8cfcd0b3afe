// The settings the open window relays into the view model and the show
// state, and the main-link indicator's rule.
#include "app/LocationDataManager.h"
#include "app/SettingsChangeHandlers.h"
#include "app/StartupWiring.h"
#include "app/TolvekApp.h"
#include "capture/DesktopCaptureFrontEnd.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "model/ShowSettings.h"
#include "platform/DefaultsStore.h"
#include "remote/WebStatusPayload.h"
#include "support/TestSupport.h"
#include "uploads/DropboxUploadManager.h"
#include "uploads/StorageUploadCoordinator.h"
#include "viewmodel/ConsoleDisplay.h"
#include "viewmodel/RecordingOptions.h"
#include "viewmodel/ViewModelParts.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::app;

namespace {

// Changes settings, upload links, location fixes and venue fields on a complete app, and reads the
// result at the far end: the view model, the show state, the web status or the capture engine. The
// relays exist only after wireServicesAtFirstAppearance, so each app test calls it before the
// changes it expects to be passed on. The first test needs no app, as the link rule is a plain
// function of four flags.
TEST(SettingsChangeHandlers, MainLinkRuleCountsTheSecondLinkOnlyForNewConsolesOnTheDefaultPort) {
    struct Case {
        bool primary, second, version339, customPort, expected;
    };
    // The main link alone is enough, even with a custom port. The second link counts in the second
    // row only; the third fails on the custom port, the fourth on the older version, and the fifth
    // has no link at all.
    const Case cases[] = {
        {true, false, false, true, true},   {false, true, true, false, true},   {false, true, true, true, false},
        {false, true, false, false, false}, {false, false, true, false, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SettingsChangeHandlers::mainLinkConnected(c.primary, c.second, c.version339, c.customPort),
                  c.expected)
            << c.primary << c.second << c.version339 << c.customPort;
}

TEST(SettingsChangeHandlers, RecordingOptionsAndCueElapsedReachTheViewModel) {
    test::ScopedHome home;
    QTemporaryDir plugIns;
    DefaultsStore defaults(home.path() + "/Tolvek.json");
    defaults.setValue("oscControlEnabled", false);
    TolvekApp app({&defaults, plugIns.path()});
    wireServicesAtFirstAppearance(app);
    auto& settings = app.oscSettings();
    auto& vm = app.viewModel();

    // Takes the opposite of what the view model holds, so the two can agree afterwards only if the
    // change was relayed, whatever the defaults are.
    settings.setRecordCleanVideo(!vm.recordingOptions().recordCleanVideo());
    EXPECT_EQ(vm.recordingOptions().recordCleanVideo(), settings.recordCleanVideo());
    settings.setChapterMarkerMode(ChapterMarkerMode::cues);
    EXPECT_EQ(vm.recordingOptions().chapterMarkerMode(), ChapterMarkerMode::cues);
    settings.setEosCueSnaps(!vm.recordingOptions().eosCueSnaps());
    EXPECT_EQ(vm.recordingOptions().eosCueSnaps(), settings.eosCueSnaps());
    // Through the show state and its mirror.
    settings.setEosCueElapsedEnabled(!settings.eosCueElapsedEnabled());
    EXPECT_EQ(app.oscStatus().eosCueElapsedEnabled(), settings.eosCueElapsedEnabled());
    EXPECT_EQ(vm.consoleDisplay().eosCueElapsedEnabled(), settings.eosCueElapsedEnabled());
}

TEST(SettingsChangeHandlers, LeavingFollowMasterShowsTheChosenListClamped) {
    test::ScopedHome home;
    QTemporaryDir plugIns;
    DefaultsStore defaults(home.path() + "/Tolvek.json");
    defaults.setValue("oscControlEnabled", false);
    TolvekApp app({&defaults, plugIns.path()});
    wireServicesAtFirstAppearance(app);
    auto& settings = app.oscSettings();
    auto& status = app.oscStatus();
    struct Case {
        int stored;
        QString shown;
    };
    // The shown list is kept within 1 to 9999: 0 is raised to 1, 12 passes unchanged and 12000 is
    // lowered to 9999.
    for (const Case& c : {Case{0, "1"}, Case{12, "12"}, Case{12000, "9999"}}) {
        // Following is switched on before the list is stored; otherwise the stored number would be
        // free to show at once and the check for 77 would prove nothing.
        settings.setEosFollowMasterPlayback(true);
        // A number that none of the cases produces, so a list shown too early or not at all is
        // noticed.
        status.setEosCueList("77");
        settings.setEosCueList(c.stored);
        EXPECT_EQ(status.eosCueList(), "77");  // following: untouched
        // Leaving follow mode is itself the trigger: the number stored earlier is shown now,
        // without being set again.
        settings.setEosFollowMasterPlayback(false);
        EXPECT_EQ(status.eosCueList(), c.shown) << c.stored;
    }
}

// The remote upload switch and the web remote's "uploadsAvailable" follow
// the selected provider: as it is when the window appears, and every change
// after.
TEST(SettingsChangeHandlers, StorageProviderAvailabilityReachesTheSettings) {
    test::ScopedHome home;
    QTemporaryDir plugIns;
    DefaultsStore defaults(home.path() + "/Tolvek.json");
    defaults.setValue("oscControlEnabled", false);
    TolvekApp app({&defaults, plugIns.path()});
    auto& settings = app.oscSettings();
    auto& dropbox = app.storageUploadCoordinator().dropboxManager();
    auto uploadsAvailable = [&] {
        // Only the settings are passed in, so the answer cannot come from another source.
        return remote::makeStatusPayload(&settings, nullptr, nullptr, nullptr, nullptr, false, nullptr)
            .uploadsAvailable;
    };
    // Linked before the wiring, so no change follows that could announce it: the wiring has to
    // read the present state itself.
    dropbox.setLinked(true);
    wireServicesAtFirstAppearance(app);
    EXPECT_TRUE(settings.isStorageProviderAvailable());
    EXPECT_TRUE(uploadsAvailable());
    // The provider starts out linked, so each of the three values is a real change. Ending on
    // false also sets up the last check.
    for (const bool linked : {false, true, false}) {
        dropbox.setLinked(linked);
        EXPECT_TRUE(test::waitUntil([&] { return settings.isStorageProviderAvailable() == linked; })) << linked;
        EXPECT_EQ(uploadsAvailable(), linked);
    }
    // With no provider available, switching uploads on must be refused and report false.
    EXPECT_FALSE(settings.enableUploads());
}

TEST(SettingsChangeHandlers, LocationSwitchFixesAndVenueReachTheCaptureSide) {
    test::ScopedHome home;
    QTemporaryDir plugIns;
    DefaultsStore defaults(home.path() + "/Tolvek.json");
    defaults.setValue("oscControlEnabled", false);
    TolvekApp app({&defaults, plugIns.path()});
    wireServicesAtFirstAppearance(app);
    // The cast is to a reference, so a different front end throws and fails the test here instead
    // of giving a null pointer.
    auto& engine = dynamic_cast<capture::DesktopCaptureFrontEnd&>(app.viewModel().captureCoordinator()).engine();
    auto& settings = app.oscSettings();
    auto& location = app.locationDataManager();

    settings.setAddLocationDataToMedia(true);
    EXPECT_FALSE(engine.locationMetadata().location.has_value());  // no fix yet
    location.handleLocationsUpdated({QGeoCoordinate(51.5, -0.12)});
    ASSERT_TRUE(engine.locationMetadata().location.has_value());
    // The pair holds the latitude first, as QGeoCoordinate takes it: 51.5, then -0.12.
    EXPECT_DOUBLE_EQ(engine.locationMetadata().location->first, 51.5);
    // Switching off must also forget the fix held by the location manager, or switching on again
    // could stamp media with an old position.
    settings.setAddLocationDataToMedia(false);
    EXPECT_FALSE(engine.locationMetadata().location.has_value());
    EXPECT_FALSE(location.currentLocation().has_value());

    // One venue field changes: the capture side gets all three.
    auto& show = app.showSettings();
    show.setCurrentVenueName("Globe");
    show.setCurrentVenueCountry("UK");
    show.setCurrentVenueTown("London");
    // Read straight after the setters with no waiting, so the venue has to be relayed within the
    // setter calls.
    const auto metadata = engine.locationMetadata();
    EXPECT_EQ(metadata.venueName, "Globe");
    EXPECT_EQ(metadata.venueTown, "London");
    EXPECT_EQ(metadata.venueCountry, "UK");
}

}  // namespace
