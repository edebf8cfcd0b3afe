#pragma once
// A camera view model over the fake capture side, the manual scheduler and a
// defaults store of its own in a temporary home; the objects behind it are
// reached through the view model's parts. The face that builds it lives in
// ViewModelTestSupport.cpp, so a test of the parts does not compile the face.

#include "FakeCaptureCoordinator.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "model/OverlaySnapshotStore.h"
#include "model/ShowSettings.h"
#include "platform/DefaultsStore.h"
#include "support/ManualScheduler.h"
#include "support/TestSupport.h"
#include "viewmodel/AudioMetering.h"
#include "viewmodel/CaptureInputs.h"
#include "viewmodel/CaptureSession.h"
#include "viewmodel/ConsoleDisplay.h"
#include "viewmodel/CueFires.h"
#include "viewmodel/RecordingControl.h"
#include "viewmodel/ShowClocks.h"
#include "viewmodel/ViewModelParts.h"
#include "viewmodel/ViewModelTexts.h"
#include "viewmodel/ViewModelValues.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tolvek {
class NTPTimeManager;
}
namespace tolvek::viewmodel {
class CameraViewModel;
}

namespace tolvek::test {

// One camera view model, built by its face and reached through its parts
// (like a unique_ptr to them); the face's wiring of the weak references is
// forwarded. Empty when default-made or reset.
class ViewModelHolder {
public:
    using CoordinatorFactory =
        std::function<std::unique_ptr<capture::CaptureCoordinating>(OverlaySnapshotStore& overlayStore)>;

    ViewModelHolder();
    ViewModelHolder(const CoordinatorFactory& makeCoordinator, Scheduler& scheduler, DefaultsStore& defaults);
    // Over a snapshot store owned by the test (it must outlive the view model).
    ViewModelHolder(const CoordinatorFactory& makeCoordinator, OverlaySnapshotStore& sharedStore, Scheduler& scheduler,
                    DefaultsStore& defaults);
    ViewModelHolder(ViewModelHolder&& other) noexcept;
    ViewModelHolder& operator=(ViewModelHolder&& other) noexcept;
    ~ViewModelHolder();

    viewmodel::ViewModelParts* get() const;
    viewmodel::ViewModelParts* operator->() const { return get(); }
    viewmodel::ViewModelParts& operator*() const { return *get(); }
    explicit operator bool() const { return bool(face_); }
    void reset();

    // The face itself, for a test of the face (it includes the face's header).
    viewmodel::CameraViewModel& face() const { return *face_; }

    void setShowSettings(ShowSettings* settings) const;
    void setOscSettings(OSCSettings* settings) const;
    void setOscStatus(OSCStatus* status) const;
    void setNtpTimeManager(NTPTimeManager* manager) const;

private:
    std::unique_ptr<viewmodel::CameraViewModel> face_;
};

struct ViewModelFixture {
    ScopedHome home;
    QTemporaryDir dir;
    std::unique_ptr<DefaultsStore> defaults = std::make_unique<DefaultsStore>(dir.filePath("Tolvek.json"));
    ManualScheduler scheduler;
    FakeCaptureCoordinator* capture = nullptr;
    ViewModelHolder model;

    ViewModelFixture() { rebuild(); }

    // A new view model over a new fake capture side (the old one goes first).
    void rebuild();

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
    viewmodel::ViewModelParts& vm() { return *f.model; }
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
