#pragma once
// A camera view model over the fake capture side, the manual scheduler and a
// defaults store of its own in a temporary home; the objects behind it are
// reached through the view model.

#include "FakeCaptureCoordinator.h"
#include "support/ManualScheduler.h"
#include "support/TestSupport.h"
#include "viewmodel/AudioMetering.h"
#include "viewmodel/CameraViewModel.h"
#include "viewmodel/CaptureInputs.h"
#include "viewmodel/CaptureSession.h"
#include "viewmodel/ConsoleDisplay.h"
#include "viewmodel/CueFires.h"
#include "viewmodel/RecordingControl.h"
#include "viewmodel/ShowClocks.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace tolvek::test {

struct ViewModelFixture {
    ScopedHome home;
    QTemporaryDir dir;
    std::unique_ptr<DefaultsStore> defaults = std::make_unique<DefaultsStore>(dir.filePath("Tolvek.json"));
    ManualScheduler scheduler;
    FakeCaptureCoordinator* capture = nullptr;
    std::unique_ptr<viewmodel::CameraViewModel> model;

    ViewModelFixture() { rebuild(); }

    void rebuild() {
        model.reset();
        model = std::make_unique<viewmodel::CameraViewModel>(
            [this](OverlaySnapshotStore&) {
                auto fake = std::make_unique<FakeCaptureCoordinator>();
                capture = fake.get();
                return fake;
            },
            scheduler, *defaults);
    }

    // A recording the capture side accepted (and, when asked, confirmed).
    void startRecording(bool confirm = true, std::optional<ChapterMarkerMode> mode = std::nullopt) {
        model->recording().startRecording(false, mode);
        if (confirm && capture->installed.onRecordingConfirmed) capture->installed.onRecordingConfirmed();
    }
    void finishRecording(std::optional<capture::CaptureError> error = std::nullopt) {
        capture->installed.onRecordingFinished(error);
    }
};

// A test over one view model, with its newest overlay snapshot at hand.
class ViewModelTest : public ::testing::Test {
protected:
    ViewModelFixture f;
    viewmodel::CameraViewModel& vm() { return *f.model; }
    viewmodel::ConsoleDisplay& display() { return f.model->consoleDisplay(); }
    SharedOverlaySnapshot latest() { return vm().overlaySnapshotStore().latestSnapshot(); }
};

// One cue list's state showing a cue.
inline CueListCurrentCueState cueState(const QString& list, const QString& cue, const QString& text = {}) {
    CueListCurrentCueState state = CueListCurrentCueState::empty(list);
    state.cueNumber = cue;
    state.cueText = text;
    return state;
}

inline CueStatesByList states(std::initializer_list<CueListCurrentCueState> list) {
    CueStatesByList map;
    for (const auto& state : list) map.insert(normalizedCueListKey(state.cueListNumber), state);
    return map;
}

}  // namespace tolvek::test
