/*
 * Feeds quarter-frame data bytes with arrival times to the assembler and checks when they add up
 * to a timecode. Eight pieces, each holding a few bits of one value, set one bit each in a mask,
 * and the value comes out when the mask is full. Piece 0 and a gap of more than 0.25 s both clear
 * what was collected, so the order and the timing of the input decide the outcome. The times are
 * made up by the tests or read from a manual clock, so nothing waits.
 */
#include "timecode/MIDIQuarterFrameAssembler.h"

#include "platform/HostClock.h"
#include "platform/Scheduler.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tolvek;

namespace {

using R = MIDITimecodeFrameRate;

// The eight quarter-frame data bytes of a value, piece 0 first.
std::array<uint8_t, 8> piecesOf(int hours, int minutes, int seconds, int frames, int rateCode) {
    // Bits 4 to 6 hold the piece number and the low four bits the data. For 17:45:38:21 with rate
    // code 3, frames 21 = 0x15 give 0x05 and 0x11, and hours 17 = 0x11 give 0x61 and 0x77, where
    // the last piece also carries the rate in bits 1 and 2.
    return {uint8_t(0x00 | (frames & 0x0F)),  uint8_t(0x10 | ((frames >> 4) & 1)),
            uint8_t(0x20 | (seconds & 0x0F)), uint8_t(0x30 | ((seconds >> 4) & 3)),
            uint8_t(0x40 | (minutes & 0x0F)), uint8_t(0x50 | ((minutes >> 4) & 3)),
            uint8_t(0x60 | (hours & 0x0F)),   uint8_t(0x70 | ((hours >> 4) & 1) | (rateCode << 1))};
}

// Quarter frames arrive every 1/100 s unless a row says otherwise.
constexpr double kPieceInterval = 0.01;

}  // namespace

TEST(MIDIQuarterFrameAssembler, ForwardSequenceCompletesAtPieceSeven) {
    // All four codes the two rate bits can hold, each with a fresh assembler.
    for (int rateCode = 0; rateCode < 4; ++rateCode) {
        MIDIQuarterFrameAssembler assembler;
        const auto pieces = piecesOf(17, 45, 38, 21, rateCode);
        double t = 10.0;
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(assembler.ingest(pieces[i], t), std::nullopt) << "piece " << i;
            t += kPieceInterval;
        }
        const auto value = assembler.ingest(pieces[7], t);
        ASSERT_TRUE(value);
        EXPECT_EQ(*value, (MIDITimecode{17, 45, 38, 21, static_cast<R>(rateCode)}));
        // Complete clears the pieces; a lone piece 1 completes nothing.
        EXPECT_EQ(assembler.seenPiecesMask, 0);
        EXPECT_EQ(assembler.ingest(pieces[1], t + kPieceInterval), std::nullopt);
        // Bit n of the mask stands for piece n, so piece 1 alone gives 0x02.
        EXPECT_EQ(assembler.seenPiecesMask, 0x02);
    }
}

TEST(MIDIQuarterFrameAssembler, RulesOfOneSequence) {
    const auto p = piecesOf(1, 2, 3, 4, 1);
    struct Row {
        const char* name;
        std::vector<std::pair<uint8_t, double>> input;  // data byte, gap since the previous piece
        bool completes;
    };
    // In the failing rows bits are missing at the end. The 0.3 s gap leaves pieces 5 to 7, reverse
    // play leaves only piece 0, and the repeated piece 0 discards pieces 1 to 3. The limit itself
    // can be tested exactly because 0.25 and its sums have exact binary values.
    const Row rows[] = {
        {"a gap of 0.3 s before piece 5 clears pieces 0 to 4",
         {{p[0], 0}, {p[1], .01}, {p[2], .01}, {p[3], .01}, {p[4], .01}, {p[5], .3}, {p[6], .01}, {p[7], .01}},
         false},
        {"a gap of exactly 0.25 s keeps the sequence",
         {{p[0], 0}, {p[1], .25}, {p[2], .25}, {p[3], .25}, {p[4], .25}, {p[5], .25}, {p[6], .25}, {p[7], .25}},
         true},
        {"reverse play never completes because piece 0 clears",
         {{p[7], 0}, {p[6], .01}, {p[5], .01}, {p[4], .01}, {p[3], .01}, {p[2], .01}, {p[1], .01}, {p[0], .01}},
         false},
        {"pieces in any order complete once all eight are in after piece 0",
         {{p[0], 0}, {p[4], .01}, {p[2], .01}, {p[7], .01}, {p[1], .01}, {p[6], .01}, {p[3], .01}, {p[5], .01}},
         true},
        {"a repeated piece 0 starts over",
         {{p[0], 0},
          {p[1], .01},
          {p[2], .01},
          {p[3], .01},
          {p[0], .01},
          {p[4], .01},
          {p[5], .01},
          {p[6], .01},
          {p[7], .01}},
         false},
        {"bit 7 of a data byte is ignored, its piece number comes from bits 4 to 6",
         {{uint8_t(p[0] | 0x80), 0},
          {p[1], .01},
          {p[2], .01},
          {p[3], .01},
          {p[4], .01},
          {p[5], .01},
          {p[6], .01},
          {uint8_t(p[7] | 0x80), .01}},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MIDIQuarterFrameAssembler assembler;
        double t = 50.0;
        int completions = 0;
        std::optional<MIDITimecode> last;
        for (const auto& [byte, gap] : row.input) {
            t += gap;
            if (auto value = assembler.ingest(byte, t)) {
                ++completions;
                last = value;
            }
        }
        // Counting the completions also catches a value that is returned twice.
        EXPECT_EQ(completions, row.completes ? 1 : 0);
        if (row.completes) {
            EXPECT_EQ(last, (MIDITimecode{1, 2, 3, 4, R::mtc25}));
        }
        // Each piece updates the arrival time, including one that clears the sequence or completes
        // it.
        EXPECT_EQ(assembler.lastReceivedAt, t);
    }
}

TEST(MIDIQuarterFrameAssembler, PassesOutOfRangeValuesThrough) {
    MIDIQuarterFrameAssembler assembler;
    std::optional<MIDITimecode> value;
    // The largest numbers the bits can carry come back unchanged, so range checks are left to the
    // caller. Equal arrival times count as no gap.
    for (uint8_t byte : piecesOf(31, 63, 63, 31, 3)) value = assembler.ingest(byte, 1.0);
    EXPECT_EQ(value, (MIDITimecode{31, 63, 63, 31, R::mtc30}));
}

TEST(MIDIQuarterFrameAssembler, GapAfterCompletedSequenceAndClockOverload) {
    test::ManualScheduler clock;
    MIDIQuarterFrameAssembler assembler;
    const auto pieces = piecesOf(0, 0, 1, 2, 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(assembler.ingest(pieces[i], clock));
        clock.advance(kPieceInterval);
    }
    // The transport stops for a second, then a new sequence runs from piece 4:
    // the earlier pieces are gone, so this one never completes.
    clock.advance(1.0);
    for (int i = 4; i < 8; ++i) {
        EXPECT_FALSE(assembler.ingest(pieces[i], clock));
        clock.advance(kPieceInterval);
    }
    // Only pieces 4 to 7 are held, which shows that the first half was dropped and not joined to
    // the second.
    EXPECT_EQ(assembler.seenPiecesMask, 0xF0);
    // The loop advances the clock once more after the last piece, hence the one interval taken
    // off.
    EXPECT_EQ(assembler.lastReceivedAt, clock.monotonicSeconds() - kPieceInterval);
    std::optional<MIDITimecode> value;
    // Piece 0 clears the leftover half, so a full run completes without any reset by the caller.
    for (uint8_t byte : pieces) {
        value = assembler.ingest(byte, clock);
        clock.advance(kPieceInterval);
    }
    EXPECT_EQ(value, (MIDITimecode{0, 0, 1, 2, R::mtc24}));
}
