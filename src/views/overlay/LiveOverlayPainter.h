#pragma once
// Paints the live overlay over the camera preview at the preview's size: the
// watermark, the top-left block with the marker pills under it, the QLab
// strip, the version line, the top-right readouts, the command-line bar, the
// sync-latency banner and the cue block, back to front. It reads only the
// values it is given and keeps no state. Main thread.

#include "model/OverlaySnapshot.h"
#include "views/overlay/LiveOverlayLayout.h"
#include "views/overlay/OverlaySprites.h"

#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

namespace tolvek::views {

// Everything the live overlay draws: the show state shared with the recorded
// overlay, plus the window's own values.
struct LiveOverlayInputs {
    OverlaySnapshot snapshot;
    bool isRecording = false;
    QString syncLatencyStatusText;
    LiveOverlayStyle style;

    friend bool operator==(const LiveOverlayInputs&, const LiveOverlayInputs&) = default;
};

// Where the blocks that take a double tap were drawn.
struct LiveOverlayHitAreas {
    std::optional<QRectF> topLeftBlock;
    std::optional<QRectF> cueBlock;
};

// What a view keeps between repaints so that unchanged parts are not drawn
// again: the watermark scaled to the preview with its opacity applied, and
// the ready-drawn texts, fills, icons and QLab pill frames.
struct LiveOverlayCache {
    OverlaySprites sprites;
    qint64 imageKey = 0;
    bool isText = false;
    double opacity = -1;
    QSizeF preview;
    QImage scaled;
    QRectF target;
};

// Whether the top-right readouts show the running cue's elapsed time.
bool showsCueElapsed(const OverlaySnapshot& snapshot);
// The inputs as the overlay draws them: the values it does not show at all
// take their defaults and the stopwatch keeps only its whole seconds (the
// cue's elapsed time, published thirty times a second, while its line is
// hidden; the stopwatch's time while the stopwatch is hidden). Inputs that
// draw the same picture compare equal.
LiveOverlayInputs asDrawn(LiveOverlayInputs inputs);

// With a cache, the watermark is scaled once per picture, opacity and size,
// and every other piece is drawn once per content and copied after that.
LiveOverlayHitAreas paintLiveOverlay(QPainter& painter, QSizeF preview, const LiveOverlayInputs& inputs,
                                     LiveOverlayCache* cache = nullptr);

}  // namespace tolvek::views
