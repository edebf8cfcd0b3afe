#pragma once
// The recording surface behind the permission gate: the preview area above,
// the control bar's place (full width, 150 high) below, on black.
//
// The preview area is framed to the view model's preview size and centred
// in the space above the control bar. Its layers, back to front:
//   1. the preview surface (the newest captured frame),
//   2. the live overlay,
//   3. the recording timer (once the recording is confirmed),
//   4. the tap-marker touch area (recording with tap markers on),
//   5. the tap-marker quadrants (they show and hide themselves),
//   6. the audio level meter along the left side (while there are levels),
//   7. the stalled-video warning across the preview below the timer (while
//      the view model has one).
// The layers follow every published change of the view model, the settings,
// the show settings, the live show state and the tap-marker settings; the
// changes of one event-loop pass are applied together, each to the layers
// that read the object that changed (the meter's levels alone, thirty times
// a second, touch only the meter; the running cue's clock and the
// stopwatch's, as often, bring just their values to the overlay's inputs
// instead of gathering them all).
//
// Thread: main thread.

#include "views/overlay/LiveOverlayPainter.h"

#include <QDateTime>
#include <QHash>
#include <QPair>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;

namespace tolvek {
class DefaultsStore;
class OSCSettings;
class OSCStatus;
class Scheduler;
class ShowSettings;
class TapLabelSettings;
}  // namespace tolvek
namespace tolvek::viewmodel {
class ViewModelParts;
}
namespace tolvek::views {
class AudioVUMeterView;
class MarkerQuadrantOverlayView;
class MarkerQuadrantTouchView;
class RecordingTimerView;
class SampleBufferPreviewView;
class VideoOverlayView;
}  // namespace tolvek::views

namespace tolvek::app {

class CatalystWindowState;
class TolvekApp;

// The live overlay's inputs at `now` (the network timecode is stale once it
// is more than 10 s old).
views::LiveOverlayInputs liveOverlayInputs(const viewmodel::ViewModelParts& viewModel, const ShowSettings* show,
                                           const OSCSettings* settings, const OSCStatus* status, const QDateTime& now);

class CatalystRecordingSurface : public QWidget {
    Q_OBJECT

public:
    static constexpr int kControlBarHeight = 150;

    CatalystRecordingSurface(TolvekApp& app, CatalystWindowState& state, Scheduler& scheduler,
                             QWidget* parent = nullptr);
    ~CatalystRecordingSurface() override;

    // The control bar takes the strip below the preview (the surface takes
    // ownership; a bar installed before replaces nothing else).
    void installControlBar(QWidget* bar);
    QWidget* controlBar() const { return controlBar_; }

    QWidget* previewArea() const { return previewArea_; }
    views::SampleBufferPreviewView* previewSurface() const { return preview_; }
    views::VideoOverlayView* overlayView() const { return overlay_; }
    views::RecordingTimerView* recordingTimer() const { return timer_; }
    views::MarkerQuadrantTouchView* touchArea() const { return touch_; }
    views::MarkerQuadrantOverlayView* quadrants() const { return quadrants_; }
    views::AudioVUMeterView* levelMeter() const { return meter_; }
    QLabel* stallWarning() const { return stallWarning_; }

    // Applies the observed state now, to every layer (otherwise what changed
    // follows at the next pass).
    void refresh();
    // Times the live overlay's inputs were gathered from the view model (a
    // change of the clocks alone gathers nothing).
    qint64 overlayRefreshCount() const { return overlayRefreshes_; }
    // The level meter's pick of an audio input goes to this action (the
    // window tasks ask the view model and save the input in use).
    void setAudioSelectionAction(std::function<void(const QString&)> action) { selectAudio_ = std::move(action); }
    void selectAudioInput(const QString& id);

signals:
    // The surface's container changed size (the start-up wiring's preview
    // size follows it).
    void containerResized(QSize size);

protected:
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void scheduleRefresh();

private:
    // What a refresh brings up to date.
    enum Layer : unsigned {
        overlayLayer = 1u << 0,
        recordingLayers = 1u << 1,  // the timer, the touch area, the quadrants
        meterInputs = 1u << 2,      // the meter's inputs, its selection and its place
        meterLevels = 1u << 3,
        stallLayer = 1u << 4,
        previewLayout = 1u << 5,
        overlayClocks = 1u << 6,  // the overlay's cue elapsed time and stopwatch time alone
        allLayers = (1u << 7) - 1,
    };
    void observe(QObject* object, unsigned layers);
    // The signal's changes reach `layers` instead of the object's.
    void observeSignal(QObject* object, const char* signal, unsigned layers);
    void refreshLayers(unsigned layers);
    void refreshOverlayClocks();
    void layoutPreviewArea();

    TolvekApp& app_;
    CatalystWindowState& state_;
    Scheduler& scheduler_;
    QWidget* previewHost_ = nullptr;
    QWidget* previewArea_ = nullptr;
    QWidget* controlBarSlot_ = nullptr;
    QPointer<QWidget> controlBar_;
    views::SampleBufferPreviewView* preview_ = nullptr;
    views::VideoOverlayView* overlay_ = nullptr;
    views::RecordingTimerView* timer_ = nullptr;
    views::MarkerQuadrantTouchView* touch_ = nullptr;
    views::MarkerQuadrantOverlayView* quadrants_ = nullptr;
    views::AudioVUMeterView* meter_ = nullptr;
    QLabel* stallWarning_ = nullptr;
    std::function<void(const QString&)> selectAudio_;
    QHash<const QObject*, unsigned> layersOf_;
    QHash<QPair<const QObject*, int>, unsigned> layersOfSignal_;
    unsigned pendingLayers_ = 0;
    qint64 overlayRefreshes_ = 0;
};

}  // namespace tolvek::app
