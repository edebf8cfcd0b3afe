// A recording process for the kill test: the engine with its production
// folders and pending list (under the HOME it is given), fed from the
// synthetic camera and tone faster than real time, printing "t=<seconds>"
// after each second of media until it is killed (or 60 s are written).
#include "capture/CaptureCoordinating.h"
#include "capture/CaptureCoordinator.h"
#include "media/TestPattern.h"
#include "model/OverlaySnapshotStore.h"

#include <QGuiApplication>
#include <QImage>

#include <cstdio>
#include <mutex>
#include <thread>

using namespace tolvek;

namespace {

// Feeds the capture engine generated pictures and sound in place of real devices. The audio device
// only stores the engine's callback in static members, so main can push tone buffers without
// holding the device object the engine asked for. One lock guards storing, clearing and calling,
// so stop cannot return while a buffer is being delivered. Main waits for the session to run,
// starts the recording, and then for each frame pushes its audio, waits for room and appends the
// picture.
struct PushedTone final : capture::AudioCaptureDevice {
    static inline std::mutex lock;
    static inline std::function<void(const media::AudioBuffer&)> callback;
    bool start(std::function<void(const media::AudioBuffer&)> onBuffer) override {
        std::lock_guard guard(lock);
        callback = std::move(onBuffer);
        return true;
    }
    void stop() override {
        std::lock_guard guard(lock);
        callback = nullptr;
    }
    static void push(const media::AudioBuffer& buffer) {
        std::lock_guard guard(lock);
        if (callback) callback(buffer);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Qt chooses its platform plugin while the application object is built, so this has to be set
    // first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    OverlaySnapshotStore store;
    OverlaySnapshot snapshot = OverlaySnapshot::placeholder();
    snapshot.cueText = QStringLiteral("Q 12 Storm");
    store.append(snapshot, MediaTime(0, 600));
    capture::CaptureEnvironment environment;
    environment.audioDevices = [] { return std::make_unique<PushedTone>(); };
    capture::CaptureCoordinator engine(store, environment);
    engine.setRecordingFormat(RecordingVideoCodecSetting::h264, 2'000'000, RecordingVideoResolutionSetting::r720p);
    engine.configureSession();
    while (!engine.session().isRunning()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    capture::RecordingStartRequest request;
    request.title = QStringLiteral("Kill Test");
    request.recordCleanVideo = true;
    if (!engine.startRecording(request)) {
        std::printf("start failed: %s\n", qPrintable(engine.lastStartError()));
        return 2;
    }
    media::TestPatternGenerator pattern({1280, 720, 30, media::TestPatternGrain::none});
    media::ToneGenerator tone(1000.0, 0.25, 48000);
    auto pool = media::VideoFramePool::create(1280, 720, media::PixelFormat::bgra, 16);
    // Time stamps are this one clock reading plus the time counted from frame and sample numbers,
    // so they stay evenly spaced however fast the loop runs.
    const double origin = engine.clock().monotonicSeconds();
    int64_t audioFrames = 0;
    for (int64_t i = 0; i < 60 * 30; ++i) {
        const double t = i / 30.0;
        // Sound is sent up to the end of the frame's time. For frame 0 that is 1600 samples:
        // buffers go out at 0 and 1024, and frame 1 continues at 2048.
        while (static_cast<double>(audioFrames) / 48000.0 < t + 1 / 30.0) {
            media::AudioBuffer buffer;
            buffer.bytes.resize(1024 * 4);
            tone.fill(reinterpret_cast<float*>(buffer.bytes.data()), 1024);
            buffer.pts = MediaTime::fromSeconds(origin + static_cast<double>(audioFrames) / 48000.0, 600000);
            audioFrames += 1024;
            PushedTone::push(buffer);
        }
        engine.videoQueue().postSync([] {});
        while (!engine.isReadyForMoreVideo()) std::this_thread::sleep_for(std::chrono::microseconds(250));
        media::VideoFrame frame = pool->acquire();
        pattern.render(i, frame);
        engine.appendExternalVideoFrame(frame, MediaTime::fromSeconds(origin + t, 1'000'000'000));
        if (i % 30 == 29) {
            std::printf("t=%lld\n", static_cast<long long>((i + 1) / 30));
            // Output to a pipe is buffered in blocks, so without the flush the parent would see
            // these lines much too late.
            std::fflush(stdout);
        }
        QCoreApplication::processEvents();
    }
    return 0;
}
