// The timecode the overlay shows: the live show state's text for the MIDI
// and Art-Net sources run on by the freewheeling clock, its staleness, and
// the source's own rate: a 25 fps Art-Net source received by the real
// receiver over loopback (formerly the text was taken for 30 fps and ran on
// at the wrong rate).

#include "ViewModelTestSupport.h"

#include "timecode/ArtNetTimecodeManager.h"
#include "timecode/TimecodeReceiverSettings.h"
#include "viewmodel/OverlaySnapshotWriter.h"
#include "viewmodel/TimecodeFeed.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QUdpSocket>

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::test;

namespace {

QByteArray artTimeCode(uint8_t frames, uint8_t seconds, uint8_t minutes, uint8_t hours, uint8_t type) {
    QByteArray p("Art-Net", 8);
    p.append(char(0x00)).append(char(0x97));  // OpCode 0x9700, little-endian
    p.append(char(0)).append(char(14));       // protocol version 14
    p.append(char(0)).append(char(0));        // filler, stream id
    p.append(char(frames)).append(char(seconds)).append(char(minutes)).append(char(hours));
    p.append(char(type));  // 0 film 24, 1 EBU 25, 2 drop 29.97, 3 SMPTE 30
    return p;
}

uint16_t freePort() {
    QUdpSocket probe;
    probe.bind(QHostAddress::LocalHost, 0);
    return probe.localPort();
}

class TimecodeFeedTest : public ViewModelTest {};

// The timecode text of the live show state for the MIDI and Art-Net sources.
TEST_F(TimecodeFeedTest, NetworkTimecodeFeedsTheFreewheelingClock) {
    OSCSettings settings(*f.defaults);
    OSCStatus status;
    f.model.setOscSettings(&settings);
    f.model.setOscStatus(&status);
    settings.setTimecodeInputSource(TimecodeInputSource::coreMIDI);
    status.setEosNetTimeCode(QStringLiteral("01:02:03:04"));
    status.setEosNetTimeCodeLastReceived(f.scheduler.wallClockNow());
    vm().snapshotWriter().updateOverlaySnapshot();
    EXPECT_EQ(vm().timecodeFeed().eosNetTimeCode(), QStringLiteral("01:02:03:06"));  // 2 frames of compensation
    f.scheduler.advance(1.0);
    vm().snapshotWriter().updateOverlaySnapshot();
    EXPECT_EQ(vm().timecodeFeed().eosNetTimeCode(), QStringLiteral("01:02:03:08"));  // freewheels at most 2 frames
    EXPECT_FALSE(latest()->eosNetTimeCodeStale);
    f.scheduler.advance(9.5);
    vm().snapshotWriter().updateOverlaySnapshot();
    EXPECT_TRUE(latest()->eosNetTimeCodeStale);  // 10.5 s old

    settings.setTimecodeInputSource(TimecodeInputSource::artNet);
    status.setEosNetTimeCode(QStringLiteral("01:02:03;04"));
    vm().snapshotWriter().updateOverlaySnapshot();
    ASSERT_TRUE(latest()->resolvedTimecode.has_value());
    EXPECT_EQ(latest()->resolvedTimecode->frameRate, MIDITimecodeFrameRate::mtc2997d);

    status.setEosNetTimeCode(QStringLiteral("01:02:03"));
    vm().snapshotWriter().updateOverlaySnapshot();
    EXPECT_EQ(vm().timecodeFeed().eosNetTimeCode(), QString());

    settings.setTimecodeInputSource(TimecodeInputSource::off);
    status.setEosNetTimeCode(QStringLiteral("01:02:03:04"));
    vm().snapshotWriter().updateOverlaySnapshot();
    EXPECT_EQ(vm().timecodeFeed().eosNetTimeCode(), QString());
    EXPECT_FALSE(vm().timecodeFeed().eosNetTimeCodeLastReceived().has_value());
    EXPECT_FALSE(latest()->eosNetTimeCodeStale);
}

TEST_F(TimecodeFeedTest, TextWithoutReceiptTimeNeverTurnsStaleAndUdpNeverFallsBack) {
    OSCSettings settings(*f.defaults);
    OSCStatus status;
    f.model.setOscSettings(&settings);
    f.model.setOscStatus(&status);
    settings.setTimecodeInputSource(TimecodeInputSource::artNet);
    status.setEosNetTimeCode(QStringLiteral("10:00:00:00"));
    // Binding the settings started the display link: 30 s of ticks, each
    // stamping the text afresh; the clock runs on two frames and holds.
    f.scheduler.advance(30.0);
    EXPECT_EQ(vm().timecodeFeed().eosNetTimeCode(), QStringLiteral("10:00:00:02"));
    EXPECT_FALSE(latest()->eosNetTimeCodeStale);
    settings.setTimecodeInputSource(TimecodeInputSource::etcResponseGW);
    vm().snapshotWriter().updateOverlaySnapshot();
    EXPECT_EQ(vm().timecodeFeed().eosNetTimeCode(), QString());
}

TEST(TimecodeRateTest, ArtNetAt25FpsFreewheelsAt25) {
    ViewModelFixture f;
    OSCSettings settings(*f.defaults);
    OSCStatus status;
    settings.setTimecodeInputSource(TimecodeInputSource::artNet);
    const uint16_t port = freePort();
    ArtNetTimecodeManager::Environment environment;
    environment.clock = &f.scheduler;
    environment.printLine = [](const QString&) {};
    ArtNetTimecodeManager receiver(std::move(environment));
    receiver.setOscStatus(&status);
    receiver.setOscSettings([port]() -> std::optional<TimecodeReceiverSettingsValues> {
        return TimecodeReceiverSettingsValues{TimecodeInputSource::artNet, port};
    });
    receiver.start();
    ASSERT_TRUE(receiver.isListening());

    f.model.setOscSettings(&settings);
    f.model.setOscStatus(&status);
    f.model->timecodeFeed().setArtNetTimecodeManager(&receiver);

    QUdpSocket sender;
    sender.writeDatagram(artTimeCode(24, 3, 2, 1, 1), QHostAddress::LocalHost, port);
    ASSERT_TRUE(waitUntil([&] { return status.eosNetTimeCode().has_value(); }));
    f.model->snapshotWriter().updateOverlaySnapshot();
    EXPECT_EQ(f.model->timecodeFeed().eosNetTimeCode(), QStringLiteral("01:02:03:24"));
    f.scheduler.advance(1.0);
    f.model->snapshotWriter().updateOverlaySnapshot();
    // Two frames on at 25 fps cross the second; at 30 fps it would read 03:26.
    EXPECT_EQ(f.model->timecodeFeed().eosNetTimeCode(), QStringLiteral("01:02:04:01"));
    const auto latest = f.model->overlaySnapshotStore().latestSnapshot();
    ASSERT_TRUE(latest->resolvedTimecode.has_value());
    EXPECT_EQ(latest->resolvedTimecode->frameRate, MIDITimecodeFrameRate::mtc25);
    receiver.stop();
}

}  // namespace
