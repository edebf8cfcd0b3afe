// Chapter markers: placement on the movie timeline, the merge into ranges,
// the sample bytes, and a recorded main file whose chapters ffprobe reads
// back with their invisible suffixes.
#include "capture/CaptureLog.h"
#include "capture/ChapterMarkers.h"
#include "media/MovieWriter.h"
#include "media/TestPattern.h"
#include "media/WriterTestSupport.h"
#include "overlay/CueText.h"

#include "support/TestSupport.h"
#include "CaptureArtifacts.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QThread>

#include <atomic>

#include <malloc.h>

using namespace tolvek;
using namespace tolvek::capture;
using namespace tolvek::test;

namespace {

MediaTime ms(int64_t value) { return MediaTime(value, 1000); }

const MediaTime kSessionStart(5, 1);
const MediaTime kFrame = ms(33);

struct Chapters : ::testing::Test {
    QStringList lines;
    ScopedCaptureLineSink sink{[this](const QString& line) { lines.append(line); }};
    ChapterMarkers chapters;

    void SetUp() override { chapters.reset(true); }
    void ask(const QString& title, ChapterMarkerPlacement placement, ChapterMarkerSource source,
             int64_t triggerMs = 0) {
        auto marker = ChapterMarkers::request(title, kSessionStart + ms(triggerMs), placement, source);
        ASSERT_TRUE(marker);
        chapters.enqueue(*marker);
    }
    void frameAt(int64_t movieMs, const MediaTime& cutoff = MediaTime::invalid()) {
        chapters.flush(kSessionStart + ms(movieMs), cutoff, kSessionStart, kFrame);
    }
    std::vector<ChapterRange> rangesAfterStopAt(int64_t movieMs) {
        chapters.closeAtStop(kSessionStart + ms(movieMs), kSessionStart);
        return chapters.chapterSampleRanges();
    }
};

TEST_F(Chapters, SceneChapterGoesOneMillisecondAheadOfTheCueOfTheSameFrame) {
    ask("Act 1", ChapterMarkerPlacement::beforeCue, ChapterMarkerSource::sceneChange);
    ask("Q1 Preset", ChapterMarkerPlacement::normal, ChapterMarkerSource::cueFire);
    frameAt(1000);
    const auto ranges = rangesAfterStopAt(5000);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0], (ChapterRange{"Act 1", ms(1065), ms(1066)}));
    EXPECT_EQ(ranges[1], (ChapterRange{"Q1 Preset", ms(1066), ms(5000)}));
}

TEST_F(Chapters, PlacementRulesTable) {
    // Two cue fires before one frame: the later one names the chapter.
    ask("first", ChapterMarkerPlacement::normal, ChapterMarkerSource::cueFire);
    ask("second", ChapterMarkerPlacement::normal, ChapterMarkerSource::cueFire);
    frameAt(200);
    // A chapter placed at an earlier frame than the last takes its time.
    ask("late", ChapterMarkerPlacement::normal, ChapterMarkerSource::markerPlaced);
    frameAt(100);
    // Placed in the first millisecond, a scene chapter starts at 0.
    ChapterMarkers early;
    early.reset(true);
    early.enqueue(*ChapterMarkers::request("Prologue", kSessionStart, ChapterMarkerPlacement::beforeCue,
                                           ChapterMarkerSource::sceneChange));
    early.flush(kSessionStart, MediaTime::invalid(), kSessionStart, ms(0));  // frame duration unknown: 1/30 s
    ASSERT_EQ(early.events().size(), 1u);
    EXPECT_EQ(early.events()[0].time, ms(66));  // 2/30 s = 67 ms, 1 ms ahead

    const auto events = chapters.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].time, ms(266));
    EXPECT_EQ(events[1].time, ms(266));
    EXPECT_EQ(events[2].time, ms(266));
    EXPECT_EQ(events[2].insertionIndex, 2);
    const auto ranges = rangesAfterStopAt(1000);
    // "second" replaced "first" (same time, same source); "late" (another
    // source, same time, placed later) leaves "second" no length.
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0], (ChapterRange{"late", ms(266), ms(1000)}));

    ChapterMarkers zero;
    zero.reset(true);
    zero.enqueue(*ChapterMarkers::request("x", kSessionStart, ChapterMarkerPlacement::beforeCue,
                                          ChapterMarkerSource::sceneChange));
    zero.flush(kSessionStart - ms(100), MediaTime::invalid(), kSessionStart, kFrame);  // before the session
    EXPECT_TRUE(zero.hasPendingRequests());
}

// With the session clock's time of movie time 0 known, a chapter lies at its
// trigger's own moment, however late the run that places it: two cues read
// between two frames (and placed by one run, a second late) keep a chapter
// each, at their own times.
TEST_F(Chapters, PlacedAtTheTriggersOwnMomentOnTheMovieTimeline) {
    const MediaTime origin(100, 1);  // the session clock at movie time 0 (the pts timeline starts at 5 s)
    const auto request = [&](const char* title, int64_t triggerMs, ChapterMarkerPlacement placement,
                             ChapterMarkerSource source) {
        chapters.enqueue(*ChapterMarkers::request(title, origin + ms(triggerMs), placement, source));
    };
    request("Q1", 1000, ChapterMarkerPlacement::normal, ChapterMarkerSource::cueFire);
    request("Q2", 1020, ChapterMarkerPlacement::normal, ChapterMarkerSource::cueFire);
    // A scene change goes 1 ms ahead of its cue.
    request("Sc: Act 2", 1500, ChapterMarkerPlacement::beforeCue, ChapterMarkerSource::sceneChange);
    request("Q3", 1500, ChapterMarkerPlacement::normal, ChapterMarkerSource::cueFire);
    // A marker placed while a cue waited for its parameters, asked for
    // before that cue's chapter: each keeps its own moment.
    request("Marker", 2400, ChapterMarkerPlacement::normal, ChapterMarkerSource::markerPlaced);
    request("Q4", 2200, ChapterMarkerPlacement::normal, ChapterMarkerSource::cueFire);
    chapters.flush(kSessionStart + ms(3000), MediaTime::invalid(), kSessionStart, kFrame, origin);
    // Read while the first frame was on its way: at 0. Without a trigger
    // time: at the frame plus two frame durations.
    request("Q0", -40, ChapterMarkerPlacement::normal, ChapterMarkerSource::cueFire);
    chapters.enqueue(*ChapterMarkers::request("Sc: Opening", MediaTime::invalid(), ChapterMarkerPlacement::normal,
                                              ChapterMarkerSource::sceneChange));
    chapters.flush(kSessionStart + ms(3100), MediaTime::invalid(), kSessionStart, kFrame, origin);

    const auto ranges = rangesAfterStopAt(4000);
    const std::vector<ChapterRange> expected = {
        {"Q0", ms(0), ms(1000)},           {"Q1", ms(1000), ms(1020)},          {"Q2", ms(1020), ms(1499)},
        {"Sc: Act 2", ms(1499), ms(1500)}, {"Q3", ms(1500), ms(2200)},          {"Q4", ms(2200), ms(2400)},
        {"Marker", ms(2400), ms(3166)},    {"Sc: Opening", ms(3166), ms(4000)},
    };
    ASSERT_EQ(ranges.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(ranges[i], expected[i]) << i;
}

TEST_F(Chapters, CutoffStopAndEmptyCases) {
    ask("now", ChapterMarkerPlacement::normal, ChapterMarkerSource::cueFire, 100);
    ask("later", ChapterMarkerPlacement::normal, ChapterMarkerSource::cueFire, 900);
    frameAt(500, kSessionStart + ms(500));
    EXPECT_EQ(chapters.events().size(), 1u);
    frameAt(1000, kSessionStart + ms(500));
    EXPECT_TRUE(chapters.hasPendingRequests());
    // The last chapter ends at the later of the last placement's end (1066)
    // and the stop frame (900).
    const auto ranges = rangesAfterStopAt(900);
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0], (ChapterRange{"now", ms(566), ms(1066)}));

    // A cue fired just before the stop is placed by the last frame's run at
    // the end that run sets: it still keeps a chapter, one frame long.
    chapters.reset(true);
    ask("first", ChapterMarkerPlacement::normal, ChapterMarkerSource::cueFire, 100);
    frameAt(200);
    ask("last", ChapterMarkerPlacement::normal, ChapterMarkerSource::cueFire, 900);
    frameAt(900);
    const auto lastRanges = rangesAfterStopAt(900);
    ASSERT_EQ(lastRanges.size(), 2u);
    EXPECT_EQ(lastRanges[1], (ChapterRange{"last", ms(966), ms(999)}));

    // Stopped before any frame: nothing placed, nothing written, nothing printed.
    chapters.reset(true);
    ask("never placed", ChapterMarkerPlacement::normal, ChapterMarkerSource::cueFire);
    chapters.flush(kSessionStart, MediaTime::invalid(), std::nullopt, kFrame);
    chapters.closeAtStop(kSessionStart, std::nullopt);
    EXPECT_TRUE(chapters.chapterSamples().empty());
    EXPECT_TRUE(lines.isEmpty());

    // Chapters off for the recording: requests are dropped.
    chapters.reset(false);
    ask("off", ChapterMarkerPlacement::normal, ChapterMarkerSource::cueFire);
    EXPECT_FALSE(chapters.hasPendingRequests());
    EXPECT_FALSE(
        ChapterMarkers::request(" \n\t", kSessionStart, ChapterMarkerPlacement::normal, ChapterMarkerSource::cueFire));
}

// An hour of a show with a cue every 2 s: the finished file needs every
// chapter, so the list grows by what it keeps and no more (measured on the
// heap: about 70 bytes a chapter with its title), and gives them back
// exactly.
TEST_F(Chapters, AnHourOfChaptersStaysCompact) {
    constexpr int kCues = 1800;
    auto title = [](int cue) { return QStringLiteral("Q%1 Front wash up\u200B").arg(cue); };
    const size_t before = mallinfo2().uordblks;
    for (int cue = 0; cue < kCues; ++cue) {
        ask(title(cue), ChapterMarkerPlacement::normal, ChapterMarkerSource::cueFire, cue * 2000);
        frameAt(cue * 2000 + 33);
    }
    const size_t kept = mallinfo2().uordblks - before;
    RecordProperty("chapter_bytes", std::to_string(kept));
    EXPECT_LT(kept, size_t(kCues) * 100) << kept / kCues << " bytes a chapter";
    const auto ranges = rangesAfterStopAt(kCues * 2000);
    ASSERT_EQ(ranges.size(), size_t(kCues));
    // Each placed two frames after the frame that took it.
    EXPECT_EQ(ranges.front(), (ChapterRange{title(0), ms(99), ms(2099)}));
    EXPECT_EQ(ranges.back(), (ChapterRange{title(kCues - 1), ms((kCues - 1) * 2000 + 99), ms(kCues * 2000)}));
}

TEST_F(Chapters, SampleBytesAndTitlesTooLongForASample) {
    const QString suffixed = "Q5 Blackout" + followHangSuffix(1500, 0);  // " >F1.5 " + U+200B
    ASSERT_TRUE(suffixed.endsWith(QChar(0x200B)));
    const auto bytes = ChapterMarkers::chapterSampleData("  " + suffixed + "\n");
    ASSERT_TRUE(bytes);
    const QByteArray utf8 = suffixed.toUtf8();  // the zero-width suffix survives the trim
    ASSERT_EQ(bytes->size(), size_t(utf8.size()) + 2);
    EXPECT_EQ((*bytes)[0], 0);
    EXPECT_EQ((*bytes)[1], utf8.size());
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(bytes->data()) + 2, utf8.size()), utf8);

    EXPECT_TRUE(ChapterMarkers::chapterSampleData(QString(65533, 'a')));
    EXPECT_FALSE(ChapterMarkers::chapterSampleData(QString(65534, 'a')));
    EXPECT_FALSE(ChapterMarkers::chapterSampleData(QString(QChar(0xD800))));  // a lone surrogate

    ask(QString(65534, 'a'), ChapterMarkerPlacement::normal, ChapterMarkerSource::markerPlaced);
    frameAt(100);
    ask("Q2", ChapterMarkerPlacement::normal, ChapterMarkerSource::cueFire);
    frameAt(200);
    chapters.closeAtStop(kSessionStart + ms(300), kSessionStart);
    const auto samples = chapters.chapterSamples();
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].presentationTime, ms(266));
    EXPECT_EQ(samples[0].duration, ms(300 - 266));
    EXPECT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("Chapter post-process: failed to build sample 'aaaa"));
}

// A main file written by the movie writer with the chapter samples handed
// over at the stop; ffprobe lists the chapters, invisible suffixes included.
TEST(ChapterRecording, FfprobeReadsTheChaptersOfTheMainFile) {
    if (!haveProgram("ffprobe")) GTEST_SKIP() << "ffprobe missing";
    const QString folder = captureArtifactsFolder();
    const QString path = folder + "/chapters-main.mov";
    media::MovieWriter writer(path);
    media::VideoOutputSettings settings;
    settings.width = 320;
    settings.height = 180;
    settings.preset = "ultrafast";
    auto video = media::MovieWriterInput::makeVideo(settings);
    ASSERT_TRUE(writer.add(video));
    ASSERT_TRUE(writer.startWriting());
    writer.startSession(kSessionStart);

    ChapterMarkers chapters;
    chapters.reset(true);
    const QString cueTitle = "Q12 Storm" + followHangSuffix(0, 2500);  // hang suffix, U+200C
    const QString markerTitle = "Prop late" + markerColorInvisibleTag(MarkerColor::red).value_or(QString());
    media::TestPatternSettings pattern;
    pattern.width = 320;
    pattern.height = 180;
    media::TestPatternGenerator generator(pattern);
    auto pool = media::VideoFramePool::create(320, 180, media::PixelFormat::bgra, 8);
    const int frames = 120;
    for (int i = 0; i < frames; ++i) {
        const MediaTime pts = kSessionStart + MediaTime(i, 30);
        if (i == 30) {
            chapters.enqueue(*ChapterMarkers::request("Act 2", pts, ChapterMarkerPlacement::beforeCue,
                                                      ChapterMarkerSource::sceneChange));
            chapters.enqueue(
                *ChapterMarkers::request(cueTitle, pts, ChapterMarkerPlacement::normal, ChapterMarkerSource::cueFire));
        }
        if (i == 75)
            chapters.enqueue(*ChapterMarkers::request(markerTitle, pts, ChapterMarkerPlacement::normal,
                                                      ChapterMarkerSource::markerPlaced));
        chapters.flush(pts, MediaTime::invalid(), kSessionStart, ms(33));
        media::VideoFrame frame = pool->acquire();
        generator.render(i, frame);
        for (int tries = 0; tries < 5000 && !video->appendVideoFrame(frame, pts); ++tries) QThread::usleep(200);
    }
    const MediaTime last = kSessionStart + MediaTime(frames - 1, 30);
    chapters.flush(last, MediaTime::invalid(), kSessionStart, ms(33));
    chapters.closeAtStop(last, kSessionStart);
    video->markAsFinished();
    writer.endSession(last);
    writer.setChapterSamples(chapters.chapterSamples());
    std::atomic<bool> done{false};
    writer.finishWriting([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done.load(); }, std::chrono::seconds(30)));
    ASSERT_EQ(writer.status(), media::MovieWriterStatus::completed);

    const QJsonObject probe = ffprobe(path);
    const QJsonArray found = probe["chapters"].toArray();
    ASSERT_EQ(found.size(), 3);
    const struct {
        QString title;
        double start, end;
    } expected[] = {
        {"Act 2", 1.065, 1.066}, {cueTitle, 1.066, 2.566}, {markerTitle, 2.566, 3.967},  // ends at the stop frame
    };
    for (int i = 0; i < 3; ++i) {
        const QJsonObject chapter = found[i].toObject();
        EXPECT_EQ(chapter["tags"].toObject()["title"].toString(), expected[i].title) << i;
        EXPECT_NEAR(chapter["start_time"].toString().toDouble(), expected[i].start, 1e-6) << i;
        EXPECT_NEAR(chapter["end_time"].toString().toDouble(), expected[i].end, 1e-6) << i;
    }
    // The text track starts at the first chapter; its media lasts as long as
    // its edit list (the empty edit before the first chapter included).
    for (const QJsonValue& stream : probe["streams"].toArray()) {
        if (stream["codec_tag_string"].toString() != "text") continue;
        EXPECT_NEAR(stream["start_time"].toString().toDouble(), 1.065, 1e-6);
        EXPECT_NEAR(stream["duration"].toString().toDouble(), 3.967, 1e-6);
    }
}

}  // namespace
