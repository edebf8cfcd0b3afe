#pragma once
// ViewModelParts: the camera view model as its users reach it: the objects
// behind it (one job each, see CameraViewModel.h for who does what), the
// capture side and the snapshot store they share, the scheduler, the weak
// references the main window wired, and the closures it installs.
//
// It owns nothing. CameraViewModel, the one class that builds and wires the
// view model, derives from it and points it at the objects it owns, so a
// caller that only uses the view model holds a ViewModelParts& (or the one
// object it needs) and does not see how it is built: an edit to the builder
// recompiles only the files that build a view model, not every user. As a
// QObject it is the view model's lifetime: a context for connections, a
// parent for objects that live as long as the view model, a target for
// QPointer.
//
// This header declares only; include the header of each object you call.
//
// Thread: main thread only, like the objects it reaches.

#include <QObject>

#include <functional>

namespace tolvek {

class OSCSettings;
class OSCStatus;
class OverlaySnapshotStore;
class Scheduler;
class ShowSettings;

namespace capture {
class CaptureCoordinating;
struct CapturePhotoOutput;
struct CaptureRecordingOutput;
}  // namespace capture

namespace media {
class VideoFrame;
}

namespace viewmodel {

class AudioMetering;
class CameraControls;
class CaptureInputs;
class CaptureSession;
class ConsoleDisplay;
class ConsoleLinkServices;
class CueFires;
class OverlayContent;
class OverlaySnapshotWriter;
class RecordingControl;
class RecordingOptions;
class ShowClocks;
class SnapshotTicker;
class StreamingControl;
class SyncLatencyMeasurement;
class TimecodeFeed;
struct ViewModelLinks;

class ViewModelParts : public QObject {
    Q_OBJECT

public:
    ~ViewModelParts() override;

    ViewModelParts(const ViewModelParts&) = delete;
    ViewModelParts& operator=(const ViewModelParts&) = delete;

    capture::CaptureCoordinating& captureCoordinator() { return *parts_.coordinator; }
    OverlaySnapshotStore& overlaySnapshotStore() { return *parts_.store; }
    Scheduler& scheduler() const { return *parts_.scheduler; }

    // ---- The objects behind the view model ----
    RecordingControl& recording() { return *parts_.recording; }
    const RecordingControl& recording() const { return *parts_.recording; }
    RecordingOptions& recordingOptions() { return *parts_.options; }
    const RecordingOptions& recordingOptions() const { return *parts_.options; }
    ConsoleDisplay& consoleDisplay() { return *parts_.display; }
    const ConsoleDisplay& consoleDisplay() const { return *parts_.display; }
    CueFires& cueFires() { return *parts_.cueFires; }
    const CueFires& cueFires() const { return *parts_.cueFires; }
    ShowClocks& showClocks() { return *parts_.clocks; }
    const ShowClocks& showClocks() const { return *parts_.clocks; }
    TimecodeFeed& timecodeFeed() { return *parts_.timecode; }
    const TimecodeFeed& timecodeFeed() const { return *parts_.timecode; }
    OverlayContent& overlayContent() { return *parts_.content; }
    const OverlayContent& overlayContent() const { return *parts_.content; }
    // The 30 fps display link, and what one of its ticks writes: the overlay
    // snapshot capture reads.
    SnapshotTicker& snapshotTicker() { return *parts_.ticker; }
    OverlaySnapshotWriter& snapshotWriter() { return *parts_.writer; }
    CaptureSession& captureSession() { return *parts_.session; }
    const CaptureSession& captureSession() const { return *parts_.session; }
    CaptureInputs& captureInputs() { return *parts_.inputs; }
    const CaptureInputs& captureInputs() const { return *parts_.inputs; }
    AudioMetering& audioMetering() { return *parts_.metering; }
    const AudioMetering& audioMetering() const { return *parts_.metering; }
    CameraControls& cameraControls() { return *parts_.camera; }
    const CameraControls& cameraControls() const { return *parts_.camera; }
    StreamingControl& streaming() { return *parts_.streaming; }
    const StreamingControl& streaming() const { return *parts_.streaming; }
    SyncLatencyMeasurement& syncLatency() { return *parts_.syncLatency; }
    const SyncLatencyMeasurement& syncLatency() const { return *parts_.syncLatency; }
    // What the console links and the OSC dispatcher use of the view model.
    ConsoleLinkServices& consoleLinkServices() { return *parts_.linkServices; }

    // ---- The weak references the main window wired (null until then) ----
    ShowSettings* showSettings() const;
    OSCSettings* oscSettings() const;
    OSCStatus* oscStatus() const;

    // ---- Closures installed by the main window ----
    std::function<void(const capture::CaptureRecordingOutput&)> onRecordingOutputReady;
    std::function<void(const capture::CapturePhotoOutput&)> onPhotoOutputReady;
    // Called on the main thread with the newest preview frame, whether it
    // came from a camera or a network input.
    std::function<void(const media::VideoFrame&)> onVirtualPreviewSampleBuffer;

protected:
    // What the builder points the view model at; every member is set, and
    // outlives this object's users.
    struct Parts {
        Scheduler* scheduler = nullptr;
        capture::CaptureCoordinating* coordinator = nullptr;
        OverlaySnapshotStore* store = nullptr;
        const ViewModelLinks* links = nullptr;
        SnapshotTicker* ticker = nullptr;
        AudioMetering* metering = nullptr;
        RecordingOptions* options = nullptr;
        CameraControls* camera = nullptr;
        OverlayContent* content = nullptr;
        TimecodeFeed* timecode = nullptr;
        SyncLatencyMeasurement* syncLatency = nullptr;
        ConsoleDisplay* display = nullptr;
        StreamingControl* streaming = nullptr;
        CueFires* cueFires = nullptr;
        RecordingControl* recording = nullptr;
        CaptureSession* session = nullptr;
        ShowClocks* clocks = nullptr;
        CaptureInputs* inputs = nullptr;
        OverlaySnapshotWriter* writer = nullptr;
        ConsoleLinkServices* linkServices = nullptr;
    };

    explicit ViewModelParts(QObject* parent) : QObject(parent) {}
    void setParts(const Parts& parts) { parts_ = parts; }

private:
    Parts parts_;
};

}  // namespace viewmodel
}  // namespace tolvek
