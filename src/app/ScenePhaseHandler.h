#pragma once
// The main window follows the application's phase: while active the camera,
// the links, the remote control and the receivers run; a short inactive
// spell changes nothing, a longer one (600 ms) lets the capture side shut
// the status stream's encoders down; in the background everything stops —
// except while a recording runs or is being finished: then the capture
// session, the display link, the Eos links, the remote control, the
// timecode receivers and the network inputs keep running, so the recording
// goes on with picture and cues and can still be stopped remotely.
//
// Thread: main thread.

#include "platform/Scheduler.h"

#include <QObject>

#include <optional>

namespace tolvek::app {

class TolvekApp;

enum class ScenePhase { active, inactive, background };

class ScenePhaseHandler : public QObject {
    Q_OBJECT

public:
    explicit ScenePhaseHandler(TolvekApp& app, Scheduler& scheduler = Scheduler::system(), QObject* parent = nullptr);

    // Runs the sequence of a new phase; the same phase again does nothing.
    void handleScenePhaseChange(ScenePhase phase);
    // The phase the window finds when it first appears: nothing runs (the
    // start-up wiring stands in for it).
    void setInitialPhase(ScenePhase phase) { phase_ = phase; }
    std::optional<ScenePhase> phase() const { return phase_; }
    bool hasPendingInactiveResign() const { return inactiveResign_.isPending(); }

private:
    void becomeActive();
    void enterBackground();
    void scheduleInactiveResign();

    TolvekApp& app_;
    Scheduler& scheduler_;
    std::optional<ScenePhase> phase_;
    ScheduledTask inactiveResign_;
};

}  // namespace tolvek::app
