#pragma once
// The "Appearance" section: overlay font size, "Fixed Cue Width", the
// background opacity behind the overlaid data, and the row that opens the
// watermark editor. Every control writes its setting at once; the widgets
// follow the settings' change signals.
//
// Thread: main thread.

#include "model/OverlayFontScalePreset.h"

#include <QLocale>
#include <QString>

#include <functional>

class QWidget;

namespace tolvek {
class OSCSettings;
class ShowSettings;
}  // namespace tolvek

namespace tolvek::views::settings {

// "OFF" below 0.005, otherwise the percentage in steps of 5 ("45%"), at most 90%.
QString backgroundOpacityText(double opacity);
// "Standard (x1)", "Extra Small (x0.5)": the scale with 0 to 2 fraction digits in `locale`.
QString fontSizeValueText(OverlayFontScalePreset preset, const QLocale& locale = QLocale());

inline constexpr double kBackgroundOpacityUpper = 0.9;

// The section's content; `openWatermark` runs when the "Watermark" row is pressed.
QWidget* makeAppearanceContent(ShowSettings& show, OSCSettings& osc, std::function<void()> openWatermark,
                               QWidget* parent = nullptr);

}  // namespace tolvek::views::settings
