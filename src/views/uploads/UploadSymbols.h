#pragma once
// The small line symbols of the upload views ("arrow.triangle.2.circlepath",
// "photo.fill", "video.fill", "trash", "link", "chevron.up", "chevron.down"),
// drawn centred in a box in one colour. An unknown name draws nothing.
// Main thread.

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QString>

class QPainter;

namespace tolvek::views {

void paintUploadSymbol(QPainter& painter, const QString& name, const QRectF& box, const QColor& colour);
QIcon uploadSymbolIcon(const QString& name, const QColor& colour, int size = 14);

}  // namespace tolvek::views
