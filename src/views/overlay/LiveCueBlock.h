#pragma once
// The cue block of the live overlay: the scene line, then the console's
// connection message or one row per shown cue list (list badge, cue-number
// pill, cue text fitted to the width left). Measured first, so the overlay
// can pin it to the bottom-left corner, then painted. Main thread.

#include "model/OverlayCueRows.h"
#include "model/OverlaySnapshot.h"
#include "views/overlay/LiveOverlayLayout.h"

#include <QPainter>
#include <QPointF>
#include <QSizeF>

namespace tolvek::views {

struct CueBlockInputs {
    const OverlaySnapshot& snapshot;
    const LiveOverlayMetrics& metrics;
    const LiveOverlayStyle& style;
    const QList<OverlayCueRow>& rows;
    bool isRecording = false;
    double previewWidth = 0;
};

// The widest a cue row may be: the preview width less the outer margins and
// the background padding, at least 1.
double cueRowMaxWidth(const OverlaySnapshot& snapshot, double previewWidth);
// The longest trimmed list number of the rows, at least 1.
int listBadgeWidth(const QList<OverlayCueRow>& rows);

// The block's content size (without the background padding).
QSizeF measureCueBlock(const CueBlockInputs& inputs);
void paintCueBlock(QPainter& painter, const CueBlockInputs& inputs, QPointF topLeft);

}  // namespace tolvek::views
