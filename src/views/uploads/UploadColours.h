#pragma once
// The standard dark-appearance colours of the upload views.

#include <QColor>

namespace tolvek::views::uploadcolours {

inline const QColor secondary{235, 235, 245, 153};  // secondary label
inline const QColor systemGray3{72, 72, 74};
inline const QColor systemGray4{58, 58, 60};
inline const QColor systemGray5{44, 44, 46};
inline const QColor orange{255, 159, 10};
inline const QColor blue{10, 132, 255};
inline const QColor green{48, 209, 88};
inline const QColor red{255, 69, 58};
// The accent the main window gives the pill while uploads run.
inline const QColor activeBorder{40, 96, 255};

}  // namespace tolvek::views::uploadcolours
