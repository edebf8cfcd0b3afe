/*
 * Checks the timecode value type and its rate enum against tables of expected results and a slow
 * reference model. stepUp and stepDown move a timecode by one frame, and stepped repeats them to
 * predict what advanced() must return. Text parsing, full-frame parsing and printing are checked
 * row by row, with out-of-range fields included on purpose. The tests share no state, so they may
 * run in any order.
 */
#include "model/MIDITimecode.h"

#include <gtest/gtest.h>

#include <QSet>

#include <limits>
#include <random>

using namespace tolvek;

namespace {

using R = MIDITimecodeFrameRate;

// Narrows each int to uint8_t without a range check, so tests can build unchecked values such as
// hours 31 or seconds 63. An argument above 255 would wrap silently: 256 becomes 0.
MIDITimecode tc(int h, int m, int s, int f, R rate) {
    return MIDITimecode{uint8_t(h), uint8_t(m), uint8_t(s), uint8_t(f), rate};
}

// The one-frame steps written out from the timecode rules, independent of the
// constant-time arithmetic: the oracle for advanced().
void carryMinute(MIDITimecode& t) {
    // Seconds are left to the caller. Minutes from 59 up, such as an unchecked 63, go to 0 and
    // carry. Hours wrap early at exactly 23; from 24 upward they count on until the uint8_t cast
    // turns 255 + 1 into 0.
    if (t.minutes < 59) {
        t.minutes++;
    } else {
        t.minutes = 0;
        t.hours = t.hours == 23 ? 0 : uint8_t(t.hours + 1);
    }
}
void stepUp(MIDITimecode& t) {
    const int n = t.frameRate == R::mtc24 ? 24 : t.frameRate == R::mtc25 ? 25 : 30;
    // Drop-frame has its own branch because the frame after a minute carry depends on the new
    // minute, whereas the other rates restart at frame 0.
    if (t.frameRate == R::mtc2997d) {
        // A skipped label is not corrected here: 05:01:00;00 steps to ;01 and then ;02, as
        // advanced() must do too.
        if (t.frames < 29) {
            t.frames++;
            return;
        }
        if (t.seconds < 59) {
            t.seconds++;
            t.frames = 0;
            return;
        }
        // The minute has to be carried before the frame is chosen. From 00:00:59;29 the new minute
        // is 1, so the frame is 2; from 00:09:59;29 it is 10, so the frame is 0.
        t.seconds = 0;
        carryMinute(t);
        t.frames = t.minutes % 10 == 0 ? 0 : 2;
        return;
    }
    // A frame at or past the last label carries into the seconds. At 25 fps both 24 and an
    // unchecked 31 go to 0.
    if (t.frames + 1 < n) {
        t.frames++;
        return;
    }
    t.frames = 0;
    if (t.seconds < 59) {
        t.seconds++;
        return;
    }
    t.seconds = 0;
    carryMinute(t);
}
void stepDown(MIDITimecode& t) {
    const int n = t.frameRate == R::mtc24 ? 24 : t.frameRate == R::mtc25 ? 25 : 30;
    // Undoes the drop-frame skip: 00:01:00;02 goes back to 00:00:59;29 instead of to the label
    // ;01. The minutes cannot underflow, since a minute that is not a multiple of ten is at least
    // 1.
    if (t.frameRate == R::mtc2997d && t.seconds == 0 && t.frames == 2 && t.minutes % 10 != 0) {
        t.minutes--;
        t.seconds = 59;
        t.frames = 29;
        return;
    }
    // Unchecked frames count down one at a time, so 31 becomes 30 at every rate and is not pulled
    // into range first.
    if (t.frames > 0) {
        t.frames--;
        return;
    }
    // Frame 0 borrows from the seconds and lands on the last label, 23 at 24 fps. Drop-frame comes
    // here too for minutes divisible by ten: 00:10:00;00 becomes 00:09:59;29.
    t.frames = uint8_t(n - 1);
    if (t.seconds > 0) {
        t.seconds--;
        return;
    }
    t.seconds = 59;
    if (t.minutes > 0) {
        t.minutes--;
        return;
    }
    t.minutes = 59;
    // Hour 0 alone wraps to 23. Unchecked hours just fall by one, so 24 becomes 23 and 255 becomes
    // 254.
    t.hours = t.hours == 0 ? 23 : uint8_t(t.hours - 1);
}
// Works on a copy, and at most one of the loops runs, depending on the sign of count. The cost
// grows with the size of count, which is why the huge-count test does not use it.
MIDITimecode stepped(MIDITimecode t, int64_t count) {
    for (; count > 0; --count) stepUp(t);
    for (; count < 0; ++count) stepDown(t);
    return t;
}

}  // namespace

TEST(MIDITimecodeFrameRate, TableOfRates) {
    struct Row {
        R rate;
        int raw;
        double fps;
        int count;
        bool drop;
        const char* text;
    };
    // The rows must stay in the order of allMIDITimecodeFrameRates, because the loop pairs the two
    // by index.
    const Row rows[] = {
        {R::mtc24, 0, 24.0, 24, false, "24 fps"},
        {R::mtc25, 1, 25.0, 25, false, "25 fps"},
        {R::mtc2997d, 2, 29.97, 30, true, "30 fps drop"},
        {R::mtc30, 3, 30.0, 30, false, "30 fps non-drop"},
    };
    // Stops the test on a wrong size, so the loop below never indexes past the end of the list.
    ASSERT_EQ(allMIDITimecodeFrameRates.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.text);
        EXPECT_EQ(allMIDITimecodeFrameRates[i], row.rate);
        EXPECT_EQ(int(row.rate), row.raw);
        // An exact comparison of doubles: the drop rate has to be the literal 29.97, and
        // 30000/1001 would fail.
        EXPECT_EQ(framesPerSecond(row.rate), row.fps);
        EXPECT_EQ(frameCountPerSecond(row.rate), row.count);
        EXPECT_EQ(isDropFrame(row.rate), row.drop);
        EXPECT_EQ(stringValue(row.rate), QString::fromLatin1(row.text));
        // Rate bits 5 and 6 of an hours byte; other bits do not matter.
        EXPECT_EQ(frameRateOfHoursByte(uint8_t(row.raw << 5)), row.rate);
        // 0x9F sets every bit except 5 and 6. For raw value 2 the byte is 0x40 | 0x9F = 0xDF,
        // which must still read as the drop rate.
        EXPECT_EQ(frameRateOfHoursByte(uint8_t((row.raw << 5) | 0x9F)), row.rate);
    }
    // Four entries remain only if equality and hashing keep the rates apart in a QSet.
    QSet<MIDITimecodeFrameRate> set(allMIDITimecodeFrameRates.begin(), allMIDITimecodeFrameRates.end());
    EXPECT_EQ(set.size(), 4);
}

TEST(MIDITimecode, TextFormAtEveryRate) {
    struct Row {
        MIDITimecode value;
        const char* text;
    };
    const Row rows[] = {
        {tc(1, 2, 3, 4, R::mtc24), "01:02:03:04"},
        {tc(1, 2, 3, 4, R::mtc25), "01:02:03:04"},
        {tc(1, 2, 3, 4, R::mtc2997d), "01:02:03;04"},
        {tc(1, 2, 3, 4, R::mtc30), "01:02:03:04"},
        {tc(23, 59, 59, 29, R::mtc2997d), "23:59:59;29"},
        // Unchecked values print with more digits.
        {tc(255, 0, 100, 7, R::mtc25), "255:00:100:07"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.value.stringValue(), QString::fromLatin1(row.text));
}

TEST(MIDITimecode, ParsesTextAtGivenRate) {
    struct Row {
        QString text;
        R rate;
        std::optional<MIDITimecode> expected;
    };
    const auto some = [](int h, int m, int s, int f, R rate) { return std::optional(tc(h, m, s, f, rate)); };
    // Empty pieces between separators are skipped, so "::01::02:03:04:" still has four fields. The
    // row with 256 guards the narrowing to a byte: it must fail and not wrap round to hour 0.
    const Row rows[] = {
        {"01:02:03:04", R::mtc25, some(1, 2, 3, 4, R::mtc25)},
        {"01;02;03;04", R::mtc25, some(1, 2, 3, 4, R::mtc25)},
        {"1:2:3:4", R::mtc25, some(1, 2, 3, 4, R::mtc25)},
        // The separators do not choose the rate.
        {"01:02:03;04", R::mtc30, some(1, 2, 3, 4, R::mtc30)},
        {"01:02:03:04", R::mtc2997d, some(1, 2, 3, 4, R::mtc2997d)},
        {"::01::02:03:04:", R::mtc24, some(1, 2, 3, 4, R::mtc24)},
        {"+01:02:03:04", R::mtc24, some(1, 2, 3, 4, R::mtc24)},
        {"23:59:59:23", R::mtc24, some(23, 59, 59, 23, R::mtc24)},
        // Greek question mark is canonically the same character as ";".
        {QStringLiteral(u"01:02:03\u037E04"), R::mtc25, some(1, 2, 3, 4, R::mtc25)},
        // Frame limits of every rate.
        {"00:00:00:23", R::mtc24, some(0, 0, 0, 23, R::mtc24)},
        {"00:00:00:24", R::mtc24, std::nullopt},
        {"00:00:00:24", R::mtc25, some(0, 0, 0, 24, R::mtc25)},
        {"00:00:00:25", R::mtc25, std::nullopt},
        {"00:00:00:29", R::mtc2997d, some(0, 0, 0, 29, R::mtc2997d)},
        {"00:00:00:29", R::mtc30, some(0, 0, 0, 29, R::mtc30)},
        {"00:00:00:30", R::mtc2997d, std::nullopt},
        {"00:00:00:30", R::mtc30, std::nullopt},
        // Shape and range failures.
        {"01:02:03", R::mtc25, std::nullopt},
        {"01:02:03:04:05", R::mtc25, std::nullopt},
        {"24:00:00:00", R::mtc25, std::nullopt},
        {"00:60:00:00", R::mtc25, std::nullopt},
        {"00:00:60:00", R::mtc25, std::nullopt},
        {"256:00:00:00", R::mtc25, std::nullopt},
        {" 01:02:03:04", R::mtc25, std::nullopt},
        {"01:02:03:0x4", R::mtc25, std::nullopt},
        {"01.02.03.04", R::mtc25, std::nullopt},
        {"-1:02:03:04", R::mtc25, std::nullopt},
        {QStringLiteral(u"01:02:03:\u0664"), R::mtc25, std::nullopt},  // Arabic-Indic digit four
        {"", R::mtc25, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(MIDITimecode::fromString(row.text, row.rate), row.expected);
    }
}

TEST(MIDITimecode, TextRoundTripsAtEveryRate) {
    for (R rate : allMIDITimecodeFrameRates) {
        // Uses the highest frame label of the rate, 23 at 24 fps and 29 at both 30-label rates, so
        // a limit set one too low would show.
        const MIDITimecode value = tc(12, 34, 56, uint8_t(frameCountPerSecond(rate) - 1), rate);
        EXPECT_EQ(MIDITimecode::fromString(value.stringValue(), rate), value);
    }
}

TEST(MIDITimecode, ParsesFullFrameText) {
    struct Row {
        QString text;
        std::optional<MIDITimecode> expected;
    };
    const auto some = [](int h, int m, int s, int f, R rate) { return std::optional(tc(h, m, s, f, rate)); };
    // The fields are hexadecimal. The hours byte carries the rate in bits 5 and 6 and the hour in
    // the low five bits: 0x37 is rate code 1 with hour 23, while 0x38 gives hour 24 and fails.
    // Data fields may have a plus sign or a leading zero, but the prefix may not.
    const Row rows[] = {
        // hours byte 0x61: rate code 3, hours 1
        {"f0 7f 7f 1 1 61 3b 3b 1d f7", some(1, 59, 59, 29, R::mtc30)},
        {"f0 7f 7f 1 1 41 0 0 1d f7", some(1, 0, 0, 29, R::mtc2997d)},
        {"f0 7f 7f 1 1 0 0 0 17 f7", some(0, 0, 0, 23, R::mtc24)},
        {"f0 7f 7f 1 1 37 3B 3B 18 f7", some(23, 59, 59, 24, R::mtc25)},
        {"f0 7f 7f 1 1 +2 +1 00 0 f7", some(2, 1, 0, 0, R::mtc24)},
        // Prefix is exact and case-sensitive.
        {"f0 7f 7f 01 01 41 00 00 1d f7", std::nullopt},
        {"F0 7F 7F 1 1 41 0 0 1d f7", std::nullopt},
        {"f0 7f 7f 1 1 41 0 0 1d F7", std::nullopt},
        // Ranges.
        {"f0 7f 7f 1 1 38 0 0 0 f7", std::nullopt},   // hours 24
        {"f0 7f 7f 1 1 0 3c 0 0 f7", std::nullopt},   // minutes 60
        {"f0 7f 7f 1 1 0 0 3c 0 f7", std::nullopt},   // seconds 60
        {"f0 7f 7f 1 1 60 0 0 1e f7", std::nullopt},  // frames 30 at 30 fps
        {"f0 7f 7f 1 1 40 0 0 1e f7", std::nullopt},  // frames 30 at 29.97
        {"f0 7f 7f 1 1 0 0 0 18 f7", std::nullopt},   // frames 24 at 24 fps
        {"f0 7f 7f 1 1 20 0 0 18 f7", some(0, 0, 0, 24, R::mtc25)},
        {"f0 7f 7f 1 1 0 0 0 100 f7", std::nullopt},  // above 255
        // Shape.
        {"f0 7f 7f 1 1 0 0 0 f7", std::nullopt},
        {"f0 7f 7f 1 1 0 0 0 0 0 f7", std::nullopt},
        {"f0 7f 7f 1 1 0  0 0 f7", std::nullopt},
        {"f0 7f 7f 1 1 0 0 0 g f7", std::nullopt},
        {"f0 7f 7f 1 1 0 0 0 -0 f7", std::nullopt},
        {"f0 7f 7f 1 1 f7", std::nullopt},
        {"f0 7f 7f 1 1 ", std::nullopt},
        {"", std::nullopt},
        // The character before "f7" is removed whole: a space with a combining
        // mark is one character.
        {QStringLiteral(u"f0 7f 7f 1 1 1 2 3 4 \u0301f7"), some(1, 2, 3, 4, R::mtc24)},
        {QStringLiteral(u"f0 7f 7f 1 1 1 2 3 4\u0301 f7"), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(MIDITimecode::fromFullFrame(row.text), row.expected);
    }
}

TEST(MIDITimecode, AdvancesByFrames) {
    struct Row {
        MIDITimecode from;
        int64_t count;
        MIDITimecode to;
    };
    // 107892 is 60 * 60 * 30 = 108000 labels less two for each of the 54 minutes not divisible by
    // ten. The count 24 * 3600 * 24 is one whole day at 24 fps, so the value comes back to itself.
    const Row rows[] = {
        // Drop-frame skips frames 0 and 1 except every tenth minute.
        {tc(0, 0, 59, 29, R::mtc2997d), 1, tc(0, 1, 0, 2, R::mtc2997d)},
        {tc(0, 9, 59, 29, R::mtc2997d), 1, tc(0, 10, 0, 0, R::mtc2997d)},
        {tc(0, 1, 0, 2, R::mtc2997d), -1, tc(0, 0, 59, 29, R::mtc2997d)},
        {tc(0, 10, 0, 0, R::mtc2997d), -1, tc(0, 9, 59, 29, R::mtc2997d)},
        {tc(0, 0, 0, 0, R::mtc2997d), -1, tc(23, 59, 59, 29, R::mtc2997d)},
        {tc(23, 59, 59, 29, R::mtc2997d), 1, tc(0, 0, 0, 0, R::mtc2997d)},
        // One drop-frame hour holds 107892 labels.
        {tc(0, 0, 0, 0, R::mtc2997d), 107892, tc(1, 0, 0, 0, R::mtc2997d)},
        // Wrap at every non-drop rate.
        {tc(23, 59, 59, 24, R::mtc25), 1, tc(0, 0, 0, 0, R::mtc25)},
        {tc(0, 0, 0, 0, R::mtc24), -1, tc(23, 59, 59, 23, R::mtc24)},
        {tc(23, 59, 59, 29, R::mtc30), 1, tc(0, 0, 0, 0, R::mtc30)},
        {tc(0, 0, 0, 0, R::mtc30), -1, tc(23, 59, 59, 29, R::mtc30)},
        {tc(1, 2, 3, 4, R::mtc25), 0, tc(1, 2, 3, 4, R::mtc25)},
        {tc(1, 2, 3, 4, R::mtc24), 24 * 3600 * 24, tc(1, 2, 3, 4, R::mtc24)},
        // Unchecked values are left alone by a zero count.
        {tc(31, 63, 63, 31, R::mtc25), 0, tc(31, 63, 63, 31, R::mtc25)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.from.stringValue().toStdString() + " by " + std::to_string(row.count));
        EXPECT_EQ(row.from.advanced(row.count), row.to);
    }
}

// advanced(n) equals n single-frame steps of the rules, for valid and
// unchecked starting values at every rate.
TEST(MIDITimecode, AdvanceMatchesFrameByFrameSteps) {
    // A fixed seed makes a failing case repeat with the same standard library. The trace below
    // names the start and the count.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> count(-4000, 4000);
    for (R rate : allMIDITimecodeFrameRates) {
        const int fps = frameCountPerSecond(rate);
        std::vector<MIDITimecode> starts{
            tc(0, 0, 0, 0, rate),     tc(23, 59, 59, fps - 1, rate), tc(0, 9, 59, fps - 1, rate),
            tc(12, 0, 0, 2, rate),    tc(5, 1, 0, 0, rate),  // skipped label at 29.97
            tc(31, 63, 63, 31, rate), tc(24, 0, 0, 0, rate),         tc(255, 59, 59, fps - 1, rate),
            tc(23, 59, 60, 0, rate),  tc(0, 0, 0, 31, rate)};
        // The ranges reach past the valid limits, up to hour 31, minute and second 63 and frame
        // 31, so random starts mix valid and unchecked values.
        std::uniform_int_distribution<int> hour(0, 31), sixty(0, 63), frame(0, 31);
        for (int i = 0; i < 40; ++i) {
            starts.push_back(tc(hour(random), sixty(random), sixty(random), frame(random), rate));
        }
        for (const MIDITimecode& start : starts) {
            for (int64_t n : {int64_t{1}, int64_t{-1}, int64_t{count(random)}, int64_t{count(random)}}) {
                SCOPED_TRACE(start.stringValue().toStdString() + " by " + std::to_string(n));
                ASSERT_EQ(start.advanced(n), stepped(start, n));
            }
        }
        // Unchecked hours count up through 255 and wrap to 0, and count down to 23.
        const int64_t hourFrames = isDropFrame(rate) ? 107892 : int64_t{3600} * fps;
        // Seven hours up from 250:30 passes 255 and ends at hour 257 - 256 = 1. Eight hours and
        // three frames down from 30:00:00:05 ends at 22:00:00:02. Such long runs reach the hour
        // wrap, which 4000 frames cannot.
        for (const auto& [start, n] :
             {std::pair{tc(250, 30, 0, 0, rate), 7 * hourFrames}, std::pair{tc(30, 0, 0, 5, rate), -8 * hourFrames - 3},
              std::pair{tc(24, 0, 0, 0, rate), int64_t{-1}}}) {
            SCOPED_TRACE(start.stringValue().toStdString() + " by " + std::to_string(n));
            EXPECT_EQ(start.advanced(n), stepped(start, n));
        }
    }
}

TEST(MIDITimecode, HugeCountsStayOnTheDayCycle) {
    const int64_t maxCount = std::numeric_limits<int64_t>::max();
    const int64_t minCount = std::numeric_limits<int64_t>::min();
    for (R rate : allMIDITimecodeFrameRates) {
        const int64_t day = isDropFrame(rate) ? 24 * 107892 : int64_t{24} * 3600 * frameCountPerSecond(rate);
        const MIDITimecode start = tc(10, 20, 30, 4, rate);
        EXPECT_EQ(start.advanced(day), start);
        EXPECT_EQ(start.advanced(-day), start);
        // The remainder keeps the sign of the count, so the minimum stays a backward move shorter
        // than one day. That minimum has no positive counterpart in int64_t, so advanced() cannot
        // simply negate its argument.
        EXPECT_EQ(start.advanced(maxCount), start.advanced(maxCount % day));
        EXPECT_EQ(start.advanced(minCount), start.advanced(minCount % day));
        // Unchecked values must not take a step per frame either.
        const MIDITimecode wild = tc(31, 63, 63, 31, rate);
        const MIDITimecode far = wild.advanced(maxCount);
        // After so many frames the hours have left the unchecked range and must be on the 24-hour
        // cycle, whatever the exact label is.
        EXPECT_LT(far.hours, 24);
        EXPECT_LT(wild.advanced(minCount).hours, 24);
        EXPECT_EQ(far.frameRate, rate);
    }
}
