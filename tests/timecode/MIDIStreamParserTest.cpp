/*
 * Drives the MIDI timecode parser with raw packets through three entry points: SysEx assembly
 * alone, quarter-frame scanning alone, and decodePacket, which yields values of both kinds. The
 * parser keeps state between packets, so the table tests build a new one for each row and feed it
 * that row's packets in order. Time is passed in as plain seconds, which lets a pause be tested
 * without waiting.
 */
#include "timecode/MIDITimecodeStreamParser.h"

#include "MIDITestBytes.h"

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::test;

namespace {

using R = MIDITimecodeFrameRate;

TEST(MIDITimecodeStreamParser, FullFrameMessageGivesHexTextAndValue) {
    EXPECT_EQ(fullFrameHexText(kFullFrame), "f0 7f 7f 1 1 21 2 3 4 f7");
    MIDITimecodeStreamParser parser;
    const auto values = parser.decodePacket(kFullFrame, 1.0);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].parsePath, CoreMIDIParsePath::raw_sysex);
    // Byte 0x21 holds rate and hour together: the bits above the lower five give rate code 1, 25
    // fps, and the lower five give hour 1.
    EXPECT_EQ(values[0].timecode, (MIDITimecode{1, 2, 3, 4, R::mtc25}));
    EXPECT_EQ(values[0].fullFrameHex, "f0 7f 7f 1 1 21 2 3 4 f7");
    EXPECT_EQ(parsePathName(CoreMIDIParsePath::raw_sysex), "raw_sysex");
    // Eight quarter-frame messages span two frames, so their value is two frames old when the last
    // piece arrives. A Full Frame message arrives whole and needs no correction.
    EXPECT_EQ(transportCompensationFrames(CoreMIDIParsePath::raw_sysex), 0);
    EXPECT_EQ(transportCompensationFrames(CoreMIDIParsePath::midi_quarter_frame), 2);

    QByteArray otherDevice = kFullFrame;
    // Byte 1 is the device ID. 0x7F addresses every device; with ID 0 the same message must give
    // no value.
    otherDevice[1] = 0x00;
    EXPECT_TRUE(parser.decodePacket(otherDevice, 1.0).empty());
}

TEST(MIDITimecodeStreamParser, SysExAssemblyAcrossPacketsAndItsLimits) {
    struct Row {
        const char* name;
        std::vector<QByteArray> packets;
        std::vector<QByteArray> messages;  // completed over all packets
    };
    // F0, 2046 data bytes and F7 make exactly 2048. The filler must stay below 0x80, or it would
    // be read as status bytes.
    const QByteArray maximal = QByteArray(1, char(0xF0)) + QByteArray(2046, 0x11) + QByteArray(1, char(0xF7));
    const QByteArray oversize = QByteArray(1, char(0xF0)) + QByteArray(2048, 0x11);  // 2049 bytes without its end
    const std::vector<Row> rows = {
        {"split with a clock byte inside", {kFullFrame.left(4), bytes({0xF8}) + kFullFrame.mid(4)}, {kFullFrame}},
        {"bytes outside a message", {bytes({0x90, 0x40, 0x7F}) + kFullFrame + bytes({0x12})}, {kFullFrame}},
        {"F0 restarts", {bytes({0xF0, 0x43, 0x10}) + kFullFrame}, {kFullFrame}},
        {"2048 bytes pass", {maximal}, {maximal}},
        {"2049 bytes are dropped, then ignored up to the next F0",
         {oversize, bytes({0x7F, 0x01, 0xF7}), kFullFrame},
         {kFullFrame}},
        {"two in one packet", {kFullFrame + kFullFrame}, {kFullFrame, kFullFrame}},
    };
    for (const Row& row : rows) {
        MIDITimecodeStreamParser parser;
        std::vector<QByteArray> messages;
        for (const QByteArray& packet : row.packets) {
            for (QByteArray& message : parser.assembleSysExMessages(packet)) messages.push_back(std::move(message));
        }
        EXPECT_EQ(messages, row.messages) << row.name;
    }
}

TEST(MIDITimecodeStreamParser, QuarterFrames) {
    struct Row {
        const char* name;
        std::vector<QByteArray> packets;
        // Seconds added before the last packet only; earlier packets all arrive at 10.0.
        double gapBeforeLastPacket;
        std::optional<MIDIQuarterFrameScanResult> last;  // of the last packet
    };
    const QByteArray zero30 = quarterFrames(0, 0, 0, 0, 3);
    QByteArray zero25 = zero30;
    // The last data byte carries piece number 7 in its high nibble, the rate in bits 1 and 2, and
    // the hour's top bit in bit 0. At hour 0, rate 3 gives 0x76 and rate 1 gives 0x72.
    zero25[15] = 0x72;
    const std::vector<Row> rows = {
        {"rate code 3",
         {zero30},
         0,
         MIDIQuarterFrameScanResult{CoreMIDIParsePath::midi_quarter_frame, "f0 7f 7f 1 1 60 0 0 0 f7", "00:00:00:00"}},
        {"F1 72 last: 25 fps",
         {zero25},
         0,
         MIDIQuarterFrameScanResult{CoreMIDIParsePath::midi_quarter_frame, "f0 7f 7f 1 1 20 0 0 0 f7", "00:00:00:00"}},
        {"0.3 s pause before the last piece", {zero30.left(14), zero30.mid(14)}, 0.3, std::nullopt},
        {"0.2 s pause before the last piece",
         {zero30.left(14), zero30.mid(14)},
         0.2,
         MIDIQuarterFrameScanResult{CoreMIDIParsePath::midi_quarter_frame, "f0 7f 7f 1 1 60 0 0 0 f7", "00:00:00:00"}},
        {"F1 ends one packet, its data byte starts the next",
         {zero30.left(15), zero30.mid(15)},
         0,
         MIDIQuarterFrameScanResult{CoreMIDIParsePath::midi_quarter_frame, "f0 7f 7f 1 1 60 0 0 0 f7", "00:00:00:00"}},
        {"F1 followed by another status byte", {zero30.left(15), bytes({0xF8, 0x76})}, 0, std::nullopt},
        {"17:45:38:21 at 29.97 drop",
         {quarterFrames(17, 45, 38, 21, 2)},
         0,
         MIDIQuarterFrameScanResult{CoreMIDIParsePath::midi_quarter_frame, "f0 7f 7f 1 1 51 2d 26 15 f7",
                                    "17:45:38;21"}},
        {"two values in one packet: the second",
         {quarterFrames(1, 0, 0, 0, 3) + quarterFrames(2, 0, 0, 0, 3)},
         0,
         MIDIQuarterFrameScanResult{CoreMIDIParsePath::midi_quarter_frame, "f0 7f 7f 1 1 62 0 0 0 f7", "02:00:00:00"}},
    };
    for (const Row& row : rows) {
        MIDITimecodeStreamParser parser;
        double now = 10.0;
        std::optional<MIDIQuarterFrameScanResult> last;
        for (size_t i = 0; i < row.packets.size(); ++i) {
            // In the pause rows 14 bytes, seven of the eight pieces, are already in. A 0.2 s gap
            // still completes the value, while 0.3 s does not.
            if (i + 1 == row.packets.size()) now += row.gapBeforeLastPacket;
            last = parser.parseQuarterFrames(row.packets[i], now);
        }
        EXPECT_EQ(last, row.last) << row.name;
    }
}

// Hour 25 fits the five hour bits, so with rate 3 the pieces join to hour byte 0x79; only the
// range of the value rules it out.
TEST(MIDITimecodeStreamParser, PacketValuesSkipWhatTheFullFrameParserRefuses) {
    MIDITimecodeStreamParser parser;
    // Hours 25 assemble but are no valid timecode: nothing to store or publish.
    EXPECT_TRUE(parser.decodePacket(quarterFrames(25, 0, 0, 0, 3), 1.0).empty());

    // Both kinds in one packet: the Full Frame value first, the quarter-frame one last.
    const auto values = parser.decodePacket(kFullFrame + quarterFrames(3, 4, 5, 6, 1), 2.0);
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].parsePath, CoreMIDIParsePath::raw_sysex);
    EXPECT_EQ(values[1].parsePath, CoreMIDIParsePath::midi_quarter_frame);
    EXPECT_EQ(values[1].timecode, (MIDITimecode{3, 4, 5, 6, R::mtc25}));

    // Set by hand to stand for a packet that ended right after F1. Reset must forget it, along
    // with any open SysEx message and collected pieces, so old bytes cannot join new ones.
    parser.isAwaitingQuarterFrameDataByte = true;
    parser.reset();
    EXPECT_FALSE(parser.isAwaitingQuarterFrameDataByte);
    EXPECT_FALSE(parser.isAssemblingSysEx);
    EXPECT_EQ(parser.quarterFrameAssembler.seenPiecesMask, 0);
}

}  // namespace
