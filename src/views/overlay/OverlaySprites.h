#pragma once
// Ready-drawn pieces of the live overlay, kept between repaints: a text run
// with its shadow, a filled rounded rectangle, an icon, a QLab pill's frame.
// A repaint of a running show draws mostly what the previous one drew, so
// each piece is drawn once into a small image and then only copied; pieces
// that no repaint used for a while are let go.
//
// A piece is kept per exact content and per sub-pixel offset of its device
// position, so the copy lands on the pixels the direct drawing would have
// covered. Pieces are used only while the painter maps without scaling or
// rotating; otherwise the helpers draw directly.
//
// Each repaint also notes what it drew where (a piece, or a direct drawing
// noted by its painter), so that a view can compare two repaints and update
// only the parts of the picture that changed. Main thread.

#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <functional>

namespace tolvek::views {

class OverlaySprites {
public:
    // Starts a repaint; pieces unused for `keepRepaints` repaints go at its end.
    void beginRepaint();
    void endRepaint();

    // Draws a piece anchored at `anchor`: `key` names its content; when the
    // piece is not kept yet, `bounds` gives the area it covers, relative to
    // the anchor (it may start left of or above it), and `paint` draws the
    // content with the anchor at (0, 0). `bandLeft`/`bandRight` copy only the
    // columns between two x positions relative to the anchor (a partly
    // covered piece). False when the painter's transform does not allow a
    // copy: the caller then draws directly.
    bool draw(QPainter& painter, const QString& key, QPointF anchor, const std::function<QRectF()>& bounds,
              const std::function<void(QPainter&)>& paint, double bandLeft = -1e9, double bandRight = 1e9);

    // Notes a direct drawing of `key` over `rect` (the painter's coordinates).
    void note(const QPainter& painter, const QRectF& rect, const QString& key);

    // While on, repaints only note what they would draw: nothing is drawn
    // and no piece is made.
    void setNoteOnly(bool on) { noteOnly_ = on; }
    struct Drawn {
        QRect rect;  // the painter's coordinates, edges included
        QString key;
    };
    // What the last repaint drew; `complete` is false when some of it was
    // drawn directly without a note (a scaling painter).
    const QList<Drawn>& drawn() const { return drawn_; }
    bool complete() const { return complete_; }

    qsizetype count() const { return pieces_.size(); }
    // Pieces drawn (not copied) since the start.
    qint64 renders() const { return renders_; }

private:
    struct Piece {
        QImage image;
        QPoint offset;  // the image's top-left, in device pixels from the anchor's whole pixel
        QPointF shift;  // where the anchor lies in the image
        QRectF bounds;
        qint64 lastUsed = 0;
    };
    static constexpr qint64 keepRepaints = 2;

    QHash<QString, Piece> pieces_;
    QList<Drawn> drawn_;
    bool complete_ = true;
    bool noteOnly_ = false;
    qint64 repaint_ = 0;
    qint64 renders_ = 0;
};

// While a scope lives, the overlay's drawing helpers (LiveOverlayText.h) on
// that painter draw through the pieces; they draw directly otherwise.
class OverlaySpriteScope {
public:
    OverlaySpriteScope(QPainter& painter, OverlaySprites* sprites);
    ~OverlaySpriteScope();
    OverlaySpriteScope(const OverlaySpriteScope&) = delete;
    OverlaySpriteScope& operator=(const OverlaySpriteScope&) = delete;

    // The pieces bound to this painter, or null.
    static OverlaySprites* active(const QPainter& painter);

private:
    QPainter* painter_;
    OverlaySprites* sprites_;
    QPainter* previousPainter_;
    OverlaySprites* previousSprites_;
};

// Key parts, written the same way by every caller: a number goes in as its
// exact bits (four UTF-16 units), which is much cheaper than formatting it.
void appendKey(QString& key, double value);
void appendKey(QString& key, const QRectF& rect);
void appendKey(QString& key, const QColor& colour);
void appendKey(QString& key, const QFont& font);

}  // namespace tolvek::views
