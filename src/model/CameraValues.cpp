#include "model/CameraValues.h"

#include <cmath>

namespace tolvek {

TwoFingerGestureIntent TwoFingerGestureIntentResolver::resolve(TwoFingerGestureIntent current,
                                                               double verticalTranslation, double pinchScale) const {
    if (current != TwoFingerGestureIntent::none) return current;
    // Comparisons with NaN are false, so a NaN input passes neither test.
    if (std::abs(pinchScale - 1.0) >= pinchScaleThreshold) return TwoFingerGestureIntent::pinch;
    if (std::abs(verticalTranslation) >= exposureTranslationThreshold) return TwoFingerGestureIntent::exposure;
    return TwoFingerGestureIntent::none;
}

}  // namespace tolvek
