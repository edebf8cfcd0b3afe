/*
 * Checks how a two-finger movement is settled as a pinch or an exposure change, and how the camera
 * value types compare. Each table row hands the gesture decided so far, a translation and a scale
 * to one constant resolver, so the earlier decision comes from the caller. The equality checks
 * show which fields tell two values apart.
 */
#include "model/CameraValues.h"

#include <gtest/gtest.h>

#include <QSet>

#include <cmath>
#include <limits>

using namespace tolvek;

TEST(TwoFingerGestureIntentResolver, DecidesOnceAndPinchFirst) {
    using I = TwoFingerGestureIntent;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        I current;
        double translation;
        double scale;
        I expected;
    };
    // Translation counts by magnitude from exactly 14.0 on, so 13.9 stays none and -14.0 is an
    // exposure. Scale counts by its distance from 1, so 1.04 and 0.96 both pinch. NaN passes
    // neither threshold, yet the other value can still decide.
    const Row rows[] = {
        {I::none, 0, 1.0, I::none},         {I::none, 0, 1.04, I::pinch},
        {I::none, 0, 0.96, I::pinch},       {I::none, 13.9, 1.039, I::none},
        {I::none, 14.0, 1.0, I::exposure},  {I::none, -14.0, 1.0, I::exposure},
        {I::none, 20, 0.96, I::pinch},  // both thresholds passed: a pinch
        {I::exposure, 0, 1.5, I::exposure}, {I::pinch, 50, 1.0, I::pinch},
        {I::none, nan, nan, I::none},       {I::none, nan, 1.2, I::pinch},
        {I::none, 30, nan, I::exposure},    {I::none, std::numeric_limits<double>::infinity(), 1.0, I::exposure},
    };
    const TwoFingerGestureIntentResolver resolver;
    EXPECT_EQ(resolver.exposureTranslationThreshold, 14.0);
    EXPECT_EQ(resolver.pinchScaleThreshold, 0.04);
    for (const auto& row : rows) {
        EXPECT_EQ(resolver.resolve(row.current, row.translation, row.scale), row.expected)
            << row.translation << " " << row.scale;
    }
}

TEST(CameraValues, Equality) {
    AvailableCameraLens wide{QStringLiteral("lens-1"),
                             media::CameraDeviceType::builtIn,
                             QStringLiteral("1"),
                             1.0,
                             1.0,
                             std::make_shared<media::CameraDevice>()};
    // Only the zoom factor and label change here and the lenses stay equal; the new id is what
    // separates them.
    AvailableCameraLens zoomed = wide;
    zoomed.zoomFactor = 2.0;
    zoomed.zoomLabel = QStringLiteral("2");
    EXPECT_EQ(wide, zoomed);
    zoomed.id = QStringLiteral("lens-2");
    EXPECT_NE(wide, zoomed);

    const CaptureInputDeviceOption mic{QStringLiteral("hw:1"), QStringLiteral("USB Mic")};
    // Unlike a lens, an input device also compares its name, so the same id under a new name is
    // unequal.
    EXPECT_NE(mic, (CaptureInputDeviceOption{QStringLiteral("hw:1"), QStringLiteral("Renamed")}));
    EXPECT_EQ(mic, (CaptureInputDeviceOption{QStringLiteral("hw:1"), QStringLiteral("USB Mic")}));

    EXPECT_EQ(CameraZoomBounds(), (CameraZoomBounds{1.0, 1.0}));
    EXPECT_NE(CameraZoomBounds(), (CameraZoomBounds{1.0, 5.0}));

    QSet<TwoFingerGestureIntent> intents{TwoFingerGestureIntent::none, TwoFingerGestureIntent::pinch,
                                         TwoFingerGestureIntent::pinch};
    EXPECT_EQ(intents.size(), 2);
}
