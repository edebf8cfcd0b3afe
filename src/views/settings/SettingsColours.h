#pragma once
// The settings window's colours: the standard light-appearance system
// colours the window's sections share.

#include <QColor>

namespace tolvek::views::settings::colours {

inline const QColor primary{0, 0, 0};
inline const QColor secondary{142, 142, 147};  // secondary label
inline const QColor tertiary{60, 60, 67, 76};
inline const QColor separator{60, 60, 67, 73};
inline const QColor systemGray6{242, 242, 247};
inline const QColor systemGray5{229, 229, 234};
inline const QColor systemGray4{209, 209, 214};
inline const QColor systemGray3{199, 199, 204};
inline const QColor cardBackground{250, 250, 252};
inline const QColor blue{10, 132, 255};
inline const QColor red{255, 59, 48};
inline const QColor green{52, 199, 89};
inline const QColor orange{255, 149, 0};
inline const QColor yellow{255, 204, 0};

// A colour at a fraction of its own opacity.
inline QColor withOpacity(QColor colour, double opacity) {
    colour.setAlphaF(colour.alphaF() * opacity);
    return colour;
}

}  // namespace tolvek::views::settings::colours
