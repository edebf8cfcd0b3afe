/*
 * Caches rendered overlay pieces as images and records what each repaint put where. A scope binds
 * one painter to a sprite store and brackets the repaint; draw() then looks a piece up by content
 * and sub-pixel position, renders it on a miss, notes its area and copies it at a whole device
 * pixel. The repaint counter serves as the clock by which endRepaint() drops stale pieces. The
 * binding is one unsynchronised static shared by all scopes, so they must nest and stay on one
 * thread.
 */
#include "views/overlay/OverlaySprites.h"

#include <QTransform>

#include <algorithm>
#include <cmath>
#include <cstring>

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

// Splits a device coordinate into a whole pixel and 1024ths. 10.25 gives 10 and 256; -0.25 gives
// -1 and 768, because floor keeps the fraction positive.
Snapped snap(double device) {
    const double whole = std::floor(device);
    int steps = int(std::lround((device - whole) * subpixelSteps));
    int pixel = int(whole);
    // Rounding can reach a full pixel: 10.9999 rounds to 1024 steps, which becomes pixel 11 with 0
    // steps.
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

QString bandKey(const QString& key, double left, double right) {
    QString band = key;
    band += u'b';
    appendKey(band, left);
    appendKey(band, right);
    return band;
}

ActiveBinding& binding() {
    static ActiveBinding active;
    return active;
}

}  // namespace

void OverlaySprites::beginRepaint() {
    ++repaint_;
    drawn_.clear();
    complete_ = true;
}

void OverlaySprites::note(const QPainter& painter, const QRectF& rect, const QString& key) {
    // Two pixels around the rect hold the antialiased edges and the rounding
    // of a piece to whole pixels.
    QRectF area = painter.transform().mapRect(rect).adjusted(-2, -2, 2, 2);
    // Opacity and clip join the key because the same piece leaves different pixels under them. A
    // comparison of two repaints then sees a fade or a moved clip as a change.
    QString noted = key;
    if (painter.opacity() < 1) {
        noted += u'o';
        appendKey(noted, painter.opacity());
    }
    if (painter.hasClipping()) {
        const QRectF clip = painter.transform().mapRect(painter.clipBoundingRect());
        area &= clip.adjusted(-1, -1, 1, 1);
        noted += u'c';
        appendKey(noted, clip);
    }
    if (!area.isEmpty()) drawn_.append({area.toAlignedRect(), noted});
}

void OverlaySprites::endRepaint() {
    for (auto it = pieces_.begin(); it != pieces_.end();) {
        // A piece last used in repaint 10 survives the end of repaint 11 and is erased at the end
        // of repaint 12.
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
    if (device.type() > QTransform::TxTranslate) {
        // The caller will draw directly, so the notes no longer describe the whole repaint.
        complete_ = false;
        return false;
    }
    // A non-finite position cannot be converted to a pixel. True means handled, so the caller does
    // not attempt a direct drawing either.
    if (!std::isfinite(anchor.x()) || !std::isfinite(anchor.y())) return true;
    const QPointF at = device.map(anchor);
    const Snapped x = snap(at.x());
    const Snapped y = snap(at.y());
    QString fullKey = key;
    fullKey += u'@';
    // Both step counts are below 1024, so each fits in one UTF-16 unit.
    fullKey += QChar(char16_t(x.steps));
    fullKey += QChar(char16_t(y.steps));
    auto found = pieces_.find(fullKey);
    if (noteOnly_) {
        // The area the piece covers, kept or not.
        const QRectF bounds = found != pieces_.end() ? found->bounds : boundsOf();
        const double left = std::max(bounds.left(), bandLeft);
        const double right = std::min(bounds.right(), bandRight);
        if (right > left) {
            note(painter, QRectF(anchor.x() + left, anchor.y() + bounds.top(), right - left, bounds.height()),
                 bandKey(fullKey, left, right));
        }
        // Noting counts as use; otherwise a piece could expire during note-only repaints although
        // it is still shown.
        if (found != pieces_.end()) found->lastUsed = repaint_;
        return true;
    }
    if (found == pieces_.end()) {
        const QRectF bounds = boundsOf();
        // The negated comparisons also reject NaN. The upper limit stops an absurd size from
        // becoming an image allocation.
        if (!(bounds.width() > 0) || !(bounds.height() > 0) || !(bounds.width() < 1e5) || !(bounds.height() < 1e5))
            return true;
        const QPointF fraction(double(x.steps) / subpixelSteps, double(y.steps) / subpixelSteps);
        // With bounds from -3.2 to 20.5 and a fraction of 0.25, the left edge at -2.95 floors to
        // -3 and the pad makes it -4. The right edge at 20.75 becomes 22, so the image is 26 wide
        // and the anchor lies at 4.25.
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
        // The copy has to match a direct drawing, so the content uses the target painter's hints.
        content.setRenderHints(painter.renderHints());
        content.translate(piece.shift);
        paint(content);
        // The painter must release the image before the piece is moved into the hash.
        content.end();
        ++renders_;
        found = pieces_.insert(fullKey, std::move(piece));
    }
    found->lastUsed = repaint_;
    const Piece& piece = *found;
    const double noteLeft = std::max(piece.bounds.left(), bandLeft);
    const double noteRight = std::min(piece.bounds.right(), bandRight);
    if (noteRight > noteLeft) {
        note(
            painter,
            QRectF(anchor.x() + noteLeft, anchor.y() + piece.bounds.top(), noteRight - noteLeft, piece.bounds.height()),
            fullKey + QStringLiteral("|b%1,%2").arg(noteLeft).arg(noteRight));
    }
    int left = 0;
    int right = piece.image.width();
    // Band edges round to image columns: shift 4.25 and band edge 5 give column 9. Two bands of
    // one piece that share an edge round to the same column, so they neither overlap nor leave a
    // gap.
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
    // The previous binding was saved in the initialisers, so a nested scope can hand it back. A
    // null store makes active() return null for this painter.
    binding() = {painter_, sprites_};
    if (sprites_) sprites_->beginRepaint();
}

OverlaySpriteScope::~OverlaySpriteScope() {
    if (sprites_) sprites_->endRepaint();
    binding() = {previousPainter_, previousSprites_};
}

// Compares painter addresses. The painter that renders a piece into its own image is not the bound
// one, so helpers called from the paint function draw directly and do not re-enter the cache.
OverlaySprites* OverlaySpriteScope::active(const QPainter& painter) {
    const ActiveBinding& active = binding();
    return active.painter == &painter ? active.sprites : nullptr;
}

namespace {
// Lowest 16 bits first, always four units, so numeric parts need no separator.
void appendBits(QString& key, quint64 bits) {
    for (int shift = 0; shift < 64; shift += 16) key += QChar(char16_t(bits >> shift));
}
}  // namespace

void appendKey(QString& key, double value) {
    quint64 bits = 0;
    // Copies the bit pattern, so values that differ in the last bit, or 0.0 and -0.0, give
    // different keys.
    std::memcpy(&bits, &value, sizeof bits);
    appendBits(key, bits);
}

void appendKey(QString& key, const QRectF& rect) {
    appendKey(key, rect.x());
    appendKey(key, rect.y());
    appendKey(key, rect.width());
    appendKey(key, rect.height());
}

void appendKey(QString& key, const QColor& colour) { appendBits(key, quint64(colour.rgba64())); }

void appendKey(QString& key, const QFont& font) {
    // Pixel size, weight and family are what the key tells apart; fonts that differ in anything
    // else share a key. The closing bar ends the variable-length family name.
    appendBits(key, (quint64(uint(font.pixelSize())) << 32) | uint(font.weight()));
    key += font.family();
    key += u'|';
}

}  // namespace tolvek::views
