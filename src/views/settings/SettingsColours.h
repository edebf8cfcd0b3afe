#pragma once
// The settings window's colours: the standard dark-appearance system colours,
// in one table.

#include <QColor>

namespace tolvek::views::settings::colours {

inline const QColor primary{255, 255, 255};
inline const QColor secondary{235, 235, 245, 153};  // secondary label
inline const QColor tertiary{235, 235, 245, 76};
inline const QColor separator{84, 84, 88, 153};
inline const QColor windowBackground{0, 0, 0};      // grouped background
inline const QColor sectionBackground{28, 28, 30};  // secondary grouped background
inline const QColor systemGray6{28, 28, 30};
inline const QColor systemGray5{44, 44, 46};
inline const QColor systemGray4{58, 58, 60};
inline const QColor systemGray3{72, 72, 74};
inline const QColor blue{10, 132, 255};
inline const QColor red{255, 69, 58};
inline const QColor green{48, 209, 88};
inline const QColor orange{255, 159, 10};
inline const QColor yellow{255, 214, 10};

// A colour at a fraction of its own opacity.
inline QColor withOpacity(QColor colour, double opacity) {
    colour.setAlphaF(colour.alphaF() * opacity);
    return colour;
}

}  // namespace tolvek::views::settings::colours
