#pragma once
// The request handlers: how a request raised on OSCStatus becomes an action.
// The dispatcher of the program's own OSC commands (from the remote's UDP
// socket or the web remote) and the Eos link's cue rules (a cue snap, a new
// cue's timer reset) raise a request flag on OSCStatus; the handler for the flag
// turns it into the view model's or the capture side's action and lowers it
// again: remote start and stop, photo (with its flash), marker, cue-timer and
// stopwatch resets, the sync-latency measurement. The stopwatch also follows
// stopwatchRunning.
//
// Flags raised before the handlers are made are not acted on; only later
// requests are.
//
// Thread: main thread.

#include "model/OSCStatus.h"
#include "platform/Scheduler.h"

#include <QObject>

namespace tolvek {
class OSCSettings;
}

namespace tolvek::viewmodel {

class ViewModelParts;

class StatusRequestHandlers : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool photoFlash READ photoFlash NOTIFY photoFlashChanged)

public:
    StatusRequestHandlers(ViewModelParts& viewModel, OSCStatus& status, OSCSettings& settings,
                          Scheduler& scheduler = Scheduler::system(), QObject* parent = nullptr);

    // True while the photo flash shows (from the request until about 300 ms
    // later; the photo is taken half way).
    bool photoFlash() const { return photoFlash_; }

signals:
    void photoFlashChanged();

private:
    void capturePhotoWithFlash();
    void setPhotoFlash(bool value);

    ViewModelParts& viewModel_;
    OSCSettings& settings_;
    Scheduler& scheduler_;
    bool photoFlash_ = false;
};

}  // namespace tolvek::viewmodel
