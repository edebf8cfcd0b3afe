/*
 * Pins down how a display clock runs on between timecode samples: it anchors at a sample, counts
 * elapsed frames from there, and holds after two. TimecodeClock keeps state from one call to the
 * next, so each expectation depends on the samples fed before it. Time is passed in as plain
 * seconds or read from a ManualScheduler, so nothing here waits.
 */
#include "timecode/TimecodeClock.h"

#include "platform/HostClock.h"
#include "platform/Scheduler.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tolvek;

namespace {

using R = MIDITimecodeFrameRate;
using S = TimecodeInputSource;

// The wall time is the same for all samples, so two of them differ only in what a test passes;
// receipt is in monotonic seconds.
TimecodeSample sample(MIDITimecode value, double receipt, S source = S::artNet, int64_t compensation = 0) {
    return TimecodeSample{value, QDateTime::fromSecsSinceEpoch(1700000000), receipt, compensation, source};
}

MIDITimecode tc(int h, int m, int s, int f, R rate = R::mtc25) {
    return MIDITimecode{uint8_t(h), uint8_t(m), uint8_t(s), uint8_t(f), rate};
}

}  // namespace

// One clock fed a run of samples; each row is one poll of the display loop.
TEST(TimecodeClock, FreewheelsAtMostTwoFramesAndReanchorsOnChange) {
    struct Row {
        const char* name;
        std::optional<TimecodeSample> sample;
        double now;
        std::optional<MIDITimecode> shown;
    };
    // At 25 fps a frame lasts 0.04 s: 0.05 s after the anchor is 1.25 frames, shown as 1, and 0.5
    // s is 12.5 frames, held at 2. The value received again at 105.0 still counts from 100.0 and
    // so stays at 2.
    const TimecodeSample first = sample(tc(10, 0, 0, 0), 100.0);
    const Row rows[] = {
        {"anchors at the value", first, 100.0, tc(10, 0, 0, 0)},
        {"one frame later", first, 100.05, tc(10, 0, 0, 1)},
        {"stops two frames on", first, 100.5, tc(10, 0, 0, 2)},
        {"holds there", first, 110.0, tc(10, 0, 0, 2)},
        {"a time before the anchor shows the anchor", first, 99.0, tc(10, 0, 0, 0)},
        {"the same value received again keeps the old anchor time", sample(tc(10, 0, 0, 0), 105.0), 105.0,
         tc(10, 0, 0, 2)},
        {"a new value re-anchors", sample(tc(10, 0, 1, 0), 106.0), 106.0, tc(10, 0, 1, 0)},
        {"another source re-anchors at once", sample(tc(10, 0, 1, 0), 106.02, S::coreMIDI), 106.02, tc(10, 0, 1, 0)},
        {"another rate re-anchors at once", sample(tc(10, 0, 1, 0, R::mtc30), 106.04, S::coreMIDI), 106.04,
         tc(10, 0, 1, 0, R::mtc30)},
        {"compensation is added on the anchor", sample(tc(10, 0, 1, 0, R::mtc30), 107.0, S::coreMIDI, 3), 107.0,
         tc(10, 0, 1, 3, R::mtc30)},
        {"a changed compensation on the same value re-anchors",
         sample(tc(10, 0, 1, 0, R::mtc30), 108.0, S::coreMIDI, -1), 108.0, tc(10, 0, 0, 29, R::mtc30)},
        {"no sample empties the clock", std::nullopt, 108.0, std::nullopt},
        {"after emptying, the next sample anchors afresh", sample(tc(0, 0, 59, 29, R::mtc2997d), 200.0), 200.034,
         tc(0, 1, 0, 2, R::mtc2997d)},
        {"a not-a-number time shows the anchor", sample(tc(1, 0, 0, 0, R::mtc2997d), 300.0),
         std::numeric_limits<double>::quiet_NaN(), tc(1, 0, 0, 0, R::mtc2997d)},
        {"an infinite time stops at two frames", sample(tc(1, 0, 0, 0, R::mtc2997d), 300.0),
         std::numeric_limits<double>::infinity(), tc(1, 0, 0, 2, R::mtc2997d)},
    };
    TimecodeClock clock;
    // One clock goes through all rows, so their order is part of the test. Compensation -1 on
    // 10:00:01:00 at 30 fps borrows from the seconds and gives 10:00:00:29. In drop-frame, 0.034 s
    // after 00:00:59:29 is one frame, which lands on 00:01:00:02 because frames 00 and 01 don't
    // exist in that minute.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(clock.currentTimecode(row.sample, row.now), row.shown);
    }
}

TEST(TimecodeClock, StateAfterSamples) {
    TimecodeClock clock;
    EXPECT_EQ(clock, TimecodeClock{});
    EXPECT_EQ(clock.currentTimecode(std::nullopt, 1.0), std::nullopt);

    clock.currentTimecode(sample(tc(1, 2, 3, 4), 50.0, S::etcResponseGW, 2), 50.0);
    EXPECT_EQ(clock.activeSource, S::etcResponseGW);
    EXPECT_EQ(clock.anchor, tc(1, 2, 3, 6));
    EXPECT_EQ(clock.anchorReceipt, 50.0);
    // The raw value is kept beside the compensated anchor, 04 against 06, since a repeat is
    // recognised by comparing what was received.
    EXPECT_EQ(clock.lastRawTimecode, tc(1, 2, 3, 4));
    EXPECT_EQ(clock.lastCompensationFrames, 2);
    EXPECT_EQ(clock.lastSampleReceipt, 50.0);

    // A repeat with a later receipt: anchor kept, receipt of the last sample updated.
    clock.currentTimecode(sample(tc(1, 2, 3, 4), 51.0, S::etcResponseGW, 2), 51.0);
    EXPECT_EQ(clock.anchorReceipt, 50.0);
    EXPECT_EQ(clock.lastSampleReceipt, 51.0);

    clock.currentTimecode(std::nullopt, 52.0);
    // A missing sample resets each field, so the next one can't be taken for a repeat.
    EXPECT_EQ(clock, TimecodeClock{});
}

TEST(TimecodeClock, ReadsNowFromInjectedClock) {
    test::ManualScheduler host;
    TimecodeClock clock;
    const TimecodeSample s = sample(tc(5, 0, 0, 0, R::mtc24), host.monotonicSeconds(), S::artNet);
    EXPECT_EQ(clock.currentTimecode(s, host), tc(5, 0, 0, 0, R::mtc24));
    // The extra nanosecond keeps rounding from leaving the product just under one whole frame,
    // which would show frame 0.
    host.advance(1.0 / 24.0 + 1e-9);
    EXPECT_EQ(clock.currentTimecode(s, host), tc(5, 0, 0, 1, R::mtc24));
}

TEST(TimecodeSample, EqualityComparesEveryField) {
    const TimecodeSample base = sample(tc(1, 2, 3, 4), 10.0, S::artNet, 1);
    EXPECT_EQ(base, base);
    // Each step starts again from base and changes one field, so an inequality can come from that
    // field alone.
    TimecodeSample other = base;
    other.timecode.frameRate = R::mtc24;
    EXPECT_NE(other, base);
    other = base;
    other.wallTimestamp = base.wallTimestamp.addMSecs(1);
    EXPECT_NE(other, base);
    other = base;
    other.monotonicReceipt = 10.5;
    EXPECT_NE(other, base);
    other = base;
    other.transportCompensationFrames = 0;
    EXPECT_NE(other, base);
    other = base;
    other.source = S::udp;
    EXPECT_NE(other, base);
}
