// The status badges: colours, pulse opacity, the main window's feature row,
// accessibility texts, the battery read-out (an unknown level included) and
// the widgets' clicks.
#include "views/controls/StatusIndicatorViews.h"
#include "views/controls/StatusIndicators.h"

#include <QApplication>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tolvek::views {
namespace {

// The fractions are 8-bit channels divided by 255: the blue badge's 0.0392 and 0.5098 are 10/255
// and 130/255. The tolerance of 1e-6 only absorbs floating-point rounding. One channel step is
// about 0.0039, so a colour off by a single step fails.
TEST(StatusIndicators, SharedColours) {
    struct Row {
        QColor colour;
        double r, g, b;
    };
    const Row rows[] = {
        {indicatorBlue(), 0.0392156862745098, 0.5098039215686274, 1.0},
        {indicatorAmber(), 0.7176470588235294, 0.5019607843137255, 0.023529411764705882},
        {indicatorGreen(), 0.7372549019607844, 0.8588235294117647, 0.2901960784313726},
        {indicatorPurple(), 0.6705882352941176, 0.47843137254901963, 0.788235294117647},
    };
    for (const auto& row : rows) {
        EXPECT_NEAR(row.colour.redF(), row.r, 1e-6);
        EXPECT_NEAR(row.colour.greenF(), row.g, 1e-6);
        EXPECT_NEAR(row.colour.blueF(), row.b, 1e-6);
        EXPECT_EQ(row.colour.alphaF(), 1.0);
    }
}

// With the second argument false there is no pulse and the time in the last argument has no
// effect: the result is the plain 0.3 or 1.0. With it true, a sine of 5.2 times the time moves the
// opacity between 72 and 100 percent of that plain value.
TEST(StatusIndicators, PulseOpacityRanges) {
    EXPECT_DOUBLE_EQ(badgeDrawOpacity(false, false, 0.3, 123.4), 0.3);
    EXPECT_DOUBLE_EQ(badgeDrawOpacity(true, false, 0.3, 123.4), 1.0);
    // Trough at sin = -1, crest at sin = +1.
    const double trough = (3 * std::numbers::pi / 2) / 5.2, crest = (std::numbers::pi / 2) / 5.2;
    // The trough time is about 0.906, where 5.2 times the time is 3π/2 and the sine is -1. A badge
    // at 1.0 then drops to 0.72, and one at 0.3 drops to 0.3 * 0.72 = 0.216.
    EXPECT_NEAR(badgeDrawOpacity(true, true, 0.3, trough), 0.72, 1e-9);
    EXPECT_NEAR(badgeDrawOpacity(true, true, 0.3, crest), 1.0, 1e-9);
    EXPECT_NEAR(badgeDrawOpacity(false, true, 0.3, trough), 0.216, 1e-9);
    EXPECT_NEAR(badgeDrawOpacity(false, true, 0.3, crest), 0.3, 1e-9);
}

// The order C, S, U, O is part of the contract, because other tests pick badges by index. The
// inputs are changed step by step on one object, so each later check depends on the values left by
// the earlier ones.
TEST(StatusIndicators, MainWindowFeatureRow) {
    FeatureRowInputs in;
    in.recordCleanVideo = true;
    in.eosCueSnaps = true;
    in.eosCueSnapsOnlyWhileRecording = true;
    in.enableUploads = true;
    in.storageProviderReady = false;
    in.storageProviderBusy = true;
    auto row = mainWindowFeatureIndicators(in);
    // Stops the test here on a short row, since the lines below index up to row[3].
    ASSERT_EQ(row.size(), 4);
    EXPECT_EQ(row[0], (TolvekFeatureIndicator{"C", indicatorBlue(), true, false, false}));
    // Struck through because the cue snaps are on but limited to recording, and nothing is being
    // recorded yet.
    EXPECT_EQ(row[1], (TolvekFeatureIndicator{"S", indicatorAmber(), true, false, true}));
    // Uploads are switched on, yet the badge counts as off while the provider is not ready. The
    // busy provider sets the pulse independently of that, so a badge can be off and pulsing at
    // once.
    EXPECT_EQ(row[2], (TolvekFeatureIndicator{"U", indicatorGreen(), false, true, false}));
    EXPECT_EQ(row[3], (TolvekFeatureIndicator{"O", indicatorPurple(), false, false, false}));
    in.isRecording = true;
    EXPECT_FALSE(mainWindowFeatureIndicators(in)[1].isStruckThrough);
    // With the snaps themselves off there is nothing to suppress. Recording goes back to false so
    // that it cannot be the reason for the missing strike.
    in.eosCueSnaps = false;
    in.isRecording = false;
    EXPECT_FALSE(mainWindowFeatureIndicators(in)[1].isStruckThrough);

    // A struck-through badge reads "suppressed" even when disabled.
    EXPECT_EQ(featureIndicatorAccessibilityLabel({"S", indicatorAmber(), false, false, true}), "S status suppressed");
    EXPECT_EQ(featureIndicatorAccessibilityLabel({"C", indicatorBlue(), true, false, false}), "C status enabled");
    EXPECT_EQ(featureIndicatorAccessibilityLabel({"O", indicatorPurple(), false, false, false}), "O status disabled");
}

TEST(StatusIndicators, BatteryReadout) {
    // The symbol changes at 12, 37, 62 and 87, and the pairs sit on both sides of each threshold:
    // 11 still gives the empty battery, 12 already gives the quarter. The 140 row shows that a
    // level above 100 stays at the full symbol.
    const std::pair<int, const char*> steps[] = {{0, "battery.0"},     {11, "battery.0"},   {12, "battery.25"},
                                                 {36, "battery.25"},   {37, "battery.50"},  {61, "battery.50"},
                                                 {62, "battery.75"},   {86, "battery.75"},  {87, "battery.100"},
                                                 {100, "battery.100"}, {140, "battery.100"}};
    for (auto [level, name] : steps) EXPECT_EQ(batterySymbolName(level), name) << level;
    const QColor lowPower(Qt::yellow);
    // Red reaches up to and including 15, and white starts at 16.
    EXPECT_EQ(batterySymbolColor(15, false, false, lowPower).name(), QColor(Qt::red).name());
    EXPECT_EQ(batterySymbolColor(16, false, false, lowPower).name(), QColor(Qt::white).name());
    // Charging outranks a low level, so 5 percent is green and not red. The next line sets the
    // low-power flag as well, and that outranks charging.
    EXPECT_EQ(batterySymbolColor(5, true, false, lowPower).name(), QColor(Qt::green).name());
    EXPECT_EQ(batterySymbolColor(5, true, true, lowPower), lowPower);
    EXPECT_EQ(batteryPercentageText(42), "42%");
    EXPECT_EQ(batteryAccessibilityLabel(42, true), "Battery 42 percent, charging");
    EXPECT_EQ(batteryAccessibilityLabel(42, false), "Battery 42 percent");
}

// The level -1 means unknown. It lies below the red limit of 15 as a plain number, so the colour
// has to treat it separately to come out white, and the percentage must not print as a negative
// number.
TEST(StatusIndicators, UnknownBatteryLevelIsNotShownAsFull) {
    EXPECT_EQ(batteryPercentageText(-1), "--%");
    EXPECT_EQ(batterySymbolName(-1), "battery.0");
    EXPECT_EQ(batterySymbolColor(-1, false, false, Qt::yellow).name(), QColor(Qt::white).name());
    EXPECT_EQ(batteryAccessibilityLabel(-1, false), "Battery level unknown");
}

TEST(StatusIndicators, RowWithAndWithoutTapAction) {
    TolvekFeatureStatusIndicators row;
    const auto indicators = mainWindowFeatureIndicators({});
    row.setIndicators(indicators);
    ASSERT_EQ(row.badgeWidgets().size(), 4);
    for (QWidget* badge : row.badgeWidgets()) {
        EXPECT_NE(qobject_cast<TolvekStatusIndicatorBadge*>(badge), nullptr);
        // Without a tap action the badges are plain painted widgets and carry no accessible name
        // of their own.
        EXPECT_TRUE(badge->accessibleName().isEmpty());
    }

    QStringList tapped;
    // Setting the same indicators with a callback replaces the badges with tool buttons. The
    // widgets are therefore fetched again below instead of reusing the earlier list.
    row.setIndicators(indicators, [&](const TolvekFeatureIndicator& i) { tapped << i.letter; });
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    ASSERT_EQ(row.badgeWidgets().size(), 4);
    // Index 2 is the U badge. The cast gives null if the row still holds plain badges, which the
    // next line catches before the pointer is used.
    auto* third = qobject_cast<QToolButton*>(row.badgeWidgets()[2]);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->accessibleName(), "U status disabled");
    EXPECT_EQ(third->accessibleDescription(), "Opens quick controls");
    QTest::mouseClick(third, Qt::LeftButton);
    EXPECT_EQ(tapped, QStringList{"U"});

    // An empty list removes the buttons of the previous call as well.
    row.setIndicators({});
    EXPECT_TRUE(row.badgeWidgets().isEmpty());
}

TEST(StatusIndicators, OnBadgesAreFilledOffBadgesAnOutlineAndBothLettersRead) {
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        TolvekStatusIndicatorBadge badge({"U", indicatorGreen(), enabled, false, false}, {24, 6, 2, 0.3});
        QImage image(badge.size(), QImage::Format_RGB32);
        image.fill(Qt::black);
        // DrawChildren without DrawWindowBackground keeps the widget from filling its own
        // background, so the black put into the image stays visible wherever the badge paints
        // nothing.
        badge.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        // Inside the square, left of the letter: the colour while on, the
        // window's black while off.
        const QRect square = badge.paintedTexts().value(0).rect.toRect();
        const QColor inside = image.pixelColor(square.left() + 4, square.center().y());
        if (enabled) {
            // The expected green channel is 219 of 255, so a reading from 208 to 230 passes. The
            // margin leaves room for blending.
            EXPECT_LT(std::abs(inside.green() - indicatorGreen().green()), 12) << inside.name().toStdString();
        } else {
            EXPECT_LT(inside.lightness(), 10) << inside.name().toStdString();
        }
        // The letter stands out from what lies behind it either way.
        bool letter = false;
        // Six pixels are left out at either side so that the outline of an off badge is not taken
        // for the letter. Both loops stop at the first hit.
        for (int y = square.top(); y <= square.bottom() && !letter; ++y)
            for (int x = square.left() + 6; x <= square.right() - 6 && !letter; ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // The difference is absolute, so a dark letter on the fill and a light one on
                // black both count. The fill's lightness is about (219 + 74) / 2 = 146, so there
                // only a nearly black letter gets past 120.
                letter = std::abs(pixel.lightness() - inside.lightness()) > 120;
            }
        EXPECT_TRUE(letter);
    }
}

// One click is sent before setState and one after it. The total of 1 shows that the button does
// react while enabled and that the second click was dropped.
TEST(StatusIndicators, DisabledPhotoButtonIgnoresClicks) {
    TolvekPhotoCaptureButton button;
    int clicks = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
    button.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&button));
    QTest::mouseClick(&button, Qt::LeftButton);
    button.setState(false, false, true, true);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace tolvek::views
