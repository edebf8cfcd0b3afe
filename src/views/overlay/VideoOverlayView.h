#pragma once
// The live overlay the main window lays over the camera preview. It draws
// the values it was last given, at its own size, in its paint event, and
// keeps nothing else: the window passes new inputs whenever the view model,
// the settings or the show state change. A double click (double tap) on the
// top-left block or on the cue block asks the window to open the settings.
// Main thread.

#include "views/overlay/LiveOverlayPainter.h"

#include <QWidget>

#include <functional>

namespace tolvek::views {

class VideoOverlayView : public QWidget {
public:
    explicit VideoOverlayView(QWidget* parent = nullptr);

    void setInputs(LiveOverlayInputs inputs);
    const LiveOverlayInputs& inputs() const { return inputs_; }
    // Called with no arguments when the operator asks for the settings.
    void setShowSettingsHandler(std::function<void()> handler) { showSettings_ = std::move(handler); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    LiveOverlayInputs inputs_;
    LiveOverlayHitAreas areas_;
    LiveOverlayCache cache_;
    std::function<void()> showSettings_;
};

}  // namespace tolvek::views
