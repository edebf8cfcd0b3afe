/*
 * Places items in one pass with a running x, y and row height.
 */
#include "overlay/FlowArrangement.h"

#include <algorithm>

namespace tolvek {

FlowArrangement arrangeFlow(const QList<QSizeF>& sizes, double maxWidth, double spacing) {
    FlowArrangement result;
    double x = 0;
    double y = 0;
    double rowHeight = 0;
    for (const QSizeF& size : sizes) {
        // With maxWidth 100 and spacing 10, widths 60, 30 and 20 put the second at 70, ending
        // exactly at 100, and wrap the third.
        if (x > 0 && x + size.width() > maxWidth) {
            y += rowHeight + spacing;
            x = 0;
            rowHeight = 0;
        }
        result.frames.append(QRectF(QPointF(x, y), size));
        x += size.width() + spacing;
        rowHeight = std::max(rowHeight, size.height());
    }
    result.size = QSizeF(maxWidth, y + rowHeight);
    return result;
}

}  // namespace tolvek
