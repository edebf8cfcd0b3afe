// Cue fires, chapters and scene changes from scripts of cue-state changes as
// the main window relays them, and from the real OSC dispatcher's feedback.

#include "ViewModelTestSupport.h"

#include "eos/EosSceneIndex.h"
#include "viewmodel/CueFires.h"
#include "viewmodel/RecordingControl.h"

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::test;

namespace {

// Feeds cue states to the console display and checks the chapters and timeline events that reach
// the capture fake. A changed cue number during a recording opens a pending fire that keeps its
// time. It is resolved when the cue's parameters arrive, and otherwise by the next cue, a flush or
// the stop of the recording. Resolving hands over an event and, if the chapter mode allows, a
// chapter, with a scene change placed ahead of the cue. The tests advance the scheduler between
// steps to tell the time of the fire from the time it was resolved.
const QString kZW = QString(QChar(0x200B));
// Neither character is visible. In the title cases below, the zero-width space ends a follow
// suffix and this zero-width non-joiner ends a hang suffix, so titles that look right can still
// fail the comparison.
const QString kZNJ = QString(QChar(0x200C));

class CueFireTest : public ViewModelTest {
protected:
    CueListCurrentCueState withParameters(CueListCurrentCueState state, std::optional<QString> label = {},
                                          std::optional<QString> scene = {}) {
        state.parameters.label = std::move(label);
        state.parameters.scene = std::move(scene);
        // With neither label nor scene given, the index is set so that the state still carries a
        // parameter and differs from a bare cueState(), which stands for a cue whose parameters
        // haven't come yet.
        if (!state.parameters.label && !state.parameters.scene) state.parameters.idx = 1;
        return state;
    }
    QList<RecordingTimelineMetadataEventType> eventTypes() const {
        QList<RecordingTimelineMetadataEventType> types;
        for (const auto& e : f.capture->events) types.append(e.event.eventType);
        return types;
    }
};

// The cue number change makes the fire; the parameters that arrive later
// resolve it at the time of the change.
TEST_F(CueFireTest, ParametersArrivingLaterResolveAtTheFireTime) {
    // Sent before the recording, so cue 5 is already the current one and makes no fire. Cue 12 is
    // then the first change.
    display().setCurrentCueStatesByList(states({cueState("1", "5", "Preset")}));
    f.startRecording();
    f.scheduler.advance(1.0);
    // Noted before the number changes. The parameters follow 0.4 seconds later, so a chapter
    // stamped on their arrival would miss this time by far more than the tolerance.
    const double fireSeconds = f.scheduler.monotonicSeconds();
    display().setCurrentCueStatesByList(states({cueState("1", "12", "12 Sunrise 3s 45%")}));
    EXPECT_TRUE(f.capture->chapters.isEmpty());
    f.scheduler.advance(0.4);
    display().setCurrentCueStatesByList(
        states({withParameters(cueState("1", "12", "12 Sunrise 3s 45%"), QStringLiteral(" Dawn "))}));
    ASSERT_EQ(f.capture->chapters.size(), 1);
    // The title drops the progress at the end of the cue text but keeps the duration: "12 Sunrise
    // 3s 45%" gives "12 Sunrise 3s". The event's text comes from the label instead, trimmed from "
    // Dawn " to "Dawn".
    EXPECT_EQ(f.capture->chapters[0].title, QStringLiteral("Q12 - 12 Sunrise 3s"));
    EXPECT_NEAR(f.capture->chapters[0].time.seconds(), fireSeconds, 1e-6);
    EXPECT_EQ(f.capture->chapters[0].source, capture::ChapterMarkerSource::cueFire);
    ASSERT_EQ(f.capture->events.size(), 1);
    const auto& entry = f.capture->events[0];
    EXPECT_EQ(entry.event.eventType, RecordingTimelineMetadataEventType::cueFired);
    EXPECT_EQ(entry.event.cueList, QStringLiteral("1"));
    EXPECT_EQ(entry.event.cueNumber, QStringLiteral("12"));
    EXPECT_EQ(entry.event.text, QStringLiteral("Dawn"));
    EXPECT_FALSE(entry.event.wallTimestamp.isEmpty());
    EXPECT_NEAR(entry.time.seconds(), fireSeconds, 1e-6);
    EXPECT_FALSE(entry.inTimeOrder);
    EXPECT_FALSE(vm().cueFires().pendingCueFire().has_value());
}

// QLab light cues standing in for the console's come with their label and no
// parameter messages after them: each resolves at its own fire, not at the
// next cue's.
TEST_F(CueFireTest, QLabLightCuesResolveAtTheirOwnFire) {
    OSCSettings settings(*f.defaults);
    settings.setLxConsoleType(LXConsoleType::qlab);
    f.model.setOscSettings(&settings);
    f.startRecording();
    f.scheduler.advance(1.0);
    const double first = f.scheduler.monotonicSeconds();
    // A bare state with no parameters and no flush after it. The chapter has to be there on the
    // next line already.
    display().setCurrentCueStatesByList(states({cueState("1", "21", "Storm Rising")}));
    ASSERT_EQ(f.capture->chapters.size(), 1);
    EXPECT_NEAR(f.capture->chapters[0].time.seconds(), first, 1e-6);
    ASSERT_EQ(f.capture->events.size(), 1);
    EXPECT_EQ(f.capture->events[0].event.cueNumber, QStringLiteral("21"));
    EXPECT_FALSE(vm().cueFires().pendingCueFire().has_value());
    f.scheduler.advance(2.5);
    const double second = f.scheduler.monotonicSeconds();
    display().setCurrentCueStatesByList(states({cueState("1", "22", "Calm Sea")}));
    EXPECT_EQ(f.capture->chapterTitles(),
              (QStringList{QStringLiteral("Q21 - Storm Rising"), QStringLiteral("Q22 - Calm Sea")}));
    EXPECT_NEAR(f.capture->chapters[1].time.seconds(), second, 1e-6);

    // With the console as the source the fire waits for the parameters.
    settings.setLxConsoleType(LXConsoleType::eos);
    // The console type was changed on the same settings object, without handing it over again, and
    // must apply from this cue on. The count stays at 2 while cue 23 is pending.
    display().setCurrentCueStatesByList(states({cueState("1", "23", "Sunset")}));
    EXPECT_EQ(f.capture->chapters.size(), 2);
    EXPECT_EQ(vm().cueFires().pendingCueFire()->cueNumber, QStringLiteral("23"));
}

// One row of the title table: the cue list and the times given to cue 12 "Sunrise", then the
// chapter title and the event's colour code expected from them.
struct TitleCase {
    const char* name;
    QString list;
    int32_t followMs;
    int32_t hangMs;
    QString title;
    QString colorCode;
};

class CueTitleTest : public CueFireTest, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(CueTitleTest, TitleCarriesTheQualifiedNumberAndTheFollowHangSuffix) {
    const auto& c = GetParam();
    OSCSettings settings(*f.defaults);
    // Following the master playback is turned off and the list set to the row's own, so that a cue
    // in list 3 is the one watched and fires just like one in list 1.
    settings.setEosFollowMasterPlayback(false);
    settings.setEosCueList(c.list.toInt());
    f.model.setOscSettings(&settings);
    f.startRecording();
    auto state = cueState(c.list, "12", "Sunrise");
    state.eosCueFollowTimeMs = c.followMs;
    state.eosCueHangTimeMs = c.hangMs;
    display().setCurrentCueStatesByList(states({state}));
    // No parameters are sent in this test, so the fire would stay pending and there would be no
    // chapter to look at.
    vm().cueFires().flushPendingCueFire();
    ASSERT_EQ(f.capture->chapters.size(), 1);
    EXPECT_EQ(f.capture->chapters[0].title, c.title);
    ASSERT_EQ(f.capture->events.size(), 1);
    EXPECT_EQ(f.capture->events[0].event.colorCode, c.colorCode);
    EXPECT_EQ(f.capture->events[0].event.cueList, c.list);
}

// List 1 goes without a prefix while list 3 gives "Q3/12". Times are shown in seconds, 2500 ms as
// F2.5 and 500 ms as H0.5, each with its colour code. A cue with both times gets neither suffix
// nor code. The lambda turns `name` into the test's name, so names must be unique and hold only
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CueTitleTest,
    ::testing::Values(TitleCase{"plain", "1", 0, 0, QStringLiteral("Q12 - Sunrise"), QString()},
                      TitleCase{"otherList", "3", 0, 0, QStringLiteral("Q3/12 - Sunrise"), QString()},
                      TitleCase{"follow", "1", 2500, 0, QStringLiteral("Q12 - Sunrise >F2.5 ") + kZW, "f"},
                      TitleCase{"hang", "1", 0, 500, QStringLiteral("Q12 - Sunrise >H0.5 ") + kZNJ, "h"},
                      TitleCase{"both", "1", 2500, 500, QStringLiteral("Q12 - Sunrise"), QString()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CueFireTest, RepeatsOfTheSameCueFireNothingButAReturnFiresAgain) {
    f.startRecording();
    display().setCurrentCueStatesByList(states({cueState("1", "12", "A")}));
    // "Q12" and " 12 " are the same cue as "12": the prefix and the spaces are ignored in the
    // comparison, and a changed percentage in the text is no new cue either.
    display().setCurrentCueStatesByList(states({cueState("1", "Q12", "A 40%")}));
    display().setCurrentCueStatesByList(states({cueState("1", " 12 ", "A 80%")}));
    vm().cueFires().flushPendingCueFire();
    EXPECT_EQ(f.capture->chapters.size(), 1);
    // An empty number clears the current cue, so the 12 that follows is a change again and makes
    // the second chapter.
    display().setCurrentCueStatesByList(states({cueState("1", "", "")}));
    display().setCurrentCueStatesByList(states({cueState("1", "12", "A")}));
    vm().cueFires().flushPendingCueFire();
    EXPECT_EQ(f.capture->chapters.size(), 2);
}

// The console link is lost and comes back: the console announces the cue
// that was running, which nobody fired. Another cue coming back did fire.
TEST_F(CueFireTest, ACueThatComesBackAfterALinkLossIsNoFire) {
    display().setIsConnectedToEos(true);
    f.startRecording();
    // The number and its parameters come in one update here, so the fire resolves at once and
    // needs no flush.
    display().setCurrentCueStatesByList(
        states({withParameters(cueState("1", "12", "Twelve"), QStringLiteral("Dawn"))}));
    ASSERT_EQ(f.capture->chapterTitles(), QStringList{QStringLiteral("Q12 - Twelve")});

    // Plays a link loss in order: disconnected, list emptied, three seconds gone, connected again,
    // list still empty, then the cue's number and last its parameters. The list is emptied on both
    // sides of the reconnection, so the cue from before the loss has to be remembered through
    // both.
    const auto loseAndReturnWith = [&](const char* cue, const char* text) {
        display().setIsConnectedToEos(false);
        display().setCurrentCueStatesByList({});
        f.scheduler.advance(3.0);
        display().setIsConnectedToEos(true);
        display().setCurrentCueStatesByList({});
        display().setCurrentCueStatesByList(states({cueState("1", cue, text)}));
        display().setCurrentCueStatesByList(states({withParameters(cueState("1", cue, text), QStringLiteral("Dawn"))}));
    };
    loseAndReturnWith("12", "Twelve");
    EXPECT_EQ(f.capture->chapters.size(), 1);
    EXPECT_EQ(f.capture->events.size(), 1);
    EXPECT_FALSE(vm().cueFires().pendingCueFire().has_value());

    loseAndReturnWith("13", "Thirteen");
    EXPECT_EQ(f.capture->chapterTitles(),
              (QStringList{QStringLiteral("Q12 - Twelve"), QStringLiteral("Q13 - Thirteen")}));

    // Back, the list empties with the console there: the same cue again is a fire.
    display().setCurrentCueStatesByList(states({cueState("1", "", "")}));
    display().setCurrentCueStatesByList(
        states({withParameters(cueState("1", "13", "Thirteen"), QStringLiteral("Dawn"))}));
    // Cue 12, cue 13 and cue 13 once more. The list was cleared while connected, so this return
    // isn't taken for the end of a link loss.
    EXPECT_EQ(f.capture->chapters.size(), 3);
}

// Cue 12 and 13 in quick succession: 12 resolves from its own snapshot, its
// scene from the console's scene index.
TEST_F(CueFireTest, QuickSuccessionResolvesTheFirstCueFromItsSnapshot) {
    eos::EosSceneIndex index;
    // Scenes are stored by the cue they begin at. Act 1 starts at cue 1 and Act 2 at cue 10 of
    // list 1, so cue 12, which brings no scene of its own, falls in Act 2.
    index.storeScene(QStringLiteral("Act 1"), QStringLiteral("1"), QStringLiteral("1"));
    index.storeScene(QStringLiteral("Act 2"), QStringLiteral("1"), QStringLiteral("10"));
    // The provider returns a pointer to the local index, which therefore has to exist as long as
    // fires are being resolved.
    vm().cueFires().setSceneIndexProvider([&index] { return &index; });
    display().setCurrentCueStatesByList(
        states({withParameters(cueState("1", "5", "Preset"), {}, QStringLiteral("Act 1"))}));
    f.startRecording();
    const double t12 = f.scheduler.monotonicSeconds();
    display().setCurrentCueStatesByList(states({cueState("1", "12", "Twelve")}));
    f.scheduler.advance(0.1);
    // Arrives while cue 12 is still pending and forces it to resolve. Cue 12 must keep its own
    // text and time, not take those of cue 13.
    display().setCurrentCueStatesByList(states({cueState("1", "13", "Thirteen")}));
    // The opening scene, then cue 12's scene change and cue; cue 13 waits.
    EXPECT_EQ(f.capture->chapterTitles(),
              (QStringList{QStringLiteral("Sc: Act 1"), QStringLiteral("Sc: Act 2"), QStringLiteral("Q12 - Twelve")}));
    EXPECT_EQ(f.capture->chapters[1].placement, capture::ChapterMarkerPlacement::beforeCue);
    // The time of cue 12's change, not of cue 13's arrival 0.1 seconds later.
    EXPECT_NEAR(f.capture->chapters[2].time.seconds(), t12, 1e-6);
    EXPECT_EQ(eventTypes(), (QList<RecordingTimelineMetadataEventType>{RecordingTimelineMetadataEventType::scene,
                                                                       RecordingTimelineMetadataEventType::scene,
                                                                       RecordingTimelineMetadataEventType::cueFired}));
    EXPECT_TRUE(f.capture->events[1].inTimeOrder);
    EXPECT_EQ(vm().cueFires().pendingCueFire()->cueNumber, QStringLiteral("13"));
}

// The opening scene: a chapter with an invalid time and a scene entry; the
// running cue itself gets no chapter, the next one does.
TEST_F(CueFireTest, OpeningSceneAndTheFirstSceneSeen) {
    display().setCurrentCueStatesByList(
        states({withParameters(cueState("1", "5", "Five"), {}, QStringLiteral("Act 1"))}));
    f.startRecording();
    ASSERT_EQ(f.capture->chapters.size(), 1);
    EXPECT_EQ(f.capture->chapters[0].title, QStringLiteral("Sc: Act 1"));
    EXPECT_FALSE(f.capture->chapters[0].time.isValid());
    ASSERT_EQ(f.capture->events.size(), 1);
    EXPECT_EQ(f.capture->events[0].event.text, QStringLiteral("Act 1"));
    EXPECT_FALSE(f.capture->events[0].time.isValid());
    // Same scene: no scene chapter. A new scene: a scene chapter before the cue.
    display().setCurrentCueStatesByList(states({cueState("1", "6", "Six")}));
    display().setCurrentCueStatesByList(
        states({withParameters(cueState("1", "6", "Six"), {}, QStringLiteral("Act 1"))}));
    display().setCurrentCueStatesByList(states({cueState("1", "7", "Seven")}));
    display().setCurrentCueStatesByList(
        states({withParameters(cueState("1", "7", "Seven"), {}, QStringLiteral("Act 2"))}));
    EXPECT_EQ(f.capture->chapterTitles(), (QStringList{QStringLiteral("Sc: Act 1"), QStringLiteral("Q6 - Six"),
                                                       QStringLiteral("Sc: Act 2"), QStringLiteral("Q7 - Seven")}));
}

// No scene was known when the recording began, so Act 1 has nothing to be a change from. It
// arrives with cue 6's parameters, and only the cue gets a chapter.
TEST_F(CueFireTest, FirstSceneSeenDuringARecordingMakesNoChapter) {
    f.startRecording();
    display().setCurrentCueStatesByList(states({cueState("1", "6", "Six")}));
    display().setCurrentCueStatesByList(
        states({withParameters(cueState("1", "6", "Six"), {}, QStringLiteral("Act 1"))}));
    EXPECT_EQ(f.capture->chapterTitles(), (QStringList{QStringLiteral("Q6 - Six")}));
}

TEST_F(CueFireTest, ModesWithoutCueChaptersStillHandOverEveryEntry) {
    for (ChapterMarkerMode mode : {ChapterMarkerMode::markers, ChapterMarkerMode::none}) {
        // Gives each mode a fresh start: the counts below are totals, so entries left from the
        // first pass would spoil the second.
        f.rebuild();
        display().setCurrentCueStatesByList(
            states({withParameters(cueState("1", "5", "Five"), {}, QStringLiteral("A"))}));
        // The chapter mode goes in with the start of the recording. It decides about chapters
        // only, and the events are handed over regardless.
        f.startRecording(true, mode);
        display().setCurrentCueStatesByList(states({cueState("1", "6", "Six")}));
        display().setCurrentCueStatesByList(
            states({withParameters(cueState("1", "6", "Six"), {}, QStringLiteral("B"))}));
        EXPECT_TRUE(f.capture->chapters.isEmpty());
        EXPECT_EQ(f.capture->events.size(), 3);  // opening scene, scene B, cue 6
    }
}

// A stop shortly after a fire resolves the fire before the stop reaches capture.
TEST_F(CueFireTest, StopResolvesThePendingFireFirst) {
    f.startRecording();
    display().setCurrentCueStatesByList(states({cueState("1", "9", "Nine")}));
    // Half a second without parameters: time alone doesn't resolve the fire, so it is still
    // pending when the stop comes.
    f.scheduler.advance(0.5);
    vm().recording().stopRecording();
    EXPECT_EQ(f.capture->chapterTitles(), (QStringList{QStringLiteral("Q9 - Nine")}));
    EXPECT_EQ(f.capture->stops, 1);
    EXPECT_FALSE(vm().cueFires().pendingCueFire().has_value());
}

TEST_F(CueFireTest, NothingFiresOutsideARecording) {
    display().setCurrentCueStatesByList(states({cueState("1", "1", "One")}));
    // A plain change from cue 1 to cue 2, which during a recording would open a pending fire.
    // Without one, not even that may be kept, or it could turn up in the next recording.
    display().setCurrentCueStatesByList(states({cueState("1", "2", "Two")}));
    EXPECT_FALSE(vm().cueFires().pendingCueFire().has_value());
    EXPECT_TRUE(f.capture->chapters.isEmpty());
    EXPECT_TRUE(f.capture->events.isEmpty());
}

}  // namespace
