/*
 * Builds fonts sized in pixels rather than points, so a size does not follow the screen's logical
 * DPI; the monospaced one starts from the system's fixed-pitch font.
 */
#include "views/settings/SettingsStyle.h"

#include <QFontDatabase>

namespace tolvek::views::settings {

QFont settingsFont(int pixels, QFont::Weight weight) {
    QFont font;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QFont settingsMonospacedFont(int pixels, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

}  // namespace tolvek::views::settings
