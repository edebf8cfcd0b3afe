// Audio level metering and the external timestamp mappers, as tables.

#include "media/AudioLevelMonitor.h"
#include "media/AudioLevels.h"
#include "platform/HostClock.h"
#include "platform/Scheduler.h"
#include "media/ExternalTimestampMapping.h"
#include "support/ManualScheduler.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <cmath>
#include <cstring>
#include <limits>

using namespace tolvek;
using namespace tolvek::media;

namespace {

// Checks, mostly through tables of inputs and expected results, how audio levels are measured,
// throttled and delivered, and how external timestamps become a timeline in 1/600 s ticks. The
// helpers build raw sample bytes, packed PCM formats and tick times. Level rows are stateless, so
// they share one loop over the measuring call. The mappers and the normalizer latch their first
// usable time and remember their last output, so each table row gets a fresh instance and the
// calls within a row must stay in order. The monitor test drives time by hand, calls in from
// short-lived threads and pumps the Qt event loop to receive results.
template <typename T>
std::vector<uint8_t> bytesOf(const std::vector<T>& samples) {
    std::vector<uint8_t> out(samples.size() * sizeof(T));
    std::memcpy(out.data(), samples.data(), out.size());
    return out;
}

// The frame size is derived as tightly packed: 32-bit with 6 channels gives 32 / 8 * 6 = 24 bytes.
// Rows that need a frame size at odds with their samples spell out the description instead.
AudioStreamDescription pcm(bool isFloat, int bits, int channels) {
    return {48000, isFloat, bits / 8 * channels, channels, bits};
}

MediaTime s600(int64_t ticks) { return MediaTime(ticks, 600); }

}  // namespace

TEST(AudioLevels, MeasuresRmsPerChannelInDecibels) {
    struct Case {
        const char* what;
        AudioStreamDescription format;
        std::vector<uint8_t> data;
        // An empty optional means the measurement must refuse the input, which differs from
        // silence, reported as -100.
        std::optional<std::vector<float>> levels;  // expected, ±0.01 dB
    };
    std::vector<int16_t> square16;
    // The two int16 extremes differ in magnitude by one, so the level may miss 0 dB by a tiny
    // amount, far inside the 0.01 tolerance.
    for (int i = 0; i < 64; ++i) square16.push_back(i % 2 ? int16_t{-32768} : int16_t{32767});
    std::vector<float> squareFloat;
    for (int i = 0; i < 64; ++i) squareFloat.push_back(i % 2 ? -1.0f : 1.0f);
    // Samples are interleaved, one left and one right per pass. Half amplitude is 20 * log10(0.5)
    // = -6.0206 dB.
    std::vector<float> stereo;  // left full scale, right half
    for (int i = 0; i < 32; ++i) {
        stereo.push_back(i % 2 ? -1.0f : 1.0f);
        stereo.push_back(i % 2 ? -0.5f : 0.5f);
    }
    // Sixteen frames of six channels; 0.25 is -12.0412 dB. Only two levels are expected back,
    // however many channels come in.
    std::vector<float> six(6 * 16, 0.25f);
    // IEEE half floats: 1.0 is 0x3C00, -1.0 0xBC00, 0.5 0x3800, -0.5 0xB800.
    std::vector<uint16_t> squareHalf, stereoHalf;
    for (int i = 0; i < 64; ++i) squareHalf.push_back(i % 2 ? 0xBC00 : 0x3C00);
    for (int i = 0; i < 32; ++i) {
        stereoHalf.push_back(i % 2 ? 0xBC00 : 0x3C00);
        stereoHalf.push_back(i % 2 ? 0xB800 : 0x3800);
    }
    // The refused integer rows hold whole frames, so the sample format is the cause and not the
    // length. In the last row 40 bytes would hold five 8-byte frames but not one of the declared
    // 64 bytes, so the declared frame size has to be respected.
    const Case cases[] = {
        {"silence", pcm(true, 32, 1), bytesOf(std::vector<float>(128, 0.0f)), std::vector<float>{-100}},
        {"16-bit full-scale square", pcm(false, 16, 1), bytesOf(square16), std::vector<float>{0}},
        {"float full-scale square", pcm(true, 32, 1), bytesOf(squareFloat), std::vector<float>{0}},
        {"half-float full-scale square", pcm(true, 16, 1), bytesOf(squareHalf), std::vector<float>{0}},
        {"half-float stereo, right at 0.5", pcm(true, 16, 2), bytesOf(stereoHalf), std::vector<float>{0, -6.0206f}},
        {"stereo", pcm(true, 32, 2), bytesOf(stereo), std::vector<float>{0, -6.0206f}},
        {"six channels give two levels", pcm(true, 32, 6), bytesOf(six), std::vector<float>{-12.0412f, -12.0412f}},
        {"24-bit integers", {48000, false, 3, 1, 24}, std::vector<uint8_t>(30, 1), std::nullopt},
        {"8-bit integers", {48000, false, 1, 1, 8}, std::vector<uint8_t>(30, 1), std::nullopt},
        {"32-bit integers", pcm(false, 32, 1), std::vector<uint8_t>(32, 1), std::nullopt},
        {"no channels", {48000, true, 4, 0, 32}, std::vector<uint8_t>(32, 0), std::nullopt},
        {"less than a frame", pcm(true, 32, 2), std::vector<uint8_t>(7, 0), std::nullopt},
        {"frame larger than its samples claim", {48000, true, 64, 2, 32}, std::vector<uint8_t>(40, 0), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto levels = measureAudioLevels(c.format, c.data.data(), c.data.size());
        // Presence and then size are asserted before anything is dereferenced or indexed; a failed
        // ASSERT leaves the whole test, so later rows do not run.
        ASSERT_EQ(levels.has_value(), c.levels.has_value()) << c.what;
        if (!levels) continue;
        ASSERT_EQ(levels->size(), c.levels->size()) << c.what;
        for (size_t i = 0; i < levels->size(); ++i) EXPECT_NEAR((*levels)[i], (*c.levels)[i], 0.01) << c.what;
    }
    // Square float wave is exactly 0 dB.
    const auto squareBytes = bytesOf(squareFloat);
    // Squares of 1 and -1 average to exactly 1, whose logarithm is 0, so exact comparison is sound
    // here.
    EXPECT_EQ(measureAudioLevels(pcm(true, 32, 1), squareBytes.data(), squareBytes.size())->at(0), 0.0f);
}

TEST(AudioLevelMonitor, MeasuresAtMostEvery50MsAndDeliversOnTheMainThread) {
    test::ManualScheduler clock;
    CatalystAudioLevelMonitor monitor(clock);
    AudioBuffer buffer;
    // No format is set, so the -6.0206 dB expected below depends on the buffer's default format
    // reading these bytes as 32-bit floats.
    buffer.bytes = bytesOf(std::vector<float>(256, 0.5f));
    buffer.pts = MediaTime(0, 48000);

    std::vector<std::vector<float>> received;
    // Had this call recorded the time, the next buffer, at the same clock reading, would fall
    // inside the 50 ms window and be dropped.
    monitor.process(buffer);  // no callback: not measured, time unchanged
    monitor.setLevelsCallback([&](const std::vector<float>& levels) {
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        received.push_back(levels);
    });
    // Each buffer arrives on a capture thread; the clock moves in between.
    auto onCaptureThread = [&] { std::thread([&] { monitor.process(buffer); }).join(); };
    // The join inside the helper ends each call before the clock moves, so the buffers arrive at
    // exactly 0, 20, 60 and 120 ms.
    onCaptureThread();  // measured (the first since creation)
    clock.advance(0.02);
    onCaptureThread();  // 20 ms later: dropped
    // A dropped buffer must not restart the window: counted from the drop, this gap would be only
    // 40 ms.
    clock.advance(0.04);
    onCaptureThread();  // 60 ms after the first: measured
    clock.advance(0.06);
    onCaptureThread();  // measured
    EXPECT_TRUE(received.empty()) << "levels arrive through the main thread's event loop";
    ASSERT_TRUE(test::waitUntil([&] { return received.size() >= 3; }));
    // One more pass through the event loop lets a surplus fourth delivery show up before the exact
    // count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(received.size(), 3u);
    EXPECT_NEAR(received[0].at(0), -6.0206f, 0.001);

    monitor.setLevelsCallback({});
    // A full second rules out the 50 ms window, so the missing callback alone explains why nothing
    // arrives.
    clock.advance(1.0);
    monitor.process(buffer);
    QCoreApplication::processEvents();
    EXPECT_EQ(received.size(), 3u);
    monitor.setLevelsCallback([&](const std::vector<float>& levels) { received.push_back(levels); });
    clock.advance(0.01);  // the switched-off buffer did not move the time: this one is measured
    monitor.process(buffer);
    EXPECT_TRUE(test::waitUntil([&] { return received.size() == 4; }));
}

TEST(ExternalAudioTimelineMapper, MapsSourceTimesFromTheAnchor) {
    CatalystExternalAudioTimelineMapper m;
    // The first call ties source time 1000 s to the anchor at 5 s, giving 5 * 600 = 3000 ticks.
    EXPECT_EQ(m.mapBuffer(MediaTime(1000, 1), MediaTime(1024, 48000), MediaTime(5, 1), 50.0), s600(3000));
    EXPECT_EQ(m.mapBuffer(MediaTime(10005, 10), MediaTime(1024, 48000), MediaTime(9, 1), 50.1), s600(3300))
        << "1000.5 s maps to 5.5 s: the anchor is latched";

    // A first source time maps straight to its anchor, so the 77 s passed below never shows in the
    // result. 1/1000 s is 0.6 of a tick and rounds to 1.
    struct Case {
        const char* what;
        std::optional<MediaTime> anchor;
        MediaTime expected;
    } cases[] = {
        {"no anchor", std::nullopt, s600(0)},
        {"negative anchor", MediaTime(-1, 1), s600(0)},
        {"invalid anchor", MediaTime::invalid(), s600(0)},
        {"indefinite anchor", MediaTime::indefinite(), s600(0)},
        {"anchor rounded to 1/600", MediaTime(1, 1000), s600(1)},
    };
    for (const auto& c : cases) {
        CatalystExternalAudioTimelineMapper first;
        EXPECT_EQ(first.mapSourceTimestamp(MediaTime(77, 1), c.anchor), c.expected) << c.what;
    }
}

TEST(ExternalAudioTimelineMapper, BuffersThatDoNotMoveForwardStepPastTheLastOutput) {
    // The step is the duration in ticks, rounded, and at least one: 1024/48000 s is 12.8 ticks, so
    // 13, while 1/48000 s is 0.0125 and would round to no step at all.
    struct Case {
        const char* what;
        MediaTime secondTime;
        MediaTime duration;
        MediaTime expected;  // output of the second buffer; the first maps to 2 s
    } cases[] = {
        {"same time, duration 1024/48000", MediaTime(10, 1), MediaTime(1024, 48000), s600(1200 + 13)},
        {"same time, zero duration", MediaTime(10, 1), MediaTime(0, 1), s600(1201)},
        {"same time, invalid duration", MediaTime(10, 1), MediaTime::invalid(), s600(1201)},
        {"same time, duration under half a tick", MediaTime(10, 1), MediaTime(1, 48000), s600(1201)},
        {"backwards", MediaTime(9, 1), MediaTime(1024, 48000), s600(1213)},
    };
    for (const auto& c : cases) {
        CatalystExternalAudioTimelineMapper m;
        EXPECT_EQ(m.mapBuffer(MediaTime(10, 1), c.duration, MediaTime(2, 1), 0), s600(1200)) << c.what;
        EXPECT_EQ(m.mapBuffer(c.secondTime, c.duration, MediaTime(2, 1), 0), c.expected) << c.what;
        // The raw source time is kept even when it went backwards, so the next gap is measured
        // from there.
        EXPECT_EQ(m.lastSourceTimestamp, c.secondTime) << c.what;
        EXPECT_EQ(m.lastOutputTimestamp, c.expected) << c.what;
    }
    // The step is the gap between source times when that is larger than the duration.
    CatalystExternalAudioTimelineMapper m;
    m.lastSourceTimestamp = MediaTime(10, 1);
    EXPECT_EQ(m.outputStep(MediaTime(11, 1), MediaTime(1, 600)), s600(600));
    // The gap is negative here, so the one-tick duration decides.
    EXPECT_EQ(m.outputStep(MediaTime(9, 1), MediaTime(1, 600)), s600(1));
}

TEST(ExternalAudioTimelineMapper, UnusableTimesFollowTheHostClock) {
    CatalystExternalAudioTimelineMapper m;
    EXPECT_EQ(m.mapBuffer(MediaTime::invalid(), MediaTime(1024, 48000), MediaTime(3, 1), 500.0), s600(1800));
    // Elapsed host time is added to the first anchor: 3 s + 0.5 s = 2100 ticks. The new anchor of
    // 8 s is ignored.
    EXPECT_EQ(m.mapBuffer(MediaTime::indefinite(), MediaTime(1024, 48000), MediaTime(8, 1), 500.5), s600(2100))
        << "the fallback anchor is latched; 0.5 s of host time later";
    EXPECT_EQ(m.mapBuffer(MediaTime::positiveInfinity(), MediaTime(1024, 48000), std::nullopt, 499.0), s600(2100 + 13))
        << "host clock behind the start: elapsed 0, then one step past the last output";

    CatalystExternalAudioTimelineMapper sourceFirst;
    // Called for its side effect: it latches 4 s as the source anchor, which the fallback then
    // uses as 2400 ticks.
    sourceFirst.mapSourceTimestamp(MediaTime(50, 1), MediaTime(4, 1));
    EXPECT_EQ(sourceFirst.mapFallbackTimestamp(std::nullopt, 10.0), s600(2400)) << "falls back to the source anchor";
    CatalystExternalAudioTimelineMapper none;
    EXPECT_EQ(none.mapFallbackTimestamp(MediaTime(-2, 1), 10.0), s600(0));

    // The minimum step is a setting and not timeline state, so a changed value must survive the
    // reset.
    m.minimumStep = MediaTime(1, 300);
    m.reset();
    EXPECT_FALSE(m.sourceTimelineStart || m.sourceTimelineAnchor || m.fallbackStartSeconds ||
                 m.fallbackTimelineAnchor || m.lastOutputTimestamp || m.lastSourceTimestamp);
    EXPECT_EQ(m.minimumStep, MediaTime(1, 300));
}

TEST(FrameTimestampNormalizer, NormalisesFrameTimesAndNeverRunsBackwards) {
    struct Step {
        MediaTime frameTime;
        double hostSeconds;
        MediaTime expected;
    };
    // Steps share one normalizer. Without durations, a time that fails to advance moves on by one
    // tick. At host time 20.25 the elapsed 150 ticks lie behind the last output of 300, hence 301.
    // In the mixed row the source start of 3 s outlives the host-clock frame, so 5 s gives 2 * 600
    // = 1200.
    struct Case {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"repeated and earlier times",
         {{MediaTime(10, 1), 0, s600(0)}, {MediaTime(10, 1), 0, s600(1)}, {MediaTime(99, 10), 0, s600(2)}}},
        {"source clock followed",
         {{MediaTime(1000, 1), 0, s600(0)}, {MediaTime(30030, 30), 0, s600(600)}, {MediaTime(1002, 1), 0, s600(1200)}}},
        {"negative first time", {{MediaTime(-5, 1), 0, s600(0)}, {MediaTime(-4, 1), 0, s600(1)}}},
        {"no usable times",
         {{MediaTime::invalid(), 20.0, s600(0)},
          {MediaTime::indefinite(), 20.5, s600(300)},
          {MediaTime::invalid(), 20.25, s600(301)}}},
        {"infinite time uses the host clock",
         {{MediaTime::positiveInfinity(), 7.0, s600(0)}, {MediaTime::positiveInfinity(), 8.0, s600(600)}}},
        {"mixed",
         {{MediaTime(3, 1), 100.0, s600(0)},
          {MediaTime::invalid(), 100.0, s600(1)},
          {MediaTime(5, 1), 100.0, s600(1200)}}},
    };
    for (const auto& c : cases) {
        FrameTimestampNormalizer n;
        for (size_t i = 0; i < c.steps.size(); ++i)
            EXPECT_EQ(n.normalizedTimestamp(c.steps[i].frameTime, c.steps[i].hostSeconds), c.steps[i].expected)
                << c.what << " #" << i;
    }
    FrameTimestampNormalizer n;
    n.normalizedTimestamp(MediaTime(3, 1), 0);
    n.reset();
    EXPECT_FALSE(n.sourceTimelineStart || n.fallbackStartSeconds || n.lastOutputTimestamp);
    // After the reset 9 s becomes the new zero; with the old start of 3 s it would give 3600
    // ticks.
    EXPECT_EQ(n.normalizedTimestamp(MediaTime(9, 1), 0), s600(0));
}
