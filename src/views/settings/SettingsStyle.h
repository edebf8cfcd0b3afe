#pragma once
// The colours and text sizes the source pages share: the standard
// dark-appearance system colours (as the upload views use them) and the
// text styles in pixels (1 point = 1 pixel).
//
// Plain values; main thread (fonts).

#include <QColor>
#include <QFont>

namespace tolvek::views::settings {

namespace colours {
inline const QColor primary{255, 255, 255};
inline const QColor secondary{235, 235, 245, 153};  // secondary label
inline const QColor systemGray3{72, 72, 74};
inline const QColor systemGray4{58, 58, 60};
inline const QColor systemGray6{28, 28, 30};
inline const QColor green{48, 209, 88};
inline const QColor orange{255, 159, 10};
inline const QColor red{255, 69, 58};
inline const QColor blue{10, 132, 255};
inline const QColor accent = blue;
}  // namespace colours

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
