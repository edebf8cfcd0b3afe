// Source switching over the real object graph: the timecode source runs the
// one receiver it names; the lighting source connects or drops the Eos links.
#include "app/SourceSwitching.h"
#include "app/StartupWiring.h"
#include "app/TolvekApp.h"
#include "eos/OSCManager.h"
#include "eos/OSCThirdPartyManager.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "model/OverlaySnapshotStore.h"
#include "platform/DefaultsStore.h"
#include "support/TestSupport.h"
#include "timecode/ArtNetTimecodeManager.h"
#include "timecode/CoreMIDITimecodeManager.h"
#include "timecode/ETCResponseGWTimecodeManager.h"
#include "timecode/NTPTimeManager.h"
#include "timecode/TimecodeUDPManager.h"
#include "viewmodel/OverlaySnapshotWriter.h"
#include "viewmodel/TimecodeFeed.h"
#include "viewmodel/ViewModelParts.h"

#include <QHostAddress>
#include <QTemporaryDir>
#include <QUdpSocket>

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
    // A network MIDI peer on loopback: MIDI listens with or without a local
    // sequencer.
    settings.setMidiTimecodeHost(QStringLiteral("127.0.0.1"));
    settings.setMidiTimecodePort(40125);
    struct Case {
        TimecodeInputSource source;
        Listening expected;
    };
    const Case cases[] = {
        {TimecodeInputSource::artNet, {false, false, false, true}},
        {TimecodeInputSource::etcResponseGW, {false, true, false, false}},
        {TimecodeInputSource::udp, {false, false, false, false}},
        {TimecodeInputSource::artNet, {false, false, false, true}},
        {TimecodeInputSource::coreMIDI, {false, false, true, false}},
        {TimecodeInputSource::artNet, {false, false, false, true}},  // MIDI stops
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

// Start-up hands the view model every receiver: Art-Net and MIDI timecode at
// 25 fps reach the overlay as 25 fps (the text alone reads as 30 fps, and the
// freewheel would then count to frames 25 to 29).
TEST(SourceSwitching, EveryTimecodeReceiverReachesTheOverlayAtItsOwnRate) {
    test::ScopedHome home;
    QTemporaryDir plugIns;
    DefaultsStore defaults(home.path() + "/Tolvek.json");
    defaults.setValue("oscControlEnabled", false);
    TolvekApp app({&defaults, plugIns.path()});
    wireServicesAtFirstAppearance(app);
    auto& viewModel = app.viewModel();
    auto& settings = app.oscSettings();
    const auto shownRate = [&]() -> std::optional<MIDITimecodeFrameRate> {
        viewModel.snapshotWriter().updateOverlaySnapshot();
        const auto snapshot = viewModel.overlaySnapshotStore().latestSnapshot();
        if (!snapshot || !snapshot->resolvedTimecode) return std::nullopt;
        return snapshot->resolvedTimecode->frameRate;
    };

    // Art-Net: an ArtTimeCode packet of type 1 (EBU 25 fps) for 10:20:30:24.
    settings.setTimecodeInputSource(TimecodeInputSource::artNet);
    applyTimecodeInputSource(app);
    ASSERT_TRUE(test::waitUntil([&] { return app.artNetTimecodeManager().isListening(); }, std::chrono::seconds(5)));
    QByteArray artTimeCode("Art-Net\0\x00\x97\x00\x0e\x00\x00", 14);
    artTimeCode.append(char(24)).append(char(30)).append(char(20)).append(char(10)).append(char(1));
    QUdpSocket sender;
    sender.writeDatagram(artTimeCode, QHostAddress::LocalHost, settings.artNetTimecodePort());
    EXPECT_TRUE(test::waitUntil([&] { return shownRate() == MIDITimecodeFrameRate::mtc25; }, std::chrono::seconds(10)))
        << "Art-Net";

    // MIDI: a full-frame message at 25 fps (hours byte 0x21: rate code 1, hour 1).
    settings.setTimecodeInputSource(TimecodeInputSource::coreMIDI);
    applyTimecodeInputSource(app);
    app.coreMIDITimecodeManager().processPacket(
        QByteArray("\xF0\x7F\x7F\x01\x01\x21\x02\x03\x04\xF7", 10));
    EXPECT_TRUE(test::waitUntil([&] { return shownRate() == MIDITimecodeFrameRate::mtc25; }, std::chrono::seconds(10)))
        << "MIDI";

    // The UDP and gateway receivers hand over whole samples (their rate with them).
    EXPECT_EQ(viewModel.timecodeFeed().timecodeUDPManager(), &app.timecodeUDPManager());
    EXPECT_EQ(viewModel.timecodeFeed().etcResponseGWTimecodeManager(), &app.etcResponseGWTimecodeManager());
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
