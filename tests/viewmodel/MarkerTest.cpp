// Operator markers: the cap of five, the log line, removal after five
// seconds, and the entry and chapter of a marker placed while recording.

#include "ViewModelTestSupport.h"

#include "overlay/CueText.h"
#include "timecode/NTPTimeManager.h"
#include "viewmodel/CueFires.h"

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::test;

namespace {

// Adds nothing to the fixture, but gives these tests their own suite name and a base for the
// parameterised suite below.
class MarkerTest : public ViewModelTest {};

// The clock stands still while six markers are added, so the first one leaves because of the cap
// and not because its five seconds are over.
TEST_F(MarkerTest, SixthMarkerPushesOutTheOldestWithASafeLogLine) {
    testing::internal::CaptureStdout();
    // Text from the network with a line break and an escape: it must not
    // forge a second log line.
    vm().cueFires().addMarker(QStringLiteral("evil\nFAKE LINE\x1b[2J"), false, std::nullopt);
    for (int i = 2; i <= 6; ++i) vm().cueFires().addMarker(QStringLiteral("M%1").arg(i), true, std::nullopt);
    const std::string out = testing::internal::GetCapturedStdout();
    // The line break and the escape character each become one space, while the printable "[2J"
    // stays. Comparing the whole output also proves that the five markers within the cap log
    // nothing.
    EXPECT_EQ(out, "Marker limit reached - removed oldest marker: 'evil FAKE LINE [2J'\n");
    ASSERT_EQ(vm().cueFires().markers().size(), 5);
    // Numbers belong to the markers, not to their positions: after the first is dropped the list
    // runs from 2 to 6.
    EXPECT_EQ(vm().cueFires().markers().first().number, 2);
    EXPECT_EQ(vm().cueFires().markers().last().number, 6);
    EXPECT_EQ(vm().cueFires().markers().last().type, MarkerType::touch);
}

// The marker is stamped on the local wall clock, the clock the overlay's
// pills compare with, even while the console clock runs an hour ahead; the
// timeline entry carries the console's time.
TEST_F(MarkerTest, MarkerTimesUseOneClockForPillsAndTheConsoleClockForEntries) {
    // Returns a fixed date that does not move with the scheduler, so the two clocks cannot agree
    // by chance.
    struct OffsetNtp : NTPTimeManager {
        QDateTime date;
        QDateTime currentDate() const override { return date; }
    };
    OffsetNtp ntp;
    ntp.date = f.scheduler.wallClockNow().addSecs(3600);
    f.model.setNtpTimeManager(&ntp);
    f.startRecording();
    // Drops what the start of the recording wrote, so that entry 0 below is the marker's.
    f.capture->events.clear();
    vm().cueFires().addMarker(QStringLiteral("Door"), true, std::nullopt);
    EXPECT_EQ(vm().cueFires().markers().first().createdAt, f.scheduler.wallClockNow());
    ASSERT_EQ(f.capture->events.size(), 1);
    EXPECT_EQ(f.capture->events[0].event.wallTimestamp,
              ntp.date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

TEST_F(MarkerTest, MarkersLeaveAfterFiveSecondsAndTheCounterGoesOn) {
    vm().cueFires().addMarker(std::nullopt, false, std::nullopt);
    ASSERT_EQ(vm().cueFires().markers().size(), 1);
    EXPECT_EQ(vm().cueFires().markers().first().text, QStringLiteral("Marker"));
    EXPECT_EQ(vm().cueFires().markers().first().type, MarkerType::osc);
    EXPECT_EQ(vm().cueFires().markers().first().createdAt, f.scheduler.wallClockNow());
    // Brackets the limit from both sides: still there at 4.9 s, gone at 5.1 s. The exact moment of
    // 5.0 s is left open.
    f.scheduler.advance(4.9);
    EXPECT_EQ(vm().cueFires().markers().size(), 1);
    f.scheduler.advance(0.2);
    EXPECT_TRUE(vm().cueFires().markers().isEmpty());
    // Blank text is kept as given; only an absent text becomes "Marker". The number is 2 although
    // the list was empty, so numbering does not depend on the markers still shown.
    vm().cueFires().addMarker(QStringLiteral("  "), true, std::nullopt);
    EXPECT_EQ(vm().cueFires().markers().first().number, 2);
    EXPECT_EQ(vm().cueFires().markers().first().text, QStringLiteral("  "));
    // Outside a recording: no entry, no chapter.
    EXPECT_TRUE(f.capture->events.isEmpty());
    EXPECT_TRUE(f.capture->chapters.isEmpty());
}

// One row of the table: the followed list, the running cue and the chapter mode go in, the chapter
// title and the entry's fields are expected out.
struct MarkerCase {
    const char* name;
    QString list;  // followed list
    QString runningCue;
    ChapterMarkerMode mode;
    std::optional<MarkerColor> color;
    // Written without the invisible colour tag, which the test appends itself.
    QString chapter;  // empty: no chapter
    QString entryCue;
    QString colorCode;
};

class MarkerRecordingTest : public MarkerTest, public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(MarkerRecordingTest, EntryAndChapterAtTheMomentOfTheMarker) {
    const auto& c = GetParam();
    OSCSettings settings(*f.defaults);
    settings.setEosFollowMasterPlayback(false);
    settings.setEosCueList(c.list.toInt());
    f.model.setOscSettings(&settings);
    // The cue is in force before the recording starts, so it serves as context for the marker and
    // does not fire during the recording.
    if (!c.runningCue.isEmpty()) display().setCurrentCueStatesByList(states({cueState(c.list, c.runningCue, "x")}));
    f.startRecording(true, c.mode);
    f.capture->events.clear();
    // Moves the marker away from the start of the recording; a marker stamped with the start time
    // would be 0.7 s off and fail.
    f.scheduler.advance(0.7);
    const double at = f.scheduler.monotonicSeconds();
    // The spaces around the text check trimming: both the entry and the chapter title must read
    // "Door".
    vm().cueFires().addMarker(QStringLiteral(" Door "), false, c.color);
    ASSERT_EQ(f.capture->events.size(), 1);
    const auto& entry = f.capture->events[0];
    EXPECT_EQ(entry.event.eventType, RecordingTimelineMetadataEventType::mark);
    EXPECT_EQ(entry.event.cueList, c.list);
    // The entry names the followed list even when no cue is running; in the noCue case the list is
    // "1" and the cue number is empty.
    EXPECT_EQ(entry.event.cueNumber, c.entryCue);
    EXPECT_EQ(entry.event.colorCode, c.colorCode);
    EXPECT_EQ(entry.event.text, QStringLiteral("Door"));
    EXPECT_NEAR(entry.time.seconds(), at, 1e-6);
    // The mode governs the chapter alone. With cues or none there is no chapter, yet the entry
    // checked above is still written.
    if (c.chapter.isEmpty()) {
        EXPECT_TRUE(f.capture->chapters.isEmpty());
    } else {
        // Chapters were not cleared after the start, so a count of one also proves that the cue
        // already running added none.
        ASSERT_EQ(f.capture->chapters.size(), 1);
        // A marker without a colour has no tag and its title must match exactly; with a colour the
        // tag has to follow the visible text.
        EXPECT_EQ(f.capture->chapters[0].title, c.chapter + markerColorInvisibleTag(c.color).value_or(QString()));
        EXPECT_EQ(f.capture->chapters[0].source, capture::ChapterMarkerSource::markerPlaced);
        EXPECT_NEAR(f.capture->chapters[0].time.seconds(), at, 1e-6);
    }
}

// On list 1 the prefix is just "Q12", while list 2 is named in it as "Q2/12". The running cue
// "Q12" gives the entry cue "12", so a leading Q is not doubled in the title. Case names become
// part of the test names and must be unique and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarkerRecordingTest,
    ::testing::Values(
        MarkerCase{"list1", "1", "12", ChapterMarkerMode::both, std::nullopt, QStringLiteral("Q12 - Door"), "12", "t"},
        MarkerCase{"list2", "2", "Q12", ChapterMarkerMode::markers, MarkerColor::r, QStringLiteral("Q2/12 - Door"),
                   "12", "r"},
        MarkerCase{"noCue", "1", "", ChapterMarkerMode::both, MarkerColor::green, QStringLiteral("Door"), "", "g"},
        MarkerCase{"cuesOnly", "1", "12", ChapterMarkerMode::cues, std::nullopt, QString(), "12", "t"},
        MarkerCase{"none", "1", "12", ChapterMarkerMode::none, std::nullopt, QString(), "12", "t"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
