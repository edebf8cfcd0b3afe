// The status encoder: Baseline output with its configuration record once per
// session (and again, current, after a rebuilt session), the bit-rate
// window, the in-flight limit, and no handler after teardown.

#include "rtsp/H264ParameterSets.h"
#include "rtsp/H264StatusEncoder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace tolvek::rtsp {
namespace {

struct Outputs {
    std::mutex mutex;
    std::condition_variable changed;
    QList<QByteArray> records;
    QList<QList<QByteArray>> units;
    QList<double> times;
    // When set, every output waits for it before it is taken.
    std::shared_future<void> held;
    bool waitForUnits(qsizetype n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return units.size() >= n; });
    }
};

void start(H264Encoder& encoder, Outputs& out) {
    encoder.start(
        [&out](const QList<QByteArray>& u, double t) {
            if (out.held.valid()) out.held.wait();
            std::lock_guard lock(out.mutex);
            out.units.append(u);
            out.times.append(t);
            out.changed.notify_all();
        },
        [&out](const QByteArray& r) {
            std::lock_guard lock(out.mutex);
            out.records.append(r);
        });
}

media::VideoFrame frame(int index) {
    media::VideoFrame f = media::VideoFrame::allocate(640, 480, media::PixelFormat::bgra);
    std::memset(f.plane(0), (index * 37) & 0xFF, static_cast<size_t>(f.stride(0)) * 480);
    f.pts = MediaTime(6000 * (index + 1), 90000);
    f.duration = MediaTime(6000, 90000);
    return f;
}

TEST(H264EncoderTest, FirstOutputCarriesTheRecordOncePerSession) {
    H264Encoder encoder;
    Outputs out;
    start(encoder, out);
    for (int i = 0; i < 3; ++i) {
        encoder.encode(frame(i));
        ASSERT_TRUE(out.waitForUnits(i + 1));
    }
    ASSERT_EQ(out.records.size(), 1);
    const QByteArray record = out.records[0];
    EXPECT_EQ(uint8_t(record[0]), 0x01);
    EXPECT_EQ(uint8_t(record[1]), 66);  // Baseline
    const ParsedAVCConfiguration parsed = parseAVCConfigurationRecord(record);
    ASSERT_TRUE(parsed.sps);
    EXPECT_EQ(((uint8_t(record[6]) << 8) | uint8_t(record[7])), parsed.sps->data().size());
    // The first frame is a key frame; every unit is a bare NAL unit.
    bool idr = false;
    for (const QByteArray& u : out.units[0]) idr = idr || (uint8_t(u[0]) & 0x1F) == 5;
    EXPECT_TRUE(idr);
    EXPECT_DOUBLE_EQ(out.times[0], 6000 / 90000.0);

    // A rebuilt session hands out its own record with its first frame.
    encoder.dropSessionForTesting();
    EXPECT_FALSE(encoder.hasSession());
    encoder.encode(frame(3));
    ASSERT_TRUE(out.waitForUnits(4));
    EXPECT_EQ(encoder.sessionsCreated(), 2);
    EXPECT_EQ(out.records.size(), 2);
    encoder.teardown();
    const qsizetype after = out.units.size();
    encoder.encode(frame(4));  // torn down: dropped, no session made
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(out.units.size(), after);
    EXPECT_FALSE(encoder.hasSession());
}

TEST(H264EncoderTest, NeverStartedEncoderDropsFrames) {
    H264Encoder encoder;
    encoder.encode(frame(0));
    EXPECT_FALSE(encoder.hasSession());
    EXPECT_EQ(encoder.sessionsCreated(), 0);
}

TEST(H264EncoderTest, InFlightFramesNeverExceedTheLimit) {
    H264Encoder encoder;
    Outputs out;
    // The outputs are held until all 20 frames were offered, so the frames
    // past the limit meet it however fast the encoder runs.
    std::promise<void> offered;
    out.held = offered.get_future().share();
    start(encoder, out);
    int highest = 0;
    for (int i = 0; i < 20; ++i) {
        encoder.encode(frame(i));
        highest = std::max(highest, encoder.pendingFrameCount());
    }
    offered.set_value();
    EXPECT_LE(highest, 2);
    encoder.teardown();
    EXPECT_EQ(encoder.pendingFrameCount(), 0);
    EXPECT_LE(out.units.size(), 2);  // frames beyond the limit were dropped, not queued
}

TEST(H264EncoderTest, BitRateWindow) {
    H264Encoder encoder;
    struct Step {
        double t;
        int64_t bytes, estimate;
    };
    for (const Step& s : {Step{0.0, 10000, 80000}, Step{0.5, 10000, 160000}, Step{0.9, 10000, 240000},
                          Step{1.2, 5000, 240000}, Step{1.5, 5000, 80000}}) {
        encoder.countOutputBytes(s.t, s.bytes);
        EXPECT_EQ(encoder.estimatedBitrate(), s.estimate) << s.t;
    }
}

}  // namespace
}  // namespace tolvek::rtsp
