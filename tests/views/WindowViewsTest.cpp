// The preview surface and the audio level meter: what a frame and a level
// become on screen, probed in offscreen renders.
#include "ViewsTestSupport.h"
#include "views/window/AudioVUMeterView.h"
#include "views/window/SampleBufferPreviewView.h"

#include <QGraphicsOpacityEffect>
#include <QMenu>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>

namespace tolvek::views {
namespace {

using testing::containsColour;

media::VideoFrame solidFrame(int width, int height, QColor colour) {
    media::VideoFrame frame = media::VideoFrame::allocate(width, height, media::PixelFormat::bgra);
    frame.asImage().fill(colour);
    return frame;
}

QImage grab(QWidget& widget) { return widget.grab().toImage().convertToFormat(QImage::Format_RGB32); }

TEST(SampleBufferPreview, DrawsTheNewestFrameFittedWithBlackBars) {
    SampleBufferPreviewView preview;
    preview.resize(400, 400);
    // Black before any frame.
    EXPECT_EQ(grab(preview).pixelColor(200, 200), QColor(Qt::black));

    // Several frames before one paint: only the newest is drawn, once.
    preview.enqueueSampleBuffer(solidFrame(160, 90, Qt::red));
    preview.enqueueSampleBuffer(solidFrame(160, 90, Qt::green));
    preview.enqueueSampleBuffer(solidFrame(160, 90, Qt::blue));
    const QImage image = grab(preview);
    EXPECT_EQ(preview.enqueuedFrameCount(), 3);
    EXPECT_EQ(preview.drawnFrameCount(), 1);
    // 16:9 in a square: 400 × 225, centred; black above and below.
    EXPECT_EQ(SampleBufferPreviewView::aspectFitRect({160, 90}, {400, 400}), QRectF(0, 87.5, 400, 225));
    EXPECT_EQ(image.pixelColor(200, 200), QColor(Qt::blue));
    EXPECT_EQ(image.pixelColor(200, 40), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(200, 360), QColor(Qt::black));
    // A repaint without a new frame draws no new one.
    grab(preview);
    EXPECT_EQ(preview.drawnFrameCount(), 1);
}

TEST(SampleBufferPreview, AFrameItCannotShowFailsTheSurfaceUntilFlushed) {
    SampleBufferPreviewView preview;
    preview.resize(160, 90);
    preview.enqueueSampleBuffer(solidFrame(160, 90, Qt::red));
    EXPECT_EQ(preview.status(), SampleBufferPreviewView::Status::rendering);
    preview.enqueueSampleBuffer(media::VideoFrame::allocate(160, 90, media::PixelFormat::nv12));
    EXPECT_EQ(preview.status(), SampleBufferPreviewView::Status::failed);
    preview.enqueueSampleBuffer(solidFrame(160, 90, Qt::green));  // refused while failed
    EXPECT_EQ(grab(preview).pixelColor(80, 45), QColor(Qt::red));
    preview.flush();
    EXPECT_EQ(grab(preview).pixelColor(80, 45), QColor(Qt::black));
    preview.enqueueSampleBuffer(solidFrame(160, 90, Qt::green));
    EXPECT_EQ(grab(preview).pixelColor(80, 45), QColor(Qt::green));
}

TEST(AudioVUMeter, LevelFillsTheBarBetweenMinusSixtyAndZeroDecibels) {
    struct Case {
        float decibels;
        double fraction;
    };
    const Case cases[] = {{-60, 0}, {-45, 0.25}, {-30, 0.5}, {-15, 0.75},   {0, 1},
                          {-90, 0}, {3, 1},      {NAN, 1},   {-INFINITY, 0}};
    for (const auto& c : cases)
        EXPECT_NEAR(AudioVUMeterView::levelFraction(c.decibels), c.fraction, 1e-9) << c.decibels;
}

TEST(AudioVUMeter, OneBarPerChannelFilledFromTheBottom) {
    for (int count : {1, 2, 8}) {
        AudioVUMeterView meter;
        meter.setLevels(QList<float>(count, -30.f));
        meter.resize(meter.sizeHint());
        for (int i = 0; i < count; ++i) {
            const QRect bar = meter.barRect(i);
            EXPECT_EQ(bar.width(), AudioVUMeterView::kBarWidth);
            EXPECT_EQ(bar.height(), AudioVUMeterView::kBarRowHeight);
            if (i > 0) EXPECT_EQ(bar.left() - meter.barRect(i - 1).right() - 1, AudioVUMeterView::kBarSpacing);
        }
    }
    // Half full: green in the lower half, only the track in the upper half.
    AudioVUMeterView meter;
    meter.setLevels({-30.f, 0.f});
    meter.resize(meter.sizeHint());
    const QImage image = grab(meter);
    const QRect low = meter.barRect(0);
    EXPECT_TRUE(containsColour(image, QRect(low.left(), low.bottom() - 20, low.width(), 10), Qt::green, 40));
    EXPECT_FALSE(containsColour(image, QRect(low.left(), low.top() + 10, low.width(), 100), Qt::green, 80));
    // Full: red at the top.
    const QRect full = meter.barRect(1);
    EXPECT_TRUE(containsColour(image, QRect(full.left(), full.top() + 4, full.width(), 8), Qt::red, 40));
}

TEST(AudioVUMeter, MenuMarksTheInputInUseAndReportsOnlyAnotherPick) {
    AudioVUMeterView meter;
    QStringList picked;
    meter.setOnSelectAudio([&](const QString& id) { picked << id; });
    auto opacity = [&] {
        return static_cast<QGraphicsOpacityEffect*>(meter.menuButton()->graphicsEffect())->opacity();
    };
    // No inputs: disabled but not dimmed, one plain entry.
    EXPECT_FALSE(meter.menuButton()->isEnabled());
    EXPECT_EQ(opacity(), 1.0);
    ASSERT_EQ(meter.menu()->actions().size(), 1);
    EXPECT_EQ(meter.menu()->actions()[0]->text(), "No devices available");

    meter.setAudioOptions({{"mic-1", "USB Mic"}, {"mic-2", "Line In"}});
    meter.setSelectedAudioID(QString("mic-2"));
    EXPECT_TRUE(meter.menuButton()->isEnabled());
    const auto actions = meter.menu()->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_FALSE(actions[0]->isChecked());
    EXPECT_TRUE(actions[1]->isChecked());
    actions[1]->trigger();  // the marked one: nothing
    meter.menu()->actions()[0]->trigger();
    EXPECT_EQ(picked, QStringList{"mic-1"});

    meter.setSelectedAudioID(std::nullopt);
    for (QAction* action : meter.menu()->actions()) EXPECT_FALSE(action->isChecked());

    meter.setIsRecording(true);
    EXPECT_FALSE(meter.menuButton()->isEnabled());
    EXPECT_EQ(opacity(), 0.5);
}

}  // namespace
}  // namespace tolvek::views
