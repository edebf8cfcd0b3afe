#pragma once
// Rendering helpers of the view tests: a widget or the live overlay painted
// offscreen over a grey preview, pixel probes, and screenshots kept under
// artifacts/views in the build folder.

#include "views/overlay/LiveOverlayPainter.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

namespace tolvek::views::testing {

inline const QColor previewGrey{128, 128, 128};

// The live overlay over a grey preview of that size, drawn through a cache as the view draws it.
QImage renderOverlay(const LiveOverlayInputs& inputs, QSize size);
// A widget resized to `size` and rendered over the grey preview.
QImage renderWidget(QWidget& widget, QSize size);
// Writes the image to artifacts/views/<name>.png; returns the path.
QString saveArtifact(const QImage& image, const QString& name);

// True when some pixel of the rect is within `tolerance` of the colour on each channel.
bool containsColour(const QImage& image, const QRect& rect, const QColor& colour, int tolerance = 12);
// The lowest row of the rect that holds the colour, or -1.
int lowestRowWith(const QImage& image, const QRect& rect, const QColor& colour, int tolerance = 12);
// True when every pixel of the rect is the preview grey.
bool untouched(const QImage& image, const QRect& rect);

}  // namespace tolvek::views::testing
