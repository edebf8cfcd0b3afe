#pragma once
// The five text sizes of the overlay. The raw value (-1 to 3) is what the show
// settings store under "overlayFontScalePreset".
//
// Plain values and pure functions; any thread.

#include <QHashFunctions>

#include <array>
#include <cstddef>
#include <optional>

namespace tolvek {

enum class OverlayFontScalePreset : int {
    extraSmall = -1,
    small = 0,
    standard = 1,
    large = 2,
    extraLarge = 3,
};

inline constexpr OverlayFontScalePreset defaultOverlayFontScalePreset = OverlayFontScalePreset::standard;

// Every preset in the order pickers offer them (and in raw-value order).
inline constexpr std::array<OverlayFontScalePreset, 5> allOverlayFontScalePresets{
    OverlayFontScalePreset::extraSmall, OverlayFontScalePreset::small, OverlayFontScalePreset::standard,
    OverlayFontScalePreset::large, OverlayFontScalePreset::extraLarge};

constexpr int rawValue(OverlayFontScalePreset preset) { return static_cast<int>(preset); }

// -1 to 3 name a preset; any other value gives nothing.
constexpr std::optional<OverlayFontScalePreset> overlayFontScalePresetFromRawValue(int raw) {
    if (raw < -1 || raw > 3) return std::nullopt;
    return static_cast<OverlayFontScalePreset>(raw);
}

// The factor the overlay's font sizes are multiplied by: 0.5, 0.75, 1.0, 1.2, 1.5.
constexpr double scaleFactor(OverlayFontScalePreset preset) {
    switch (preset) {
        case OverlayFontScalePreset::extraSmall:
            return 0.5;
        case OverlayFontScalePreset::small:
            return 0.75;
        case OverlayFontScalePreset::standard:
            return 1.0;
        case OverlayFontScalePreset::large:
            return 1.2;
        case OverlayFontScalePreset::extraLarge:
            return 1.5;
    }
    return 1.0;
}

// The same factor capped at 1.2, for layout measures that do not grow past `large`.
constexpr double layoutScaleFactor(OverlayFontScalePreset preset) {
    const double factor = scaleFactor(preset);
    return factor > 1.2 ? 1.2 : factor;
}

inline size_t qHash(OverlayFontScalePreset preset, size_t seed = 0) noexcept { return ::qHash(rawValue(preset), seed); }

}  // namespace tolvek
