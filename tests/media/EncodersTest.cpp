// Encoders: decodable H.264/HEVC/AAC streams checked with ffprobe, the stream
// profiles, the bounded queue's readiness, refusals and setting errors, and
// the video encoder handing its frames back to their pool.

#include "media/Encoders.h"
#include "media/TestPattern.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

using namespace tolvek;
using namespace tolvek::media;

namespace {

// Gathers an encoder's packets in the order they are delivered. The callback captures `this`, so
// the object has to outlive the encoder: the tests declare it first, and it is destroyed last.
// Packets arrive while the test thread is still appending, hence the mutex; tests that read the
// list without it do so only after finish() has returned.
struct Collected {
    std::mutex mutex;
    std::vector<PacketRef> packets;
    PacketCallback callback() {
        return [this](PacketRef p) {
            std::lock_guard lock(mutex);
            packets.push_back(std::move(p));
        };
    }
};

// Parameter sets of an avcC/hvcC record and the packets as an Annex B stream.
QByteArray annexBStream(const StreamConfig& config, const std::vector<PacketRef>& packets) {
    QByteArray out;
    const auto& c = config.codecConfig;
    auto startCode = [&] { out.append(QByteArray::fromHex("00000001")); };
    // Lengths and counts in both records are big-endian: the bytes 0x01 0x2C read as 300.
    auto u16 = [&](size_t at) { return (size_t{c.at(at)} << 8) | c.at(at + 1); };
    if (config.codec == CodecKind::h264) {
        // In an avcC record the five bytes before this hold version, profile, compatibility, level
        // and length size. The low five bits of the next byte count the SPS, the upper three being
        // reserved ones, so 0xE1 means one. Each set is a 16-bit length and that many bytes, which
        // is why `at` moves by 2 + len.
        size_t at = 5;
        const int sps = c.at(at++) & 0x1F;
        for (int i = 0; i < sps; ++i) {
            const size_t len = u16(at);
            startCode();
            out.append(reinterpret_cast<const char*>(&c[at + 2]), static_cast<qsizetype>(len));
            at += 2 + len;
        }
        // The PPS count takes a whole byte, so it needs no mask. It can only be found once the
        // loop above has stepped over every SPS.
        const int pps = c.at(at++);
        for (int i = 0; i < pps; ++i) {
            const size_t len = u16(at);
            startCode();
            out.append(reinterpret_cast<const char*>(&c[at + 2]), static_cast<qsizetype>(len));
            at += 2 + len;
        }
    } else {
        // An hvcC record has 22 fixed bytes before its array count. Each array is one type byte, a
        // 16-bit count and then the length-prefixed NAL units. The type can be skipped because the
        // NAL unit's own header carries it too.
        size_t at = 22;
        const int arrays = c.at(at++);
        for (int a = 0; a < arrays; ++a) {
            ++at;  // type
            const size_t count = u16(at);
            at += 2;
            for (size_t i = 0; i < count; ++i) {
                const size_t len = u16(at);
                startCode();
                out.append(reinterpret_cast<const char*>(&c[at + 2]), static_cast<qsizetype>(len));
                at += 2 + len;
            }
        }
    }
    // A packet holds one or more NAL units, each behind a 4-byte big-endian length. The length is
    // replaced by a start code of the same size: 00 00 00 05 and five bytes become 00 00 00 01 and
    // the same five bytes.
    for (const auto& p : packets) {
        size_t at = 0;
        while (at + 4 <= p->data.size()) {
            const size_t len = (size_t{p->data[at]} << 24) | (size_t{p->data[at + 1]} << 16) |
                               (size_t{p->data[at + 2]} << 8) | p->data[at + 3];
            EXPECT_LE(at + 4 + len, p->data.size());
            startCode();
            out.append(reinterpret_cast<const char*>(&p->data[at + 4]), static_cast<qsizetype>(len));
            at += 4 + len;
        }
        // The loop stops when fewer than four bytes remain, so one to three stray bytes at the end
        // of a packet show up here as a difference.
        EXPECT_EQ(at, p->data.size()) << "packet is not a sequence of length-prefixed NAL units";
    }
    return out;
}

// Puts an ADTS header before each raw AAC packet so that ffprobe can read the stream. The fields
// come from the two-byte AudioSpecificConfig: five bits of object type, four of rate index, four
// of channels. For 0x12 0x08 that is type 2 (AAC LC), index 4 (44,100 Hz) and one channel; the
// rate index straddles the two bytes.
QByteArray adtsStream(const StreamConfig& config, const std::vector<PacketRef>& packets) {
    const int objectType = config.codecConfig.at(0) >> 3;
    const int rateIndex = ((config.codecConfig.at(0) & 7) << 1) | (config.codecConfig.at(1) >> 7);
    const int channels = (config.codecConfig.at(1) >> 3) & 0xF;
    QByteArray out;
    for (const auto& p : packets) {
        // The ADTS length counts its own 7 header bytes and is split 2, 8 and 3 bits over three
        // bytes. A packet of 300 bytes gives 307: the top bits are 0, the middle byte is 38 and
        // the low bits are 3, so the sixth byte is 0x7F.
        const size_t len = p->data.size() + 7;
        // 0xFFF is the sync word, and the 1 that ends the second byte says that no checksum
        // follows, which keeps the header at 7 bytes. ADTS stores the object type minus one. The
        // channel count is split as well, its top bit in the third byte and the other two in the
        // fourth.
        const uint8_t header[7] = {0xFF,
                                   0xF1,
                                   static_cast<uint8_t>(((objectType - 1) << 6) | (rateIndex << 2) | (channels >> 2)),
                                   static_cast<uint8_t>(((channels & 3) << 6) | (len >> 11)),
                                   static_cast<uint8_t>((len >> 3) & 0xFF),
                                   static_cast<uint8_t>(((len & 7) << 5) | 0x1F),
                                   0xFC};
        out.append(reinterpret_cast<const char*>(header), 7);
        out.append(reinterpret_cast<const char*>(p->data.data()), static_cast<qsizetype>(p->data.size()));
    }
    return out;
}

// key=value lines of an ffprobe run over a file.
QMap<QString, QString> probe(const QString& path, const QString& format) {
    QByteArray output;
    // The format is forced with -f, so the file's name and extension do not matter. -count_frames
    // makes ffprobe decode the stream, so nb_read_frames counts frames that came out of a decoder
    // rather than a number read from a header.
    const QString command = QStringLiteral(
                                "ffprobe -v error -f %1 -count_frames -select_streams 0 "
                                "-show_entries stream=codec_name,profile,width,height,has_b_frames,"
                                "nb_read_frames,sample_rate,channels,level -of default=nw=1 '%2'")
                                .arg(format, path);
    EXPECT_EQ(test::runCommand(command, &output), 0) << command.toStdString();
    QMap<QString, QString> values;
    for (const QByteArray& line : output.split('\n')) {
        const int eq = line.indexOf('=');
        // Blank lines and lines without a key are dropped, and only the first '=' separates, so a
        // value may contain another. A key that ffprobe did not print reads as an empty string
        // from value(), which fails the comparison in the calling test.
        if (eq > 0) values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)).trimmed());
    }
    return values;
}

// `keyFrameAt`: a key frame is asked for just before that frame is appended.
std::vector<PacketRef> encodeFrames(VideoEncoder& encoder, Collected& out, int count, TestPatternGrain grain,
                                    int keyFrameAt = -1) {
    // The pictures take their size from the encoder's own settings, because append() refuses a
    // frame of another size. The times run at 30 frames a second whatever frame rate the settings
    // expect.
    const auto& s = encoder.settings();
    TestPatternGenerator generator({s.width, s.height, 30, grain});
    auto pool = VideoFramePool::create(s.width, s.height, PixelFormat::bgra);
    for (int i = 0; i < count; ++i) {
        VideoFrame frame = pool->acquire();
        generator.render(i, frame);
        frame.pts = MediaTime(1000 + i, 30);  // an arbitrary start, as a capture clock gives
        frame.duration = MediaTime(1, 30);
        while (!encoder.isReadyForMoreMediaData()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The request goes in before the frame is appended, but earlier frames may still be
        // waiting in the queue. The key frame can therefore fall on one of those instead of on
        // this one.
        if (i == keyFrameAt) encoder.requestKeyFrame();
        EXPECT_TRUE(encoder.append(frame)) << "frame " << i;
    }
    // finish() has to come before the copy: packets of frames still queued or held back for
    // reordering are delivered by then. The encoder takes no frames afterwards, so each encoder
    // can go through this helper once.
    encoder.finish();
    std::lock_guard lock(out.mutex);
    return out.packets;
}

// One row of the parameterised test: the settings to encode with and what ffprobe must report for
// them. `bFramesAllowed` works in one direction only. When false, any reordering is a failure;
// when true, reordering is permitted but not demanded.
struct VideoCase {
    const char* name;
    VideoCodec codec;
    VideoEncoderPurpose purpose;
    const char* preset;
    const char* codecName;
    const char* profile;
    bool bFramesAllowed;
};

// Holds no state of its own. It only gives TEST_P a fixture through which GetParam() reaches the
// row.
class VideoEncoderStreams : public ::testing::TestWithParam<VideoCase> {};

}  // namespace

TEST_P(VideoEncoderStreams, DecodeWithTheExpectedProfile) {
    if (!test::haveProgram("ffprobe")) GTEST_SKIP() << "ffprobe missing";
    const VideoCase& c = GetParam();
    VideoEncoderSettings settings;
    settings.codec = c.codec;
    settings.purpose = c.purpose;
    settings.preset = c.preset;
    settings.width = 640;
    settings.height = 360;
    settings.averageBitRate = 1'000'000;
    Collected out;
    QString error;
    auto encoder = VideoEncoder::create(settings, out.callback(), &error);
    ASSERT_TRUE(encoder) << error.toStdString();
    // Read before any frame is appended: the codec configuration has to be complete as soon as the
    // encoder exists, since annexBStream() takes the parameter sets from this copy.
    const StreamConfig config = encoder->streamConfig();
    EXPECT_EQ(config.width, 640);
    EXPECT_EQ(config.timescale, 90000);
    const int frames = 45;
    // Far from the 2 s key frame interval: only the request can make one here.
    const int askedAt = 20;
    auto packets = encodeFrames(*encoder, out, frames, TestPatternGrain::none, askedAt);
    // One packet per frame, also where the encoder reorders. This has to stop the test on failure,
    // because the checks below index `packets` and `pts` up to `frames`.
    ASSERT_EQ(static_cast<int>(packets.size()), frames);
    EXPECT_FALSE(encoder->hasFailed());
    EXPECT_EQ(encoder->encodedFrameCount(), frames);

    // Times: pts are the frames' times at 90 kHz; dts strictly increase and never pass pts.
    std::vector<int64_t> pts;
    bool reordered = false;
    for (size_t i = 0; i < packets.size(); ++i) {
        const auto& p = *packets[i];
        EXPECT_EQ(p.pts.timescale(), 90000);
        EXPECT_LE(p.dts, p.pts);
        // One frame lasts 1/30 s, which is 3000 ticks of the 90 kHz timescale.
        EXPECT_EQ(p.duration, MediaTime(3000, 90000));
        if (i > 0) EXPECT_LT(packets[i - 1]->dts, p.dts);
        if (p.pts != p.dts) reordered = true;
        pts.push_back(p.pts.value());
    }
    EXPECT_TRUE(packets.front()->keyframe);
    // The frame the encoder takes after the request (the queue holds a few ahead of it) is a key frame.
    std::vector<int64_t> keyFrames;
    // Turns each later key frame's pts back into its frame number. Frame 20 has the time 1020/30
    // s, or 3,060,000 ticks; divided by 3000 that is 1020, and without the start offset of 1000 it
    // is 20. The first packet is left out, as a stream starts with a key frame anyway.
    for (const auto& p : packets)
        if (p->keyframe && p != packets.front()) keyFrames.push_back(p->pts.value() / 3000 - 1000);
    std::sort(keyFrames.begin(), keyFrames.end());
    ASSERT_FALSE(keyFrames.empty()) << "no key frame after the one asked for at frame " << askedAt;
    // The request acts on the next frame the encoder takes, not on the next one appended. Up to
    // `queueCapacity` frames may be waiting and one more may be on its way in, so with a capacity
    // of 3, for example, frames 16 to 20 would all be right.
    EXPECT_GE(keyFrames[0], askedAt - settings.queueCapacity - 1);
    EXPECT_LE(keyFrames[0], askedAt);
    // Packets arrive in decoding order, so the pts are sorted before they are matched with the
    // frames. Frame 0 must then be at 3,000,000 ticks and each following one 3000 later, which
    // rules out lost, doubled and shifted times.
    std::sort(pts.begin(), pts.end());
    for (int i = 0; i < frames; ++i) EXPECT_EQ(pts[static_cast<size_t>(i)], (1000 + i) * 3000);
    if (!c.bFramesAllowed) EXPECT_FALSE(reordered) << "a zero-latency stream must not reorder";

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("stream.bin"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(annexBStream(config, packets));
    file.close();
    const auto info = probe(path, c.codec == VideoCodec::h264 ? "h264" : "hevc");
    EXPECT_EQ(info.value("codec_name"), c.codecName);
    EXPECT_EQ(info.value("profile"), c.profile);
    EXPECT_EQ(info.value("width"), "640");
    EXPECT_EQ(info.value("height"), "360");
    EXPECT_EQ(info.value("nb_read_frames"), QString::number(frames));
    if (!c.bFramesAllowed) EXPECT_EQ(info.value("has_b_frames"), "0");
}

// The last argument turns a row's `name` into the test's suffix. GoogleTest accepts only letters,
// digits and underscores there and requires each name in the suite to be different, so a new row
// needs a name of that kind.
INSTANTIATE_TEST_SUITE_P(Encoders, VideoEncoderStreams,
                         ::testing::Values(VideoCase{"RecordingH264", VideoCodec::h264, VideoEncoderPurpose::recording,
                                                     "", "h264", "High", true},
                                           VideoCase{"RecordingH264Superfast", VideoCodec::h264,
                                                     VideoEncoderPurpose::recording, "superfast", "h264", "High", true},
                                           VideoCase{"RecordingH264Veryfast", VideoCodec::h264,
                                                     VideoEncoderPurpose::recording, "veryfast", "h264", "High", true},
                                           VideoCase{"StatusStream", VideoCodec::h264,
                                                     VideoEncoderPurpose::statusStream, "", "h264",
                                                     "Constrained Baseline", false},
                                           VideoCase{"RecordingHevc", VideoCodec::hevc, VideoEncoderPurpose::recording,
                                                     "", "hevc", "Main", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VideoEncoder, AvcConfigurationRecordDescribesHighProfile) {
    Collected out;
    VideoEncoderSettings settings;
    settings.width = 320;
    settings.height = 240;
    auto encoder = VideoEncoder::create(settings, out.callback());
    ASSERT_TRUE(encoder);
    const auto& c = encoder->streamConfig().codecConfig;
    // Five fixed bytes, the two parameter set counts and the four closing bytes of a High profile
    // record make 11 before any parameter set is counted. With fewer, the indexes below would not
    // mean what they are checked for.
    ASSERT_GE(c.size(), 11u);
    EXPECT_EQ(c[0], 1);
    EXPECT_EQ(c[1], 100);              // High
    EXPECT_EQ(c[4], 0xFF);             // 4-byte lengths
    EXPECT_EQ(c[5] & 0x1F, 1);         // one SPS
    // A High profile record ends in four bytes: chroma format, luma depth, chroma depth and a
    // count of SPS extensions. The first has six reserved one bits above the format, so 0xFC | 1
    // gives 0xFD. Counting from the end avoids walking over the parameter sets.
    EXPECT_EQ(c[c.size() - 4], 0xFD);  // 4:2:0
    EXPECT_EQ(encoder->streamConfig().codec, CodecKind::h264);
}

// A recording's H.264 encoder takes one thread for a picture rate up to
// 1080p30's, whole pictures; above it, slices of one picture at a time, one
// per 272 rows and at most one per core (x264's own choice, 1.5 frame
// threads per core, holds a picture and its buffers per thread). The
// stream's own x264 settings say what it used, and the encoder holds one
// picture at a time.
TEST(VideoEncoder, RecordingsTakeAThreadPerPictureRateTheyNeed) {
    // `cores` is passed to videoEncoderThreads() rather than taken from the machine, so the whole
    // table gives the same answers everywhere. `threads` is the caller's own setting, where 0
    // leaves the choice to the function.
    struct Row {
        int width, height, fps, cores, threads;
        VideoCodec codec;
        VideoEncoderPurpose purpose;
        VideoEncoderThreads expected;
    };
    const auto recording = VideoEncoderPurpose::recording;
    const auto h264 = VideoCodec::h264;
    // The limit is pixels per second: 1080p30 is 62,208,000 and still gets one thread, and 720p60
    // with 55,296,000 stays below it. 1080p60 is above, and 1080 rows in slices of 272 come to 4;
    // 2160 rows come to 8, cut to 4 or 2 by the cores. A single slice is reported as not sliced. A
    // nonzero `threads` wins over the rate, as the row with 6 shows.
    const Row rows[] = {
        {1920, 1080, 30, 15, 0, h264, recording, {1, false}},
        {1920, 1080, 30, 1, 0, h264, recording, {1, false}},
        {1920, 1080, 60, 15, 0, h264, recording, {4, true}},
        {1280, 720, 30, 15, 0, h264, recording, {1, false}},
        {1280, 720, 60, 15, 0, h264, recording, {1, false}},
        {320, 240, 30, 15, 0, h264, recording, {1, false}},
        {320, 240, 240, 15, 0, h264, recording, {1, false}},
        {3840, 2160, 30, 15, 0, h264, recording, {8, true}},
        {3840, 2160, 30, 2, 0, h264, recording, {2, true}},
        {3840, 2160, 30, 1, 0, h264, recording, {1, false}},
        {3840, 2160, 30, 4, 0, h264, recording, {4, true}},
        {1920, 1080, 30, 15, 6, h264, recording, {6, true}},
        {1920, 1080, 30, 15, 0, VideoCodec::hevc, recording, {0, false}},
        {640, 360, 30, 15, 1, h264, VideoEncoderPurpose::statusStream, {1, false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.width << "x" << row.height << "@" << row.fps << " on " << row.cores
                                        << " cores, threads " << row.threads
                                        << (row.codec == VideoCodec::hevc ? " hevc" : ""));
        VideoEncoderSettings settings;
        settings.width = row.width;
        settings.height = row.height;
        settings.expectedFrameRate = row.fps;
        settings.threads = row.threads;
        settings.codec = row.codec;
        settings.purpose = row.purpose;
        const VideoEncoderThreads threads = videoEncoderThreads(settings, row.cores);
        EXPECT_EQ(threads.count, row.expected.count);
        EXPECT_EQ(threads.sliced, row.expected.sliced);
    }

    // hardware_concurrency() may return 0 when the number is unknown, which is read as one core
    // here.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // 640x480 at 30 fps: one thread; at 240 fps: two slices where there are two cores.
    for (const int fps : {30, 240}) {
        SCOPED_TRACE(testing::Message() << "640x480@" << fps);
        // 640 × 480 at 240 fps is 73,728,000 pixels per second, above the 1080p30 rate, and 480
        // rows need two slices of 272. On a machine with one core the expected count falls back to
        // 1.
        const int threads = fps == 30 ? 1 : std::min(2, cores);
        Collected out;
        VideoEncoderSettings settings;
        settings.width = 640;
        settings.height = 480;
        settings.expectedFrameRate = fps;
        auto encoder = VideoEncoder::create(settings, out.callback());
        ASSERT_TRUE(encoder);
        TestPatternGenerator generator({settings.width, settings.height, 30, TestPatternGrain::none});
        auto pool = VideoFramePool::create(settings.width, settings.height, PixelFormat::nv12);
        // The lock is needed because the encoder adds packets while this is being polled.
        auto delivered = [&out] {
            std::lock_guard lock(out.mutex);
            return static_cast<int>(out.packets.size());
        };
        for (int i = 0; i < 6; ++i) {
            VideoFrame frame = pool->acquire();
            generator.render(i, frame);
            frame.pts = MediaTime(i, fps);
            frame.duration = MediaTime(1, fps);
            ASSERT_TRUE(encoder->append(frame)) << "frame " << i;
            // One picture inside the encoder: the one before comes out as this one goes in.
            ASSERT_TRUE(test::waitUntil([&] { return delivered() >= i; }))
                << "frame " << i << ": " << delivered() << " packets";
        }
        // The loop only demands the packets of the frames before the newest. The sixth packet is
        // certain to be there only once finish() has returned.
        encoder->finish();
        std::lock_guard lock(out.mutex);
        ASSERT_EQ(out.packets.size(), 6u);
        // x264 writes its version and options as readable text into an SEI message of the first
        // packet. The text ends with a zero byte, so everything from "x264 - core" up to that byte
        // is the option list, while the binary picture data around it is left out.
        const std::string first(out.packets.front()->data.begin(), out.packets.front()->data.end());
        const size_t sei = first.find("x264 - core");
        ASSERT_NE(sei, std::string::npos) << "no x264 settings in the first packet";
        const std::string options = " " + first.substr(sei, first.find('\0', sei) - sei);
        // The spaces on both sides make the whole option match. Without the leading one,
        // "sliced_threads=1" or "lookahead_threads=1" would pass for "threads=1"; without the
        // trailing one, "threads=12" would.
        EXPECT_NE(options.find(" threads=" + std::to_string(threads) + " "), std::string::npos) << options;
        EXPECT_NE(options.find(std::string(" sliced_threads=") + (threads > 1 ? "1 " : "0 ")), std::string::npos)
            << options;
    }
}

// x264 asks for huge pages for its large buffers, of which a recording
// touches little (a bitstream buffer per thread sized for the worst picture):
// the process keeps its memory in small pages, so none is resident untouched.
TEST(VideoEncoder, AnEncoderLeavesNoHugePagesResident) {
    // Returns the kernel's count of anonymous huge page memory for the whole process in kB, or -1
    // when the file or the line is missing. mid(14) cuts off the label "AnonHugePages:", so "2048
    // kB" remains and its first word is the number. The count is not limited to the encoder: huge
    // pages from anything else in the test program would show up in it too.
    auto hugePagesKb = [] {
        QFile rollup(QStringLiteral("/proc/self/smaps_rollup"));
        if (!rollup.open(QIODevice::ReadOnly)) return -1L;
        for (const QByteArray& line : rollup.readAll().split('\n'))
            if (line.startsWith("AnonHugePages:")) return line.mid(14).trimmed().split(' ').value(0).toLong();
        return -1L;
    };
    QFile mode(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
    // The kernel marks the active mode with brackets, so "[never]" means that huge pages are
    // switched off and the test could not fail. The helper's -1 also leads to a skip, as it would
    // otherwise be compared with 0 and reported as an error.
    if (!mode.open(QIODevice::ReadOnly) || mode.readAll().contains("[never]") || hugePagesKb() < 0)
        GTEST_SKIP() << "no transparent huge pages on this system";
    Collected out;
    VideoEncoderSettings settings;  // 1080p
    auto encoder = VideoEncoder::create(settings, out.callback());
    ASSERT_TRUE(encoder);
    // The pictures with heavy grain give the encoder real work before the measurement. A check
    // that packets came out keeps an encoder that did nothing from passing.
    EXPECT_FALSE(encodeFrames(*encoder, out, 3, TestPatternGrain::heavy).empty());
    EXPECT_EQ(hugePagesKb(), 0) << "kB of memory in huge pages";
}

// The callback blocks, so the worker stalls and the queue fills: readiness goes
// false and frames are refused until the encoder catches up.
TEST(VideoEncoder, FullQueueIsNotReadyUntilTheEncoderCatchesUp) {
    // These are captured by reference in the callback and used on the encoder's thread, so they
    // are declared before the encoder and destroyed after it. `open` is guarded by `mutex`.
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    std::atomic<int> packets{0};
    VideoEncoderSettings settings;
    settings.width = 160;
    settings.height = 120;
    settings.purpose = VideoEncoderPurpose::statusStream;  // one packet per frame, no look-ahead
    settings.queueCapacity = 3;
    auto encoder = VideoEncoder::create(settings, [&](PacketRef) {
        // The first packet holds the worker here until the test opens the gate. The predicate
        // covers spurious wakeups and lets later packets through at once, since `open` stays true.
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return open; });
        ++packets;
    });
    ASSERT_TRUE(encoder);
    auto pool = VideoFramePool::create(160, 120, PixelFormat::bgra);
    int accepted = 0;
    // The pictures are left unfilled, as only the queue matters. With the gate closed, frame 0
    // sits in the callback and frames 1 to 3 fill the queue; the other 16 are refused and counted.
    // append() returns false at once instead of blocking.
    for (int i = 0; i < 20; ++i) {
        VideoFrame frame = pool->acquire();
        frame.pts = MediaTime(i, 30);
        if (encoder->append(frame)) ++accepted;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // let the worker take what it can
    }
    EXPECT_FALSE(encoder->isReadyForMoreMediaData());
    // The worker holds one frame in the callback; the queue holds three more.
    EXPECT_EQ(accepted, 4);
    EXPECT_EQ(encoder->refusedFrameCount(), 16);
    {
        // `open` is set under the mutex, so the change cannot slip in between the worker's test of
        // the predicate and its going to sleep, in which case the notification would be lost.
        std::lock_guard lock(mutex);
        open = true;
    }
    released.notify_all();
    EXPECT_TRUE(test::waitUntil([&] { return encoder->isReadyForMoreMediaData(); }));
    // The time has to lie after that of every accepted frame, or the frame would be refused for
    // its time and not for a full queue. 100/30 s is past all 20 attempts.
    VideoFrame late = pool->acquire();
    late.pts = MediaTime(100, 30);
    EXPECT_TRUE(encoder->append(late));
    encoder->finish();
    // finish() delivers what is still queued, so the four early frames and the late one make five
    // packets. Refused frames leave no packet behind.
    EXPECT_EQ(packets.load(), accepted + 1);
    EXPECT_FALSE(encoder->isReadyForMoreMediaData());
}

TEST(VideoEncoder, RefusesFramesThatDoNotFit) {
    Collected out;
    VideoEncoderSettings settings;
    settings.width = 160;
    settings.height = 120;
    auto encoder = VideoEncoder::create(settings, out.callback());
    ASSERT_TRUE(encoder);
    auto pool = VideoFramePool::create(160, 120, PixelFormat::bgra);
    // This frame's time, 10/30 s, is what the next two are measured against: an equal time is
    // refused just as an earlier one is.
    VideoFrame first = pool->acquire();
    first.pts = MediaTime(10, 30);
    EXPECT_TRUE(encoder->append(first));

    VideoFrame same = pool->acquire();
    same.pts = MediaTime(10, 30);
    EXPECT_FALSE(encoder->append(same)) << "time does not increase";
    VideoFrame earlier = pool->acquire();
    earlier.pts = MediaTime(9, 30);
    EXPECT_FALSE(encoder->append(earlier)) << "time goes back";
    // The time would be acceptable, so the size alone is the reason for the refusal. The same care
    // is taken below, where the frame without a time has the right size.
    VideoFrame wrongSize = VideoFrame::allocate(320, 240, PixelFormat::bgra);
    wrongSize.pts = MediaTime(11, 30);
    EXPECT_FALSE(encoder->append(wrongSize));
    VideoFrame noTime = pool->acquire();
    EXPECT_FALSE(encoder->append(noTime));
    EXPECT_FALSE(encoder->append(VideoFrame()));

    // Shows two things at once: the pixel format may change between frames, and the refusals
    // before it did not put the encoder into a failed state.
    VideoFrame nv12 = VideoFrame::allocate(160, 120, PixelFormat::nv12);
    nv12.pts = MediaTime(12, 30);
    EXPECT_TRUE(encoder->append(nv12)) << "NV12 frames are accepted too";
    encoder->finish();
    VideoFrame after = pool->acquire();
    after.pts = MediaTime(13, 30);
    EXPECT_FALSE(encoder->append(after));
    // The six are the equal time, the earlier time, the wrong size, the missing time, the null
    // frame and the one appended after finish(). Frames refused after the end are counted too. The
    // two packets belong to the frames at 10/30 s and 12/30 s.
    EXPECT_EQ(encoder->refusedFrameCount(), 6);
    EXPECT_EQ(out.packets.size(), 2u);
}

TEST(VideoEncoder, CancelDropsQueuedFramesAndStopsCallbacks) {
    std::atomic<int> packets{0};
    VideoEncoderSettings settings;
    settings.width = 320;
    settings.height = 240;
    // Large enough for all 30 frames, so appending runs far ahead of encoding and cancel() finds
    // frames waiting. The pool keeps up to 32 buffers to match.
    settings.queueCapacity = 30;
    auto encoder = VideoEncoder::create(settings, [&](PacketRef) { ++packets; });
    ASSERT_TRUE(encoder);
    auto pool = VideoFramePool::create(320, 240, PixelFormat::bgra, 32);
    for (int i = 0; i < 30; ++i) {
        VideoFrame frame = pool->acquire();
        frame.pts = MediaTime(i, 30);
        encoder->append(frame);
    }
    encoder->cancel();
    // Read after cancel() has returned. From then on the callback must not run again, and the
    // comparison after 20 ms would show a late packet. Fewer than 30 packets means that waiting
    // frames were dropped, not encoded as finish() would do.
    const int after = packets.load();
    EXPECT_LT(after, 30);
    EXPECT_FALSE(encoder->isReadyForMoreMediaData());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(packets.load(), after);
}

TEST(VideoEncoder, SettingsThatCannotWorkAreRejectedWithAReason) {
    // `change` spoils settings that otherwise keep their defaults, so the refusal can be put down
    // to that change. The HEVC row sets two fields because either one alone is allowed; only the
    // combination is not. The odd width fails because 4:2:0 chroma needs an even number of
    // columns.
    struct Case {
        const char* what;
        std::function<void(VideoEncoderSettings&)> change;
    } cases[] = {
        {"odd width", [](auto& s) { s.width = 641; }},
        {"zero height", [](auto& s) { s.height = 0; }},
        {"huge size", [](auto& s) { s.width = 16384; }},
        {"no bit rate", [](auto& s) { s.averageBitRate = 0; }},
        {"no frame rate", [](auto& s) { s.expectedFrameRate = 0; }},
        {"unknown preset", [](auto& s) { s.preset = "warp9"; }},
        {"bad timescale", [](auto& s) { s.timescale = 0; }},
        {"HEVC status stream",
         [](auto& s) {
             s.codec = VideoCodec::hevc;
             s.purpose = VideoEncoderPurpose::statusStream;
         }},
    };
    for (const auto& c : cases) {
        VideoEncoderSettings settings;
        c.change(settings);
        QString error;
        // No callback is needed, since no encoder should come into being. Both halves of the
        // failure are checked: a null result and a text that says why.
        EXPECT_FALSE(VideoEncoder::create(settings, {}, &error)) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
    }
}

TEST(AudioEncoder, EncodesDecodableAacFromMonoFloatAt48k) {
    if (!test::haveProgram("ffprobe")) GTEST_SKIP() << "ffprobe missing";
    // Only the encoder's output changes between the rounds. The buffers stay mono float at 48 kHz,
    // so both rounds convert the rate to 44,100 Hz and the second one also has to make two
    // channels out of one.
    for (int channels : {1, 2}) {
        Collected out;
        AudioEncoderSettings settings;
        settings.channels = channels;
        QString error;
        auto encoder = AudioEncoder::create(settings, out.callback(), &error);
        ASSERT_TRUE(encoder) << error.toStdString();
        const StreamConfig config = encoder->streamConfig();
        EXPECT_EQ(config.codec, CodecKind::aac);
        EXPECT_EQ(config.sampleRate, 44100);
        EXPECT_EQ(config.timescale, 44100);
        ASSERT_GE(config.codecConfig.size(), 2u);
        EXPECT_EQ(config.codecConfig[0] >> 3, 2);  // AAC LC

        ToneGenerator tone(440.0, 0.5, 48000);
        const MediaTime start = MediaTime(123, 10);  // 12.3 s
        for (int b = 0; b < 47; ++b) {               // 47 × 1024 frames ≈ 1.0 s
            AudioBuffer buffer;
            buffer.bytes.resize(1024 * sizeof(float));
            tone.fill(reinterpret_cast<float*>(buffer.bytes.data()), 1024);
            buffer.pts = start + MediaTime(b * 1024, 48000);
            while (!encoder->isReadyForMoreMediaData()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(encoder->append(std::move(buffer)));
        }
        encoder->finish();
        EXPECT_FALSE(encoder->hasFailed()) << encoder->errorText().toStdString();
        ASSERT_FALSE(out.packets.empty());
        // 47 × 1024 samples at 48 kHz → 44,100 samples, plus priming and the tail.
        const int priming = encoder->primingFrames();
        EXPECT_EQ(priming, 1024);
        // The first packet starts before the first sample by the encoder's priming. 12.3 s is
        // 542,430 samples at 44,100 Hz; less 1024, the first pts is 541,406. A player that drops
        // the priming then hears the sound at 12.3 s.
        EXPECT_EQ(out.packets.front()->pts, MediaTime(123 * 4410 - priming, 44100));
        int64_t total = 0;
        for (size_t i = 0; i < out.packets.size(); ++i) {
            // Each packet must start exactly where the one before it ended, so rounding in the
            // rate conversion may not open gaps or overlaps. Summing the durations then gives the
            // length of the whole stream.
            total += out.packets[i]->duration.value();
            if (i > 0) EXPECT_EQ(out.packets[i]->pts, out.packets[i - 1]->pts + out.packets[i - 1]->duration);
        }
        // With a priming of 1024 the bound comes to 44,100 samples, one second. It is a lower
        // bound only, because the last packet may be padded beyond the sound.
        EXPECT_GE(total, 44100 + priming - 1024);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("audio.aac"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(adtsStream(config, out.packets));
        file.close();
        const auto info = probe(path, "aac");
        EXPECT_EQ(info.value("codec_name"), "aac");
        EXPECT_EQ(info.value("profile"), "LC");
        EXPECT_EQ(info.value("sample_rate"), "44100");
        EXPECT_EQ(info.value("channels"), QString::number(channels));
        // Each packet becomes one ADTS frame, and ffprobe must decode all of them, the priming and
        // the tail included.
        EXPECT_EQ(info.value("nb_read_frames"), QString::number(out.packets.size()));
    }
}

// What comes around the AAC encoder (the fifo that cuts 1024-sample frames,
// the conversion where one is needed) changes no sample: a capture-like run of
// mono float at the encoder's rate in 480-sample buffers, and the same samples
// as 16-bit integers (converted: they are exact in both forms), give packet
// for packet the bytes FFmpeg's own AAC encoder gives when handed the samples
// directly in 1024-sample frames.
TEST(AudioEncoder, PacketsAreThoseOfTheCodecFedDirectly) {
    // 51,360 samples are 50 frames of 1024 and a remainder of 160, so the end of the stream is
    // tested with a short frame.
    constexpr int rate = 48000, total = 480 * 107;  // about 1.07 s: the last frame is short
    std::vector<float> samples(total);
    ToneGenerator(440.0, 0.5, rate).fill(samples.data(), total);
    for (int i = 0; i < total; i += 7) samples[static_cast<size_t>(i)] *= -0.5f;  // not a pure tone
    // Rounds every sample to a multiple of 1/32768: 0.3 becomes 9830/32768. Such a value fits a
    // float and a 16-bit integer without loss, so the two input formats below carry the same
    // sound, and any difference in the packets comes from the code around the codec.
    for (float& v : samples) v = std::round(v * 32768.0f) / 32768.0f;             // exact as 16 bits too

    // Runs at once and keeps the packets of the bare codec. Its settings must match those of the
    // encoder compared with it: the rate is set on both sides, while the 128,000 bit rate and the
    // single channel have to agree with the defaults of AudioEncoderSettings. If a default
    // changes, this has to change too.
    const auto reference = [&] {
        std::vector<std::vector<uint8_t>> packets;
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        AVCodecContext* context = avcodec_alloc_context3(codec);
        context->sample_fmt = AV_SAMPLE_FMT_FLTP;
        context->sample_rate = rate;
        av_channel_layout_default(&context->ch_layout, 1);
        context->bit_rate = 128000;
        context->time_base = AVRational{1, rate};
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        EXPECT_GE(avcodec_open2(context, codec, nullptr), 0);
        AVFrame* frame = av_frame_alloc();
        AVPacket* packet = av_packet_alloc();
        // Takes every packet that is ready. The loop ends when the codec wants more input or,
        // after the flush, has nothing left; one frame sent may yield no packet at all, because
        // the codec runs behind its input.
        const auto receive = [&] {
            while (avcodec_receive_packet(context, packet) == 0) {
                packets.emplace_back(packet->data, packet->data + packet->size);
                av_packet_unref(packet);
            }
        };
        for (int at = 0; at < total; at += 1024) {
            // av_frame_unref() at the end of each round resets these fields along with the buffer.
            // They have to be set again before av_frame_get_buffer(), which works out the size of
            // the allocation from them.
            frame->format = AV_SAMPLE_FMT_FLTP;
            frame->sample_rate = rate;
            av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
            frame->nb_samples = std::min(1024, total - at);
            EXPECT_GE(av_frame_get_buffer(frame, 0), 0);
            std::memcpy(frame->data[0], samples.data() + at, static_cast<size_t>(frame->nb_samples) * 4);
            // The time base is 1/rate, so the pts is simply the index of the frame's first sample.
            frame->pts = at;
            EXPECT_GE(avcodec_send_frame(context, frame), 0);
            av_frame_unref(frame);
            receive();
        }
        // A null frame starts the flush. The packets still held back for the codec's delay come
        // out in the receive() that follows.
        avcodec_send_frame(context, nullptr);
        receive();
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
        return packets;
    }();
    ASSERT_GT(reference.size(), 50u);

    for (const SampleFormat format : {SampleFormat::float32, SampleFormat::int16}) {
        const char* what = format == SampleFormat::float32 ? "float" : "16-bit";
        Collected out;
        AudioEncoderSettings settings;
        settings.sampleRate = rate;
        // 108 places for 107 buffers: all of them fit even if the encoder has not started, so the
        // loop can append without waiting for readiness.
        settings.queueCapacity = total / 480 + 1;
        auto encoder = AudioEncoder::create(settings, out.callback());
        ASSERT_TRUE(encoder);
        // 480 does not divide 1024, so frames begin and end inside buffers: the first takes two
        // buffers and 64 samples of the third. That puts the cutting into frames to the test.
        for (int at = 0; at < total; at += 480) {
            AudioBuffer buffer;
            buffer.format = format;
            buffer.pts = MediaTime(at, rate);
            if (format == SampleFormat::float32) {
                buffer.bytes.resize(480 * 4);
                std::memcpy(buffer.bytes.data(), samples.data() + at, 480 * 4);
            } else {
                buffer.bytes.resize(480 * 2);
                auto* to = reinterpret_cast<int16_t*>(buffer.bytes.data());
                // Multiplying by 32768 undoes the rounding step above exactly, so lround() only
                // changes the type. The tone's amplitude of 0.5 keeps the values well inside the
                // 16-bit range.
                for (int i = 0; i < 480; ++i)
                    to[i] = static_cast<int16_t>(std::lround(samples[static_cast<size_t>(at + i)] * 32768.0f));
            }
            ASSERT_TRUE(encoder->append(std::move(buffer))) << what;
        }
        encoder->finish();
        ASSERT_FALSE(encoder->hasFailed()) << what;
        ASSERT_EQ(out.packets.size(), reference.size()) << what;
        for (size_t i = 0; i < reference.size(); ++i)
            ASSERT_TRUE(out.packets[i]->data == reference[i]) << what << ": packet " << i << " differs";
    }
}

TEST(AudioEncoder, RefusesMalformedBuffersAndBadSettings) {
    Collected out;
    auto encoder = AudioEncoder::create({}, out.callback());
    ASSERT_TRUE(encoder);
    // Each bad buffer has one thing wrong with it: no samples, a broken frame, no time, or too
    // many channels. The other fields are valid, so a refusal can be traced to that one.
    AudioBuffer empty;
    empty.pts = MediaTime(0, 48000);
    EXPECT_FALSE(encoder->append(empty));
    AudioBuffer ragged;
    ragged.pts = MediaTime(0, 48000);
    ragged.bytes.resize(6);  // a frame and a half of float samples
    EXPECT_FALSE(encoder->append(ragged));
    AudioBuffer noTime;
    // Eight bytes are two whole float samples, so the size is in order and only the time is
    // missing.
    noTime.bytes.resize(8);
    EXPECT_FALSE(encoder->append(noTime));
    AudioBuffer sixChannels;
    sixChannels.channels = 6;
    sixChannels.pts = MediaTime(0, 48000);
    // Ten complete frames of six float samples, so the channel count is the only reason to refuse
    // the buffer.
    sixChannels.bytes.resize(6 * 4 * 10);
    EXPECT_FALSE(encoder->append(sixChannels));
    // A well-formed buffer in another format and rate than the float ones is taken, also after the
    // refusals. At 4096 samples it is long enough for several AAC frames, and finish() must yield
    // packets from it.
    AudioBuffer s16;
    s16.format = SampleFormat::int16;
    s16.sampleRate = 44100;
    s16.pts = MediaTime(0, 44100);
    s16.bytes.resize(2 * 4096);
    EXPECT_TRUE(encoder->append(s16));
    encoder->finish();
    EXPECT_FALSE(encoder->append(s16));
    EXPECT_FALSE(out.packets.empty());

    for (auto change : std::vector<std::function<void(AudioEncoderSettings&)>>{
             [](auto& s) { s.channels = 3; }, [](auto& s) { s.sampleRate = 100; }, [](auto& s) { s.bitRate = 0; }}) {
        AudioEncoderSettings settings;
        change(settings);
        QString error;
        EXPECT_FALSE(AudioEncoder::create(settings, {}, &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

// The tone turns a rotation instead of taking the sine of every sample: over
// two minutes, filled in capture-sized and odd-sized runs (longer than the
// generator's own), every sample stays the sine of its phase within float
// rounding, at the tone's frequencies and at one that does not divide the rate.
TEST(ToneGenerator, EverySampleIsTheSineOfItsPhaseWithinFloatRounding) {
    for (const double frequency : {1000.0, 440.0, 997.3}) {
        const double amplitude = 0.25;
        ToneGenerator tone(frequency, amplitude, 48000);
        // The reference adds the same step to its phase for every sample. At 1000 Hz a turn takes
        // 48 samples. As every frequency here is below the sample rate, a step is less than a
        // turn, and subtracting one turn is enough to bring the phase back into range.
        const double step = 2.0 * M_PI * frequency / 48000, turn = 2.0 * M_PI;
        double phase = 0;
        std::vector<float> run(10'000);
        // The sizes add up to 15,391 samples a cycle, so run boundaries keep falling at different
        // phases. The largest one is the size of `run`, which a longer entry would overflow.
        const int sizes[] = {480, 480, 1, 4097, 10'000, 333};
        double worst = 0;
        int64_t at = 0, worstAt = 0;
        for (int k = 0; at < int64_t{48000} * 120; ++k) {
            const int n = sizes[k % std::size(sizes)];
            tone.fill(run.data(), n);
            for (int i = 0; i < n; ++i, ++at) {
                // The reference is rounded to float first, as the generator's output is. What
                // remains is the error of the rotation, not the loss of storing a double in a
                // float.
                const double error = std::abs(double(run[static_cast<size_t>(i)]) -
                                              double(static_cast<float>(amplitude * std::sin(phase))));
                if (error > worst) {
                    worst = error;
                    worstAt = at;
                }
                phase += step;
                if (phase >= turn) phase -= turn;
            }
        }
        // Two steps of a float near full amplitude.
        EXPECT_LE(worst, amplitude * 2.5e-7) << frequency << " Hz, sample " << worstAt;
    }
}

// A packet that is let go returns to its pool with its storage, and the next acquire() hands that
// storage out again. The old contents must not show: the data is empty and the key frame mark
// cleared, while the capacity of at least 1000 bytes and the address stay. The address is only
// compared, never read through.
TEST(EncodedPacketPool, ReusesStorageAndOutlivesNothing) {
    auto pool = EncodedPacketPool::create(4);
    const uint8_t* storage = nullptr;
    {
        auto packet = pool->acquire();
        packet->data.assign(1000, 7);
        packet->keyframe = true;
        storage = packet->data.data();
    }
    auto again = pool->acquire();
    EXPECT_TRUE(again->data.empty());
    EXPECT_FALSE(again->keyframe);
    EXPECT_GE(again->data.capacity(), 1000u);
    EXPECT_EQ(again->data.data(), storage);
    // The order matters: the pool goes first, so the packet's release has to cope with a pool that
    // no longer exists.
    pool.reset();
    again.reset();  // released after its pool: simply freed
}

// NV12 frames reach the codec over their own pixels: what is decoded is what
// each frame held, and every frame goes back to its pool once the codec is
// done with it, so a pool of a few buffers carries a whole recording.
TEST(VideoEncoder, Nv12FramesAreEncodedInPlaceAndReturnToTheirPool) {
    if (!test::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    VideoEncoderSettings settings;
    settings.width = 320;
    settings.height = 240;
    settings.averageBitRate = 2'000'000;
    Collected out;
    auto encoder = VideoEncoder::create(settings, out.callback());
    ASSERT_TRUE(encoder);
    auto pool = VideoFramePool::create(320, 240, PixelFormat::nv12, 8);  // keeps all it makes
    const int frames = 60;
    // The values run 40, 70, 100, 130, 160, 190 and start again, so neighbouring frames differ by
    // at least 30. A buffer that was reused too early would show the brightness of another frame.
    auto lumaOf = [](int i) { return 40 + (i % 6) * 30; };  // steps x264 cannot blur away
    for (int i = 0; i < frames; ++i) {
        VideoFrame frame = pool->acquire();
        ASSERT_FALSE(frame.isNull());
        // Whole strides are filled, padding included. Chroma at 128 is neutral grey, which leaves
        // the luma as the only thing that tells the frames apart.
        std::memset(frame.plane(0), lumaOf(i), static_cast<size_t>(frame.stride(0)) * frame.height());
        std::memset(frame.plane(1), 128, static_cast<size_t>(frame.stride(1)) * (frame.height() / 2));
        frame.pts = MediaTime(i, 30);
        frame.duration = MediaTime(1, 30);
        while (!encoder->isReadyForMoreMediaData()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(encoder->append(frame)) << "frame " << i;
    }
    encoder->finish();
    // The queue, the frame in the codec's hands and the one being filled.
    const int64_t made = pool->allocationCount();
    EXPECT_LE(made, settings.queueCapacity + 2) << "frames were kept by the encoder";
    {
        // The frames are held together on purpose: released one by one, the same buffer could
        // serve every acquire(). If the encoder had kept even one, the pool would have to allocate
        // another here and the count would rise above `made`.
        std::vector<VideoFrame> held;
        for (int64_t i = 0; i < made; ++i) held.push_back(pool->acquire());
    }
    EXPECT_EQ(pool->allocationCount(), made) << "a frame was not given back after the encoder finished";

    QTemporaryDir dir;
    const QString h264 = dir.filePath(QStringLiteral("in.h264")), raw = dir.filePath(QStringLiteral("out.yuv"));
    {
        QFile file(h264);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        std::lock_guard lock(out.mutex);
        file.write(annexBStream(encoder->streamConfig(), out.packets));
    }
    // Passthrough keeps ffmpeg from repeating or dropping pictures to reach a steady rate. The raw
    // H.264 stream carries none of the packets' times, so each decoded picture must come out
    // exactly once for the size check to hold.
    const QString command =
        QStringLiteral("ffmpeg -v error -f h264 -i '%1' -fps_mode passthrough -f rawvideo -pix_fmt yuv420p '%2'")
            .arg(h264, raw);
    ASSERT_EQ(test::runCommand(command), 0) << command.toStdString();
    QFile decoded(raw);
    ASSERT_TRUE(decoded.open(QIODevice::ReadOnly));
    const QByteArray bytes = decoded.readAll();
    const int size = 320 * 240, frameBytes = size * 3 / 2;  // the luma plane first
    // A 4:2:0 picture of 320 × 240 takes 115,200 bytes, 76,800 of them luma, so 60 frames make
    // 6,912,000. The loop below relies on this when it finds frame i at i × 115,200.
    ASSERT_EQ(bytes.size(), qsizetype{frameBytes} * frames);
    for (int i = 0; i < frames; ++i) {
        int64_t sum = 0;
        // QByteArray holds plain char, which may be signed. Without the cast a luma of 190 would
        // be added as -66.
        for (int p = 0; p < size; ++p) sum += static_cast<uint8_t>(bytes[qsizetype{i} * frameBytes + p]);
        // Compression may shift the mean a little, but 4 is far below the step of 30 between
        // neighbouring frames, so a frame that shows another one's picture or comes out of order
        // fails.
        EXPECT_NEAR(static_cast<double>(sum) / size, lumaOf(i), 4.0) << "frame " << i;
    }
}
