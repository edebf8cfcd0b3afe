// The lock screen and the recording badge, rendered offscreen at the
// preview sizes and probed.

#include "ViewsTestSupport.h"
#include "support/TestSupport.h"
#include "views/overlay/OSCLockScreenView.h"
#include "views/overlay/RecordingTimerView.h"
#include "views/overlay/LiveOverlayText.h"

#include <QPaintEvent>
#include <QPainter>

#include <gtest/gtest.h>

#include <QTest>

namespace tolvek::views {
namespace {

// Each test sets up a view, has it painted, and then compares pixels with the geometry and text
// the view itself reports. The lock screen is probed at fixed places around the centre, the edges
// and the top right corner; the badge is found through badgeRect(), so probes move with its text.
// Two further badge tests watch how it paints: one collects the paint regions Qt delivers after a
// change of duration, the other reads the view's draw and measure counters and compares the result
// with a badge painted directly. Most checks read state left by the last render, so rendering
// comes before probing.
const QSize sizes[] = {{1280, 720}, {1920, 1080}};

TEST(OSCLockScreen, blackWithTitleAndCountdownOnlyWhileCounting) {
    // Six pictures in all, named by seconds and height, such as lock-20-720 and lock-20-1080. Two
    // sizes of equal height would overwrite each other's artifacts.
    for (QSize size : sizes) {
        for (int seconds : {0, 1, 20}) {
            OSCLockScreenView view;
            // With an empty icon the view shows its own white symbol, which the white probe around
            // the centre relies on.
            view.setIcon({});
            view.setSafeguardSecondsRemaining(seconds);
            const QImage image = testing::renderWidget(view, size);
            testing::saveArtifact(image, QStringLiteral("lock-%1-%2").arg(seconds).arg(size.height()));
            SCOPED_TRACE(seconds);
            // Every edge is black: no strip of the preview shows.
            for (QPoint p : {QPoint(0, 0), QPoint(size.width() - 1, size.height() - 1), QPoint(0, size.height() - 1)}) {
                EXPECT_EQ(QColor(image.pixel(p)), QColor(Qt::black));
            }
            // The title under the centred symbol, in the lock amber.
            const QRect below(0, size.height() / 2, size.width(), 120);
            EXPECT_TRUE(testing::containsColour(image, below, OSCLockScreenView::lockAmber, 30));
            EXPECT_TRUE(testing::containsColour(image, QRect(size.width() / 2 - 60, size.height() / 2 - 90, 120, 120),
                                                Qt::white, 0));
            const QRect corner(size.width() - 140, 0, 140, 100);
            // One comparison covers both directions: at 0 seconds the countdown colour must be
            // absent from the corner, at 1 and 20 it must be there.
            EXPECT_EQ(testing::containsColour(image, corner, QColor(204, 141, 0), 40), seconds >= 1);
            EXPECT_EQ(view.accessibleDescription(),
                      seconds >= 1 ? QStringLiteral("Unlock in %1 seconds").arg(seconds) : QString());
        }
    }
    // The green part is 176 of 255: 176 / 255 = 0.69019...
    EXPECT_EQ(OSCLockScreenView::lockAmber, QColor::fromRgbF(1.0f, 0.6901960784313725f, 0.0f));
}

TEST(OSCLockScreen, showsTheIconAndSwallowsInput) {
    OSCLockScreenView view;
    QImage icon(240, 240, QImage::Format_ARGB32);
    icon.fill(QColor(0, 200, 0));
    view.setIcon(icon);
    const QImage image = testing::renderWidget(view, {1280, 720});
    // The probe sits 20 pixels above the centre, at y 340, where the symbol goes when no icon is
    // set.
    EXPECT_EQ(QColor(image.pixel(640, 360 - 20)), QColor(0, 200, 0));
    // This area lies inside the one the test above searches at this size (580, 270, 120 by 120),
    // so white here would mean the symbol is still drawn with the icon.
    EXPECT_FALSE(testing::containsColour(image, QRect(580, 280, 120, 80), Qt::white, 0));

    QWidget window;
    window.resize(400, 300);
    int clicks = 0;
    struct Beneath : QWidget {
        int* clicks;
        void mousePressEvent(QMouseEvent*) override { ++*clicks; }
    };
    // The window owns both raw pointers as their parent. The lock is created second and so stacks
    // above Beneath, and both cover the whole window.
    auto* beneath = new Beneath;
    beneath->clicks = &clicks;
    beneath->setParent(&window);
    beneath->resize(400, 300);
    auto* lock = new OSCLockScreenView(&window);
    lock->resize(400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(lock, Qt::LeftButton, {}, QPoint(200, 150));
    EXPECT_EQ(clicks, 0);
}

TEST(RecordingTimer, badgeTextAndPlace) {
    EXPECT_EQ(recordingBadgeText(QStringLiteral("00:00:00"), false), QStringLiteral("REC 00:00:00"));
    EXPECT_EQ(recordingBadgeText(QStringLiteral("00:00:00"), true), QStringLiteral("OSC | REC 00:00:00"));
    EXPECT_EQ(recordingBadgeText(QString(), false), QStringLiteral("REC "));
    for (QSize size : sizes) {
        RecordingTimerView view;
        view.setDuration(QStringLiteral("00:01:07"), false);
        const QImage image = testing::renderWidget(view, size);
        testing::saveArtifact(image, QStringLiteral("recording-badge-%1").arg(size.height()));
        const QRectF badge = view.badgeRect();
        EXPECT_EQ(badge.top(), 20);
        EXPECT_NEAR(badge.center().x(), size.width() / 2.0, 0.5);
        // 8 pixels in from the left is inside the rounded end but before the text, which starts 16
        // pixels in, so the pixel is plain red.
        EXPECT_EQ(QColor(image.pixel(int(badge.left() + 8), int(badge.center().y()))), RecordingTimerView::badgeRed);
        EXPECT_TRUE(testing::containsColour(image, badge.toRect(), Qt::white, 10));
        // Covers rows 0 to 18; the badge starts at row 20, and row 19 between them is left
        // unchecked.
        EXPECT_TRUE(testing::untouched(image, QRect(0, 0, size.width(), 19)));
        // Longer durations widen the capsule about the same centre.
        const double narrow = badge.width();
        // Nothing is rendered between this call and the checks, so badgeRect() has to answer for
        // the new text without a paint.
        view.setDuration(QStringLiteral("100:00:00"), true);
        EXPECT_GT(view.badgeRect().width(), narrow);
        EXPECT_NEAR(view.badgeRect().center().x(), size.width() / 2.0, 0.5);
    }
}

// Paint regions a widget received.
class PaintRegions : public QObject {
public:
    explicit PaintRegions(QWidget* widget) { widget->installEventFilter(this); }
    QRegion painted;
    int count = 0;

protected:
    // Sees each event before the widget does; returning false passes it on, so the widget still
    // paints. Regions add up over several paint events, because one update may arrive in more than
    // one piece, until a test resets them.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            painted += static_cast<QPaintEvent*>(event)->region();
            ++count;
        }
        return false;
    }
};

// A new duration repaints the capsule it replaces and the new one, not the
// whole preview beneath (which would convert the camera frame again).
TEST(RecordingTimer, ANewDurationRepaintsOnlyTheCapsules) {
    QWidget window;
    window.resize(1280, 720);
    auto* view = new RecordingTimerView(&window);
    view->resize(window.size());
    // Starts with the wider text so that the change shrinks the capsule. Repainting only the new,
    // narrower one would leave the old ends on screen.
    view->setDuration(QStringLiteral("100:00:00"), true);
    PaintRegions paints(view);
    window.show();
    ASSERT_TRUE(test::waitUntil([&] { return paints.count > 0; }));
    // Taken before the duration changes, since badgeRect() then describes the new capsule.
    // toAlignedRect() rounds outwards, so partly covered edge pixels count as well.
    const QRect wide = view->badgeRect().toAlignedRect();
    paints.painted = QRegion();
    const int before = paints.count;
    view->setDuration(QStringLiteral("00:00:01"), false);
    ASSERT_TRUE(test::waitUntil([&] { return paints.count > before; }));
    EXPECT_TRUE(QRegion(wide).subtracted(paints.painted).isEmpty()) << "the wider capsule that goes";
    EXPECT_TRUE(QRegion(view->badgeRect().toAlignedRect()).subtracted(paints.painted).isEmpty());
    // A repaint of the whole view would touch both strips, rows 0 to 14 and 100 to 719. The rows
    // between leave room for a margin around the badge, which starts at row 20.
    EXPECT_FALSE(paints.painted.intersects(QRect(0, 0, 1280, 15)));
    EXPECT_FALSE(paints.painted.intersects(QRect(0, 100, 1280, 620)));
}

// Over the preview the badge is repainted with every camera frame: it is
// drawn once per text and blitted, and the blit shows what drawing it in
// place showed (to a level of rounding).
TEST(RecordingTimer, RepaintsBlitTheBadgeAsDrawnInPlace) {
    RecordingTimerView view;
    view.setDuration(QStringLiteral("00:01:07"), false);
    const QSize size(1281, 720);  // an odd width: the badge starts between pixels
    QImage image = testing::renderWidget(view, size);
    ASSERT_EQ(view.badgeDrawCount(), 1);
    // Only a baseline: the first render may measure as often as it needs, but the repaints that
    // follow may not add to it.
    const qint64 measured = view.badgeMeasureCount();
    for (int i = 0; i < 3; ++i) image = testing::renderWidget(view, size);
    EXPECT_EQ(view.badgeDrawCount(), 1) << "repaints blit the badge";
    EXPECT_EQ(view.badgeMeasureCount(), measured) << "repaints measure no text";

    QImage direct(size, QImage::Format_ARGB32_Premultiplied);
    // The whole image is compared below, not just the badge, so this ground must match the one
    // renderWidget() paints on.
    direct.fill(testing::previewGrey);
    {
        // The inner block ends the painter before the image's pixels are read.
        QPainter painter(&direct);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF badge = view.badgeRect();
        // A radius of half the height gives the capsule its round ends. This radius, the font and
        // the (16, 8) text offset repeat the view's own layout, and a change there has to be made
        // here too.
        fillRounded(painter, badge, badge.height() / 2, RecordingTimerView::badgeRed);
        drawText(painter, view.text(), monoFont(16, QFont::Bold), Qt::white, badge.topLeft() + QPointF(16, 8), false);
    }
    int off = 0;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const QRgb a = image.pixel(x, y), b = direct.pixel(x, y);
            // The comparisons are joined by ||, so a pixel adds at most 1 even if all three
            // channels differ. A difference of 2 levels passes, 3 does not.
            off += std::abs(qRed(a) - qRed(b)) > 2 || std::abs(qGreen(a) - qGreen(b)) > 2 ||
                   std::abs(qBlue(a) - qBlue(b)) > 2;
        }
    EXPECT_EQ(off, 0) << "pixels that differ from the badge drawn in place";

    view.setDuration(QStringLiteral("00:01:08"), false);
    const QImage next = testing::renderWidget(view, size);
    EXPECT_EQ(view.badgeDrawCount(), 2) << "a new duration draws it anew";
    EXPECT_NE(next, image);
    // A new size measures and places it anew.
    const QImage wider = testing::renderWidget(view, QSize(1600, 720));
    // Half of 1600. A badge placed for the old width of 1281 would still be centred at 640.5.
    EXPECT_EQ(view.badgeRect().center().x(), 800);
    EXPECT_TRUE(testing::containsColour(wider, QRect(795, 30, 10, 10), RecordingTimerView::badgeRed, 2));
    EXPECT_FALSE(testing::containsColour(wider, QRect(300, 25, 300, 20), RecordingTimerView::badgeRed, 10));
}

}  // namespace
}  // namespace tolvek::views
