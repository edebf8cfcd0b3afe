// The parameter-set reader: the bit reader, the sequence parameter set
// fields, the configuration record, and the reader's figures against what
// FFmpeg's header tracer reads from the status encoder's own stream.

#include "rtsp/H264ParameterSets.h"
#include "rtsp/H264StatusEncoder.h"

#include "support/TestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace tolvek::rtsp {
namespace {

// A hand-made Baseline SPS. After the header byte 67 and the profile, flags and level bytes 42 C0
// 1E, the bits read ue 0, 4, 2 and 1, a zero flag, then ue 39 and 29. That gives 40 x 16 = 640 by
// 30 x 16 = 480. The configuration record test also counts on its length of 9 bytes.
const QByteArray kSps = QByteArray::fromHex("6742C01E95A0280F64");

TEST(H264ParameterSetsTest, BaselineSequenceParameterSet) {
    NALUnit unit(kSps);
    const std::optional<SPSInfo> info = parseSequenceParameterSet(unit);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->profileIdc, 66);
    EXPECT_EQ(info->constraintFlags, 0xC0);
    EXPECT_EQ(info->levelIdc, 30);
    // The stream codes the width minus 4, so the code 00101 (value 4) means 8 bits.
    EXPECT_EQ(info->frameNumBits, 8);
    EXPECT_EQ(info->pocType, 2);
    // Picture order count type 2 carries no LSB field in the SPS, so the reader reports 0 bits for
    // it.
    EXPECT_EQ(info->pocLSBBits, 0);
    EXPECT_EQ(info->pictureWidth, 640);
    EXPECT_EQ(info->pictureHeight, 480);
    EXPECT_FALSE(info->isInterlaced);
}

// Builds a Baseline SPS bit by bit: ue(v) codes for the fields after the
// three bytes of profile, flags and level.
QByteArray baselineSps(uint64_t widthMbsMinus1, uint64_t heightMapUnitsMinus1, uint64_t pocType) {
    // One int per bit keeps fields free of byte alignment; the bits are packed into bytes at the
    // end.
    std::vector<int> bits;
    auto put = [&](uint64_t value, int count) {
        for (int i = count - 1; i >= 0; --i) bits.push_back(static_cast<int>((value >> i) & 1));
    };
    // An Exp-Golomb code is value + 1 in binary, preceded by as many zeros as it has bits after
    // its leading one. For 4: v = 5 is 101, length is 2, so the output is 00 then 101.
    auto ue = [&](uint64_t value) {
        const uint64_t v = value + 1;
        int length = 0;
        while ((v >> length) > 1) ++length;
        put(0, length);
        put(v, length + 1);
    };
    // The header byte 0x67 holds unit type 7 in its low five bits, which marks the unit as an SPS.
    put(0x67, 8);
    put(66, 8);
    put(0xC0, 8);
    put(30, 8);
    ue(0);        // sps id
    ue(4);        // log2_max_frame_num_minus4
    ue(pocType);  // pic_order_cnt_type
    // Type 0 is followed by the LSB width minus 4, here 2 for 6 bits. Type 1 would need further
    // fields that are not written here, so callers pass 0, 2 or the out-of-range 3.
    if (pocType == 0) ue(2);
    ue(1);  // max_num_ref_frames
    put(0, 1);
    ue(widthMbsMinus1);
    ue(heightMapUnitsMinus1);
    put(1, 1);  // frame_mbs_only
    put(1, 1);  // direct_8x8
    // With cropping off, the picture size is exactly the macroblock count times 16.
    put(0, 1);  // cropping
    put(0, 1);  // vui
    put(1, 1);  // stop bit
    while (bits.size() % 8) bits.push_back(0);
    QByteArray out;
    // Reads whole groups of eight, most significant bit first. The zero padding after the stop bit
    // is what keeps bits[i + j] in range for the last byte.
    for (size_t i = 0; i < bits.size(); i += 8) {
        int byte = 0;
        for (int j = 0; j < 8; ++j) byte = (byte << 1) | bits[i + j];
        out.append(static_cast<char>(byte));
    }
    return out;
}

// Runs generated sets through the parser around its width limit, and with a bad order count type,
// then feeds it units that are not an SPS at all.
TEST(H264ParameterSetsTest, FrameSizeLimitsAndPocTypes) {
    struct Case {
        uint64_t w, h, poc;
        bool accepted;
        int width, height;
    };
    // Sizes are given minus one in macroblocks: 125 means 126 x 16 = 2016 wide and is refused,
    // while 124 means 2000 and passes. 119 by 67 gives 1920 x 1088. The last case has a good 640 x
    // 480 size, so its refusal comes from order count type 3, as valid types end at 2.
    for (const Case& c : {Case{125, 10, 2, false, 0, 0}, Case{124, 10, 2, true, 2000, 176},
                          Case{119, 67, 0, true, 1920, 1088}, Case{39, 29, 3, false, 0, 0}}) {
        NALUnit unit(baselineSps(c.w, c.h, c.poc));
        const std::optional<SPSInfo> info = parseSequenceParameterSet(unit);
        ASSERT_EQ(info.has_value(), c.accepted) << c.w << "x" << c.h << " poc " << c.poc;
        if (info) {
            EXPECT_EQ(info->pictureWidth, c.width);
            EXPECT_EQ(info->pictureHeight, c.height);
        }
    }
    // The low five bits of the first byte give the unit type: 0x68 is 8, a PPS, and 0x65 is 5, an
    // IDR slice.
    for (const char* notSps : {"68CE3C80", "6588840021"}) {
        NALUnit unit(QByteArray::fromHex(notSps));
        EXPECT_FALSE(parseSequenceParameterSet(unit)) << notSps;
    }
    NALUnit empty{QByteArray()};
    EXPECT_FALSE(parseSequenceParameterSet(empty));
}

TEST(H264ParameterSetsTest, BitReaderRemovesEmulationPreventionAndSkips) {
    // In 00 00 03 01 the 03 was inserted to avoid a false start code, so the reader returns 0, 0,
    // 1.
    NALUnit unit(QByteArray::fromHex("00000301"));
    EXPECT_EQ(unit.getByte(), 0);
    EXPECT_EQ(unit.getByte(), 0);
    EXPECT_EQ(unit.getByte(), 1);
    // The zero count starts again after a removed 03, so both 03 bytes go and four zeros remain.
    // The last 03 is dropped although nothing follows it.
    NALUnit zeros(QByteArray::fromHex("000003000003"));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(zeros.getByte(), 0);
    EXPECT_EQ(zeros.getByte(), 0);  // past the end
    NALUnit three(QByteArray::fromHex("0000000301"));
    three.getByte(), three.getByte(), three.getByte();
    EXPECT_EQ(three.getByte(), 3);  // after three zeros the 03 is data

    NALUnit bits(QByteArray::fromHex("F0AA"));
    // One bit read plus seven skipped ends exactly at the byte boundary, so the next eight bits
    // are the whole second byte.
    bits.getBit();
    bits.skip(7);
    EXPECT_EQ(bits.bitsLeftInByte(), 0);
    EXPECT_EQ(bits.getWord(8), 0xAAu);
    NALUnit ue(QByteArray::fromHex("28"));  // 00101 000 -> 4
    EXPECT_EQ(ue.getUE(), 4u);
}

TEST(H264ParameterSetsTest, ConfigurationRecord) {
    const QByteArray pps = QByteArray::fromHex("68CE3C80");
    const QByteArray record = makeAVCDecoderConfigurationRecord(kSps, pps);
    // The record is version 01, the three SPS bytes 42 C0 1E, FF for four-byte unit lengths (low
    // two bits 3, plus one), E1 for one SPS, then the 16-bit length 0009 and the SPS. After it
    // come a PPS count of 1, the length 0004 and the PPS.
    EXPECT_EQ(record, QByteArray::fromHex("0142C01EFFE10009") + kSps + QByteArray::fromHex("010004") + pps);

    ParsedAVCConfiguration parsed = parseAVCConfigurationRecord(record);
    EXPECT_EQ(parsed.lengthSize, 4);
    ASSERT_TRUE(parsed.sps && parsed.pps);
    EXPECT_EQ(parsed.sps->data(), kSps);
    EXPECT_EQ(parsed.pps->data(), pps);

    // The SPS starts at offset 8, so cuts of 9 to 16 bytes keep 1 to 8 of its 9 bytes. A partly
    // present SPS must not be returned.
    for (int cut = 9; cut < 8 + kSps.size(); ++cut) EXPECT_FALSE(parseAVCConfigurationRecord(record.left(cut)).sps);
    QByteArray noPps = record;
    // Offset 8 + 9 = 17 is the PPS count. With no PPS announced the parser withholds the SPS too,
    // so callers get both sets or neither.
    noPps[8 + kSps.size()] = 0;
    EXPECT_FALSE(parseAVCConfigurationRecord(noPps).sps);

    // The count byte E2 announces two sets, the second being the two bytes 67 01. The first one is
    // kept, and the parser has to step over the other to reach the PPS.
    QByteArray twoSps = QByteArray::fromHex("0142C01EFFE20009") + kSps + QByteArray::fromHex("0002") +
                        QByteArray::fromHex("6701") + QByteArray::fromHex("010004") + pps;
    EXPECT_EQ(parseAVCConfigurationRecord(twoSps).sps->data(), kSps);
    // Lengths are stored in 16 bits, so a set of 70000 bytes, above 65535, yields an empty record
    // and not a wrapped length.
    EXPECT_TRUE(makeAVCDecoderConfigurationRecord(QByteArray(70000, 'x'), pps).isEmpty());
}

TEST(H264ParameterSetsTest, NalUnitsOfLengthPrefixedData) {
    // Each unit is preceded by its size as four big-endian bytes.
    const auto split = [](const QByteArray& hex) {
        const QByteArray data = QByteArray::fromHex(hex);
        return nalUnitsIn(reinterpret_cast<const uint8_t*>(data.constData()), data.size());
    };
    EXPECT_EQ(split("00000002AABB00000001CC"),
              QList<QByteArray>({QByteArray::fromHex("AABB"), QByteArray::fromHex("CC")}));
    // A zero length adds no empty unit to the list, and the two bytes left over are too few for
    // another length.
    EXPECT_TRUE(split("00000000AABB").isEmpty());
    // The second length claims 9 bytes where one is left: that unit is dropped and the complete
    // one before it is kept.
    EXPECT_EQ(split("00000001AA00000009BB"), QList<QByteArray>({QByteArray::fromHex("AA")}));
}

// The reader's figures for the status encoder's real parameter sets equal
// what FFmpeg's header tracer reads from the same stream.
TEST(H264ParameterSetsTest, StatusEncoderSetsMatchFfmpegTraceHeaders) {
    if (!tolvek::test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    // The mutex guards the record, the stream and the frame count, which both encoder callbacks
    // and this test touch.
    std::mutex mutex;
    std::condition_variable done;
    QByteArray record, stream;
    int frames = 0;
    H264Encoder encoder;
    encoder.start(
        [&](const QList<QByteArray>& units, double) {
            std::lock_guard lock(mutex);
            // The encoder hands over bare units; the start code 00 00 00 01 in front of each makes
            // the Annex B stream that ffmpeg can read from a plain file.
            for (const QByteArray& unit : units) stream += QByteArray::fromHex("00000001") + unit;
            ++frames;
            done.notify_all();
        },
        [&](const QByteArray& r) {
            std::lock_guard lock(mutex);
            record = r;
        });
    for (int i = 0; i < 3; ++i) {
        media::VideoFrame frame = media::VideoFrame::allocate(640, 480, media::PixelFormat::bgra);
        // Fills the picture with a different grey level per frame: 0, 40, then 80. The size uses
        // the stride, which may be larger than 640 x 4.
        std::memset(frame.plane(0), 40 * i, static_cast<size_t>(frame.stride(0)) * 480);
        // 6000 ticks of a 90 kHz clock are 1/15 s, so the three frames lie at 1/15, 2/15 and 3/15
        // s.
        frame.pts = MediaTime(6000 * (i + 1), 90000);
        frame.duration = MediaTime(6000, 90000);
        encoder.encode(frame);
        std::unique_lock lock(mutex);
        // Waits until frame i has come out before feeding the next. A time-out is not reported
        // here; it shows up later as a missing record or a mismatch.
        done.wait_for(lock, std::chrono::seconds(5), [&] { return frames > i; });
    }
    // From here on the record and stream are read without the lock, so no callback may still be
    // running once teardown has returned.
    encoder.teardown();
    ASSERT_FALSE(record.isEmpty());
    ParsedAVCConfiguration parsed = parseAVCConfigurationRecord(record);
    ASSERT_TRUE(parsed.sps && parsed.pps);
    const std::optional<SPSInfo> info = parseSequenceParameterSet(*parsed.sps);
    ASSERT_TRUE(info);

    QTemporaryDir dir;
    QFile file(dir.filePath("status.h264"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The parameter sets go in front of the units, so that ffmpeg has them before the first slice.
    file.write(QByteArray::fromHex("00000001") + parsed.sps->data() + QByteArray::fromHex("00000001") +
               parsed.pps->data() + stream);
    file.close();
    QByteArray trace;
    // The stream is copied without decoding, and the filter logs each header field. That log goes
    // to standard error, hence the redirection into the captured output.
    ASSERT_EQ(tolvek::test::runCommand(
                  QString("ffmpeg -hide_banner -i %1 -c copy -bsf:v trace_headers -f null - 2>&1").arg(file.fileName()),
                  &trace),
              0)
        << trace.constData();
    // Takes the first log entry of the form name, bits, equals sign, decimal value. A missing
    // field gives -1, which still fails the sums below: the width would come out as (-1 + 1) x 16
    // = 0.
    const auto field = [&](const char* name) {
        const QRegularExpression re(QString("\\s%1\\s+[01]+\\s+=\\s+(\\d+)").arg(name));
        const QRegularExpressionMatch m = re.match(QString::fromUtf8(trace));
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    EXPECT_EQ(field("profile_idc"), info->profileIdc);
    EXPECT_EQ(field("level_idc"), info->levelIdc);
    // The flags byte holds constraint_set0 in bit 7 and constraint_set1 in bit 6.
    EXPECT_EQ(field("constraint_set1_flag"), (info->constraintFlags >> 6) & 1);
    EXPECT_EQ(field("log2_max_frame_num_minus4") + 4, info->frameNumBits);
    EXPECT_EQ(field("pic_order_cnt_type"), info->pocType);
    EXPECT_EQ((field("pic_width_in_mbs_minus1") + 1) * 16, info->pictureWidth);
    // Map units equal macroblock rows only for progressive pictures, which is what the status
    // encoder is expected to make.
    EXPECT_EQ((field("pic_height_in_map_units_minus1") + 1) * 16, info->pictureHeight);
    // Fixed figures as well, because the comparisons above would also hold if the encoder made a
    // stream of another size or profile.
    EXPECT_EQ(info->profileIdc, 66);
    EXPECT_EQ(info->pictureWidth, 640);
    EXPECT_EQ(info->pictureHeight, 480);
}

}  // namespace
}  // namespace tolvek::rtsp
