// The LTC track writer: events in, one sample buffer per video frame out, laid
// on the timeline from the first frame; read back by libltc, and through the
// movie writer by ffprobe and ffmpeg.

#include "LibLTCDecoder.h"
#include "media/MovieWriter.h"
#include "support/ManualScheduler.h"
#include "support/TestSupport.h"
#include "timecode/LTCMovieTrack.h"
#include "timecode/LTCGenerator.h"
#include "timecode/LTCTrackWriter.h"
#include "timecode/SMPTETimecode.h"
#include "timecode/TimecodeClock.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>
#include <mutex>

namespace {

using tolvek::LTCTrackWriter;
using tolvek::MediaTime;
using tolvek::MIDITimecode;
using R = tolvek::MIDITimecodeFrameRate;

MIDITimecode mtc(int h, int m, int s, int f, R rate) {
    return MIDITimecode{uint8_t(h), uint8_t(m), uint8_t(s), uint8_t(f), rate};
}

struct Buffer {
    MediaTime pts;
    std::vector<int16_t> samples;
};

class MemorySink final : public tolvek::LTCSampleSink {
public:
    bool isReadyForMoreMediaData() const override { return ready.load(); }
    bool append(const tolvek::media::AudioBuffer& buffer) override {
        EXPECT_EQ(buffer.format, tolvek::media::SampleFormat::int16);
        EXPECT_EQ(buffer.sampleRate, 48000);
        EXPECT_EQ(buffer.channels, 1);
        std::lock_guard lock(mutex);
        Buffer b{buffer.pts, {}};
        for (int i = 0; i < buffer.frameCount(); ++i)
            b.samples.push_back(int16_t(buffer.bytes[2 * i] | (buffer.bytes[2 * i + 1] << 8)));  // little-endian
        buffers.push_back(std::move(b));
        return accept.load();
    }
    void markAsFinished() override { ++finishedCalls; }

    std::vector<int16_t> allSamples() const {
        std::lock_guard lock(mutex);
        std::vector<int16_t> all;
        for (const Buffer& b : buffers) all.insert(all.end(), b.samples.begin(), b.samples.end());
        return all;
    }

    std::atomic<bool> ready{true};
    std::atomic<bool> accept{true};
    std::atomic<int> finishedCalls{0};
    mutable std::mutex mutex;
    std::vector<Buffer> buffers;
};

struct Fixture {
    std::shared_ptr<MemorySink> sink = std::make_shared<MemorySink>();
    QStringList lines;
    std::mutex linesMutex;
    LTCTrackWriter writer{sink, [this](const QString& line) {
                              std::lock_guard lock(linesMutex);
                              lines << line;
                          }};
};

// Presentation time of video frame n at `fps` frames per second (timescale 600
// like the capture clock), starting at 10 s.
MediaTime framePts(int n, int timescale, int ticksPerFrame) {
    return MediaTime(10 * int64_t(timescale) + int64_t(n) * ticksPerFrame, timescale);
}

TEST(LTCTrackWriter, OneBufferPerVideoFrameFromTheFirstFrame) {
    Fixture f;
    const MIDITimecode start = mtc(1, 0, 0, 0, R::mtc25);
    for (int n = 0; n < 25; ++n) f.writer.enqueueFrame(framePts(n, 600, 24), start.advanced(n), false);
    f.writer.finish();
    ASSERT_EQ(f.sink->buffers.size(), 25u) << "n events give n buffers";
    for (size_t i = 0; i < f.sink->buffers.size(); ++i) {
        EXPECT_EQ(f.sink->buffers[i].samples.size(), 1920u);
        EXPECT_EQ(f.sink->buffers[i].pts, MediaTime(10 * 48000 + int64_t(i) * 1920, 48000));
    }
    EXPECT_EQ(f.sink->buffers[0].samples[0], -29491) << "a fresh stream starts with a transition from +amplitude";
    EXPECT_EQ(f.sink->finishedCalls.load(), 1);
    // Every buffer is exactly one LTC frame of its event's timecode.
    const auto all = f.sink->allSamples();
    auto decoded = tolvek::test::decodeLTC(all, 1920);
    ASSERT_GE(decoded.size(), 24u);
    for (size_t i = 0; i < decoded.size(); ++i) {
        EXPECT_EQ(mtc(decoded[i].hours, decoded[i].minutes, decoded[i].seconds, decoded[i].frames, R::mtc25),
                  start.advanced(int64_t(i)));
        EXPECT_NEAR(double(decoded[i].offStart), double(int64_t(i) * 1920), 48.0) << "libltc's position is approximate";
    }
    EXPECT_TRUE(f.lines.isEmpty());
}

TEST(LTCTrackWriter, LastEventRepeatsTheLengthBeforeIt) {
    {
        Fixture f;
        f.writer.enqueueFrame(MediaTime(0, 600), mtc(0, 0, 0, 0, R::mtc30), false);
        f.writer.finish();
        ASSERT_EQ(f.sink->buffers.size(), 1u);
        EXPECT_EQ(f.sink->buffers[0].samples.size(), 1600u) << "a lone event lasts 1600 samples";
    }
    {
        Fixture f;
        f.writer.enqueueFrame(MediaTime(0, 600), mtc(0, 0, 0, 0, R::mtc24), false);
        f.writer.enqueueFrame(MediaTime(25, 600), mtc(0, 0, 0, 1, R::mtc24), false);
        f.writer.enqueueFrame(MediaTime(40, 600), mtc(0, 0, 0, 2, R::mtc24), false);
        f.writer.finish();
        ASSERT_EQ(f.sink->buffers.size(), 3u);
        EXPECT_EQ(f.sink->buffers[0].samples.size(), 2000u);
        EXPECT_EQ(f.sink->buffers[1].samples.size(), 1200u);
        EXPECT_EQ(f.sink->buffers[2].samples.size(), 1200u);
    }
}

TEST(LTCTrackWriter, SilenceForMissingOrStaleThenRestart) {
    Fixture f;
    const MIDITimecode start = mtc(2, 0, 0, 0, R::mtc25);
    f.writer.enqueueFrame(framePts(0, 600, 24), start, false);
    f.writer.enqueueFrame(framePts(1, 600, 24), std::nullopt, false);       // no timecode shown
    f.writer.enqueueFrame(framePts(2, 600, 24), start.advanced(2), true);   // stale
    f.writer.enqueueFrame(framePts(3, 600, 24), start.advanced(3), false);  // the stream restarts here
    f.writer.enqueueFrame(framePts(4, 600, 24), start.advanced(4), false);
    f.writer.finish();
    ASSERT_EQ(f.sink->buffers.size(), 5u);
    for (int i : {1, 2}) {
        ASSERT_EQ(f.sink->buffers[i].samples.size(), 1920u);
        for (int16_t s : f.sink->buffers[i].samples) ASSERT_EQ(s, 0) << "buffer " << i;
    }
    EXPECT_EQ(f.sink->buffers[3].samples[0], -29491) << "the restart resets the level";
    const auto decoded = tolvek::test::decodeLTC(f.sink->allSamples(), 1920);
    std::vector<MIDITimecode> values;
    for (const auto& d : decoded) values.push_back(mtc(d.hours, d.minutes, d.seconds, d.frames, R::mtc25));
    ASSERT_GE(values.size(), 2u);
    EXPECT_EQ(values[0], start);
    EXPECT_EQ(values[1], start.advanced(3));
}

TEST(LTCTrackWriter, EqualTimesDiscardAJumpRestartsAShortFrameContinues) {
    Fixture f;
    const MIDITimecode a = mtc(0, 10, 0, 0, R::mtc30);
    f.writer.enqueueFrame(MediaTime(0, 48000), a, false);
    f.writer.enqueueFrame(MediaTime(1600, 48000), a.advanced(1), false);
    f.writer.enqueueFrame(MediaTime(1600, 48000), a.advanced(1), false);  // same time: the first is discarded
    // A jump: 5:00:00:00 instead of the next LTC frame.
    const MIDITimecode b = mtc(5, 0, 0, 0, R::mtc30);
    f.writer.enqueueFrame(MediaTime(3200, 48000), b, false);
    // This frame ends one sample before its LTC frame does: the next value
    // (b + 1) lies within a frame of the LTC in progress, so the stream goes on.
    f.writer.enqueueFrame(MediaTime(4799, 48000), b.advanced(1), false);
    f.writer.enqueueFrame(MediaTime(6400, 48000), b.advanced(2), false);
    f.writer.finish();

    ASSERT_EQ(f.sink->buffers.size(), 5u);
    const std::vector<size_t> sizes{1600, 1600, 1599, 1601, 1601};
    for (size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(f.sink->buffers[i].samples.size(), sizes[i]) << i;
    EXPECT_EQ(f.sink->buffers[2].samples[0], -29491) << "restart at the jump";
    EXPECT_EQ(f.sink->buffers[1].pts, MediaTime(1600, 48000));
    EXPECT_EQ(f.sink->buffers[3].pts, MediaTime(3200 + 1599, 48000));
    const auto decoded = tolvek::test::decodeLTC(f.sink->allSamples(), 1600);
    std::vector<MIDITimecode> values;
    for (const auto& d : decoded) values.push_back(mtc(d.hours, d.minutes, d.seconds, d.frames, R::mtc30));
    EXPECT_EQ(values, (std::vector<MIDITimecode>{a, a.advanced(1), b, b.advanced(1), b.advanced(2)}));
}

TEST(LTCTrackWriter, DropFrameRunsAtItsOwnRateAcrossVideoFrames) {
    // Video at 29.97 (1001/30000 s per frame), so LTC frames (1601/1602
    // samples) straddle the video frames' buffers and still read as one
    // continuous drop-frame stream.
    Fixture f;
    const MIDITimecode start = mtc(0, 0, 58, 0, R::mtc2997d);
    for (int n = 0; n < 120; ++n) f.writer.enqueueFrame(MediaTime(int64_t(n) * 1001, 30000), start.advanced(n), false);
    f.writer.finish();
    const auto decoded = tolvek::test::decodeLTC(f.sink->allSamples(), 1602);
    ASSERT_GE(decoded.size(), 119u);
    for (size_t i = 0; i < decoded.size(); ++i) {
        EXPECT_TRUE(decoded[i].dropFrame);
        EXPECT_EQ(mtc(decoded[i].hours, decoded[i].minutes, decoded[i].seconds, decoded[i].frames, R::mtc2997d),
                  start.advanced(int64_t(i)))
            << i;
    }
}

TEST(LTCTrackWriter, LostSamplesAreCountedAndTimelineKept) {
    Fixture f;
    f.sink->ready = false;
    const MIDITimecode start = mtc(0, 0, 0, 0, R::mtc25);
    // An event is written once the events after it reach half a second on:
    // 13 frames at 25 fps, so 7 of the first 20 are written.
    static_assert(LTCTrackWriter::kLookaheadSamples > 12 * 1920 && LTCTrackWriter::kLookaheadSamples <= 13 * 1920);
    for (int n = 0; n < 20; ++n) f.writer.enqueueFrame(framePts(n, 600, 24), start.advanced(n), false);
    EXPECT_EQ(f.writer.droppedSampleCount(), 7 * 1920);
    f.sink->ready = true;
    f.sink->accept = false;  // ready, but the append fails
    f.writer.enqueueFrame(framePts(20, 600, 24), start.advanced(20), false);
    EXPECT_EQ(f.writer.droppedSampleCount(), 8 * 1920);  // waits for the queue before the sink changes
    f.sink->accept = true;
    f.writer.enqueueFrame(framePts(21, 600, 24), start.advanced(21), false);
    f.writer.finish();
    f.writer.enqueueFrame(framePts(22, 600, 24), start.advanced(22), false);  // after finish: ignored
    f.writer.finish();
    EXPECT_EQ(f.writer.droppedSampleCount(), 8 * 1920);
    ASSERT_EQ(f.sink->buffers.size(), 15u);  // the refused one, then events 8 to 21
    EXPECT_EQ(f.sink->buffers[1].pts, MediaTime(10 * 48000 + 8 * 1920, 48000)) << "later buffers keep their times";
    EXPECT_EQ(f.sink->finishedCalls.load(), 1);
    EXPECT_EQ(f.lines, QStringList{QStringLiteral("[LTCTrackWriter] Dropped 15360 LTC samples (input not ready)")});
}

TEST(LTCTrackWriter, LongGapIsWrittenInBoundedPieces) {
    Fixture f;
    const MIDITimecode start = mtc(0, 0, 0, 0, R::mtc30);
    f.writer.enqueueFrame(MediaTime(0, 600), start, false);
    f.writer.enqueueFrame(MediaTime(600 * 3 + 300, 600), start.advanced(105), false);  // 3.5 s later
    f.writer.enqueueFrame(MediaTime(600 * 3 + 320, 600), start.advanced(106), false);
    f.writer.finish();
    ASSERT_EQ(f.sink->buffers.size(), 6u);  // 1 s, 1 s, 1 s, 0.5 s, then two frames
    EXPECT_EQ(f.sink->buffers[3].samples.size(), 24000u);
    EXPECT_EQ(f.sink->buffers[3].pts, MediaTime(3 * 48000, 48000));
    const auto decoded = tolvek::test::decodeLTC(f.sink->allSamples(), 1600);
    ASSERT_GE(decoded.size(), 105u);
    EXPECT_EQ(mtc(decoded[104].hours, decoded[104].minutes, decoded[104].seconds, decoded[104].frames, R::mtc30),
              start.advanced(104));
}

TEST(LTCTrackWriter, ReleasedWriterDropsQueuedEvents) {
    auto sink = std::make_shared<MemorySink>();
    {
        LTCTrackWriter writer(sink, [](const QString&) {});
        for (int n = 0; n < 200; ++n)
            writer.enqueueFrame(MediaTime(n * 20, 600), mtc(0, 0, 0, n % 30, R::mtc30), false);
    }
    EXPECT_EQ(sink->finishedCalls.load(), 0);
    EXPECT_LE(sink->buffers.size(), 199u);
}

// The LTC track in a real movie file: an LPCM s16le mono 48 kHz track that is
// not enabled, whose audio (extracted by ffmpeg) libltc reads back.
TEST(LTCTrackWriter, MovieTrackReadsBackThroughFFmpeg) {
    if (!tolvek::test::haveProgram("ffprobe") || !tolvek::test::haveProgram("ffmpeg"))
        GTEST_SKIP() << "ffprobe/ffmpeg missing";
    QTemporaryDir dir;
    const QString path = dir.filePath("ltc.mov");
    tolvek::media::MovieWriter movie(path);
    QStringList lines;
    auto writer = tolvek::makeLTCTrackWriter(movie, [&lines](const QString& line) { lines << line; });
    ASSERT_TRUE(writer);
    EXPECT_FALSE(tolvek::makeLTCTrackWriter(movie, [&lines](const QString& line) { lines << line; }))
        << "one LPCM input per movie";
    EXPECT_EQ(lines, QStringList{QStringLiteral("[LTCTrackWriter] Writer cannot add LTC audio input")});
    ASSERT_TRUE(movie.startWriting()) << movie.error().value_or(QString()).toStdString();
    movie.startSession(MediaTime(5 * 600, 600));

    const MIDITimecode start = mtc(10, 59, 58, 0, R::mtc25);
    for (int n = 0; n < 100; ++n) {
        writer->enqueueFrame(MediaTime(5 * 600 + n * 24, 600), start.advanced(n), false);
        // Paced like a recording (faster than real time): the writer's LPCM
        // queue refuses buffers that come faster than its disk thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    writer->finish();
    EXPECT_EQ(writer->droppedSampleCount(), 0);
    std::atomic<bool> done{false};
    movie.finishWriting([&done] { done = true; });
    ASSERT_TRUE(tolvek::test::waitUntil([&done] { return done.load(); }));
    ASSERT_EQ(movie.status(), tolvek::media::MovieWriterStatus::completed)
        << movie.error().value_or(QString()).toStdString();

    QByteArray json;
    ASSERT_EQ(tolvek::test::runCommand("ffprobe -v error -print_format json -show_streams '" + path + "'", &json), 0);
    const QJsonArray streams = QJsonDocument::fromJson(json).object()["streams"].toArray();
    ASSERT_EQ(streams.size(), 1);
    const QJsonObject ltc = streams[0].toObject();
    EXPECT_EQ(ltc["codec_name"].toString(), "pcm_s16le");
    EXPECT_EQ(ltc["sample_rate"].toString(), "48000");
    EXPECT_EQ(ltc["channels"].toInt(), 1);
    EXPECT_EQ(ltc["disposition"].toObject()["default"].toInt(), 0) << "the LTC track is stored disabled";
    EXPECT_NEAR(ltc["duration"].toString().toDouble(), 4.0, 0.01);

    QByteArray raw;
    ASSERT_EQ(tolvek::test::runCommand("ffmpeg -v error -i '" + path + "' -map 0:a -f s16le -acodec pcm_s16le -", &raw),
              0);
    ASSERT_EQ(raw.size(), 100 * 1920 * 2);
    std::vector<int16_t> samples(size_t(raw.size() / 2));
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(uint8_t(raw[2 * i]) | (uint8_t(raw[2 * i + 1]) << 8));
    const auto decoded = tolvek::test::decodeLTC(samples, 1920);
    ASSERT_GE(decoded.size(), 99u);
    for (size_t i = 0; i < decoded.size(); ++i)
        EXPECT_EQ(mtc(decoded[i].hours, decoded[i].minutes, decoded[i].seconds, decoded[i].frames, R::mtc25),
                  start.advanced(int64_t(i)));
}

}  // namespace

// ---- Continuity: the LTC runs at the timecode's own rate whatever the camera's ----
//
// Five seconds of video at a camera rate carrying a timecode that runs in real
// time at its own rate, as the overlay shows it. libltc must read at least
// 99 % of the codewords a clean LTC stream of that timecode holds, each one
// a value the timecode itself had at that moment, at its own frame length.

namespace continuity {

struct CameraRate {
    const char* name;
    int32_t timescale;
    int64_t ticksPerFrame;
};
constexpr CameraRate kCameras[] = {{"30", 600, 20}, {"29.97", 30000, 1001}, {"25", 600, 24}};

struct TimecodeRate {
    const char* name;
    R rate;
};
constexpr TimecodeRate kTimecodes[] = {
    {"24", R::mtc24}, {"25", R::mtc25}, {"29.97df", R::mtc2997d}, {"30", R::mtc30}};

// Besides the timecode's own patterns, two of a busy machine, where the
// timecode runs on but the frames show it off for a while: the overlay's
// snapshot not renewed for five frames (a stalled main thread, or packets that
// came late), then caught up; and three frames taking a snapshot two frames
// early (a video queue that fell behind). The LTC runs on through both.
enum class Pattern { advancing, held, lateEvery7th, jump, rateChange, stalled, early };
constexpr std::pair<Pattern, const char*> kPatterns[] = {{Pattern::advancing, "advancing"},
                                                         {Pattern::held, "held"},
                                                         {Pattern::lateEvery7th, "late 1/7"},
                                                         {Pattern::jump, "jump"},
                                                         {Pattern::rateChange, "rate change"},
                                                         {Pattern::stalled, "stalled"},
                                                         {Pattern::early, "early"}};
constexpr int64_t kBusyEvery = 30;  // video frames from one stall (or early run) to the next
constexpr int64_t kStallFrames = 5;
constexpr int64_t kEarlyFrames = 3;

constexpr double kDuration = 5.0;
constexpr double kChange = 2.5;  // when the timecode holds, jumps or changes rate
constexpr double kPhase = 0.37;  // of a frame: the timecode's ticks fall between video frames

// Frames per second in real time (29.97 drop-frame runs at 30000/1001).
double realRate(R rate) { return rate == R::mtc2997d ? 30000.0 / 1001.0 : framesPerSecond(rate); }

int64_t frameNumber(const MIDITimecode& tc) { return tolvek::SMPTETimecode::fromMIDI(tc).totalFrames(); }

// One stretch of the timecode: from `from` seconds on it runs from `start`
// at the start value's rate (or holds at `start` when `held`).
struct Segment {
    double from;
    MIDITimecode start;
    bool held = false;
};

struct Case {
    std::vector<Segment> segments;
    // A stretch of the timecode that an LTC stream may not cross without a
    // restart (a jump or a rate change); a hold is continuous.
    std::vector<bool> restartsAt;
};

Case makeCase(R rate, Pattern pattern) {
    const MIDITimecode start = mtc(10, 20, 58, 0, rate);  // crosses a minute (drop-frame labels skipped)
    Case c;
    c.segments.push_back({0.0, start});
    c.restartsAt.push_back(true);
    const auto valueAt = [&](double t) { return start.advanced(int64_t(std::floor(t * realRate(rate) + kPhase))); };
    switch (pattern) {
        case Pattern::advancing:
        case Pattern::lateEvery7th:
        case Pattern::stalled:
        case Pattern::early:
            break;
        case Pattern::held:
            c.segments.push_back({kChange, valueAt(kChange), true});
            c.restartsAt.push_back(false);
            break;
        case Pattern::jump:
            c.segments.push_back({kChange, mtc(11, 0, 0, 0, rate)});
            c.restartsAt.push_back(true);
            break;
        case Pattern::rateChange: {
            const MIDITimecode at = valueAt(kChange);
            c.segments.push_back({kChange, mtc(at.hours, at.minutes, at.seconds + 1, 0,
                                               rate == R::mtc25 ? R::mtc30 : R::mtc25)});
            c.restartsAt.push_back(true);
            break;
        }
    }
    return c;
}

size_t segmentAt(const Case& c, double t) {
    size_t i = 0;
    while (i + 1 < c.segments.size() && t >= c.segments[i + 1].from) ++i;
    return i;
}

// The timecode's own value at t seconds.
MIDITimecode truthAt(const Case& c, double t) {
    const Segment& s = c.segments[segmentAt(c, t)];
    if (s.held) return s.start;
    const double phase = s.from == 0.0 ? kPhase : 0.0;
    return s.start.advanced(int64_t(std::floor((t - s.from) * realRate(s.start.frameRate) + phase)));
}

struct Outcome {
    size_t decoded = 0;
    size_t clean = 0;
    size_t wrong = 0;  // decoded codewords that break a rule
};

Outcome runCase(const CameraRate& camera, const TimecodeRate& timecode, Pattern pattern, std::string& failures) {
    const Case c = makeCase(timecode.rate, pattern);
    Fixture f;
    const auto frames = int64_t(std::llround(kDuration * camera.timescale / double(camera.ticksPerFrame)));
    std::vector<double> restartTimes;  // the first video frame of each continuous stretch
    size_t lastSegment = SIZE_MAX;
    for (int64_t n = 0; n < frames; ++n) {
        const MediaTime pts(n * camera.ticksPerFrame, camera.timescale);
        const double t = pts.seconds();
        const size_t segment = segmentAt(c, t);
        if (segment != lastSegment && c.restartsAt[segment]) restartTimes.push_back(t);
        lastSegment = segment;
        MIDITimecode value = truthAt(c, t);
        if (pattern == Pattern::lateEvery7th && n % 7 == 6) value = value.advanced(-1);
        // (Not in the last second: a stall at the very end of a recording
        // looks like a hold, and is written as one.)
        const int64_t busy = t < kDuration - 1 ? n % kBusyEvery : 0;
        if (pattern == Pattern::stalled && busy > 0 && busy <= kStallFrames)
            value = truthAt(c, MediaTime((n - busy) * camera.ticksPerFrame, camera.timescale).seconds());
        if (pattern == Pattern::early && busy > 0 && busy <= kEarlyFrames) value = value.advanced(2);
        f.writer.enqueueFrame(pts, value, false);
    }
    f.writer.finish();
    const auto samples = f.sink->allSamples();
    const double end = double(samples.size()) / 48000;
    restartTimes.push_back(end);

    // The clean stream: each continuous stretch rendered from its first value
    // by a fresh generator, frame after frame (the held value repeated),
    // read by the same decoder.
    std::vector<int16_t> clean;
    for (size_t i = 0; i + 1 < restartTimes.size(); ++i) {
        const auto end = size_t(i + 2 < restartTimes.size() ? std::llround(restartTimes[i + 1] * 48000)
                                                           : int64_t(samples.size()));
        tolvek::LTCGenerator generator;
        tolvek::SMPTETimecode value = tolvek::SMPTETimecode::fromMIDI(truthAt(c, restartTimes[i]));
        while (clean.size() < end) {
            generator.renderFrame(value, clean);
            const bool held = c.segments[segmentAt(c, double(clean.size()) / 48000)].held;
            if (!held) value = value.adding(1);
        }
        clean.resize(end);
    }
    const int guess = int(48000 / realRate(timecode.rate));
    Outcome outcome;
    outcome.clean = tolvek::test::decodeLTC(clean, guess).size();
    const auto decoded = tolvek::test::decodeLTC(samples, guess);
    outcome.decoded = decoded.size();
    std::optional<MIDITimecode> previous;
    for (const auto& d : decoded) {
        const double at = double(d.offStart) / 48000;
        const MIDITimecode truth = truthAt(c, at + 0.002);
        const MIDITimecode value = mtc(d.hours, d.minutes, d.seconds, d.frames, truth.frameRate);
        const double length = double(d.offEnd - d.offStart + 1);
        const double expectedLength = 48000 / realRate(truth.frameRate);
        std::string problem;
        if (d.dropFrame != isDropFrame(truth.frameRate)) problem = "drop-frame flag";
        else if (d.frames >= frameCountPerSecond(truth.frameRate)) problem = "a frame the rate does not have";
        else if (std::abs(frameNumber(value) - frameNumber(truth)) > 1) problem = "not the timecode's value then";
        // (libltc learns a new bit length from the first codeword at a new rate.)
        else if (std::abs(length - expectedLength) > expectedLength * 0.03 &&
                 (!previous || previous->frameRate == value.frameRate))
            problem = "not the rate's frame length";
        else if (previous && previous->frameRate == value.frameRate && segmentAt(c, at) == segmentAt(c, at - 0.05)) {
            const int64_t step = frameNumber(value) - frameNumber(*previous);
            const bool held = c.segments[segmentAt(c, at)].held;
            if (step != 1 && !(held && step == 0)) problem = "step of " + std::to_string(step) + " frames";
        }
        if (!problem.empty()) ++outcome.wrong;
        if (!problem.empty() && failures.size() < 2000)
            failures += "  " + value.stringValue().toStdString() + " at " + std::to_string(at) + " s: " + problem +
                        " (timecode " + truth.stringValue().toStdString() + ")\n";
        previous = value;
    }
    return outcome;
}

}  // namespace continuity

TEST(LTCTrackWriter, RunsAtTheTimecodesOwnRateWhateverTheCameraRate) {
    using namespace continuity;
    std::printf("%-8s %-9s %-12s %-14s %s\n", "camera", "timecode", "pattern", "decoded/clean", "wrong");
    for (const CameraRate& camera : kCameras) {
        for (const TimecodeRate& timecode : kTimecodes) {
            for (const auto& [pattern, patternName] : kPatterns) {
                std::string failures;
                const Outcome o = runCase(camera, timecode, pattern, failures);
                std::printf("%-8s %-9s %-12s %3zu/%-10zu %zu\n", camera.name, timecode.name, patternName, o.decoded,
                            o.clean, o.wrong);
                const std::string name = std::string("camera ") + camera.name + ", timecode " + timecode.name + ", " +
                                         patternName;
                EXPECT_GE(double(o.decoded), 0.99 * double(o.clean)) << name;
                EXPECT_TRUE(failures.empty()) << name << ":\n" << failures;
            }
        }
    }
}

// ---- A busy machine, on the manual scheduler ----
//
// The road of the recorded LTC: 25 fps timecode packets into the receiver's
// latest sample, the display link's snapshots through the freewheeling
// clock (30 a second), a camera at 30 fps whose frames take the newest
// snapshot, and the track writer. On a busy machine packets come late in a
// burst (the receiver keeps the newest, read when the burst comes) and the
// main thread takes no snapshot for a while; the timecode itself runs on,
// and so must the LTC: one codeword after another, each the timecode of its
// time give or take a frame, no restart.
TEST(LTCTrackWriter, LatePacketsAndLateSnapshotsLeaveTheLTCRunning) {
    tolvek::test::ManualScheduler scheduler;
    QObject context;
    Fixture f;
    const double origin = scheduler.monotonicSeconds();
    const MIDITimecode first = mtc(10, 20, 30, 0, R::mtc25);
    const auto truthAt = [&](double t) { return first.advanced(int64_t(std::floor((t - origin) * 25 + 1e-9))); };
    // Every 1.3 s the packets of 0.2 s come in one burst at its end; every
    // 0.9 s the main thread takes no snapshot for 0.15 s.
    const auto packetsHeld = [&](double t) { return std::fmod(t - origin, 1.3) > 1.1; };
    const auto mainThreadBusy = [&](double t) { return std::fmod(t - origin, 0.9) > 0.75; };

    std::optional<tolvek::TimecodeSample> latest;
    tolvek::TimecodeClock clock;
    std::optional<MIDITimecode> snapshot;
    int sent = 0;
    std::vector<tolvek::ScheduledTask> tasks;
    tasks.push_back(scheduler.schedule(
        &context, std::chrono::milliseconds(40),
        [&] {
            ++sent;
            const double now = scheduler.monotonicSeconds();
            if (packetsHeld(now)) return;
            latest = tolvek::TimecodeSample{truthAt(now), QDateTime(), now, 0, tolvek::TimecodeInputSource::artNet};
        },
        tolvek::Scheduler::Repeat::repeating));
    tasks.push_back(scheduler.schedule(
        &context, std::chrono::milliseconds(33),
        [&] {
            if (!mainThreadBusy(scheduler.monotonicSeconds())) snapshot = clock.currentTimecode(latest, scheduler);
        },
        tolvek::Scheduler::Repeat::repeating));
    int frames = 0;
    tasks.push_back(scheduler.schedule(
        &context, std::chrono::milliseconds(1),
        [&] {
            // The camera's frames at 30 fps on the capture clock.
            const double now = scheduler.monotonicSeconds();
            if (now - origin + 1e-9 < (frames + 1) / 30.0) return;
            ++frames;
            if (snapshot) f.writer.enqueueFrame(MediaTime::fromSeconds(now, 48000), snapshot, false);
        },
        tolvek::Scheduler::Repeat::repeating));
    scheduler.advance(6.0);
    tasks.clear();
    f.writer.finish();
    ASSERT_GT(sent, 140);

    const auto samples = f.sink->allSamples();
    const auto decoded = tolvek::test::decodeLTC(samples, 1920);
    EXPECT_GE(decoded.size(), samples.size() / 1920 - 1) << "codewords cut short by restarts";
    const double start = f.sink->buffers.front().pts.seconds();
    std::string problems;
    std::optional<MIDITimecode> previous;
    for (const auto& d : decoded) {
        const MIDITimecode value = mtc(d.hours, d.minutes, d.seconds, d.frames, R::mtc25);
        const double at = start + double(d.offStart) / 48000;
        const int64_t off = continuity::frameNumber(value) - continuity::frameNumber(truthAt(at + 0.002));
        if (off < -1 || off > 1)
            problems += value.stringValue().toStdString() + " at " + std::to_string(at - origin) +
                        " s: " + std::to_string(off) + " frames off the timecode\n";
        if (previous && continuity::frameNumber(value) != continuity::frameNumber(*previous) + 1)
            problems += value.stringValue().toStdString() + " after " + previous->stringValue().toStdString() + "\n";
        if (std::abs(double(d.offEnd - d.offStart + 1) - 1920) > 60)
            problems += value.stringValue().toStdString() + ": not a 25 fps codeword\n";
        previous = value;
    }
    EXPECT_TRUE(problems.empty()) << problems;
}
