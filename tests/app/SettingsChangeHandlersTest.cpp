// The settings the open window relays into the view model and the show
// state, and the main-link indicator's rule.
#include "app/SettingsChangeHandlers.h"
#include "app/StartupWiring.h"
#include "app/TolvekApp.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "platform/DefaultsStore.h"
#include "support/TestSupport.h"
#include "viewmodel/CameraViewModel.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::app;

namespace {

TEST(SettingsChangeHandlers, MainLinkRuleCountsTheSecondLinkOnlyForNewConsolesOnTheDefaultPort) {
    struct Case {
        bool primary, second, version339, customPort, expected;
    };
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
    auto& vm = app.cameraViewModel();

    settings.setRecordCleanVideo(!vm.recordCleanVideo());
    EXPECT_EQ(vm.recordCleanVideo(), settings.recordCleanVideo());
    settings.setChapterMarkerMode(ChapterMarkerMode::cues);
    EXPECT_EQ(vm.chapterMarkerMode(), ChapterMarkerMode::cues);
    settings.setEosCueSnaps(!vm.eosCueSnaps());
    EXPECT_EQ(vm.eosCueSnaps(), settings.eosCueSnaps());
    // Through the show state and its mirror.
    settings.setEosCueElapsedEnabled(!settings.eosCueElapsedEnabled());
    EXPECT_EQ(app.oscStatus().eosCueElapsedEnabled(), settings.eosCueElapsedEnabled());
    EXPECT_EQ(vm.eosCueElapsedEnabled(), settings.eosCueElapsedEnabled());
}

}  // namespace
