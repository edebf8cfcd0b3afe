#pragma once
// The symbol images of the program, drawn by us and keyed by symbol name
// ("pause.fill" and the QLab cue-type symbols the model names): the overlay
// paints them, and the OSC commands check a symbol name against them. Each
// icon is a vector shape drawn in the bold weight, filled with one colour. A
// name without an icon is simply not contained; callers then take their
// "missing symbol" path.
//
// Immutable after construction; any thread (a QPainter per thread).

#include <QColor>
#include <QHash>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

class QPainter;

namespace tolvek {

class IconRegistry {
public:
    static const IconRegistry& shared();

    bool contains(const QString& name) const;
    QStringList names() const;

    // The size of the icon drawn for a symbol point size: 1.2 × the point size
    // high, as wide as its shape's proportions; empty for an unknown name or a
    // point size that is not above 0.
    QSizeF size(const QString& name, double pointSize) const;

    // Fills the icon's shape into `box` (scaled to the box's height, left
    // aligned); nothing for an unknown name.
    void paint(QPainter& painter, const QString& name, const QRectF& box, const QColor& colour) const;

private:
    IconRegistry();

    struct Icon {
        QPainterPath shape;  // in a box one unit high, `aspect` units wide
        double aspect = 1;
    };
    QHash<QString, Icon> icons_;
};

}  // namespace tolvek
