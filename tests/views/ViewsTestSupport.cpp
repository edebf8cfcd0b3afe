/*
 * Paints widgets and the live overlay into images over a known grey, then answers questions about
 * their pixels. Because the grey is laid down first, whatever was not painted can be told from
 * what was. The probes clip their rectangle to the image, so one that lies outside finds no colour
 * and counts as untouched.
 */
#include "ViewsTestSupport.h"

#include <QDir>
#include <QPainter>

#include <cstdlib>

namespace tolvek::views::testing {

QImage renderOverlay(const LiveOverlayInputs& inputs, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(previewGrey);
    QPainter painter(&image);
    // As the window paints it: through the view's cache of drawn pieces.
    LiveOverlayCache cache;
    paintLiveOverlay(painter, QSizeF(size), inputs, &cache);
    return image;
}

QImage renderWidget(QWidget& widget, QSize size) {
    widget.resize(size);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(previewGrey);
    // The widget's window background is left out, so places it does not paint itself stay grey.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

QString saveArtifact(const QImage& image, const QString& name) {
    // Without the variable the pictures go below the current folder. A failed save is not
    // reported.
    const char* binary = std::getenv("TOLVEK_BINARY_DIR");
    const QString folder = QString::fromLocal8Bit(binary ? binary : ".") + QStringLiteral("/artifacts/views");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    image.save(path);
    return path;
}

namespace {
// Alpha is not compared.
bool near(QRgb pixel, const QColor& colour, int tolerance) {
    return std::abs(qRed(pixel) - colour.red()) <= tolerance && std::abs(qGreen(pixel) - colour.green()) <= tolerance &&
           std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}
}  // namespace

bool containsColour(const QImage& image, const QRect& rect, const QColor& colour, int tolerance) {
    return lowestRowWith(image, rect, colour, tolerance) >= 0;
}

int lowestRowWith(const QImage& image, const QRect& rect, const QColor& colour, int tolerance) {
    const QRect area = rect.intersected(image.rect());
    // Scanning upwards makes the first match the lowest row.
    for (int y = area.bottom(); y >= area.top(); --y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (near(image.pixel(x, y), colour, tolerance)) return y;
        }
    }
    return -1;
}

bool untouched(const QImage& image, const QRect& rect) {
    const QRect area = rect.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (!near(image.pixel(x, y), previewGrey, 0)) return false;
        }
    }
    return true;
}

}  // namespace tolvek::views::testing
