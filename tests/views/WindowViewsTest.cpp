// The preview surface and the audio level meter: what a frame and a level
// become on screen, probed in offscreen renders.
#include "ViewsTestSupport.h"
#include "support/ManualScheduler.h"
#include "support/TestSupport.h"
#include "views/window/AudioVUMeterView.h"
#include "views/window/PaintedLayer.h"
#include "views/window/SampleBufferPreviewView.h"
#include "media/DisplayPicture.h"
#include "media/PixelConversion.h"

#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QIconEngine>
#include <QMenu>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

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

// The pixel is the colour, give or take the scaler's rounding (up to 1 %).
bool shows(const QImage& image, int x, int y, QColor colour) {
    return testing::containsColour(image, QRect(x, y, 1, 1), colour, 3);
}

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
    EXPECT_TRUE(shows(image, 200, 200, Qt::blue));
    EXPECT_EQ(image.pixelColor(200, 40), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(200, 360), QColor(Qt::black));
    // A repaint without a new frame draws no new one.
    grab(preview);
    EXPECT_EQ(preview.drawnFrameCount(), 1);
}

// A detailed camera picture: a colour gradient under fine stripes, with
// large red and blue blocks and a white line down the middle.
media::VideoFrame detailedFrame(int width, int height) {
    media::VideoFrame frame = media::VideoFrame::allocate(width, height, media::PixelFormat::bgra);
    QImage image = frame.asImage();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int stripe = (x / 4 + y / 4) % 2 ? 40 : 0;
            image.setPixel(x, y, qRgb(std::min(255, x * 255 / width + stripe), y * 255 / height, 128 + stripe));
        }
    QPainter painter(&image);
    painter.fillRect(QRect(width / 8, height / 4, width / 4, height / 2), Qt::red);
    painter.fillRect(QRect(width * 5 / 8, height / 4, width / 4, height / 2), Qt::blue);
    painter.fillRect(QRect(width / 2 - 4, 0, 8, height), Qt::white);
    return frame;
}

// Paint events a widget received.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return false;
    }
};

// A shown window holding the preview alone, on the manual clock.
struct PreviewWindow {
    test::ManualScheduler scheduler;
    QWidget window;
    SampleBufferPreviewView* preview = new SampleBufferPreviewView(&window, scheduler);
    PaintCounter paints{preview};

    PreviewWindow() {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(preview);
        window.resize(320, 180);
        window.show();
        EXPECT_TRUE(test::waitUntil([&] { return paints.count > 0; })) << "the first paint on show";
        settle();
    }
    // Lets every posted paint happen.
    void settle() {
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
};

TEST(SampleBufferPreview, ScalesTheFrameOnceToItsDeviceSizeAsASmoothDrawWouldShowIt) {
    SampleBufferPreviewView preview;
    preview.resize(640, 480);
    const media::VideoFrame frame = detailedFrame(1920, 1080);
    preview.enqueueSampleBuffer(frame);
    const QImage image = grab(preview);
    testing::saveArtifact(image, QStringLiteral("preview-scaled"));
    EXPECT_EQ(preview.scaledFrameCount(), 1);
    // What the smooth transform showed before: the frame drawn fitted with
    // bilinear filtering over black.
    QImage reference(640, 480, QImage::Format_RGB32);
    reference.fill(Qt::black);
    {
        QPainter painter(&reference);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(SampleBufferPreviewView::aspectFitRect({1920, 1080}, {640, 480}), frame.asImage());
    }
    testing::saveArtifact(reference, QStringLiteral("preview-reference"));
    // The same picture at the scale a person sees (8 × 8 blocks; the
    // filters sample the fine stripes differently).
    double total = 0;
    int blocks = 0;
    for (int by = 0; by < 480; by += 8)
        for (int bx = 0; bx < 640; bx += 8, ++blocks)
            for (int channel = 0; channel < 3; ++channel) {
                double a = 0, b = 0;
                for (int y = by; y < by + 8; ++y)
                    for (int x = bx; x < bx + 8; ++x) {
                        const QRgb p = image.pixel(x, y), q = reference.pixel(x, y);
                        a += channel == 0 ? qRed(p) : channel == 1 ? qGreen(p) : qBlue(p);
                        b += channel == 0 ? qRed(q) : channel == 1 ? qGreen(q) : qBlue(q);
                    }
                total += std::abs(a - b) / 64;
            }
    EXPECT_LT(total / (blocks * 3), 2.0) << "the picture matches the smooth draw";
    // 16:9 in 4:3: 640 × 360 from row 60, black bars above and below.
    EXPECT_EQ(image.pixelColor(320, 30), QColor(Qt::black));
    EXPECT_EQ(image.pixelColor(320, 450), QColor(Qt::black));
    EXPECT_TRUE(testing::containsColour(image, QRect(120, 200, 10, 10), Qt::red, 8));
    EXPECT_TRUE(testing::containsColour(image, QRect(500, 200, 10, 10), Qt::blue, 8));
    EXPECT_TRUE(testing::containsColour(image, QRect(318, 100, 4, 10), Qt::white, 8));
    EXPECT_FALSE(testing::containsColour(image, QRect(0, 60, 300, 360), Qt::white, 8)) << "the line stays put";

    // A repaint at the same size reuses the scaled picture; a new size scales again.
    grab(preview);
    EXPECT_EQ(preview.scaledFrameCount(), 1);
    preview.resize(320, 180);
    const QImage smaller = grab(preview);
    EXPECT_EQ(preview.scaledFrameCount(), 2);
    EXPECT_EQ(preview.drawnFrameCount(), 1);
    EXPECT_TRUE(testing::containsColour(smaller, QRect(158, 10, 4, 10), Qt::white, 8));
    // At the frame's own size: the frame's pixels as they are.
    preview.resize(1920, 1080);
    const QImage full = grab(preview);
    EXPECT_EQ(preview.scaledFrameCount(), 2) << "nothing to scale";
    const QImage original = frame.asImage();
    for (QPoint p : {QPoint(0, 0), QPoint(333, 777), QPoint(960, 500), QPoint(1919, 1079)})
        EXPECT_EQ(full.pixel(p), original.pixel(p)) << p.x() << "," << p.y();
}

// A YUV camera's NV12 frame shows as its BGRA original would, at every
// size the surface takes: smaller, its own and larger (scaled in NV12, then
// turned into RGB at the display's size).
TEST(SampleBufferPreview, AnNv12FrameShowsAsItsBgraPictureAtEverySize) {
    const media::VideoFrame original = detailedFrame(1920, 1080);
    media::VideoFrame planar = media::VideoFrame::allocate(1920, 1080, media::PixelFormat::nv12);
    ASSERT_TRUE(media::convertBgraToNv12(original, planar));
    // The mean difference per channel over 8 × 8 blocks (what a person sees).
    const auto blockDifference = [](const QImage& a, const QImage& b) {
        double total = 0;
        int blocks = 0;
        for (int by = 0; by + 8 <= a.height(); by += 8)
            for (int bx = 0; bx + 8 <= a.width(); bx += 8, ++blocks)
                for (int channel = 0; channel < 3; ++channel) {
                    double x = 0, y = 0;
                    for (int j = by; j < by + 8; ++j)
                        for (int i = bx; i < bx + 8; ++i) {
                            const QRgb p = a.pixel(i, j), q = b.pixel(i, j);
                            x += channel == 0 ? qRed(p) : channel == 1 ? qGreen(p) : qBlue(p);
                            y += channel == 0 ? qRed(q) : channel == 1 ? qGreen(q) : qBlue(q);
                        }
                    total += std::abs(x - y) / 64;
                }
        return total / (blocks * 3);
    };
    for (const QSize size : {QSize(640, 360), QSize(1920, 1080), QSize(2400, 1350)}) {
        SCOPED_TRACE(std::to_string(size.width()));
        SampleBufferPreviewView fromBgra, fromNv12;
        fromBgra.resize(size);
        fromNv12.resize(size);
        fromBgra.enqueueSampleBuffer(original);
        fromNv12.enqueueSampleBuffer(planar);
        EXPECT_EQ(fromNv12.status(), SampleBufferPreviewView::Status::rendering);
        const QImage expected = grab(fromBgra), image = grab(fromNv12);
        EXPECT_EQ(fromNv12.scaledFrameCount(), 1);
        if (size.width() == 640) testing::saveArtifact(image, QStringLiteral("preview-nv12-scaled"));
        EXPECT_LT(blockDifference(image, expected), 2.5);
        const int w = size.width(), h = size.height();
        EXPECT_TRUE(testing::containsColour(image, QRect(w * 3 / 16, h / 2, 8, 8), Qt::red, 8));
        EXPECT_TRUE(testing::containsColour(image, QRect(w * 13 / 16, h / 2, 8, 8), Qt::blue, 8));
        // A line about one chroma block wide at the surface's size keeps its
        // brightness; its chroma is shared with the picture beside it (4:2:0:
        // the 640-wide white line comes out #fff2ff).
        EXPECT_TRUE(testing::containsColour(image, QRect(w / 2 - 1, h / 8, 2, 8), Qt::white, 16))
            << qPrintable(image.pixelColor(w / 2, h / 8).name());
    }
}

// Into an RGB image (the window's backing store) an NV12 frame is written in
// place: the same pixels as through a picture, only where the paint may
// draw (the parts asked for, odd edges included), at the surface's place.
TEST(SampleBufferPreview, AnNv12FrameWrittenIntoTheDeviceTouchesOnlyThePaintedArea) {
    media::VideoFrame planar = media::VideoFrame::allocate(1920, 1080, media::PixelFormat::nv12);
    ASSERT_TRUE(media::convertBgraToNv12(detailedFrame(1920, 1080), planar));
    for (const QSize size : {QSize(640, 400), QSize(1920, 1080)}) {
        SCOPED_TRACE(std::to_string(size.width()));
        SampleBufferPreviewView preview;
        preview.resize(size);
        preview.enqueueSampleBuffer(planar);
        const QImage expected = grab(preview);  // through a picture
        const QRegion parts = QRegion(QRect(3, 5, 101, 77)) + QRegion(QRect(301, 200, 50, 51)) +
                              QRegion(QRect(0, 0, 640, 1)) + QRegion(QRect(600, 30, 1, 60));
        const QPoint offset(31, 17);
        QImage device(size + QSize(64, 40), QImage::Format_ARGB32_Premultiplied);
        device.fill(Qt::magenta);
        preview.render(&device, offset, parts);
        EXPECT_EQ(preview.scaledFrameCount(), 1) << "scaled once for both paints";
        int wrong = 0, outside = 0;
        for (int y = 0; y < device.height(); ++y)
            for (int x = 0; x < device.width(); ++x) {
                const QPoint at(x, y);
                if (parts.contains(at - offset))
                    wrong += (device.pixel(at) | 0xFF000000) != expected.pixel(at - offset);
                else
                    outside += device.pixel(at) != QColor(Qt::magenta).rgb();
            }
        EXPECT_EQ(wrong, 0) << "pixels of the painted parts that differ from the picture";
        EXPECT_EQ(outside, 0) << "pixels written outside the painted parts";
    }
}

TEST(SampleBufferPreview, PaintsAtMostOncePerDisplayRefresh) {
    PreviewWindow view;
    const auto interval = view.preview->refreshInterval();
    ASSERT_GE(interval.count(), 1);
    view.scheduler.advance(std::chrono::seconds(1));
    view.preview->enqueueSampleBuffer(solidFrame(160, 90, Qt::red));
    view.settle();
    EXPECT_EQ(view.preview->drawnFrameCount(), 1) << "a frame after a quiet spell paints at once";

    // A burst inside one refresh: nothing until the refresh, then the newest.
    for (QColor colour : {QColor(Qt::green), QColor(Qt::blue), QColor(Qt::yellow)})
        view.preview->enqueueSampleBuffer(solidFrame(160, 90, colour));
    view.settle();
    EXPECT_EQ(view.preview->drawnFrameCount(), 1);
    view.scheduler.advance(interval / 2);
    view.settle();
    EXPECT_EQ(view.preview->drawnFrameCount(), 1);
    view.scheduler.advance(interval);
    view.settle();
    EXPECT_EQ(view.preview->drawnFrameCount(), 2);
    EXPECT_EQ(view.preview->scaledFrameCount(), 2);
    EXPECT_TRUE(shows(grab(*view.preview), 160, 90, Qt::yellow));

    // Frames at 120 per second for a second: at most one paint per refresh.
    const qint64 before = view.preview->drawnFrameCount();
    for (int i = 0; i < 120; ++i) {
        view.preview->enqueueSampleBuffer(solidFrame(160, 90, i % 2 ? Qt::red : Qt::green));
        view.settle();
        view.scheduler.advance(1.0 / 120);
    }
    view.settle();
    const qint64 paints = view.preview->drawnFrameCount() - before;
    EXPECT_LE(paints, 1000 / interval.count() + 1);
    EXPECT_GE(paints, 1000 / interval.count() / 2) << "and it keeps up with the refresh";
}

TEST(SampleBufferPreview, AHiddenOrMinimisedWindowPaintsAndScalesNothing) {
    PreviewWindow view;
    view.scheduler.advance(std::chrono::seconds(1));
    view.preview->enqueueSampleBuffer(solidFrame(160, 90, Qt::red));
    view.settle();
    ASSERT_EQ(view.preview->drawnFrameCount(), 1);

    auto framesWhileAway = [&](const char* how) {
        const int paints = view.paints.count;
        const qint64 scaled = view.preview->scaledFrameCount();
        for (int i = 0; i < 30; ++i) {
            view.preview->enqueueSampleBuffer(solidFrame(160, 90, i % 2 ? Qt::blue : Qt::green));
            view.scheduler.advance(std::chrono::milliseconds(33));
            view.settle();
        }
        EXPECT_EQ(view.paints.count, paints) << how;
        EXPECT_EQ(view.preview->scaledFrameCount(), scaled) << how;
    };
    view.window.hide();
    view.settle();
    framesWhileAway("hidden");
    // Shown again: the newest frame (blue), scaled once.
    const qint64 scaled = view.preview->scaledFrameCount();
    view.window.show();
    ASSERT_TRUE(test::waitUntil([&] { return view.preview->scaledFrameCount() > scaled; }));
    EXPECT_EQ(view.preview->scaledFrameCount(), scaled + 1);
    EXPECT_TRUE(shows(grab(*view.preview), 160, 90, Qt::blue));

    view.window.showMinimized();
    view.settle();
    framesWhileAway("minimised");
}

// The producer's picture of the frame at the surface's size is drawn as the
// surface's own scale would draw it, without scaling again; one of another
// size (the surface was resized meanwhile) is passed over. The size drawn at
// goes to the producer, and none while the window is hidden.
TEST(SampleBufferPreview, AFramesOwnPictureAtItsSizeIsDrawnWithoutScalingAgain) {
    media::VideoFrame planar = media::VideoFrame::allocate(1920, 1080, media::PixelFormat::nv12);
    ASSERT_TRUE(media::convertBgraToNv12(detailedFrame(1920, 1080), planar));
    const auto shownAt = std::make_shared<media::PreviewDisplaySize>();
    SampleBufferPreviewView preview;
    preview.setDisplaySize(shownAt);
    preview.resize(640, 400);
    preview.enqueueSampleBuffer(planar);
    const QImage expected = grab(preview);
    EXPECT_EQ(shownAt->get().width, 640);
    EXPECT_EQ(shownAt->get().height, 360);
    EXPECT_EQ(preview.prescaledFrameCount(), 0);

    media::DisplayPictureScaler scaler;
    for (const QSize given : {QSize(640, 360), QSize(320, 180)}) {
        SCOPED_TRACE(std::to_string(given.width()));
        media::VideoFrame withPicture = planar;
        withPicture.displayPicture = scaler.scale(planar, given.width(), given.height());
        ASSERT_TRUE(withPicture.displayPicture);
        const qint64 prescaled = preview.prescaledFrameCount();
        preview.enqueueSampleBuffer(withPicture);
        EXPECT_EQ(grab(preview), expected);
        EXPECT_EQ(preview.prescaledFrameCount(), prescaled + (given.width() == 640 ? 1 : 0));
    }

    PreviewWindow view;
    view.preview->setDisplaySize(shownAt);
    view.scheduler.advance(std::chrono::seconds(1));
    view.preview->enqueueSampleBuffer(planar);
    view.settle();
    EXPECT_EQ(shownAt->get().width, 320);
    view.window.hide();
    view.settle();
    view.preview->enqueueSampleBuffer(planar);
    EXPECT_EQ(shownAt->get().width, 0) << "hidden: no picture is wanted";
}

TEST(SampleBufferPreview, AFrameItCannotShowFailsTheSurfaceUntilFlushed) {
    SampleBufferPreviewView preview;
    preview.resize(160, 90);
    preview.enqueueSampleBuffer(solidFrame(160, 90, Qt::red));
    EXPECT_EQ(preview.status(), SampleBufferPreviewView::Status::rendering);
    preview.enqueueSampleBuffer(media::VideoFrame());
    EXPECT_EQ(preview.status(), SampleBufferPreviewView::Status::failed);
    preview.enqueueSampleBuffer(solidFrame(160, 90, Qt::green));  // refused while failed
    EXPECT_TRUE(shows(grab(preview), 80, 45, Qt::red));
    preview.flush();
    EXPECT_EQ(grab(preview).pixelColor(80, 45), QColor(Qt::black));
    preview.enqueueSampleBuffer(solidFrame(160, 90, Qt::green));
    EXPECT_TRUE(shows(grab(preview), 80, 45, Qt::green));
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

// Over the preview the meter is repainted with every camera frame; it
// blits its face as drawn, and draws it anew only when the bars change.
// A widget whose drawing is a few antialiased marks, kept in a layer.
class MarkedLayer : public QWidget {
public:
    QList<QRectF> marks;
    PaintedLayer layer;
    void drawMarks(QPainter& p) const {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(255, 200, 0, 180), 1.5));
        p.setBrush(QColor(0, 120, 255, 128));
        for (const QRectF& mark : marks) p.drawEllipse(mark);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        layer.paint(painter, *this, QByteArray::number(marks.size()), [this](QPainter& p) { drawMarks(p); });
    }
};

// Shown again, the kept layer copies only the pixels its marks hold, and
// the picture is the one a copy of the whole layer gives: marks at the
// corners, across a tile edge and in the partial last column and row.
TEST(PaintedLayer, AShownLayerCopiesOnlyItsVisibleTilesAndLooksTheSame) {
    MarkedLayer view;
    view.setAttribute(Qt::WA_TranslucentBackground);
    const QSize size(333, 171);  // neither side a whole number of tiles
    view.marks = {QRectF(0.5, 0.5, 6, 6), QRectF(28, 40, 10, 10), QRectF(326, 40, 6, 6), QRectF(150, 164, 8, 6),
                  QRectF(327, 165, 5, 5)};
    const QImage shown = testing::renderWidget(view, size);
    const QImage again = testing::renderWidget(view, size);
    ASSERT_EQ(view.layer.drawCount(), 1);

    QImage marks(size, QImage::Format_ARGB32_Premultiplied);
    marks.fill(Qt::transparent);
    QPainter onMarks(&marks);
    view.drawMarks(onMarks);
    onMarks.end();
    QImage expected(size, QImage::Format_ARGB32_Premultiplied);
    expected.fill(testing::previewGrey);
    QPainter whole(&expected);
    whole.drawImage(0, 0, marks);
    whole.end();
    testing::saveArtifact(again, QStringLiteral("painted-layer-tiles"));
    EXPECT_EQ(shown, expected);
    EXPECT_EQ(again, expected);
    // Five runs of tiles of 32 hold a mark (the one across a tile edge
    // touches two), each copied as the bounds of its mark's pixels.
    qint64 inked = 0;
    for (const QRectF& mark : view.marks) {
        QRect box;
        const QRect around = mark.toAlignedRect().adjusted(-3, -3, 3, 3) & marks.rect();
        for (int y = around.top(); y <= around.bottom(); ++y) {
            for (int x = around.left(); x <= around.right(); ++x) {
                if (marks.pixel(x, y) != 0) box |= QRect(x, y, 1, 1);
            }
        }
        inked += qint64(box.width()) * box.height();
    }
    EXPECT_EQ(view.layer.blittedPixels(), inked) << "pixels copied";
}

// Marks that move draw anew only where they were and are: the picture is
// the one a whole drawing gives, and only the rows of tiles the areas touch
// are looked at again for what to copy.
TEST(PaintedLayer, AnAreaDrawnAnewKeepsTheRestAndLooksOnlyAtItsRows) {
    MarkedLayer view;
    view.setAttribute(Qt::WA_TranslucentBackground);
    const QSize size(333, 171);
    view.marks = {QRectF(4.5, 4.5, 10, 10), QRectF(120, 70, 12, 12), QRectF(200, 163, 6, 6)};
    testing::renderWidget(view, size);
    ASSERT_EQ(view.layer.examinedRows(), size.height());
    const qint64 draws = view.layer.drawCount();
    // The first mark moves right in the top row of tiles, the last left in
    // the bottom one; the middle one stays.
    const QList<QRectF> before = view.marks;
    view.marks[0].translate(40, 0);
    view.marks[2].translate(-60, 0);
    for (int i : {0, 2}) {
        view.layer.invalidate(before[i].toAlignedRect().adjusted(-2, -2, 2, 2));
        view.layer.invalidate(view.marks[i].toAlignedRect().adjusted(-2, -2, 2, 2));
    }
    const QImage moved = testing::renderWidget(view, size);
    EXPECT_EQ(view.layer.drawCount(), draws + 1);
    EXPECT_EQ(view.layer.examinedRows(), 32 + 11) << "the top row of tiles and the bottom one";
    MarkedLayer fresh;
    fresh.setAttribute(Qt::WA_TranslucentBackground);
    fresh.marks = view.marks;
    EXPECT_EQ(moved, testing::renderWidget(fresh, size));
    EXPECT_EQ(view.layer.blittedPixels(), fresh.layer.blittedPixels());
}

TEST(AudioVUMeter, FramesBeneathBlitTheFaceAndOnlyAChangedFillDrawsIt) {
    PreviewWindow view;
    auto* meter = new AudioVUMeterView(&view.window);
    meter->setLevels({-30.f, -12.f});
    meter->resize(meter->sizeHint());
    meter->move(10, 10);
    meter->show();
    meter->raise();
    PaintCounter meterPaints(meter);
    view.preview->enqueueSampleBuffer(detailedFrame(320, 180));
    view.settle();
    const qint64 drawn = meter->faceDrawCount();
    ASSERT_GE(drawn, 1);
    const qint64 measured = meter->faceMeasureCount();
    const int paintsBefore = meterPaints.count;
    for (int i = 0; i < 4; ++i) {
        view.scheduler.advance(0.05);
        view.preview->enqueueSampleBuffer(solidFrame(320, 180, i % 2 ? Qt::blue : Qt::green));
        view.settle();
    }
    EXPECT_GT(meterPaints.count, paintsBefore) << "repainted over each new frame";
    EXPECT_EQ(meter->faceDrawCount(), drawn) << "from the kept face";
    EXPECT_EQ(meter->faceMeasureCount(), measured) << "the bars as measured";
    // The kept face is the face a fresh meter draws.
    AudioVUMeterView fresh;
    fresh.setLevels({-30.f, -12.f});
    fresh.resize(meter->size());
    const QImage kept = meter->grab().toImage(), drawnNow = fresh.grab().toImage();
    testing::saveArtifact(kept, QStringLiteral("meter-kept-face"));
    EXPECT_EQ(kept.convertToFormat(QImage::Format_ARGB32), drawnNow.convertToFormat(QImage::Format_ARGB32));

    // Levels that fill the bars as they are ask for no repaint; others draw.
    const int paintsSteady = meterPaints.count;
    meter->setLevels({-30.0001f, -12.f});
    view.settle();
    EXPECT_EQ(meterPaints.count, paintsSteady);
    meter->setLevels({-20.f, -12.f});
    view.settle();
    EXPECT_EQ(meter->faceDrawCount(), drawn + 1);
    fresh.setLevels({-20.f, -12.f});
    EXPECT_EQ(meter->grab().toImage().convertToFormat(QImage::Format_ARGB32),
              fresh.grab().toImage().convertToFormat(QImage::Format_ARGB32))
        << "the bar filled to two thirds";
}

// An icon that counts the pixmaps asked of it.
class CountingIconEngine : public QIconEngine {
public:
    explicit CountingIconEngine(int* asked) : asked_(asked) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        painter->fillRect(rect, Qt::white);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        ++*asked_;
        QPixmap pixmap(size);
        pixmap.fill(mode == QIcon::Disabled ? Qt::gray : Qt::white);
        return pixmap;
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        QPixmap scaled = pixmap(size * scale, mode, state);
        scaled.setDevicePixelRatio(scale);
        return scaled;
    }
    QIconEngine* clone() const override { return new CountingIconEngine(asked_); }

private:
    int* asked_;
};

// The meter's menu face is repainted with every camera frame beneath: its
// pixmap is looked up once, and again only when the button's state changes.
TEST(AudioVUMeter, TheMenuFaceIsLookedUpOncePerState) {
    PreviewWindow view;
    auto* meter = new AudioVUMeterView(&view.window);
    meter->setLevels({-30.f});
    meter->setAudioOptions({{"mic-1", "USB Mic"}});
    meter->resize(meter->sizeHint());
    meter->show();
    meter->raise();
    int asked = 0;
    meter->menuButton()->setIcon(QIcon(new CountingIconEngine(&asked)));
    PaintCounter facePaints(meter->menuButton());
    view.preview->enqueueSampleBuffer(detailedFrame(320, 180));
    view.settle();
    ASSERT_GE(facePaints.count, 1);
    const int lookedUp = asked;
    ASSERT_GE(lookedUp, 1);
    for (int i = 0; i < 4; ++i) {
        view.scheduler.advance(0.05);
        view.preview->enqueueSampleBuffer(solidFrame(320, 180, i % 2 ? Qt::blue : Qt::green));
        view.settle();
    }
    EXPECT_GE(facePaints.count, 4) << "repainted over each new frame";
    EXPECT_EQ(asked, lookedUp) << "from the kept pixmap";
    meter->setIsRecording(true);  // disabled: the disabled face
    view.settle();
    EXPECT_GT(asked, lookedUp);
    QImage face(meter->menuButton()->size(), QImage::Format_ARGB32);
    face.fill(Qt::transparent);
    meter->menuButton()->render(&face, {}, {}, QWidget::DrawChildren);
    const QRgb middle = face.pixel(face.width() / 2, face.height() / 2);
    EXPECT_NEAR(qRed(middle), QColor(Qt::gray).red(), 3) << "the disabled face, not the kept one";
    EXPECT_NEAR(qAlpha(middle), 128, 3) << "at half opacity";
}

TEST(AudioVUMeter, MenuMarksTheInputInUseAndReportsOnlyAnotherPick) {
    AudioVUMeterView meter;
    QStringList picked;
    meter.setOnSelectAudio([&](const QString& id) { picked << id; });
    auto opacity = [&] { return meter.menuFaceOpacity(); };
    // The brightest alpha of the menu's face as painted over nothing.
    auto faceAlpha = [&] {
        QImage face(meter.menuButton()->size(), QImage::Format_ARGB32);
        face.fill(Qt::transparent);
        meter.menuButton()->render(&face, {}, {}, QWidget::DrawChildren);
        int alpha = 0;
        for (int y = 0; y < face.height(); ++y)
            for (int x = 0; x < face.width(); ++x) alpha = std::max(alpha, qAlpha(face.pixel(x, y)));
        return alpha;
    };
    // It is repainted with every camera frame beneath: painted with an
    // alpha, never through an offscreen effect.
    EXPECT_EQ(meter.menuButton()->graphicsEffect(), nullptr);
    // No inputs: disabled but not dimmed, one plain entry.
    EXPECT_FALSE(meter.menuButton()->isEnabled());
    EXPECT_EQ(opacity(), 1.0);
    ASSERT_EQ(meter.menu()->actions().size(), 1);
    EXPECT_EQ(meter.menu()->actions()[0]->text(), "No devices available");

    meter.setAudioOptions({{"mic-1", "USB Mic"}, {"mic-2", "Line In"}});
    meter.setSelectedAudioID(QString("mic-2"));
    EXPECT_TRUE(meter.menuButton()->isEnabled());
    const int fullAlpha = faceAlpha();
    EXPECT_NEAR(fullAlpha, 204, 8) << "the white microphone at 80 %";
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
    EXPECT_NEAR(faceAlpha(), fullAlpha / 2, 8) << "the face at half opacity while recording";
    EXPECT_EQ(meter.menuButton()->graphicsEffect(), nullptr);
}

}  // namespace
}  // namespace tolvek::views
