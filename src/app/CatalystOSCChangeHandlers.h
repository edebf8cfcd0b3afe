#pragma once
// The relay between the live show state and the camera view model, as the
// main window runs it:
//
// - the status mirror: sixteen OSCStatus fields copied into the view model,
//   each only when its value differs from the one seen before (OSCStatus
//   notifies every assignment, also of an equal value);
// - the remote request handlers: a request flag raised by the dispatcher
//   (remote start, stop, photo, marker, cue-timer and stopwatch resets, the
//   sync-latency measurement) becomes the view model's or the capture side's
//   action and is lowered again; the stopwatch follows stopwatchRunning.
//
// The values present when the relay is made are not copied (the start-up
// wiring does that); only later changes are relayed.
//
// Thread: main thread.

#include "model/OSCStatus.h"
#include "platform/Scheduler.h"

#include <QColor>
#include <QObject>
#include <QString>

#include <optional>

namespace tolvek {
class OSCSettings;
}
namespace tolvek::viewmodel {
class CameraViewModel;
}

namespace tolvek::app {

// The console's completion text as a number: the whole text must be a
// finite decimal number (no surrounding space, no unit).
std::optional<float> parseCueCompleted(const QString& text);

class CatalystOSCChangeHandlers : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool photoFlash READ photoFlash NOTIFY photoFlashChanged)

public:
    CatalystOSCChangeHandlers(viewmodel::CameraViewModel& viewModel, OSCStatus& status, OSCSettings& settings,
                              Scheduler& scheduler = Scheduler::system(), QObject* parent = nullptr);
    ~CatalystOSCChangeHandlers() override;

    // True while the photo flash shows (from the request until about 300 ms
    // later; the photo is taken half way).
    bool photoFlash() const { return photoFlash_; }

signals:
    void photoFlashChanged();

private:
    void mirrorStatus();
    void connectRequestHandlers();
    void capturePhotoWithFlash();
    void setPhotoFlash(bool value);

    viewmodel::CameraViewModel& viewModel_;
    OSCStatus& status_;
    OSCSettings& settings_;
    Scheduler& scheduler_;
    bool photoFlash_ = false;
    bool stopwatchRunning_ = false;
};

}  // namespace tolvek::app
