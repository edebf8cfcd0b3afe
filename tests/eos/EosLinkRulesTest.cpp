// The pure rules of the console links: probe bookkeeping, the reconnect
// delay, the console set-up commands and the show-control events.

#include "eos/EosAutoConfiguration.h"
#include "eos/EosShowControlEvent.h"
#include "eos/OSCLivenessState.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvek::eos {
namespace {

using D = OSCLivenessDecision;

// One step of a liveness scenario: a message arriving, or an evaluation.
struct Step {
    double at;
    bool inbound;
    // Not looked at when a message arrives; those rows put D::none as a filler.
    D expected;  // for evaluations
};

// Plays the steps on one fresh state, so each result depends on the steps before it and the
// scenarios do not affect one another. Time comes only from the steps, which lets a scenario
// deliver a message with an earlier time than the probe before it.
void runScenario(const char* name, const OSCLivenessParameters& parameters, const std::vector<Step>& steps) {
    SCOPED_TRACE(name);
    OSCLivenessState state;
    state.lastInboundAt = 0;  // a connected report leaves no probe time
    for (const Step& step : steps) {
        if (step.inbound) {
            state.noteInbound(step.at);
            continue;
        }
        EXPECT_EQ(state.evaluate(step.at, parameters), step.expected) << "at " << step.at;
    }
}

TEST(OSCLivenessStateTest, ProbesAndMissedProbes) {
    // Probe interval, reply time-out and number of misses allowed, times in seconds. In the silent
    // run the probe at 1 is missed at 1 + 15 = 16, which sends another, and the second miss at 16
    // + 15 = 31 ends the link. With answers the interval counts instead: a probe at 1 is followed
    // by one at 1 + 5 = 6.
    const OSCLivenessParameters idle{5.0, 15.0, 2};
    const OSCLivenessParameters recording{2.0, 5.0, 2};
    // A silent console: first probe at once, the second after a whole reply
    // time-out, dead after the next one.
    runScenario("silent", idle,
                {{1, false, D::sendProbe},
                 {2, false, D::none},
                 {15.9, false, D::none},
                 {16, false, D::sendProbe},
                 {30.9, false, D::none},
                 {31, false, D::timeout}});
    // The shorter values move both misses forward: 1 + 5 = 6 and 6 + 5 = 11.
    runScenario("silent while recording", recording,
                {{1, false, D::sendProbe}, {5.9, false, D::none}, {6, false, D::sendProbe}, {11, false, D::timeout}});
    // Any message after a probe answers it; probes keep their interval.
    runScenario("answered by other traffic", idle,
                {{1, false, D::sendProbe},
                 {3, true, D::none},
                 {4, false, D::none},
                 {6, false, D::sendProbe},
                 {20, true, D::none},
                 {21, false, D::sendProbe},
                 {35, true, D::none},
                 {36, false, D::sendProbe}});
    // A message older than the probe does not answer it.
    runScenario("stale message", idle,
                {{1, false, D::sendProbe}, {0.5, true, D::none}, {16, false, D::sendProbe}, {31, false, D::timeout}});
    // One answered probe resets the missed count.
    runScenario("recovers after one miss", idle,
                {{1, false, D::sendProbe},
                 {16, false, D::sendProbe},
                 {17, true, D::none},
                 {18, false, D::none},
                 {21, false, D::sendProbe},
                 {36, false, D::sendProbe},
                 {51, false, D::timeout}});
}

TEST(OSCLivenessStateTest, ReconnectDelayTable) {
    struct Row {
        const char* reason;
        int failures;
        double notRecording;
        double recording;
    };
    // The first four reasons reconnect at once, even after 10 failures. For the other two the
    // failures set the delay: outside a recording 0 at none, 1 at 1 and 3, 2 at 4, and 5 from 5
    // on. While recording the delay is shorter or equal in every row and stays at 3 from 7
    // failures on.
    const Row rows[] = {
        {"connect request", 10, 0, 0},
        {"network available", 10, 0, 0},
        {"gate released", 10, 0, 0},
        {"liveness timeout", 10, 0, 0},
        {"retry", 0, 0, 0},
        {"retry", 1, 1, 0},
        {"retry", 3, 1, 0},
        {"disconnected", 4, 2, 1},
        {"disconnected", 5, 5, 2},
        {"retry", 6, 5, 2},
        {"retry", 7, 5, 3},
        {"disconnected", 50, 5, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.reason << " " << row.failures);
        EXPECT_EQ(reconnectDelay(QString::fromLatin1(row.reason), row.failures, false), row.notRecording);
        EXPECT_EQ(reconnectDelay(QString::fromLatin1(row.reason), row.failures, true), row.recording);
    }
}

TEST(EosAutoConfigurationTest, RTSPCommandsFromANumericBase) {
    const QList<EosAutoConfigureCommand> commands =
        makeRTSPAutoConfigureCommands(QStringLiteral("rtsp://192.168.1.20:8554"));
    // Order counts as well as text: Blind comes first, then both labels, then both paths. The
    // paths are the base with /video and /status added.
    const QStringList expected = {
        "Blind Video_Stream Enter",
        "Video_Stream 91 Label Tolvek Live#",
        "Video_Stream 92 Label Tolvek Status#",
        "Video_Stream 91 Path rtsp://192.168.1.20:8554/video#",
        "Video_Stream 92 Path rtsp://192.168.1.20:8554/status#",
    };
    // Stops the test on a wrong count, because the loop indexes both lists with the same i.
    ASSERT_EQ(commands.size(), expected.size());
    for (qsizetype i = 0; i < commands.size(); ++i) {
        EXPECT_EQ(commands[i].addressPattern, "/eos/user/0/newcmd");
        EXPECT_EQ(commands[i].values, QStringList{expected[i]});
    }
    EXPECT_EQ(makeRTSPAutoConfigureCommands(QStringLiteral("rtsp://192.168.1.20:8554/")), commands);
    // Spaces around a bare address are trimmed and the port 8554 is filled in, so the commands
    // match those from the full text.
    EXPECT_EQ(makeRTSPAutoConfigureCommands(*RTSPDisplayBase::fromAddress(QStringLiteral(" 192.168.1.20 "))), commands);
}

// The base becomes part of a Path command that ends in #, so extra text after the port would be
// typed into the console as well. The rows also cover a path, a host name, a missing port, ports 0
// and 70000 (the highest is 65535), inner spaces, a plus sign, an octet of 256 and another scheme.
TEST(EosAutoConfigurationTest, NoTextButAnAddressAndPortReachesTheConsole) {
    // Anything that is not "rtsp://" + dotted IPv4 + ":" + port gives no commands.
    const char* refused[] = {
        "rtsp://192.168.1.20:8554# Enter Go_To_Cue 1#",
        "rtsp://192.168.1.20:8554/video",
        "rtsp://console.local:8554",
        "rtsp://192.168.1.20",
        "rtsp://192.168.1.20:0",
        "rtsp://192.168.1.20:70000",
        "rtsp:// 192.168.1.20:8554",
        "rtsp://192.168.1.20 :8554",
        "rtsp://192.168.1.20:+8554",
        "rtsp://192.168.1.256:8554",
        "http://192.168.1.20:8554",
        "",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(makeRTSPAutoConfigureCommands(QString::fromUtf8(text)).isEmpty());
    }
    // Outer spaces are trimmed, but other extra characters are refused.
    EXPECT_FALSE(RTSPDisplayBase::fromAddress(QStringLiteral("10.0.0.1#")).has_value());
    EXPECT_EQ(RTSPDisplayBase::parse(QStringLiteral("rtsp://10.0.0.5:9000"))->text(), "rtsp://10.0.0.5:9000");
}

// The port is set before the mode. The first command holds everything in its address and has no
// values, while the second sends its text as a value.
TEST(EosAutoConfigurationTest, OSCTCPServerCommands) {
    const QList<EosAutoConfigureCommand> commands = makeOSCTCPServerCommands(8000);
    ASSERT_EQ(commands.size(), 2);
    EXPECT_EQ(commands[0], (EosAutoConfigureCommand{"/eos/user/993/cmd/OSC_TCP_Server_Ports/8000/Enter", {}}));
    EXPECT_EQ(commands[1],
              (EosAutoConfigureCommand{"/eos/user/993/cmd", {QStringLiteral("OSC_TCP_Mode SLIP_(v1.1) Enter Enter")}}));
    const osc::OscMessage message = oscMessage(commands[1]);
    // One string argument, since the command has one value; a command without values gives a
    // message without arguments.
    EXPECT_EQ(message.typeTags(), "s");
    EXPECT_TRUE(oscMessage(commands[0]).arguments.empty());
}

TEST(EosShowControlEventTest, Messages) {
    struct Row {
        EosShowControlEvent event;
        const char* address;
        std::vector<osc::OscArgument> arguments;
    };
    // Recording and locked report a state, with one address for both values and 1 or 0 as the
    // argument. The other events carry no argument, so the address alone tells them apart; lock
    // and unlock are separate addresses from locked.
    const Row rows[] = {
        {EosShowControlEvent::recording(true), "/eos/sc/tolvek_recording", {int32_t(1)}},
        {EosShowControlEvent::recording(false), "/eos/sc/tolvek_recording", {int32_t(0)}},
        {EosShowControlEvent::locked(true), "/eos/sc/tolvek_locked", {int32_t(1)}},
        {EosShowControlEvent::locked(false), "/eos/sc/tolvek_locked", {int32_t(0)}},
        {EosShowControlEvent::connected(), "/eos/sc/tolvek_connected", {}},
        {EosShowControlEvent::started(), "/eos/sc/tolvek_started", {}},
        {EosShowControlEvent::stopped(), "/eos/sc/tolvek_stopped", {}},
        {EosShowControlEvent::markerPlaced(), "/eos/sc/tolvek_marker_placed", {}},
        {EosShowControlEvent::lock(), "/eos/sc/tolvek_lock", {}},
        {EosShowControlEvent::unlock(), "/eos/sc/tolvek_unlock", {}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(oscMessage(row.event), (osc::OscMessage{QString::fromLatin1(row.address), row.arguments}));
    }
}

}  // namespace
}  // namespace tolvek::eos
