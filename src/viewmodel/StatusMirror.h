#pragma once
// The status mirror: the one road by which the live show state reaches the
// camera view model. A cue reaches the view model through this mirror: the
// Eos links write what the console reports into OSCStatus, and the mirror
// copies sixteen of its fields (show display, cue text and number, cue-list
// states, completion, colours, link state, stopwatch visibility) into the
// view model, each only when its value differs from the one seen before
// (OSCStatus notifies every assignment, also of an equal value). From the
// view model the cue goes on to the overlay snapshot and the recording.
//
// The values present when the mirror is made are not copied; the start-up
// wiring copies them with copyCurrentState() once the links are set up.
//
// Thread: main thread.

#include "model/OSCStatus.h"

#include <QObject>
#include <QString>

#include <optional>

namespace tolvek::viewmodel {

class ViewModelParts;

// The console's completion text as a number: the whole text must be a
// finite decimal number (no surrounding space, no unit).
std::optional<float> parseCueCompleted(const QString& text);

class StatusMirror : public QObject {
    Q_OBJECT

public:
    StatusMirror(ViewModelParts& viewModel, OSCStatus& status, QObject* parent = nullptr);

    // The show display, the cue, the cue-list states and the link state as
    // they are now, into the view model (the cue's current number, its
    // completion and the stopwatch visibility wait for their next change).
    static void copyCurrentState(const OSCStatus& status, ViewModelParts& viewModel);
};

}  // namespace tolvek::viewmodel
