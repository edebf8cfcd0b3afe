// The dispatcher's roads: which source reaches the program's commands and
// which the console-feedback routes, the address forms of each source, and
// the link callbacks of the commands.
#include "DispatchTestSupport.h"

using namespace tolvek;
using namespace tolvek::commands;
using namespace tolvek::eos;
using namespace tolvek::test;
using osc::OscArgument;

namespace {

class DispatchRouting : public DispatchFixture {};

// The messages a spy feedback route saw, as "<source log name> <address>".
QStringList spiedFeedback;

// A feedback route that claims every message it is offered.
bool spyRoute(const osc::OscMessage& routed, const OSCDispatchContext& context, EosFeedbackMemory&) {
    // Records the source as well as the address, so a test can tell which link a message came
    // through.
    spiedFeedback.append(logName(context.source) + u' ' + routed.address);
    return true;
}

}  // namespace

// Remote control reaches the commands only: not even a route that claims
// everything sees its messages. A link's command goes to the commands too,
// and the rest of a link's messages to the feedback routes.
TEST_F(DispatchRouting, RemoteMessagesNeverPassTheFeedbackRoutes) {
    // A route is a plain function without captures, so the spy writes to a variable shared by the
    // whole file, which has to be emptied before use.
    spiedFeedback.clear();
    const EosFeedbackRoute spy[] = {&spyRoute};
    // A separate dispatcher whose feedback route is the spy; the fixture's own dispatcher is not
    // involved in this test.
    OSCMessageDispatcher spied(spy);
    // Two plain commands, one feedback address behind the command prefix, and two plain feedback
    // addresses. None of the five may reach the spy.
    for (const char* address : {"/tolvek/start", "/tolvek/mark", "/tolvek/eos/out/show/name", "/eos/out/show/name",
                                "/eos/out/cuelist/8001/1"}) {
        spied.handleOSCMessage(oscMessage(QString::fromLatin1(address), {"Hamlet"}),
                               context(OSCMessageSource::remoteControl));
    }
    // Shows that the commands did arrive, so the empty spy list can't come from a dispatcher that
    // dropped everything.
    EXPECT_TRUE(status.shouldStartRecording());
    EXPECT_TRUE(status.shouldAddMarker());
    EXPECT_TRUE(spiedFeedback.isEmpty()) << spiedFeedback.join(u'|').toStdString();

    spied.handleOSCMessage(oscMessage(QStringLiteral("/eos/out/tolvek/snap")),
                           context(OSCMessageSource::thirdPartyLink));
    spied.handleOSCMessage(oscMessage(QStringLiteral("/eos/out/show/name"), {"Hamlet"}),
                           context(OSCMessageSource::primaryLink));
    EXPECT_TRUE(status.shouldCapturePhoto());
    // Exactly one entry: the show name from the primary link, whose log name is "OSC". The wrapped
    // snap from the other link went to the commands and left none.
    EXPECT_EQ(spiedFeedback, QStringList{QStringLiteral("OSC /eos/out/show/name")});
}

TEST_F(DispatchRouting, RequestFlagsAndAddressForms) {
    // One case: a message without arguments, the getter of the flag it concerns, and whether that
    // flag must be up afterwards.
    struct Row {
        OSCMessageSource source;
        const char* address;
        bool (OSCStatus::*flag)() const;
        bool raised;
    };
    // From remote control a trailing slash, a capital letter, the prefix "/tovlek" and the
    // "/eos/out" wrapping each keep the command from being recognised. The links accept that other
    // prefix and the wrapping, even both together.
    const Row rows[] = {
        {OSCMessageSource::remoteControl, "/tolvek/snap", &OSCStatus::shouldCapturePhoto, true},
        {OSCMessageSource::remoteControl, "/tolvek/sync/arm", &OSCStatus::shouldArmSyncLatency, true},
        {OSCMessageSource::remoteControl, "/tolvek/sync/trigger", &OSCStatus::shouldTriggerSyncLatency, true},
        {OSCMessageSource::remoteControl, "/tolvek/start/", &OSCStatus::shouldStartRecording, false},
        {OSCMessageSource::remoteControl, "/tolvek/Start", &OSCStatus::shouldStartRecording, false},
        {OSCMessageSource::remoteControl, "/tovlek/start", &OSCStatus::shouldStartRecording, false},
        {OSCMessageSource::remoteControl, "/eos/out/tolvek/start", &OSCStatus::shouldStartRecording, false},
        {OSCMessageSource::primaryLink, "/tovlek/start", &OSCStatus::shouldStartRecording, true},
        {OSCMessageSource::thirdPartyLink, "/eos/out/tolvek/start", &OSCStatus::shouldStartRecording, true},
        {OSCMessageSource::thirdPartyLink, "/eos/out/tovlek/stop", &OSCStatus::shouldStopRecording, true},
    };
    for (const Row& row : rows) {
        // A new status for each row. With a shared one, the start flag raised by "/tovlek/start"
        // would stay up and let the next row pass even if its own message were ignored.
        OSCStatus fresh;
        auto c = context(row.source);
        c.oscStatus = &fresh;
        dispatcher.handleOSCMessage(oscMessage(QString::fromLatin1(row.address)), c);
        EXPECT_EQ((fresh.*row.flag)(), row.raised) << row.address << " from " << int(row.source);
    }
}

// The flag alone can't show that both messages arrived, since one is enough to raise it. The log
// holds one line for each, with "OSC" for the primary link and "OSC ThirdParty" for the second.
TEST_F(DispatchRouting, WrappedSnapFromALinkLogsThatLinksName) {
    send(OSCMessageSource::primaryLink, QStringLiteral("/eos/out/tolvek/snap"));
    send(OSCMessageSource::thirdPartyLink, QStringLiteral("/eos/out/tovlek/snap"));
    EXPECT_TRUE(status.shouldCapturePhoto());
    EXPECT_EQ(takeLog(), (QStringList{QStringLiteral("[OSCMsg] OSC: Snap photo command received"),
                                      QStringLiteral("[OSCMsg] OSC ThirdParty: Snap photo command received")}));
}

TEST_F(DispatchRouting, RemoteControlReachesOnlyTolvekAddresses) {
    // Makes list 1 known first, so that the cue message below can't be dropped merely because its
    // list is undiscovered; the source is what must stop it.
    settings.updateDiscoveredCueLists({EosCueListOption{1, QStringLiteral("Main"), 0, std::nullopt}});
    fromRemote(QStringLiteral("/eos/out/cuelist/8001/1"),
               {int32_t(0), "5", "Go", int32_t(0), int32_t(0), int32_t(0), int32_t(1000), int32_t(500)});
    fromRemote(QStringLiteral("/eos/out/show/name"), {"Hamlet"});
    fromRemote(QStringLiteral("/eos/out/user/1/cmd"), {"LIVE: Go"});
    EXPECT_TRUE(status.currentCueStatesByList().isEmpty());
    EXPECT_TRUE(status.eosShowFileName().isEmpty());
    EXPECT_TRUE(status.eosCommandLineText().isEmpty());
    // The messages are dropped silently: no line is logged for them either.
    EXPECT_TRUE(takeLog().isEmpty());
}

TEST_F(DispatchRouting, LockCallsTheLinkOnlyFromALink) {
    fromConsole(QStringLiteral("/tolvek/lock"));
    EXPECT_TRUE(status.isLocalControlLocked());
    // Taking the calls also empties the record, so the check after the unlock sees only what the
    // unlock caused.
    EXPECT_EQ(link->takeCalls(), QStringList{QStringLiteral("lock on")});
    // Remote control changes the lock state just as a link does, but there is no link to inform.
    fromRemote(QStringLiteral("/tolvek/unlock"));
    EXPECT_FALSE(status.isLocalControlLocked());
    EXPECT_TRUE(link->takeCalls().isEmpty());
    fromRemote(QStringLiteral("/tolvek/lock"));
    EXPECT_TRUE(status.isLocalControlLocked());
    EXPECT_EQ(takeLog(),
              (QStringList{QStringLiteral("[OSCMsg] OSC ThirdParty: Lock command received - local control locked"),
                           QStringLiteral("[OSCMsg] OSC UDP: Unlock command received - local control unlocked"),
                           QStringLiteral("[OSCMsg] OSC UDP: Lock command received - local control locked")}));

    // A link that is gone is not called.
    link.reset();
    auto c = context(OSCMessageSource::thirdPartyLink);
    // This link is alive and could record a call. Binding it with a null guard object shows that
    // the guard alone decides: the unlock must not reach it.
    FakeLink other;
    c.callbacks = bindLinkCallbacks(nullptr, &other);
    dispatcher.handleOSCMessage(oscMessage(QStringLiteral("/tolvek/unlock")), c);
    EXPECT_TRUE(other.calls.isEmpty());
}
