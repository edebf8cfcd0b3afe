/*
 * Renders a widget into an image in memory, without a window on screen, and writes images as PNG
 * files below the folder named by TOLVEK_BINARY_DIR, or below the working directory if that is
 * unset.
 */
#include "SourcePagesTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QPainter>

#include <cstdlib>

namespace tolvek::views::settings::testing {

QImage renderOnDarkBackground(QWidget& widget, QSize size) {
    widget.resize(size);
    QApplication::processEvents();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0, 0, 0));
    QPainter painter(&image);
    // DrawChildren alone leaves out the widget's own window background, which would otherwise
    // cover the black fill.
    widget.render(&painter, {}, {}, QWidget::DrawChildren);
    return image;
}

QString saveSettingsArtifact(const QImage& image, const QString& name) {
    const char* binary = std::getenv("TOLVEK_BINARY_DIR");
    const QString folder = QString::fromLocal8Bit(binary ? binary : ".") + QStringLiteral("/artifacts/settings");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    image.save(path);
    return path;
}

}  // namespace tolvek::views::settings::testing
