#pragma once
// The text sizes the source pages share, in pixels (1 point = 1 pixel); the
// colours are the settings window's (SettingsColours.h).
//
// Plain values; main thread (fonts).

#include "views/settings/SettingsColours.h"

#include <QColor>
#include <QFont>

namespace tolvek::views::settings {

// Text styles, in pixels.
inline constexpr int kBodyPixels = 17;
inline constexpr int kSubheadlinePixels = 15;
inline constexpr int kFootnotePixels = 13;
inline constexpr int kCaptionPixels = 12;
inline constexpr int kCaption2Pixels = 11;

// The application font at a pixel size and weight.
QFont settingsFont(int pixels, QFont::Weight weight = QFont::Normal);
// The same in the fixed-pitch family (list numbers, timecode).
QFont settingsMonospacedFont(int pixels, QFont::Weight weight = QFont::Normal);

// The opacity of a control that does not react.
inline constexpr double kDimmedOpacity = 0.45;

}  // namespace tolvek::views::settings
