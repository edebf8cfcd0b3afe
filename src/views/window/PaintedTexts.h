#pragma once
// PaintsText: a widget that paints text of its own (not through a label or a
// button) tells where, so that what a person reads can be checked as pixels.

#include <QFont>
#include <QList>
#include <QRectF>
#include <QString>

namespace tolvek::views {

struct PaintedText {
    QString text;
    QRectF rect;  // in the widget's coordinates
    QFont font;
};

class PaintsText {
public:
    virtual ~PaintsText() = default;
    // The texts as they are painted now.
    virtual QList<PaintedText> paintedTexts() const = 0;
};

}  // namespace tolvek::views
