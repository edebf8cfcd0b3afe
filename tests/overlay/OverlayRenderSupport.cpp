/*
 * Renders overlay snapshots for the tests and answers questions about the resulting pixels.
 * renderOverlay draws through a fresh frame cache with a fixed clock, so no state passes between
 * calls, and metricsFor gives the layout numbers from which tests work out where to look. The
 * colour and transparency probes turn a fractional rectangle into whole pixels through pixelsOf,
 * which also clips it to the image.
 */
#include "OverlayRenderSupport.h"

#include "OverlayFixtures.h"
#include "model/FontCache.h"

#include <QDir>
#include <QPainter>

#include <cmath>
#include <cstdlib>

namespace tolvek::overlaytest {
namespace {

// The pixels whose centres lie inside the rectangle.
QRect pixelsOf(const QRectF& area, const QImage& image) {
    // Pixel x has its centre at x + 0.5, so rounding left − 0.5 up finds the first centre inside.
    // For 10.2 to 12.5 this gives 10 and an end of 12, thus pixels 10 and 11. A rectangle holding
    // no centre comes out empty: nothing is found in it, and it counts as transparent.
    const int x0 = static_cast<int>(std::ceil(area.left() - 0.5));
    const int y0 = static_cast<int>(std::ceil(area.top() - 0.5));
    const int x1 = static_cast<int>(std::ceil(area.right() - 0.5));
    const int y1 = static_cast<int>(std::ceil(area.bottom() - 0.5));
    return QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1)) & image.rect();
}

}  // namespace

QImage renderOverlay(const OverlaySnapshot& snapshot, int width, int height, overlay::Caching caching) {
    OverlayFrameCache cache(caching, overlayfixtures::fixtureClock());
    const FontCache fonts(FontCache::pointSize(height, OverlayFontScalePreset::standard));
    cache.render(width, height, snapshot, fonts, OverlayFontScalePreset::standard, OverlayContent::standardOverlays,
                 1.0);
    // The cache is local, so the caller gets a deep copy that does not depend on it.
    return cache.overlayImage().copy();
}

OverlayLayoutMetrics metricsFor(const OverlaySnapshot& snapshot, int width, int height) {
    return makeOverlayLayoutMetrics(width, height, snapshot, OverlayFontScalePreset::standard, 1.0);
}

void keepArtifact(const QImage& overlay, const QString& name) {
    const char* binary = std::getenv("TOLVEK_BINARY_DIR");
    const QString folder = QString::fromLocal8Bit(binary ? binary : ".") + QStringLiteral("/artifacts/overlay");
    QDir().mkpath(folder);
    overlay.save(folder + u'/' + name + QStringLiteral(".png"));
    QImage grey(overlay.size(), QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&grey);
        QLinearGradient gradient(0, 0, overlay.width(), overlay.height());
        gradient.setColorAt(0, QColor(90, 100, 110));
        gradient.setColorAt(1, QColor(150, 140, 130));
        painter.fillRect(grey.rect(), gradient);
        painter.drawImage(0, 0, overlay);
    }
    grey.save(folder + u'/' + name + QStringLiteral("-on-grey.png"));
}

QColor pixelAt(const QImage& image, double x, double y) {
    // The cast cuts the fraction, so for positions from 0 up this reads the pixel that contains
    // the point.
    return image.pixelColor(static_cast<int>(x), static_cast<int>(y));
}

bool containsColour(const QImage& image, const QRectF& area, const QColor& colour, int tolerance) {
    const QRect rect = pixelsOf(area, image);
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Half-transparent pixels do not match, whatever their colour, so the box behind a
            // text cannot be taken for the text.
            if (c.alpha() == 255 && std::abs(c.red() - colour.red()) <= tolerance &&
                std::abs(c.green() - colour.green()) <= tolerance && std::abs(c.blue() - colour.blue()) <= tolerance) {
                return true;
            }
        }
    }
    return false;
}

bool isTransparent(const QImage& image, const QRectF& area) {
    const QRect rect = pixelsOf(area, image);
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        for (int x = rect.left(); x <= rect.right(); ++x) {
            // In premultiplied form full transparency is the single value 0, so the whole word can
            // be compared.
            if (row[x] != 0) return false;
        }
    }
    return true;
}

QRect opaqueBounds(const QImage& image, const QRect& within) {
    QRect bounds;
    const QRect rect = within & image.rect();
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        for (int x = rect.left(); x <= rect.right(); ++x) {
            // Any pixel that is not fully transparent counts, faint shadows included. Uniting with
            // the initial null rectangle yields the pixel itself.
            if (row[x] != 0) bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

}  // namespace tolvek::overlaytest
