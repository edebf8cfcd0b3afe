#pragma once
// The live overlay the main window lays over the camera preview. It draws
// the values it was last given, at its own size, in its paint event, and
// keeps nothing else: the window passes new inputs whenever the view model,
// the settings or the show state change. A double click (double tap) on the
// top-left block or on the cue block asks the window to open the settings.
//
// New inputs repaint only what they change: the view lays them out without
// drawing, compares what each part would draw where with the picture it
// shows, and updates the areas that differ (all of it after a resize, or
// while its painter scales). It keeps the picture as drawn: a repaint over
// a new camera frame copies it, and only the areas that differ are drawn
// anew. Main thread.

#include "views/overlay/LiveOverlayPainter.h"
#include "views/window/PaintedLayer.h"

#include <QRegion>
#include <QHash>
#include <QWidget>

#include <functional>

namespace tolvek::views {

class VideoOverlayView : public QWidget {
public:
    explicit VideoOverlayView(QWidget* parent = nullptr);

    void setInputs(LiveOverlayInputs inputs);
    // The inputs as drawn (asDrawn() of the last ones given).
    const LiveOverlayInputs& inputs() const { return inputs_; }
    // The area the last setInputs() updated.
    const QRegion& changedRegion() const { return changed_; }
    // Times setInputs() laid new inputs out to compare them with the picture.
    qint64 layoutCount() const { return layouts_; }
    // Times the picture (or a changed area of it) was drawn.
    qint64 drawCount() const { return layer_.drawCount(); }
    // Called with no arguments when the operator asks for the settings.
    void setShowSettingsHandler(std::function<void()> handler) { showSettings_ = std::move(handler); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    LiveOverlayInputs inputs_;
    LiveOverlayHitAreas areas_;
    LiveOverlayCache cache_;
    PaintedLayer layer_;  // the picture as drawn
    // What the picture shows (or will, once the pending update is painted),
    // part by part; empty until a repaint at the current size noted it all.
    QHash<QString, QRect> shown_;
    QSize shownSize_;
    QRegion changed_;
    qint64 layouts_ = 0;
    std::function<void()> showSettings_;
};

}  // namespace tolvek::views
