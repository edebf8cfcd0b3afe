// SMPTE frame arithmetic, the LTC codeword and its biphase-mark rendering,
// checked against the one-frame steps of MIDITimecode and against libltc.

#include "LibLTCDecoder.h"
#include "timecode/LTCGenerator.h"
#include "model/MIDITimecode.h"
#include "timecode/SMPTETimecode.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>

namespace {

using tolvek::LTCGenerator;
using tolvek::MIDITimecode;
using R = tolvek::MIDITimecodeFrameRate;
using SMPTE = tolvek::SMPTETimecode;

SMPTE smpte(int h, int m, int s, int f, int fps, bool drop = false) { return SMPTE{h, m, s, f, fps, drop}; }
SMPTE df(int h, int m, int s, int f) { return smpte(h, m, s, f, 30, true); }
MIDITimecode mtc(int h, int m, int s, int f, R rate) {
    return MIDITimecode{uint8_t(h), uint8_t(m), uint8_t(s), uint8_t(f), rate};
}

std::string text(const SMPTE& t) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d%c%02d@%d%s", t.hours, t.minutes, t.seconds,
                  t.dropFrame ? ';' : ':', t.frames, t.fps, t.dropFrame ? "df" : "");
    return buffer;
}

TEST(SMPTETimecode, FrameArithmeticRows) {
    struct Row {
        SMPTE start;
        int64_t count;
        SMPTE expected;
    };
    const Row rows[] = {
        {df(0, 0, 59, 29), 1, df(0, 1, 0, 2)},    // frames 0 and 1 skipped at minute 1
        {df(0, 9, 59, 29), 1, df(0, 10, 0, 0)},   // but not at minute 10
        {df(23, 59, 59, 29), 1, df(0, 0, 0, 0)},  // the day wraps
        {df(0, 1, 0, 2), -1, df(0, 0, 59, 29)},
        {df(0, 0, 0, 0), -1, df(23, 59, 59, 29)},
        {smpte(0, 0, 0, 0, 25), -1, smpte(23, 59, 59, 24, 25)},
        {smpte(23, 59, 59, 23, 24), 1, smpte(0, 0, 0, 0, 24)},
        {smpte(1, 2, 3, 4, 30), 0, smpte(1, 2, 3, 4, 30)},
        {smpte(0, 0, 0, 0, 25), 90000, smpte(1, 0, 0, 0, 25)},
        {smpte(0, 0, 0, 0, 25), 25 * 86400 * 3 + 1, smpte(0, 0, 0, 1, 25)},  // whole days drop out
        {df(0, 0, 0, 0), 107892, df(1, 0, 0, 0)},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(text(row.start.adding(row.count)), text(row.expected)) << text(row.start) << " + " << row.count;
    }
    EXPECT_EQ(df(0, 1, 0, 2).totalFrames(), 1800);
    EXPECT_EQ(df(0, 10, 0, 0).totalFrames(), 17982);
    EXPECT_EQ(df(1, 0, 0, 0).totalFrames(), 107892);
    EXPECT_EQ(smpte(1, 0, 0, 0, 25).totalFrames(), 90000);
    EXPECT_EQ(df(0, 0, 0, 0).framesPerDay(), 2589408);
}

TEST(SMPTETimecode, FromMIDICopiesNumbersAndRate) {
    EXPECT_EQ(SMPTE::fromMIDI(mtc(1, 2, 3, 4, R::mtc24)), smpte(1, 2, 3, 4, 24));
    EXPECT_EQ(SMPTE::fromMIDI(mtc(1, 2, 3, 4, R::mtc25)), smpte(1, 2, 3, 4, 25));
    EXPECT_EQ(SMPTE::fromMIDI(mtc(1, 2, 3, 4, R::mtc2997d)), df(1, 2, 3, 4));
    EXPECT_EQ(SMPTE::fromMIDI(mtc(1, 2, 3, 4, R::mtc30)), smpte(1, 2, 3, 4, 30));
}

// The counting arithmetic agrees with stepping one frame at a time for
// random values and counts at every rate, across minute, hour and day edges.
TEST(SMPTETimecode, AddingAgreesWithFrameSteps) {
    std::mt19937 random(7);
    for (R rate : tolvek::allMIDITimecodeFrameRates) {
        const int perSecond = tolvek::frameCountPerSecond(rate);
        for (int i = 0; i < 400; ++i) {
            MIDITimecode start = mtc(random() % 24, random() % 60, random() % 60, random() % perSecond, rate);
            if (rate == R::mtc2997d && start.seconds == 0 && start.minutes % 10 != 0 && start.frames < 2)
                start.frames = 2;  // not a drop-frame label
            const int64_t count = int64_t(random() % 200001) - 100000;
            const SMPTE expected = SMPTE::fromMIDI(start.advanced(count));
            EXPECT_EQ(text(SMPTE::fromMIDI(start).adding(count)), text(expected))
                << start.stringValue().toStdString() << " + " << count;
        }
    }
}

TEST(LTCCodeword, FieldsSyncWordAndPolarityBit) {
    const auto zero30 = LTCGenerator::frameBits(smpte(0, 0, 0, 0, 30));
    const std::array<int, 16> sync{0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(zero30[64 + i], sync[i]) << "sync bit " << 64 + i;
    EXPECT_EQ(std::accumulate(zero30.begin(), zero30.begin() + 64, 0), 1) << "only the correction bit";
    EXPECT_EQ(zero30[27], 1);  // 13 ones in the sync word

    const auto zeroDrop = LTCGenerator::frameBits(df(0, 0, 0, 0));
    EXPECT_EQ(zeroDrop[10], 1);
    EXPECT_EQ(zeroDrop[27], 0);

    const auto zero25 = LTCGenerator::frameBits(smpte(0, 0, 0, 0, 25));
    EXPECT_EQ(zero25[59], 1);
    EXPECT_EQ(zero25[27], 0);

    // 12:34:56:07 at 25 fps, each field least significant bit first.
    const auto bits = LTCGenerator::frameBits(smpte(12, 34, 56, 7, 25));
    auto field = [&](int first, int width) {
        int value = 0;
        for (int i = 0; i < width; ++i) value |= bits[first + i] << i;
        return value;
    };
    EXPECT_EQ(field(0, 4), 7);   // frame units
    EXPECT_EQ(field(8, 2), 0);   // frame tens
    EXPECT_EQ(field(16, 4), 6);  // seconds units
    EXPECT_EQ(field(24, 3), 5);  // seconds tens
    EXPECT_EQ(field(32, 4), 4);  // minutes units
    EXPECT_EQ(field(40, 3), 3);  // minutes tens
    EXPECT_EQ(field(48, 4), 2);  // hours units
    EXPECT_EQ(field(56, 2), 1);  // hours tens
    for (int userBit : {4,  5,  6,  7,  12, 13, 14, 15, 20, 21, 22, 23, 28, 29, 30, 31,
                        36, 37, 38, 39, 44, 45, 46, 47, 52, 53, 54, 55, 60, 61, 62, 63})
        EXPECT_EQ(bits[userBit], 0) << "user bit " << userBit;

    // Every codeword has an even number of ones.
    for (int fps : {24, 25, 30}) {
        for (SMPTE t = smpte(9, 59, 0, 0, fps); t.minutes != 1; t = t.adding(7)) {
            const auto word = LTCGenerator::frameBits(t);
            EXPECT_EQ(std::accumulate(word.begin(), word.end(), 0) % 2, 0) << text(t);
        }
    }
}

TEST(LTCGenerator, RendersBiphaseMarkWithCarriedRemainder) {
    LTCGenerator generator;
    std::vector<int16_t> samples;
    ASSERT_EQ(generator.renderFrame(smpte(0, 0, 0, 0, 25), samples), 1920);
    ASSERT_EQ(samples.size(), 1920u);
    for (int i = 0; i < 24; ++i) ASSERT_EQ(samples[i], -29491) << "bit 0 is a 0 bit after the first transition";
    // Bit 66 (a 1 of the sync word): 12 samples of one sign, 12 of the other.
    const int start = 66 * 24;
    for (int i = 0; i < 12; ++i) EXPECT_EQ(samples[start + i], -samples[start + 12 + i]);
    EXPECT_EQ(std::abs(samples[start]), 29491);
    EXPECT_NE(samples[start - 1], samples[start]) << "a transition at the start of every bit";

    const std::pair<SMPTE, int> lengths[] = {
        {smpte(0, 0, 0, 0, 24), 2000}, {smpte(0, 0, 0, 0, 25), 1920}, {smpte(0, 0, 0, 0, 30), 1600}};
    for (const auto& [value, count] : lengths) {
        LTCGenerator fresh;
        std::vector<int16_t> out;
        EXPECT_EQ(fresh.renderFrame(value, out), count);
    }

    LTCGenerator drop;
    std::vector<int16_t> out;
    std::vector<int> counts;
    SMPTE t = df(0, 0, 0, 0);
    for (int i = 0; i < 5; ++i, t = t.adding(1)) counts.push_back(drop.renderFrame(t, out));
    EXPECT_EQ(counts, (std::vector<int>{1601, 1602, 1601, 1602, 1602}));
    // An hour of drop-frame LTC keeps 8008 samples per five frames.
    int64_t total = 0;
    for (int i = 0; i < 107892; ++i) {
        out.clear();
        total += drop.renderFrame(t, out);
    }
    EXPECT_EQ(total, int64_t(107892) * 8008 / 5);
}

// libltc reads 250 consecutive frames at every rate, in order, with the
// drop-frame flag, across a minute and an hour boundary.
TEST(LTCGenerator, LibLTCDecodesEveryRate) {
    for (R rate : tolvek::allMIDITimecodeFrameRates) {
        const MIDITimecode first = mtc(0, 59, 57, 0, rate);
        LTCGenerator generator;
        std::vector<int16_t> samples;
        std::vector<MIDITimecode> sent;
        for (int i = 0; i < 250; ++i) {
            sent.push_back(first.advanced(i));
            generator.renderFrame(SMPTE::fromMIDI(sent.back()), samples);
        }
        // A decoder sees a frame's last bit end at the next transition: one
        // frame follows the 250 so that all of them are complete.
        generator.renderFrame(SMPTE::fromMIDI(first.advanced(250)), samples);
        const int perFrame = static_cast<int>(48000 / tolvek::framesPerSecond(rate));
        auto decoded = tolvek::test::decodeLTC(samples, perFrame);
        ASSERT_GE(decoded.size(), sent.size()) << tolvek::stringValue(rate).toStdString();
        decoded.resize(sent.size());
        for (size_t i = 0; i < decoded.size(); ++i) {
            const auto& d = decoded[i];
            const MIDITimecode got = mtc(d.hours, d.minutes, d.seconds, d.frames, rate);
            EXPECT_EQ(got.stringValue(), sent[i].stringValue()) << "frame " << i;
            EXPECT_EQ(d.dropFrame, rate == R::mtc2997d);
            EXPECT_FALSE(d.reverse);
        }
    }
}

}  // namespace
