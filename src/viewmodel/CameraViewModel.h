#pragma once
// CameraViewModel: builds the camera view model and wires it, over objects
// of one job each:
//
//  - RecordingControl: start, confirmation and watchdog, duration, stop,
//    finish; RecordingOptions: how the next recording is made;
//    SyncLatencyMeasurement: the audio-video sync measurement.
//  - ConsoleDisplay: the console state the status mirror hands over;
//    CueFires: cue fires, scenes and markers as chapters and timeline entries.
//  - SnapshotTicker: the 30 fps display link; OverlaySnapshotWriter: what one
//    tick writes to the store capture reads; ShowClocks: date and time, cue
//    timer, stopwatch; TimecodeFeed: the timecode shown; OverlayContent: the
//    remote overlay picture, QLab's cue markers, the watermark.
//  - CaptureSession, CaptureInputs (devices and network inputs),
//    AudioMetering, CameraControls, StreamingControl (RTSP).
//
// The face owns the capture coordinator (reached only through
// CaptureCoordinating), the overlay snapshot store and those objects, and
// wires the capture side's callbacks and the settings to them. Each object
// holds its own properties and change signals. Users of the view model reach
// the objects through ViewModelParts (its base; the accessors live there) and
// bind to the object's own signals: only the builders (the application's
// construction and start-up wiring, and the tests that build one) include
// this header. The face wires what a change of one object sets off in another
// (see wireConsoleDisplay). The settings, the live show state, the NTP clock
// and the timecode receivers are weak references that the main window wires
// at start-up; everything works (with fallbacks) while they are empty.
//
// The console links and the OSC dispatcher reach it through
// consoleLinkServices(), an object of its own over the parts they use. The
// QLab link reaches it through an adapter in the app shell.
//
// Every timed task (the 30 fps display link, the 1 s timestamp and duration
// clocks, the 3 s start-up watchdog, the 5 s marker removal) runs on the
// injected Scheduler, so tests drive time with the manual fake.
//
// Threads: main thread only, except the two sample-buffer callbacks of the
// capture side, which pass their buffer on from the capture queues.

#include "platform/DefaultsStore.h"
#include "platform/Scheduler.h"
#include "viewmodel/ViewModelParts.h"

#include <QList>
#include <QMetaObject>

#include <functional>
#include <memory>

namespace tolvek {

class NTPTimeManager;

namespace viewmodel {

class PreviewRelay;

class CameraViewModel : public ViewModelParts {
    Q_OBJECT

public:
    using CoordinatorFactory =
        std::function<std::unique_ptr<capture::CaptureCoordinating>(OverlaySnapshotStore& overlayStore)>;

    // Builds the snapshot store, then the coordinator over it (through the
    // factory), installs the capture callbacks, restores the persisted camera
    // and streaming preferences from `defaults` and starts the timestamp clock.
    // Starts neither the capture session nor the display link.
    CameraViewModel(const CoordinatorFactory& makeCoordinator, Scheduler& scheduler = Scheduler::system(),
                    DefaultsStore& defaults = DefaultsStore::standard(), QObject* parent = nullptr);
    // The same over a snapshot store owned elsewhere (it must outlive the
    // view model), for a capture side built before the view model.
    CameraViewModel(const CoordinatorFactory& makeCoordinator, OverlaySnapshotStore& sharedStore, Scheduler& scheduler,
                    DefaultsStore& defaults, QObject* parent = nullptr);
    ~CameraViewModel() override;

    CameraViewModel(const CameraViewModel&) = delete;
    CameraViewModel& operator=(const CameraViewModel&) = delete;

    // ---- Weak references, wired by the main window at start-up (read
    // through ViewModelParts) ----
    void setShowSettings(ShowSettings* settings);
    void setOscSettings(OSCSettings* settings);
    void setOscStatus(OSCStatus* status);
    void setNtpTimeManager(NTPTimeManager* manager);

private:
    void construct();
    void wireConsoleDisplay();
    void installCaptureCallbacks();
    void installRTSPStatusProvider();
    void bindOSCSettings();

    Scheduler& scheduler_;
    DefaultsStore& defaults_;
    std::unique_ptr<OverlaySnapshotStore> ownStore_;
    OverlaySnapshotStore* store_;
    std::unique_ptr<capture::CaptureCoordinating> coordinator_;
    std::unique_ptr<ViewModelLinks> links_;
    QList<QMetaObject::Connection> oscSettingsConnections_;
    std::shared_ptr<PreviewRelay> preview_;

    // In the order of their dependencies: each uses only those above it.
    std::unique_ptr<SnapshotTicker> ticker_;
    std::unique_ptr<AudioMetering> metering_;
    std::unique_ptr<RecordingOptions> options_;
    std::unique_ptr<CameraControls> camera_;
    std::unique_ptr<OverlayContent> content_;
    std::unique_ptr<TimecodeFeed> timecode_;
    std::unique_ptr<SyncLatencyMeasurement> syncLatency_;
    std::unique_ptr<ConsoleDisplay> display_;
    std::unique_ptr<StreamingControl> streaming_;
    std::unique_ptr<CueFires> cueFires_;
    std::unique_ptr<RecordingControl> recording_;
    std::unique_ptr<CaptureSession> session_;
    std::unique_ptr<ShowClocks> clocks_;
    std::unique_ptr<CaptureInputs> inputs_;
    std::unique_ptr<OverlaySnapshotWriter> writer_;
    std::unique_ptr<ConsoleLinkServices> linkServices_;
};

}  // namespace viewmodel
}  // namespace tolvek
