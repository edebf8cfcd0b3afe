#include "views/overlay/OverlaySprites.h"

#include <QTransform>

#include <cmath>

namespace tolvek::views {
namespace {

// Sub-pixel offsets are kept to a 1024th of a pixel: the glyph cache picks
// its sub-pixel variant of a glyph from the exact position, so a coarser step
// would shift glyph edges.
constexpr int subpixelSteps = 1024;
// Room around a piece's bounds for the antialiased edge.
constexpr int edgePad = 1;

struct Snapped {
    int whole;
    int steps;  // 0 … subpixelSteps − 1
};

Snapped snap(double device) {
    const double whole = std::floor(device);
    int steps = int(std::lround((device - whole) * subpixelSteps));
    int pixel = int(whole);
    if (steps == subpixelSteps) {
        steps = 0;
        ++pixel;
    }
    return {pixel, steps};
}

struct ActiveBinding {
    const QPainter* painter = nullptr;
    OverlaySprites* sprites = nullptr;
};

ActiveBinding& binding() {
    static ActiveBinding active;
    return active;
}

}  // namespace

void OverlaySprites::beginRepaint() { ++repaint_; }

void OverlaySprites::endRepaint() {
    for (auto it = pieces_.begin(); it != pieces_.end();) {
        if (repaint_ - it->lastUsed >= keepRepaints) {
            it = pieces_.erase(it);
        } else {
            ++it;
        }
    }
}

bool OverlaySprites::draw(QPainter& painter, const QString& key, QPointF anchor,
                          const std::function<QRectF()>& boundsOf, const std::function<void(QPainter&)>& paint,
                          double bandLeft, double bandRight) {
    const QTransform device = painter.deviceTransform();
    if (device.type() > QTransform::TxTranslate) return false;
    if (!std::isfinite(anchor.x()) || !std::isfinite(anchor.y())) return true;
    const QPointF at = device.map(anchor);
    const Snapped x = snap(at.x());
    const Snapped y = snap(at.y());
    const QString fullKey = key + QStringLiteral("@%1,%2").arg(x.steps).arg(y.steps);
    auto found = pieces_.find(fullKey);
    if (found == pieces_.end()) {
        const QRectF bounds = boundsOf();
        if (!(bounds.width() > 0) || !(bounds.height() > 0) || !(bounds.width() < 1e5) || !(bounds.height() < 1e5))
            return true;
        const QPointF fraction(double(x.steps) / subpixelSteps, double(y.steps) / subpixelSteps);
        const QPoint offset(int(std::floor(bounds.left() + fraction.x())) - edgePad,
                            int(std::floor(bounds.top() + fraction.y())) - edgePad);
        const QSize size(int(std::ceil(bounds.right() + fraction.x())) + edgePad - offset.x(),
                         int(std::ceil(bounds.bottom() + fraction.y())) + edgePad - offset.y());
        Piece piece;
        piece.offset = offset;
        piece.shift = fraction - QPointF(offset);
        piece.bounds = bounds;
        piece.image = QImage(size, QImage::Format_ARGB32_Premultiplied);
        piece.image.fill(Qt::transparent);
        QPainter content(&piece.image);
        content.setRenderHints(painter.renderHints());
        content.translate(piece.shift);
        paint(content);
        content.end();
        ++renders_;
        found = pieces_.insert(fullKey, std::move(piece));
    }
    found->lastUsed = repaint_;
    const Piece& piece = *found;
    int left = 0;
    int right = piece.image.width();
    if (bandLeft > piece.bounds.left()) left = std::clamp(int(std::lround(piece.shift.x() + bandLeft)), 0, right);
    if (bandRight < piece.bounds.right())
        right = std::clamp(int(std::lround(piece.shift.x() + bandRight)), left, right);
    if (right <= left) return true;
    // The device position of the image's pixel column `left`, back in the
    // painter's coordinates (a whole pixel on the device).
    const QPointF target(x.whole + piece.offset.x() + left - device.dx(), y.whole + piece.offset.y() - device.dy());
    painter.drawImage(target, piece.image, QRect(left, 0, right - left, piece.image.height()));
    return true;
}

OverlaySpriteScope::OverlaySpriteScope(QPainter& painter, OverlaySprites* sprites)
    : painter_(&painter),
      sprites_(sprites),
      previousPainter_(const_cast<QPainter*>(binding().painter)),
      previousSprites_(binding().sprites) {
    binding() = {painter_, sprites_};
    if (sprites_) sprites_->beginRepaint();
}

OverlaySpriteScope::~OverlaySpriteScope() {
    if (sprites_) sprites_->endRepaint();
    binding() = {previousPainter_, previousSprites_};
}

OverlaySprites* OverlaySpriteScope::active(const QPainter& painter) {
    const ActiveBinding& active = binding();
    return active.painter == &painter ? active.sprites : nullptr;
}

QString spriteColourKey(const QColor& colour) {
    const QRgba64 rgba = colour.rgba64();
    return QString::number(quint64(rgba), 16);
}

QString spriteFontKey(const QFont& font) {
    return QString::number(font.pixelSize()) + u'/' + QString::number(font.weight()) + u'/' + font.family();
}

}  // namespace tolvek::views
