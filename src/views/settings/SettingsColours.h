#pragma once
// The settings window's colours: the dark-appearance system colours, chosen
// for the surfaces the window draws on. The sheet is `background`, grouped
// rows and fields lie on `systemGray6`, pressed or raised controls on
// `systemGray5`/`systemGray4`; `primary`, `secondary`, `link` and the status
// colours read on all of them, and white reads on `accentFill`.

#include <QColor>

namespace tolvek::views::settings::colours {

inline const QColor background{0, 0, 0};
inline const QColor primary{255, 255, 255};
inline const QColor secondary{174, 174, 178};  // secondary label
inline const QColor tertiary{235, 235, 245, 110};
inline const QColor separator{84, 84, 88, 153};
inline const QColor systemGray6{28, 28, 30};
inline const QColor systemGray5{44, 44, 46};
inline const QColor systemGray4{58, 58, 60};
inline const QColor systemGray3{72, 72, 74};
inline const QColor cardBackground{36, 36, 38};
inline const QColor blue{10, 132, 255};
inline const QColor link{100, 170, 255};       // text in the accent colour
inline const QColor accentFill{0, 96, 210};    // a selected or prominent fill under white text
inline const QColor red{255, 105, 97};         // reads on every surface above
inline const QColor green{48, 209, 88};
inline const QColor orange{255, 159, 10};
inline const QColor yellow{255, 214, 10};

// A colour at a fraction of its own opacity.
inline QColor withOpacity(QColor colour, double opacity) {
    colour.setAlphaF(colour.alphaF() * opacity);
    return colour;
}

}  // namespace tolvek::views::settings::colours
