// Source switching over the real object graph: the timecode source runs the
// one receiver it names; the lighting source connects or drops the Eos links.
#include "app/SourceSwitching.h"
#include "app/StartupWiring.h"
#include "app/TolvekApp.h"
#include "eos/OSCManager.h"
#include "eos/OSCThirdPartyManager.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "platform/DefaultsStore.h"
#include "support/TestSupport.h"
#include "timecode/ArtNetTimecodeManager.h"
#include "timecode/CoreMIDITimecodeManager.h"
#include "timecode/ETCResponseGWTimecodeManager.h"
#include "timecode/NTPTimeManager.h"
#include "timecode/TimecodeUDPManager.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::app;

namespace {

struct Listening {
    bool udp, gateway, midi, artNet;
    friend bool operator==(const Listening&, const Listening&) = default;
};

Listening listening(TolvekApp& app) {
    return {app.timecodeUDPManager().isListening(), app.etcResponseGWTimecodeManager().isListening(),
            app.coreMIDITimecodeManager().isListening(), app.artNetTimecodeManager().isListening()};
}

TEST(SourceSwitching, EachTimecodeSourceRunsOnlyItsReceiver) {
    test::ScopedHome home;
    QTemporaryDir plugIns;
    DefaultsStore defaults(home.path() + "/Tolvek.json");
    defaults.setValue("oscControlEnabled", false);
    TolvekApp app({&defaults, plugIns.path()});
    wireServicesAtFirstAppearance(app);
    auto& settings = app.oscSettings();

    // A network timecode receiver left listening from before is stopped by
    // every source, UDP included.
    settings.setEosNetTimeCodePort(40123);
    app.timecodeUDPManager().start();
    struct Case {
        TimecodeInputSource source;
        Listening expected;
    };
    const Case cases[] = {
        {TimecodeInputSource::artNet, {false, false, false, true}},
        {TimecodeInputSource::etcResponseGW, {false, true, false, false}},
        {TimecodeInputSource::udp, {false, false, false, false}},
        {TimecodeInputSource::artNet, {false, false, false, true}},
        {TimecodeInputSource::off, {false, false, false, false}},
    };
    for (const auto& c : cases) {
        settings.setTimecodeInputSource(c.source);
        applyTimecodeInputSource(app);
        EXPECT_TRUE(test::waitUntil([&] { return listening(app) == c.expected; }))
            << "source " << rawValue(c.source);
    }

    app.oscStatus().setEosNetTimeCode(QStringLiteral("01:00:00:00"));
    clearNetworkTimecodeDisplay(app);
    EXPECT_FALSE(app.oscStatus().eosNetTimeCode().has_value());
    EXPECT_FALSE(app.oscStatus().eosNetTimeCodeLastReceived().has_value());
}

TEST(SourceSwitching, QLabLightingStopsConsoleTime) {
    test::ScopedHome home;
    QTemporaryDir plugIns;
    DefaultsStore defaults(home.path() + "/Tolvek.json");
    defaults.setValue("oscControlEnabled", false);
    TolvekApp app({&defaults, plugIns.path()});
    wireServicesAtFirstAppearance(app);
    app.oscSettings().setLxConsoleType(LXConsoleType::qlab);
    applyCueSourceConnections(app);
    EXPECT_FALSE(app.ntpTimeManager().isUsingNTPTime());
    EXPECT_FALSE(app.ntpTimeManager().isPeriodicSyncRunning());
    EXPECT_FALSE(app.oscManager().isConnected());
}

}  // namespace
