// The window's first appearance starts the network-source discovery: a live
// NDI source (the fake libndi.so through LD_LIBRARY_PATH) shows in the camera
// menu although no network input is stored.
#include "app/StartupWiring.h"
#include "app/TolvekApp.h"
#include "platform/DefaultsStore.h"
#include "support/TestSupport.h"
#include "viewmodel/ViewModelParts.h"
#include "views/controls/CatalystInputMenus.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tolvek;
using namespace std::chrono_literals;

namespace {

TEST(StartupDiscovery, ALiveNDISourceIsListedInTheCameraMenuWithoutBeingStored) {
    // Read by the fake library when the program loads it.
    qputenv("TOLVEK_FAKE_NDI_LIVE_SOURCE", "Stage Cam");
    test::ScopedHome home;
    QTemporaryDir plugIns;
    DefaultsStore defaults(home.path() + "/Tolvek.json");
    defaults.setValue("oscControlEnabled", false);
    app::TolvekApp app({&defaults, plugIns.path()});
    ASSERT_EQ(app.oscSettings().cameraInputSource(), OSCSettings::CameraInputSource::device);
    views::CatalystInputMenus menus(app.viewModel().captureInputs(), app.viewModel().recording(), app.oscSettings());
    app::wireServicesAtFirstAppearance(app);

    auto listed = [&] {
        for (const views::InputMenuEntry& entry : menus.cameraMenuEntries())
            if (entry.kind == views::InputMenuEntry::Kind::choice && entry.label == "Stage Cam") return true;
        return false;
    };
    EXPECT_TRUE(test::waitUntil(listed, 20s));
    EXPECT_EQ(app.oscSettings().cameraInputSource(), OSCSettings::CameraInputSource::device);
}

}  // namespace
