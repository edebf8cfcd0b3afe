#pragma once
// The flow arrangement: items of given sizes placed left to right in rows,
// a new row started when the next item would pass the maximum width (never
// before the first item of a row), like words in a paragraph. `spacing`
// separates neighbours in a row and the rows; a row is as tall as its
// tallest item and items are top-aligned in it. Pure; any thread.

#include <QList>
#include <QRectF>
#include <QSizeF>

namespace tolvek {

struct FlowArrangement {
    QList<QRectF> frames;  // relative to the top-left corner, in item order
    QSizeF size;           // the maximum width, and the bottom of the last row
};

FlowArrangement arrangeFlow(const QList<QSizeF>& sizes, double maxWidth, double spacing);

}  // namespace tolvek
