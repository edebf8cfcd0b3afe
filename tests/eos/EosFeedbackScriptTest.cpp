// Recorded sequences of console feedback fed through the dispatcher, with the
// live show state checked after every step; plus the feedback gates, the
// per-list comparison in all-lists mode and the show-change handshake.
#include "DispatchTestSupport.h"

#include "eos/EosShowFeedback.h"
#include "overlay/EosCommandLineFormatter.h"

#include <map>

using namespace tolvek;
using namespace tolvek::commands;
using namespace tolvek::eos;
using namespace tolvek::test;
using osc::OscArgument;

namespace {

// /eos/out/cuelist/<proxy>/1: cue number at 1, label at 2, total and
// remaining milliseconds at 6 and 7.
std::vector<OscArgument> activeCue(const char* cue, const char* label, int32_t totalMs, int32_t remainingMs) {
    // Eight arguments, because the two times sit at positions 6 and 7; the zeros at 0, 3, 4 and 5
    // only hold places. The tests' progress values follow from the two times: total 10000 with
    // 2500 remaining gives 1 - 2500/10000 = 0.75, shown as 75%.
    return {int32_t(0), cue, label, int32_t(0), int32_t(0), int32_t(0), totalMs, remainingMs};
}

// A cue parameter reply of 31 values: text positions empty, numbers 0, with
// the given positions replaced (20 follow, 21 hang, 28 scene).
std::vector<OscArgument> cueReply(const std::map<int, OscArgument>& values) {
    // Positions that default to "" instead of 0, so text stands where a reply has text. A value
    // from the map wins over either default; a key of 31 or more has no effect, because the loop
    // stops at position 30.
    static const std::set<int> textPositions{1, 2, 16, 17, 18, 25, 27, 28};
    std::vector<OscArgument> arguments;
    for (int position = 0; position < 31; ++position) {
        const auto found = values.find(position);
        if (found != values.end()) {
            arguments.push_back(found->second);
        } else if (textPositions.count(position)) {
            arguments.emplace_back("");
        } else {
            arguments.emplace_back(int32_t(0));
        }
    }
    return arguments;
}

// One message and what must hold right after it. Scripts fill the fields by position, so
// reordering them changes the meaning of the rows. A plain {} leaves an expectation unset and
// skips its check, while q("") or QStringList{} is a value that demands empty text or no link
// calls.
struct Step {
    const char* address;
    std::vector<OscArgument> arguments;
    // Checked when set.
    std::optional<QString> cueText;
    // Completed share as text with two decimals, "0.00" at the start of a cue and "1.00" once no
    // time remains.
    std::optional<QString> completed;
    std::optional<QString> scene;
    // Checking also takes the calls off the link's record: a cue request seen in one step no
    // longer counts when the next step expects QStringList{}. A step that leaves this unset leaves
    // its calls for the next check.
    std::optional<QStringList> linkCalls;
    // Both flags are compared before play() clears them, so they tell what this one step raised.
    std::optional<bool> resetTimer;
    std::optional<bool> photo;
};

// Each test starts connected, with lists 1 to 3 known and no message received. Dispatcher, status
// and settings keep their state between two play() calls of one test, so a second script continues
// where the first stopped.
class Feedback : public DispatchFixture {
protected:
    Feedback() {
        // Proxies 8001 to 8003 stand for these lists in the scripts. 8009 has no list here, and
        // its messages must leave no state.
        settings.updateDiscoveredCueLists({EosCueListOption{1, QStringLiteral("Main"), 0, std::nullopt},
                                           EosCueListOption{2, QStringLiteral("FX"), 1, std::nullopt},
                                           EosCueListOption{3, QStringLiteral("Sound"), 2, std::nullopt}});
        status.setIsConnected(true);
    }

    // Feeds the script from the second link; after each step the one-shot
    // flags are cleared as the main window does.
    void play(const std::vector<Step>& script, OSCMessageSource source = OSCMessageSource::thirdPartyLink) {
        int index = 0;
        for (const Step& step : script) {
            // Names the row in failure output, counted from 0. The checks do not stop the script,
            // so one wrong row can make later ones fail too; look at the first.
            SCOPED_TRACE(testing::Message() << "step " << index++ << " " << step.address);
            send(source, QString::fromLatin1(step.address), step.arguments);
            if (step.cueText) {
                EXPECT_EQ(status.eosCueText(), *step.cueText);
            }
            if (step.completed) {
                EXPECT_EQ(status.eosCueCompleted(), *step.completed);
            }
            if (step.scene) {
                EXPECT_EQ(status.eosSceneDisplay(), *step.scene);
            }
            if (step.linkCalls) {
                EXPECT_EQ(link->takeCalls(), *step.linkCalls);
            }
            if (step.resetTimer) {
                EXPECT_EQ(status.shouldResetCueTimer(), *step.resetTimer);
            }
            if (step.photo) {
                EXPECT_EQ(status.shouldCapturePhoto(), *step.photo);
            }
            // Without clearing, the photo request raised when cue 12 completes would still be set
            // when cue 13 starts, where the script expects false.
            status.setShouldResetCueTimer(false);
            status.setShouldCapturePhoto(false);
        }
    }
};

QString q(const char* text) { return QString::fromUtf8(text); }

}  // namespace

// Cue 12 runs from go to completion, then its follow starts cue 13. The follow of 3000 ms in the
// cue reply does not show by itself; "(F1.5)" appears only with the 1500 ms message on the list
// address and goes away at -250. The scene is "Act 1" without braces while cue 12 carries it, and
// "{ Act 1 }" once the reply for cue 13 shows it has none of its own. The first cue resets no
// timer, as there is no cue before it.
TEST_F(Feedback, OneListFromGoToCompletionWithFollowCountdownAndScenes) {
    // Needed for the photo expectations: a completion message asks for a photo only through cue
    // snaps.
    settings.setEosCueSnaps(true);
    play({
        {"/eos/out/show/name", {"Hamlet"}, q(""), {}, q(""), QStringList{}, {}, {}},
        {"/eos/out/cuelist/8001/1",
         activeCue("12", "Blackout", 10000, 10000),
         q("12 Blackout 10.0s 0%"),
         q("0.00"),
         {},
         QStringList{q("cue 1/12")},
         false,
         {}},
        {"/eos/out/get/cue/1/12/list/0/31",
         cueReply({{2, "Blackout"}, {20, int32_t(3000)}, {28, "Act 1"}}),
         q("12 Blackout 10.0s 0%"),
         {},
         q("Sc: Act 1"),
         QStringList{},
         {},
         {}},
        {"/eos/out/cuelist/8001/1",
         activeCue("12", "Blackout", 10000, 2500),
         q("12 Blackout 2.5s 75%"),
         q("0.75"),
         {},
         QStringList{},
         false,
         false},
        {"/eos/out/cuelist/8001",
         {int32_t(0), int32_t(0), int32_t(1500)},
         q("12 Blackout 2.5s 75% (F1.5)"),
         {},
         {},
         {},
         {},
         {}},
        {"/eos/out/cuelist/8001/1",
         activeCue("12", "Blackout", 10000, 0),
         q("12 Blackout (F1.5)"),
         q("1.00"),
         {},
         QStringList{},
         false,
         true},
        // Every further completion message while the cue stays displayed asks again.
        {"/eos/out/cuelist/8001/1", activeCue("12", "Blackout", 10000, 0), {}, {}, {}, {}, false, true},
        {"/eos/out/cuelist/8001", {int32_t(0), int32_t(0), int32_t(-250)}, q("12 Blackout"), {}, {}, {}, {}, {}},
        // The follow fires the next cue: a new cue request and a cue-timer reset.
        {"/eos/out/cuelist/8001/1",
         activeCue("13", "Storm", 5000, 5000),
         q("13 Storm 5.0s 0%"),
         {},
         q("Sc: Act 1"),
         QStringList{q("cue 1/13")},
         true,
         false},
        {"/eos/out/get/cue/1/13/31", cueReply({{2, "Storm"}}), {}, {}, q("Sc: { Act 1 }"), {}, {}, {}},
        {"/eos/out/get/cue/1/14/0/list/0/31", cueReply({{28, "Act 2"}}), {}, {}, q("Sc: { Act 1 }"), {}, {}, {}},
    });
    const auto states = status.currentCueStatesByList();
    // An assertion, so a missing list ends the test here instead of having the fields of an absent
    // entry compared below.
    ASSERT_TRUE(states.contains(q("1")));
    EXPECT_EQ(states[q("1")].cueNumber, q("13"));
    // Cue 12's follow of 3000 ms must not carry over; the reply for cue 13 has 0 at position 20.
    EXPECT_EQ(states[q("1")].eosCueFollowTimeMs, 0);
    EXPECT_EQ(status.eosCueNumber(), q("13"));
    EXPECT_EQ(status.eosShowFileName(), q("Hamlet"));
    // The reply came under the address 1/14/0, and asking for "14.0" finds it.
    EXPECT_EQ(dispatcher.sceneLabel(q("1"), q("14.0")), q("Act 2"));
    // No reply for cue 20 was fed, so its scene comes from the nearest earlier cue that has one:
    // 14 with "Act 2", not 12 with "Act 1".
    EXPECT_EQ(dispatcher.inheritedSceneLabel(q("1"), q("20")), q("Act 2"));
}

// List 3 is displayed, so its text gets the prefix "3/" that list 1 goes without. A cue on list 1
// must neither change the displayed text nor request its cue nor reset the timer.
TEST_F(Feedback, ListThreeShowsItsNumberAndOtherListsOnlyStoreTheirState) {
    settings.setEosCueList(3);
    play({
        {"/eos/out/cuelist/8003/1",
         activeCue("12", "Blackout", 10000, 2500),
         q("3/12 Blackout 2.5s 75%"),
         q("0.75"),
         {},
         QStringList{q("cue 3/12")},
         false,
         {}},
        {"/eos/out/cuelist/8001/1",
         activeCue("7", "House", 2000, 1000),
         q("3/12 Blackout 2.5s 75%"),
         q("0.75"),
         {},
         QStringList{},
         false,
         false},
        {"/eos/out/cuelist/8002",
         {int32_t(0), int32_t(0), int32_t(900)},
         q("3/12 Blackout 2.5s 75%"),
         {},
         {},
         {},
         {},
         {}},
        {"/eos/out/cuelist/8009/1",
         activeCue("1", "Nowhere", 1000, 0),
         q("3/12 Blackout 2.5s 75%"),
         {},
         {},
         QStringList{},
         {},
         {}},
    });
    const auto states = status.currentCueStatesByList();
    // List 2 is absent although it sent a countdown of 900 ms: that message alone, without an
    // active cue, creates no state. Proxy 8009 adds no key either.
    EXPECT_EQ(states.keys(), (QStringList{q("1"), q("3")}));
    EXPECT_EQ(states[q("1")].cueText, q("7 House 1.0s 50%"));

    // The displayed list changes: its latest state is at hand.
    settings.setEosCueList(1);
    // No message comes between the change of list and this call, so the text can only come from
    // the state stored when list 1 reported 1000 of 2000 ms remaining.
    status.applyCueState(q("1"));
    EXPECT_EQ(status.eosCueText(), q("7 House 1.0s 50%"));
}

// Were a new cue compared with the last one from any list, the sequence 5, 7, 5, 7 would look like
// a change at every message, with a cue request and a timer reset each time. Only list 2 going
// from 7 to 8 is a real change, and it resets the timer even though list 1 has just completed.
TEST_F(Feedback, AllListsModeComparesEachListWithItsOwnCue) {
    // List 0 selects all lists; the text then shows whichever list reported last.
    settings.setEosCueList(0);
    settings.setEosCueSnaps(true);
    // Two lists running different cues, their messages interleaved: each
    // list asks for its cue once and no timer reset follows.
    play({
        {"/eos/out/cuelist/8001/1",
         activeCue("5", "A", 4000, 4000),
         q("5 A 4.0s 0%"),
         {},
         {},
         QStringList{q("cue 1/5")},
         false,
         {}},
        {"/eos/out/cuelist/8002/1",
         activeCue("7", "B", 4000, 4000),
         q("2/7 B 4.0s 0%"),
         {},
         {},
         QStringList{q("cue 2/7")},
         false,
         {}},
        {"/eos/out/cuelist/8001/1",
         activeCue("5", "A", 4000, 2000),
         q("5 A 2.0s 50%"),
         {},
         {},
         QStringList{},
         false,
         {}},
        {"/eos/out/cuelist/8002/1",
         activeCue("7", "B", 4000, 2000),
         q("2/7 B 2.0s 50%"),
         {},
         {},
         QStringList{},
         false,
         {}},
        {"/eos/out/cuelist/8001/1", activeCue("5", "A", 4000, 0), {}, {}, {}, QStringList{}, false, true},
        {"/eos/out/cuelist/8002/1",
         activeCue("8", "C", 4000, 4000),
         q("2/8 C 4.0s 0%"),
         {},
         {},
         QStringList{q("cue 2/8")},
         true,
         {}},
        {"/eos/out/cuelist/8001/1", activeCue("5", "A", 4000, 0), q("5 A"), q("1.00"), {}, QStringList{}, false, true},
    });
    EXPECT_EQ(status.currentCueStatesByList().size(), 2);
}

// Both settings are on and the camera is idle, so the completion in the second row must raise no
// photo request.
TEST_F(Feedback, CueSnapsOnlyWhileRecording) {
    settings.setEosCueSnaps(true);
    settings.setEosCueSnapsOnlyWhileRecording(true);
    play({
        {"/eos/out/cuelist/8001/1", activeCue("1", "", 1000, 1000), {}, {}, {}, {}, {}, false},
        {"/eos/out/cuelist/8001/1", activeCue("1", "", 1000, 0), {}, {}, {}, {}, {}, false},
    });
    // The cue is still complete, so repeating its completion message is enough to get the photo
    // once the camera records.
    camera.recording = true;
    play({{"/eos/out/cuelist/8001/1", activeCue("1", "", 1000, 0), {}, {}, {}, {}, {}, true}});
    // One entry per completion message, and none for the first row, which still had 1000 ms left.
    // The suppressed request is logged too, which tells it apart from a completion that was not
    // noticed.
    EXPECT_EQ(
        takeLog(),
        (QStringList{
            q("[OSCMsg] OSC ThirdParty: Cue Snap suppressed at cue completion (only while recording, not recording)"),
            q("[OSCMsg] OSC ThirdParty: Cue Snaps triggered photo capture at cue completion")}));
}

// The master's list is read from the number that begins the text: "2 FX" and "2" both select list
// 2, and messages on 8000/1 then count as list 2's cue. "Main" has no number and must leave the
// selection at 2. An active cue on list 1 does not displace the displayed one.
TEST_F(Feedback, FollowingTheMasterPlayback) {
    settings.setEosFollowMasterPlayback(true);
    play({
        // Without following, proxy 8000 is dropped; here it stands for the master's list.
        {"/eos/out/cuelist/8000", {"2 FX", int32_t(0)}, {}, {}, {}, {}, {}, {}},
        {"/eos/out/cuelist/8000/1",
         activeCue("4", "Haze", 8000, 2000),
         q("2/4 Haze 2.0s 75%"),
         {},
         {},
         QStringList{q("cue 2/4")},
         {},
         {}},
        {"/eos/out/cuelist/8000", {"2", int32_t(0), int32_t(600)}, q("2/4 Haze 2.0s 75%"), {}, {}, {}, {}, {}},
        {"/eos/out/cuelist/8001/1",
         activeCue("9", "Other", 1000, 500),
         q("2/4 Haze 2.0s 75%"),
         {},
         {},
         QStringList{},
         {},
         {}},
        {"/eos/out/cuelist/8000", {"Main"}, {}, {}, {}, {}, {}, {}},
    });
    EXPECT_EQ(status.eosCueList(), q("2"));
    // The countdown is kept on list 2, the master's list, even though the text in that step shows
    // none.
    EXPECT_EQ(status.currentCueStatesByList()[q("2")].followHangRemainingMs, 600);

    settings.setEosFollowMasterPlayback(false);
    // Taken after following is switched off, so the comparison below covers just the one message
    // to proxy 8000.
    const auto before = status.currentCueStatesByList();
    fromConsole(q("/eos/out/cuelist/8000/1"), activeCue("5", "Dropped", 1000, 1000));
    EXPECT_EQ(status.currentCueStatesByList(), before);
}

// The first name is no change and must not reset the handshake. " Hamlet " with spaces counts as
// the same show, and a number in place of the name is ignored, so the index survives both rows.
TEST_F(Feedback, ShowChangeEmptiesTheIndexAndRerunsTheHandshake) {
    play({
        {"/eos/out/show/name", {"Hamlet"}, {}, {}, {}, QStringList{}, {}, {}},
        {"/eos/out/cuelist/8001/1",
         activeCue("1", "Open", 1000, 1000),
         q("1 Open 1.0s 0%"),
         {},
         {},
         QStringList{q("cue 1/1")},
         {},
         {}},
        {"/eos/out/get/cue/1/1/31", cueReply({{28, "Prologue"}}), {}, {}, q("Sc: Prologue"), {}, {}, {}},
        {"/eos/out/show/name", {" Hamlet "}, {}, {}, {}, QStringList{}, {}, {}},
        {"/eos/out/show/name", {int32_t(5)}, {}, {}, {}, QStringList{}, {}, {}},
    });
    EXPECT_EQ(dispatcher.sceneLabel(q("1"), q("1")), q("Prologue"));
    // Names are compared without the outer spaces but stored as received.
    EXPECT_EQ(status.eosShowFileName(), q(" Hamlet "));

    // A different name clears cue text and scene and asks the link once to start its handshake
    // over.
    play({{"/eos/out/show/name", {"Macbeth"}, q(""), {}, q(""), QStringList{q("handshake reset")}, {}, {}}});
    EXPECT_TRUE(dispatcher.sceneIndex().isEmpty());
    EXPECT_TRUE(status.currentCueStatesByList().isEmpty());
    EXPECT_EQ(status.eosShowFileName(), q("Macbeth"));
    EXPECT_EQ(dispatcher.lastShowFileName(), q("Macbeth"));

    // A link that has gone away is not called back.
    link.reset();
    auto c = context(OSCMessageSource::thirdPartyLink);
    FakeLink gone;
    {
        // The callbacks are bound to this object's life and it dies at the end of the block,
        // before the message is handled. The FakeLink itself outlives it, so a wrong call would be
        // recorded instead of touching freed memory.
        auto lifetime = std::make_unique<QObject>();
        c.callbacks = bindLinkCallbacks(lifetime.get(), &gone);
    }
    dispatcher.handleOSCMessage(oscMessage(q("/eos/out/show/name"), {"Lear"}), c);
    EXPECT_TRUE(gone.calls.isEmpty());
    // The new name still reaches the status; only the call to the link is left out.
    EXPECT_EQ(status.eosShowFileName(), q("Lear"));
}

// Cue 10 has no scene of its own and takes "Act 1" from cue 1, hence the braces.
TEST_F(Feedback, RestoreAfterStartUpAndSceneSwitch) {
    fromConsole(q("/eos/out/show/name"), {"Hamlet"});
    fromConsole(q("/eos/out/cuelist/8001/1"), activeCue("10", "", 1000, 1000));
    fromConsole(q("/eos/out/get/cue/1/1/31"), cueReply({{28, "Act 1"}}));
    fromConsole(q("/eos/out/get/cue/1/10/31"), cueReply({}));
    EXPECT_EQ(status.eosSceneDisplay(), q("Sc: { Act 1 }"));

    OSCStatus fresh;
    // Set before the restore, because the scene to show depends on the current cue. The fresh
    // status has received no messages, so name and scene must come from what the dispatcher
    // remembers.
    fresh.setEosCueCurrent(q("10"));
    dispatcher.restoreEosShowDisplay(&fresh, &settings);
    EXPECT_EQ(fresh.eosShowFileName(), q("Hamlet"));
    EXPECT_EQ(fresh.eosSceneDisplay(), q("Sc: { Act 1 }"));
    EXPECT_EQ(fresh.eosShowFileNameColor(), OSCStatus::white());

    settings.setEosSceneEnabled(false);
    // The same reply that gave "Sc: { Act 1 }" above now has to empty the display.
    fromConsole(q("/eos/out/get/cue/1/10/31"), cueReply({}));
    EXPECT_EQ(status.eosSceneDisplay(), QString());
}

TEST_F(Feedback, CueCountsNoticesAndCommandLine) {
    // A count of 0 is still passed on as "indexes 1 0", while -1 is dropped. In the notices the
    // cue is the second argument: 14 and 12 request cue 12, but 13 and 12 request nothing, nor
    // does a text that is no number.
    play({
        {"/eos/out/get/cue/1/count", {int32_t(3)}, {}, {}, {}, QStringList{q("indexes 1 3")}, {}, {}},
        {"/eos/out/get/cue/1/count", {int32_t(0)}, {}, {}, {}, QStringList{q("indexes 1 0")}, {}, {}},
        {"/eos/out/get/cue/1/count", {int32_t(-1)}, {}, {}, {}, QStringList{}, {}, {}},
        {"/eos/out/notify/cue/1/list/0/2", {int32_t(14), int32_t(12)}, {}, {}, {}, QStringList{q("cue 1/12")}, {}, {}},
        {"/eos/out/notify/cue/1/list/0/2", {int32_t(13), int32_t(12)}, {}, {}, {}, QStringList{}, {}, {}},
        {"/eos/out/notify/cue/1/list/0/2", {"14", "x"}, {}, {}, {}, QStringList{}, {}, {}},
    });

    fromConsole(q("/eos/out/user/1/cmd"), {"LIVE: Cue 5 : Chan 1 At Full #"});
    EXPECT_EQ(EosCommandLineFormatter::format(status.eosCommandLineText()).mode, EosCommandLineFormatter::Mode::live);
    fromConsole(q("/eos/out/user/3/cmd"), {"BLIND: Cue 9 :"});
    EXPECT_EQ(status.eosCommandLineText(), q("LIVE: Cue 5 : Chan 1 At Full #"));
    // The earlier line from user 3 was dropped, not kept, so it is sent again after the switch.
    settings.setEosCommandLineUser(3);
    fromConsole(q("/eos/out/user/3/cmd"), {"BLIND: Cue 9 :"});
    EXPECT_EQ(EosCommandLineFormatter::format(status.eosCommandLineText()).mode, EosCommandLineFormatter::Mode::blind);
    fromConsole(q("/eos/out/user/100/cmd"), {"LIVE: nope"});
    EXPECT_EQ(status.eosCommandLineText(), q("BLIND: Cue 9 :"));
    // A blank line does not wipe the text already shown.
    fromConsole(q("/eos/out/user/3/cmd"), {"   "});
    EXPECT_EQ(status.eosCommandLineText(), q("BLIND: Cue 9 :"));
    EXPECT_TRUE(takeLog().isEmpty());  // the second link's feedback is handled silently
}

TEST_F(Feedback, PrimaryLinkLogsAndIsGatedWhileTheSecondLinkCarriesFeedback) {
    fromPrimary(q("/eos/out/get/cue/1/count"), {"x"});
    // Two arguments only, so the remaining time at position 2 is missing. That part is logged and
    // skipped, yet the list number is still taken, which gives the last two log entries.
    fromPrimary(q("/eos/out/cuelist/8000"), {"1 Main", int32_t(0)});
    EXPECT_EQ(takeLog(),
              (QStringList{q("[OSCMsg] OSC DEBUG: Ignoring cue count message with invalid payload 'x'"),
                           q("[OSCMsg] OSC DEBUG: Ignoring cue list remaining-time update with missing payload"),
                           q("[OSCMsg] OSC DEBUG: Updated master cue list to 1")}));

    // With the second link carrying feedback, the primary link's cue and command-line messages are
    // dropped, but the snap command still goes through.
    auto gated = context(OSCMessageSource::primaryLink, true);
    dispatcher.handleOSCMessage(oscMessage(q("/eos/out/cuelist/8001/1"), activeCue("5", "X", 100, 50)), gated);
    dispatcher.handleOSCMessage(oscMessage(q("/eos/out/user/1/cmd"), {"LIVE:"}), gated);
    EXPECT_TRUE(status.currentCueStatesByList().isEmpty());
    EXPECT_TRUE(status.eosCommandLineText().isEmpty());
    dispatcher.handleOSCMessage(oscMessage(q("/eos/out/tolvek/snap")), gated);
    EXPECT_TRUE(status.shouldCapturePhoto());

    // The same flag does not hold back the second link itself. 50 ms of 100 remain, which rounds
    // to 0.1s at 50%.
    auto second = context(OSCMessageSource::thirdPartyLink, true);
    dispatcher.handleOSCMessage(oscMessage(q("/eos/out/cuelist/8001/1"), activeCue("5", "X", 100, 50)), second);
    EXPECT_EQ(status.eosCueText(), q("5 X 0.1s 50%"));
}

TEST_F(Feedback, AddressShapesAndMalformedMessages) {
    // Too few or unreadable arguments, or values outside 32 bits: dropped.
    fromConsole(q("/eos/out/cuelist/8001/1"), {int32_t(0), "5"});
    // An empty cue number names no cue.
    fromConsole(q("/eos/out/cuelist/8001/1"), activeCue("", "X", 100, 50));
    fromConsole(q("/eos/out/cuelist/8001/1"),
                {int32_t(0), "5", "X", int32_t(0), int32_t(0), int32_t(0), "ten", int32_t(1)});
    // 2 to the power 40 has 32 zero low bits, so cutting it to 32 bits would give a plausible
    // total of 0 instead of an error.
    fromConsole(q("/eos/out/cuelist/8001/1"),
                {int32_t(0), "5", "X", int32_t(0), int32_t(0), int32_t(0), int64_t(1) << 40, int32_t(1)});
    EXPECT_TRUE(status.currentCueStatesByList().isEmpty());

    // /eos/out/cuelist/7999/1 reaches nobody; a row-12 address with a leading zero is claimed and ignored.
    fromConsole(q("/eos/out/cuelist/7999/1"), activeCue("5", "X", 100, 50));
    fromConsole(q("/eos/out/cuelist/08000"), {"2", int32_t(0), int32_t(100)});
    EXPECT_TRUE(status.currentCueStatesByList().isEmpty());
    // The "2" in the payload must not become the cue list.
    EXPECT_EQ(status.eosCueList(), q("1"));

    EXPECT_EQ(parseCueReplyAddress(q("/eos/out/get/cue/1/5/list/0/31"))->cue, q("5"));
    // The trailing number is the last segment, 40, not the 0 after "list".
    EXPECT_EQ(parseCueReplyAddress(q("/eos/out/get/cue/1/5/0/list/0/40"))->trailingNumber, 40);
    // The count reply shares the prefix of a cue reply but is not one; a negative or non-numeric
    // segment after the cue is refused as well.
    EXPECT_FALSE(parseCueReplyAddress(q("/eos/out/get/cue/1/count")));
    EXPECT_FALSE(parseCueReplyAddress(q("/eos/out/get/cue/1/5/-1")));
    EXPECT_FALSE(parseCueReplyAddress(q("/eos/out/get/cue/1/5/x/0/31")));
}
