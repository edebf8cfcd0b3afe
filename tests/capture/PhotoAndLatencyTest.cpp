// The sync-latency probe's steps on hand-made frames, the brightness it
// measures, and the pure parts of photos: the upright turn by orientation and
// the metadata of a photo's cue and kind.
#include "capture/PhotoCapture.h"
#include "capture/SyncLatencyProbe.h"

#include <gtest/gtest.h>

#include <QPainter>

using namespace tolvek;
using namespace tolvek::capture;

namespace {

// Makes a BGRA frame whose sampled brightness is `level`. The level must be within 0 to 255, and a
// fraction is only possible below 255, since a channel may be raised by 1.
media::VideoFrame grey(double level, int width = 64, int height = 32) {
    auto frame = media::VideoFrame::allocate(width, height, media::PixelFormat::bgra);
    // Every sampled pixel (each 8th of each 8th row) carries `level`; the
    // others are black, so only the sampling grid decides the mean.
    std::memset(frame.plane(0), 0, static_cast<size_t>(frame.stride(0)) * height);
    const int whole = static_cast<int>(level);
    // Channels hold whole numbers, so a fraction is reached in thirds. For 239.666 the rest is
    // 0.666 * 3, rounded to 2: blue and green become 240, red stays 239, and the mean is 239.667.
    const double fraction = level - whole;
    for (int y = 0; y < height; y += 8)
        for (int x = 0, n = 0; x < width; x += 8, ++n) {
            uint8_t* p = frame.plane(0) + static_cast<ptrdiff_t>(y) * frame.stride(0) + x * 4;
            // A fraction is spread over the channels: (b + g + r) / 3.
            const int extra = static_cast<int>(std::lround(fraction * 3));
            p[0] = static_cast<uint8_t>(whole + (extra > 0));
            p[1] = static_cast<uint8_t>(whole + (extra > 1));
            p[2] = static_cast<uint8_t>(whole + (extra > 2));
            p[3] = 255;
        }
    return frame;
}

// Collects what the probe reports. The callback keeps a pointer to this object, so it must stay in
// place for as long as the probe may call it.
struct Reports {
    std::vector<std::tuple<QString, int64_t, bool>> list;
    SyncLatencyStatus callback() {
        return
            [this](const QString& text, int64_t frames, bool noResult) { list.emplace_back(text, frames, noResult); };
    }
};

}  // namespace

// In a 64 x 32 frame the grid has 8 x 4 = 32 of 2048 pixels. An average over the whole frame would
// give 120 / 64 = 1.875, so a result of 120 proves that only the grid is read.
TEST(SyncLatencyProbe, BrightnessSamplesEveryEighthPixelOfBgraOnly) {
    EXPECT_NEAR(sampledBrightness(grey(120)), 120, 1e-9);
    EXPECT_NEAR(sampledBrightness(grey(0)), 0, 1e-9);
    EXPECT_EQ(sampledBrightness(media::VideoFrame::allocate(64, 32, media::PixelFormat::nv12)), 0) << "not BGRA";
    EXPECT_EQ(sampledBrightness(media::VideoFrame()), 0) << "no frame";
}

// The light counts as seen once a frame is at least twice as bright as the baseline: with 120,
// 239.666 is not enough and 240 is. Frames are counted from 1 after the trigger, and the 300th
// without a light ends the probe.
TEST(SyncLatencyProbe, ResultThresholdAndTimeOutTable) {
    struct Case {
        const char* what;
        double baseline;            // brightness of the baseline frame
        std::vector<double> after;  // frames after the trigger
        // Empty when the probe is expected to be still waiting after the frames.
        std::optional<std::tuple<QString, int64_t, bool>> result;
    };
    const Case cases[] = {
        {"black baseline counts as 1.0: 2.0 ends it", 0, {1.0, 2.0}, {{"Latency: 2 frames", 2, false}}},
        {"baseline 120: 240 ends it", 120, {239.666, 240}, {{"Latency: 2 frames", 2, false}}},
        {"a light in the first frame is a latency of 1", 10, {200}, {{"Latency: 1 frames", 1, false}}},
        {"299 dark frames do not time out", 100, std::vector<double>(299, 100), std::nullopt},
        {"the 300th does", 100, std::vector<double>(300, 100), {{"Sync: timed out", 0, true}}},
    };
    for (const auto& c : cases) {
        SyncLatencyProbe probe;
        Reports reports;
        probe.trigger();  // before arming: ignored
        probe.arm(reports.callback());
        probe.trigger();  // before the baseline frame: ignored
        // The first frame after arming becomes the baseline and causes the "Waiting for Event"
        // report. Only from then on does a trigger count.
        probe.processFrame(grey(c.baseline));
        ASSERT_EQ(reports.list.size(), 1u) << c.what;
        EXPECT_EQ(reports.list[0], std::make_tuple(QString("Waiting for Event"), int64_t{0}, true)) << c.what;
        probe.trigger();
        probe.trigger();  // a second trigger changes nothing
        for (double b : c.after) probe.processFrame(grey(b));
        if (c.result) {
            ASSERT_EQ(reports.list.size(), 2u) << c.what;
            EXPECT_EQ(reports.list[1], *c.result) << c.what;
            // A result returns the probe to idle, from where it can be armed again.
            EXPECT_EQ(probe.state(), SyncLatencyState::idle()) << c.what;
        } else {
            EXPECT_EQ(reports.list.size(), 1u) << c.what;
            // After 299 dark frames there is no second report, and the probe is still counting.
            EXPECT_EQ(probe.state().phase, SyncLatencyState::Phase::triggered) << c.what;
        }
    }
}

// One probe goes through two rounds, the first cancelled and the second finished, which also shows
// that it can be armed again after a cancel.
TEST(SyncLatencyProbe, CancelDropsTheCallbackAndAResultEndsTheProbe) {
    SyncLatencyProbe probe;
    Reports reports;
    probe.arm(reports.callback());
    probe.processFrame(grey(50));
    probe.cancel();
    probe.trigger();
    // 250 is well over twice the baseline of 50, so without the cancel this frame would have ended
    // in a result.
    probe.processFrame(grey(250));
    EXPECT_EQ(reports.list.size(), 1u) << "nothing after a cancel";
    EXPECT_EQ(probe.state(), SyncLatencyState::idle());

    probe.arm(reports.callback());
    probe.processFrame(grey(50));
    probe.trigger();
    probe.processFrame(grey(250));
    // Just as bright as the frame before, but the probe is idle by now and must not report a
    // second time.
    probe.processFrame(grey(250));
    probe.cancel();  // after the result: nothing changes
    // The list is not cleared between rounds: one baseline report from the first, then a baseline
    // and a result from the second.
    EXPECT_EQ(reports.list.size(), 3u) << "one baseline and one result per arming";
}

// The sides differ in length, so the size reveals a quarter turn, and the red corner reveals its
// direction.
TEST(PhotoCapture, UprightTurnFollowsTheOrientationGiven) {
    QImage image(40, 20, QImage::Format_RGB32);
    image.fill(Qt::black);
    image.setPixelColor(0, 0, Qt::red);  // top left marks the turn
    struct Case {
        CaptureVideoOrientation orientation;
        QSize size;
        QPoint red;
    };
    // Portrait is a quarter turn clockwise: top left goes to top right, (19, 0) in a 20 x 40
    // image. Upside down turns the other way, to the bottom left at (0, 39). Landscape left is a
    // half turn.
    const Case cases[] = {
        {CaptureVideoOrientation::landscapeRight, {40, 20}, {0, 0}},
        {CaptureVideoOrientation::landscapeLeft, {40, 20}, {39, 19}},
        {CaptureVideoOrientation::portrait, {20, 40}, {19, 0}},
        {CaptureVideoOrientation::portraitUpsideDown, {20, 40}, {0, 39}},
    };
    for (const auto& c : cases) {
        const QImage upright = uprightPhotoImage(image, c.orientation);
        EXPECT_EQ(upright.size(), c.size) << static_cast<int>(c.orientation);
        EXPECT_EQ(upright.pixelColor(c.red), QColor(Qt::red)) << static_cast<int>(c.orientation);
    }
}

// The flag chooses between "Photo" and "Snap" in the comment. GPS and IPTC blocks are optional and
// exist only when there is something to put in them.
TEST(PhotoCapture, MetadataOfTheCueAndKind) {
    OverlaySnapshot snapshot = OverlaySnapshot::placeholder();
    snapshot.showName = QStringLiteral("Hamlet");
    const auto manual = photoMetadata(snapshot, true, std::nullopt, "Globe", "London", "");
    EXPECT_TRUE(manual.userComment.endsWith(" by Tolvek Photo")) << manual.userComment.toStdString();
    EXPECT_TRUE(manual.userComment.startsWith("Q"));
    ASSERT_TRUE(manual.iptc);
    EXPECT_EQ(manual.iptc->headline, "Hamlet");
    EXPECT_EQ(manual.iptc->countryPrimaryLocationCode, "") << "an unknown country is left empty";
    EXPECT_FALSE(manual.gps);
    // A southern latitude is negative and an eastern longitude positive, which gives the
    // references S and E. The country code alone is not enough for an IPTC block.
    const auto snap = photoMetadata(snapshot, false, media::PhotoLocation{-33.86, 151.2}, "", "", "AU");
    EXPECT_TRUE(snap.userComment.endsWith(" by Tolvek Snap"));
    ASSERT_TRUE(snap.gps);
    EXPECT_EQ(snap.gps->latitudeRef, "S");
    EXPECT_EQ(snap.gps->longitudeRef, "E");
    EXPECT_FALSE(snap.iptc) << "no venue and no town: no IPTC";
}
