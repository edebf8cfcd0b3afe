// The overlay font-scale slider: its geometry, taps on stops and labels, and
// the drag routing between the slider and the scrolling form around it.

#include "ViewsTestSupport.h"
#include "views/overlay/OverlayFontScaleSlider.h"

#include <gtest/gtest.h>

#include <QTest>

namespace tolvek::views {
namespace {

TEST(FontScaleSliderGeometry, stopsAndNearest) {
    const auto g = FontScaleSliderGeometry::forWidth(322);
    EXPECT_EQ(g.usable, 300);
    EXPECT_EQ(g.spacing, 50);
    EXPECT_EQ(g.stops, (QList<double>{61, 111, 161, 211, 261}));
    EXPECT_EQ(g.labelWidth(), 46);
    EXPECT_EQ(g.nearestStop(86), 0);  // halfway belongs to the left stop
    EXPECT_EQ(g.nearestStop(86.1), 1);
    EXPECT_EQ(g.clamp(0), 61);
    EXPECT_FALSE(g.inDragRange(60));
    const auto tiny = FontScaleSliderGeometry::forWidth(23);
    EXPECT_EQ(tiny.usable, 1);
    EXPECT_LT(tiny.stops.last() - tiny.stops.first(), 1);
}

struct Slider {
    OverlayFontScaleSliderControl control;
    QList<OverlayFontScalePreset> picked;
    Slider() {
        control.setSelectionHandler([this](OverlayFontScalePreset p) { picked.append(p); });
        control.resize(322, OverlayFontScaleSliderControl::controlHeight);
        control.show();
    }
    void drag(QPoint from, QList<QPoint> through) {
        QTest::mousePress(&control, Qt::LeftButton, {}, from);
        for (QPoint p : through) QTest::mouseMove(&control, p);
        QTest::mouseRelease(&control, Qt::LeftButton, {}, through.last());
    }
};

TEST(FontScaleSlider, tapsOnStopsAndLabelsSelect) {
    Slider s;
    EXPECT_EQ(s.control.height(), 58);
    QTest::mouseClick(&s.control, Qt::LeftButton, {}, QPoint(211 + 15, 11));
    // The knob moves to the new stop in a short ease-out, not at once.
    EXPECT_LT(s.control.knobPosition(), 211);
    EXPECT_TRUE(QTest::qWaitFor([&] { return s.control.knobPosition() == 211; }, 1000));
    QTest::mouseClick(&s.control, Qt::LeftButton, {}, QPoint(61, 30 + 14));
    QTest::mouseClick(&s.control, Qt::LeftButton, {}, QPoint(61, 44));  // already selected: nothing
    EXPECT_EQ(s.picked, (QList{OverlayFontScalePreset::large, OverlayFontScalePreset::extraSmall}));
}

TEST(FontScaleSlider, dragRouting) {
    Slider s;
    const QPoint knob(161, 11);
    // Sideways first: the knob follows, clamped, and settles on the nearest stop.
    QTest::mousePress(&s.control, Qt::LeftButton, {}, knob);
    QTest::mouseMove(&s.control, knob + QPoint(6, 6));
    EXPECT_EQ(s.control.dragRoutingDecision(), OverlayFontScaleSliderControl::DragRoutingDecision::slider);
    QTest::mouseMove(&s.control, QPoint(400, 11));
    EXPECT_EQ(s.control.dragX(), 261);
    EXPECT_EQ(s.control.highlightedStop(), 4);
    QTest::mouseRelease(&s.control, Qt::LeftButton, {}, QPoint(400, 11));
    EXPECT_EQ(s.picked, QList{OverlayFontScalePreset::extraLarge});
    EXPECT_FALSE(s.control.dragX());
    EXPECT_TRUE(QTest::qWaitFor([&] { return s.control.knobPosition() == 261; }, 1000));
    // Mostly vertical: left to the form.
    s.drag(QPoint(261, 11), {QPoint(259, 20), QPoint(100, 40)});
    EXPECT_EQ(s.picked.size(), 1);
    // Halfway between two stops selects the left one.
    s.drag(QPoint(261, 11), {QPoint(250, 11), QPoint(136, 11)});
    EXPECT_EQ(s.picked.last(), OverlayFontScalePreset::small);
    // A drag that starts outside the drag range never selects.
    s.control.setSelection(OverlayFontScalePreset::extraSmall);
    s.drag(QPoint(50, 11), {QPoint(60, 11), QPoint(300, 11)});
    EXPECT_EQ(s.picked.size(), 2);
    EXPECT_EQ(s.control.selection(), OverlayFontScalePreset::extraSmall);
}

TEST(FontScaleSlider, rendersKnobOnTheSelectedStop) {
    Slider s;
    s.control.setSelection(OverlayFontScalePreset::large);
    const QImage image = testing::renderWidget(s.control, {322, 58});
    testing::saveArtifact(image, QStringLiteral("font-scale-slider"));
    EXPECT_EQ(QColor(image.pixel(211, 11)), QColor(Qt::white));
    EXPECT_NE(QColor(image.pixel(111, 11)), QColor(Qt::white));
    // The label row reaches below 56: nothing clipped at 57.
    EXPECT_EQ(s.control.height(), 58);
}

}  // namespace
}  // namespace tolvek::views
