// The timed-metadata track: entries, their times and order, the failure
// rules per file (an event no file took stays queued while a file can still
// take it), and a real recording read back by exiftool.
#include "capture/CaptureLog.h"
#include "capture/FrameDurationEstimate.h"
#include "capture/TimelineMetadataTrack.h"
#include "media/TestPattern.h"
#include "media/TrackFormats.h"
#include "media/WriterTestSupport.h"

#include "support/TestSupport.h"
#include "CaptureArtifacts.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>

#include <atomic>

using namespace tolvek;
using namespace tolvek::capture;
using namespace tolvek::test;

namespace {

// A timed-metadata input that keeps what it is given.
struct FakeInput final : TimelineMetadataInput {
    struct State {
        std::vector<media::TimedMetadataGroup> groups;
        bool ready = true;
        int failNext = 0;  // the next appends that fail
        bool finished = false;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    bool isReadyForMoreMediaData() const override { return state->ready; }
    bool appendMetadataGroup(const media::TimedMetadataGroup& group) override {
        if (state->failNext > 0) {
            --state->failNext;
            return false;
        }
        state->groups.push_back(group);
        return true;
    }
    std::optional<QString> writerError() const override { return QStringLiteral("disk full"); }
    void markAsFinished() override { state->finished = true; }
};

RecordingTimelineMetadataEvent cue(const QString& number) {
    RecordingTimelineMetadataEvent event;
    event.eventType = RecordingTimelineMetadataEventType::cueFired;
    event.cueList = "1";
    event.cueNumber = number;
    event.text = "Cue " + number;
    event.cueTimeMs = 5000;
    event.wallTimestamp = "2025-03-14 19:30:05";
    return event;
}

MediaTime ms(int64_t value) { return MediaTime(value, 1000); }

// The track's entries of one input: (movie time in ms, JSON text).
std::vector<std::pair<int64_t, QString>> entries(const FakeInput::State& state, const MediaTime& sessionStart) {
    std::vector<std::pair<int64_t, QString>> out;
    for (const auto& g : state.groups) {
        EXPECT_EQ(g.items.size(), 1u);
        EXPECT_EQ(g.items[0].identifier, "mdta/com.tolvek.timeline.v1");
        EXPECT_EQ(g.duration, ms(1));
        out.emplace_back((g.start - sessionStart).convertScale(1000).value(), g.items[0].value);
    }
    return out;
}

struct Track : ::testing::Test {
    QStringList lines;
    ScopedCaptureLineSink sink{[this](const QString& line) { lines.append(line); }};
    TimelineMetadataTrack track{"2.4.1"};
    FakeInput::State* main = nullptr;
    FakeInput::State* clean = nullptr;
    std::shared_ptr<FakeInput::State> mainState, cleanState;
    const MediaTime sessionStart = MediaTime(5, 1);
    const MediaTime frameDuration = ms(33);

    void enable(bool withClean) {
        track.reset();
        auto m = std::make_unique<FakeInput>();
        mainState = m->state;
        main = mainState.get();
        track.enable(RecordingFile::main, std::move(m));
        if (withClean) {
            auto c = std::make_unique<FakeInput>();
            cleanState = c->state;
            clean = cleanState.get();
            track.enable(RecordingFile::clean, std::move(c));
        }
    }
    // A flush at the frame `movieMs` into the recording.
    void flushAt(int64_t movieMs, const MediaTime& cutoff = MediaTime::invalid()) {
        track.flush(sessionStart + ms(movieMs), cutoff, sessionStart, frameDuration);
    }
};

TEST_F(Track, VersionEntryFirstThenEventsTwoFramesLaterOneMillisecondApart) {
    enable(false);
    flushAt(0);
    ASSERT_EQ(entries(*main, sessionStart).size(), 1u);
    EXPECT_EQ(entries(*main, sessionStart)[0], std::make_pair(int64_t{0}, QString(R"([97,"2.4.1","",""])")));
    EXPECT_TRUE(lines.contains("Timeline metadata: version entry written successfully"));

    for (const char* n : {"1", "2", "3"}) track.enqueue(cue(n), sessionStart + ms(900), false);
    flushAt(1000);
    const auto written = entries(*main, sessionStart);
    ASSERT_EQ(written.size(), 4u);
    EXPECT_EQ(written[1].first, 1066);
    EXPECT_EQ(written[2].first, 1067);
    EXPECT_EQ(written[3].first, 1068);
    EXPECT_EQ(written[1].second, R"([1,"1","1","","Cue 1",5000,"2025-03-14 19:30:05","00:00:01.06"])");
    EXPECT_TRUE(written[3].second.contains(R"("Cue 3")"));

    // An event due at an earlier frame than the last entry still goes after it.
    track.enqueue(cue("4"), sessionStart + ms(10), false);
    flushAt(0);
    EXPECT_EQ(entries(*main, sessionStart).back().first, 1069);
    EXPECT_FALSE(track.hasPendingEvents());

    track.markInputsFinished();
    EXPECT_TRUE(main->finished);
}

// With the session clock's time of movie time 0 known, an entry lies at its
// trigger's own moment however late the frame that writes it, two cues of one
// frame each at its own time, and never at or before the entry before it.
TEST_F(Track, EntriesLieAtTheirTriggersOwnMomentOnTheMovieTimeline) {
    enable(false);
    const MediaTime origin(100, 1);  // the session clock at movie time 0
    const auto flushLate = [&](int64_t movieMs) {
        track.flush(sessionStart + ms(movieMs), MediaTime::invalid(), sessionStart, frameDuration, origin);
    };
    flushLate(0);
    track.enqueue(cue("1"), origin + ms(1000), false);
    track.enqueue(cue("2"), origin + ms(1020), false);
    track.enqueue(cue("early"), origin + ms(1010), false);  // queued behind a later one: just after it
    track.enqueue(cue("3"), origin - ms(40), false);        // before movie time 0: after the last entry
    track.enqueue(cue("opening"), MediaTime::invalid(), false);
    flushLate(1900);
    std::vector<std::pair<int64_t, QString>> times;
    for (const auto& [t, json] : entries(*main, sessionStart))
        times.emplace_back(t, QJsonDocument::fromJson(json.toUtf8()).array()[2].toString());
    const std::vector<std::pair<int64_t, QString>> expected = {{0, ""},         {1000, "1"}, {1020, "2"},
                                                               {1021, "early"}, {1022, "3"}, {1966, "opening"}};
    EXPECT_EQ(times, expected);
    EXPECT_TRUE(entries(*main, sessionStart)[1].second.endsWith(R"("00:00:01.00"])"));
}

TEST_F(Track, AnAppVersionMissingIsWrittenAsZero) {
    TimelineMetadataTrack unnamed{QString()};
    auto input = std::make_unique<FakeInput>();
    auto state = input->state;
    unnamed.enable(RecordingFile::main, std::move(input));
    unnamed.flush(ms(0), MediaTime::invalid(), ms(0), frameDuration);
    EXPECT_EQ(entries(*state, ms(0))[0].second, R"([97,"0","",""])");
}

TEST_F(Track, OrderedInsertionAndWaiting) {
    enable(false);
    const MediaTime t100 = sessionStart + ms(100), t200 = sessionStart + ms(200);
    track.enqueue(cue("a"), t100, false);
    track.enqueue(cue("b"), t200, false);
    track.enqueue(cue("equal"), t200, true);                    // before queued events of the same time
    track.enqueue(cue("invalid"), MediaTime::invalid(), true);  // to the front
    track.enqueue(cue("early"), sessionStart, true);            // nothing earlier: to the front
    ASSERT_EQ(track.pendingEventCount(), 5u);

    // Before the session start is known nothing is written and nothing lost.
    track.flush(sessionStart + ms(500), MediaTime::invalid(), std::nullopt, frameDuration);
    EXPECT_TRUE(main->groups.empty());
    // An input that is not ready keeps the queue (the version entry waits too).
    main->ready = false;
    flushAt(500);
    EXPECT_TRUE(lines.contains("Timeline metadata: writer not ready for version entry"));
    EXPECT_EQ(track.pendingEventCount(), 5u);
    main->ready = true;

    // A cutoff holds back the events triggered after it.
    flushAt(500, sessionStart + ms(150));
    QStringList order;
    for (const auto& [t, json] : entries(*main, sessionStart))
        order.append(QJsonDocument::fromJson(json.toUtf8()).array()[2].toString());
    EXPECT_EQ(order, QStringList({"", "early", "invalid", "a"}));  // the version entry has no cue number
    EXPECT_EQ(track.pendingEventCount(), 2u);
    flushAt(533);
    order.clear();
    for (const auto& [t, json] : entries(*main, sessionStart))
        order.append(QJsonDocument::fromJson(json.toUtf8()).array()[2].toString());
    EXPECT_EQ(order.mid(4), QStringList({"equal", "b"}));
}

TEST_F(Track, CleanTrackStopsAfterThreeFailuresInARowWhileTheMainGoesOn) {
    enable(true);
    flushAt(0);
    clean->failNext = 2;
    track.enqueue(cue("1"), sessionStart, false);
    track.enqueue(cue("2"), sessionStart, false);
    flushAt(100);
    // A success resets the count: two failures, then one good append.
    track.enqueue(cue("3"), sessionStart, false);
    flushAt(200);
    EXPECT_TRUE(track.isEnabled(RecordingFile::clean));
    clean->failNext = 3;
    for (const char* n : {"4", "5", "6", "7"}) track.enqueue(cue(n), sessionStart, false);
    flushAt(300);
    EXPECT_FALSE(track.isEnabled(RecordingFile::clean));
    EXPECT_TRUE(lines.contains("Clean timeline metadata append failed: disk full"));
    EXPECT_TRUE(lines.contains("Clean timeline metadata: disabled after 3 consecutive failures"));
    EXPECT_EQ(entries(*main, sessionStart).size(), 8u);   // version + 7 events
    EXPECT_EQ(entries(*clean, sessionStart).size(), 2u);  // version and 3 (1 and 2 failed), nothing later
    EXPECT_TRUE(entries(*clean, sessionStart)[1].second.contains("Cue 3"));
}

// One failed append used to drop every queued event; now an event that no
// file took stays queued while either file's track is still on.
TEST_F(Track, AnEventNoFileTookWaitsForTheNextFrame) {
    enable(false);
    flushAt(0);
    main->failNext = 1;
    for (const char* n : {"1", "2", "3"}) track.enqueue(cue(n), sessionStart, false);
    flushAt(100);
    EXPECT_TRUE(lines.contains("Timeline metadata append failed: disk full"));
    EXPECT_EQ(track.pendingEventCount(), 3u);
    flushAt(133);
    const auto written = entries(*main, sessionStart);
    ASSERT_EQ(written.size(), 4u);
    EXPECT_TRUE(written[1].second.contains("Cue 1"));
    EXPECT_TRUE(written[3].second.contains("Cue 3"));
    EXPECT_EQ(written[1].first, 133 + 66);

    // With the main track and the clean file's both down, the queue goes.
    enable(true);
    flushAt(0);
    main->failNext = clean->failNext = 3;
    track.enqueue(cue("x"), sessionStart, false);
    track.enqueue(cue("y"), sessionStart, false);
    for (int frame = 1; frame <= 3; ++frame) flushAt(frame * 33);
    EXPECT_FALSE(track.isEnabled(RecordingFile::main));
    EXPECT_FALSE(track.hasPendingEvents());
    // No more events are queued once the main track is off.
    track.enqueue(cue("z"), sessionStart, false);
    EXPECT_FALSE(track.hasPendingEvents());
}

TEST_F(Track, EventsWithoutATrackOrBeyondTheBoundAreDropped) {
    track.enqueue(cue("before any recording"), sessionStart, false);
    EXPECT_FALSE(track.hasPendingEvents());
    enable(false);
    for (size_t i = 0; i < kMaximumPendingTimelineEvents + 5; ++i) track.enqueue(cue("n"), sessionStart, false);
    EXPECT_EQ(track.pendingEventCount(), kMaximumPendingTimelineEvents);
    EXPECT_TRUE(lines.contains("Timeline metadata: event queue full, event dropped"));
}

TEST(TimelineMediaTime, FromTheSessionStartAtMilliseconds) {
    EXPECT_EQ(timelineMediaTime(MediaTime(61, 10), MediaTime(5, 1)), ms(1100));
    EXPECT_EQ(timelineMediaTime(MediaTime(4, 1), MediaTime(5, 1)), std::nullopt);
    EXPECT_EQ(timelineMediaTime(MediaTime(4, 1), std::nullopt), std::nullopt);
    EXPECT_EQ(timelineMediaTime(MediaTime::indefinite(), MediaTime(0, 1)), std::nullopt);
    FrameDurationEstimate estimate;
    EXPECT_EQ(estimate.value(), MediaTime(1, 30));
    estimate.update(MediaTime(1, 25), MediaTime(0, 1));
    EXPECT_EQ(estimate.value(), ms(40));
    estimate.update(MediaTime(2, 1), MediaTime(1, 1));  // a stall of 1 s
    estimate.update(MediaTime(2, 1), MediaTime(2, 1));  // a repeated time
    EXPECT_EQ(estimate.value(), ms(40));
}

// Both files written by the movie writer, entries read back by exiftool; the
// session starts at 5 s on the source clock, entries land on the movie's.
TEST(TimelineMetadataRecording, EntriesAtTheirMovieTimesInBothFiles) {
    if (!haveProgram("exiftool")) GTEST_SKIP() << "exiftool missing";
    const QString folder = captureArtifactsFolder();
    const QStringList paths{folder + "/timeline-main.mov", folder + "/timeline-clean.mov"};
    media::MovieWriter mainWriter(paths[0]), cleanWriter(paths[1]);
    media::VideoOutputSettings settings;
    settings.width = 320;
    settings.height = 180;
    settings.preset = "ultrafast";
    auto mainVideo = media::MovieWriterInput::makeVideo(settings);
    auto cleanVideo = media::MovieWriterInput::makeVideo(settings);
    ASSERT_TRUE(mainWriter.add(mainVideo));
    ASSERT_TRUE(cleanWriter.add(cleanVideo));
    TimelineMetadataTrack track("2.4.1");
    track.reset();
    ASSERT_TRUE(track.configureInput(RecordingFile::main, mainWriter));
    ASSERT_TRUE(track.configureInput(RecordingFile::clean, cleanWriter, true));
    ASSERT_TRUE(mainWriter.startWriting() && cleanWriter.startWriting());
    const MediaTime start(5, 1);
    mainWriter.startSession(start);
    cleanWriter.startSession(start);

    media::TestPatternSettings pattern;
    pattern.width = 320;
    pattern.height = 180;
    media::TestPatternGenerator generator(pattern);
    auto pool = media::VideoFramePool::create(320, 180, media::PixelFormat::bgra, 8);
    FrameDurationEstimate estimate;
    std::optional<MediaTime> lastFrame;
    for (int i = 0; i < 90; ++i) {
        const MediaTime pts = start + MediaTime(i, 30);
        if (i == 30) track.enqueue(cue("1"), pts, false);
        if (i == 60) {
            track.enqueue(cue("2"), pts, false);
            track.enqueue(cue("1.5"), pts - MediaTime(1, 2), true);  // reported late, in time order
        }
        media::VideoFrame frame = pool->acquire();
        generator.render(i, frame);
        for (int tries = 0; tries < 5000 && !cleanVideo->appendVideoFrame(frame, pts); ++tries) QThread::usleep(200);
        estimate.update(pts, lastFrame);
        for (int tries = 0; tries < 5000 && !track.inputsReady(); ++tries) QThread::usleep(200);
        track.flush(pts, MediaTime::invalid(), start, estimate.value());
        for (int tries = 0; tries < 5000 && !mainVideo->appendVideoFrame(frame, pts); ++tries) QThread::usleep(200);
        lastFrame = pts;
    }
    EXPECT_FALSE(track.hasPendingEvents());
    mainVideo->markAsFinished();
    cleanVideo->markAsFinished();
    track.markInputsFinished();
    std::atomic<int> done{0};
    mainWriter.finishWriting([&] { ++done; });
    cleanWriter.finishWriting([&] { ++done; });
    ASSERT_TRUE(waitUntil([&] { return done == 2; }, std::chrono::seconds(30)));
    ASSERT_EQ(mainWriter.status(), media::MovieWriterStatus::completed);

    for (const QString& path : paths) {
        QByteArray out;
        ASSERT_EQ(shell("exiftool -ee -j -G3 -n " + quoted(path), &out), 0);
        const QJsonObject docs = QJsonDocument::fromJson(out).array()[0].toObject();
        std::vector<std::pair<double, QString>> found;
        for (int doc = 1; doc < 10; ++doc) {
            const QString prefix = QStringLiteral("Doc%1:").arg(doc);
            for (auto it = docs.begin(); it != docs.end(); ++it)
                if (it.key().startsWith(prefix) && it.key().endsWith("TimelineV1"))
                    found.emplace_back(docs[prefix + "SampleTime"].toDouble(), it.value().toString());
        }
        ASSERT_EQ(found.size(), 4u) << out.toStdString();
        EXPECT_DOUBLE_EQ(found[0].first, 0.0);
        EXPECT_EQ(found[0].second, R"([97,"2.4.1","",""])");
        EXPECT_NEAR(found[1].first, 1.066, 0.0005);
        EXPECT_TRUE(found[1].second.endsWith(R"("00:00:01.06"])")) << found[1].second.toStdString();
        EXPECT_NEAR(found[2].first, 2.066, 0.0005);
        EXPECT_TRUE(found[2].second.contains("Cue 1.5"));
        EXPECT_NEAR(found[3].first, 2.067, 0.0005);
        EXPECT_TRUE(found[3].second.contains("Cue 2"));
    }
}

}  // namespace
