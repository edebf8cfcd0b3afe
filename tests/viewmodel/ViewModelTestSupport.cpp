/*
 * Builds the camera view model that the tests run against and forwards the settings objects to it.
 * Tests reach the rest through get(), which hands out the parts only. This is where the face is a
 * complete type, so its construction and destruction belong here. Rebuilding replaces the view
 * model and the fake capture side together.
 */
#include "ViewModelTestSupport.h"

#include "viewmodel/CameraViewModel.h"

namespace tolvek::test {

ViewModelHolder::ViewModelHolder() = default;

ViewModelHolder::ViewModelHolder(const CoordinatorFactory& makeCoordinator, Scheduler& scheduler,
                                 DefaultsStore& defaults)
    : face_(std::make_unique<viewmodel::CameraViewModel>(makeCoordinator, scheduler, defaults)) {}

ViewModelHolder::ViewModelHolder(const CoordinatorFactory& makeCoordinator, OverlaySnapshotStore& sharedStore,
                                 Scheduler& scheduler, DefaultsStore& defaults)
    : face_(std::make_unique<viewmodel::CameraViewModel>(makeCoordinator, sharedStore, scheduler, defaults)) {}

ViewModelHolder::ViewModelHolder(ViewModelHolder&& other) noexcept = default;
ViewModelHolder& ViewModelHolder::operator=(ViewModelHolder&& other) noexcept = default;
// Defaulted here and not in the header, because destroying the unique_ptr needs the complete face
// type.
ViewModelHolder::~ViewModelHolder() = default;

viewmodel::ViewModelParts* ViewModelHolder::get() const { return face_.get(); }
void ViewModelHolder::reset() { face_.reset(); }

void ViewModelHolder::setShowSettings(ShowSettings* settings) const { face_->setShowSettings(settings); }
void ViewModelHolder::setOscSettings(OSCSettings* settings) const { face_->setOscSettings(settings); }
void ViewModelHolder::setOscStatus(OSCStatus* status) const { face_->setOscStatus(status); }
void ViewModelHolder::setNtpTimeManager(NTPTimeManager* manager) const { face_->setNtpTimeManager(manager); }

void ViewModelFixture::rebuild() {
    // The old view model goes first, so two never work on the same defaults store.
    model.reset();
    model = ViewModelHolder(
        [this](OverlaySnapshotStore&) {
            auto fake = std::make_unique<FakeCaptureCoordinator>();
            // Kept as a plain pointer before ownership moves on; it is good only as long as this
            // view model lives.
            capture = fake.get();
            return fake;
        },
        scheduler, *defaults);
}

}  // namespace tolvek::test
