/*
 * Puts a capture engine under test control: the harness builds it on a manual clock, with no real
 * devices and a hand-fed audio input, and steers it through the front end. Frames and tone are
 * stamped as an origin plus media seconds, so feeding, stopping and clock moves share one
 * timeline. What the engine reports comes back through callbacks that the fake view model records
 * under its lock, and the tests wait on those records. A test starts the session first, because
 * sound pushed while no audio device is open is dropped.
 */
#include "EngineTestSupport.h"

#include "media/PixelConversion.h"

#include <QDir>
#include <QImage>
#include <QPainter>

#include <thread>

namespace tolvek::test {

namespace {

// A machine without cameras or microphones: the synthetic ones are listed.
struct NoDevices final : media::CaptureDeviceProbe {
    std::vector<media::V4l2Node> videoNodes() const override { return {}; }
    std::vector<media::AlsaCapturePcm> alsaCapturePcms() const override { return {}; }
    std::vector<std::pair<QString, QString>> pulseSources() const override { return {}; }
};

}  // namespace

// Every callback captures this object, so it must outlive whoever holds the returned set. Each one
// takes the lock, which lets reports arrive on one thread while a test reads the results on
// another.
capture::CaptureCoordinatorCallbacks FakeViewModel::callbacks() {
    capture::CaptureCoordinatorCallbacks c;
    c.onSessionReady = [this](const Clock*) {
        std::lock_guard lock(lock_);
        ++sessionReady_;
    };
    c.onPrewarmComplete = [this] {
        std::lock_guard lock(lock_);
        ++prewarm_;
    };
    c.onRecordingConfirmed = [this] {
        std::lock_guard lock(lock_);
        ++confirmed_;
    };
    // A finish without an error is stored as an empty optional, so the length of the list counts
    // all finishes, good or bad.
    c.onRecordingFinished = [this](const std::optional<capture::CaptureError>& error) {
        std::lock_guard lock(lock_);
        finished_.push_back(error);
    };
    c.onRecordingOutputReady = [this](const capture::CaptureRecordingOutput& output) {
        std::lock_guard lock(lock_);
        outputs_.push_back(output);
    };
    // Only the list sizes are kept, and each report replaces the last. The separate counter tells
    // a report of two empty lists from no report at all, since both read as {0, 0}.
    c.onCaptureInputOptionsUpdated = [this](const QList<CaptureInputDeviceOption>& video, const std::optional<QString>&,
                                            const QList<CaptureInputDeviceOption>& audio,
                                            const std::optional<QString>&) {
        std::lock_guard lock(lock_);
        inputOptions_ = {video.size(), audio.size()};
        ++inputReports_;
    };
    c.onAudioSampleBuffer = [this](const media::AudioBuffer&) {
        std::lock_guard lock(lock_);
        ++audio_;
    };
    c.onVideoStallChanged = [this](bool stalled) {
        std::lock_guard lock(lock_);
        stalls_.push_back(stalled);
    };
    return c;
}

// Returns a copy made under the lock, so a test can walk through it while further reports come in.
std::vector<bool> FakeViewModel::stallReports() const {
    std::lock_guard lock(lock_);
    return stalls_;
}

std::vector<capture::CaptureRecordingOutput> FakeViewModel::outputs() const {
    std::lock_guard lock(lock_);
    return outputs_;
}
std::vector<std::optional<capture::CaptureError>> FakeViewModel::finished() const {
    std::lock_guard lock(lock_);
    return finished_;
}
int FakeViewModel::confirmedCount() const {
    std::lock_guard lock(lock_);
    return confirmed_;
}
int FakeViewModel::sessionReadyCount() const {
    std::lock_guard lock(lock_);
    return sessionReady_;
}
int FakeViewModel::prewarmCompleteCount() const {
    std::lock_guard lock(lock_);
    return prewarm_;
}
std::pair<qsizetype, qsizetype> FakeViewModel::inputOptionCounts() const {
    std::lock_guard lock(lock_);
    return inputOptions_;
}
int FakeViewModel::inputReportCount() const {
    std::lock_guard lock(lock_);
    return inputReports_;
}
int FakeViewModel::audioBufferCount() const {
    std::lock_guard lock(lock_);
    return audio_;
}

// Devices share their owner's single callback and its open count, so the buffers go to the device
// started last. The `started` flag is per device and makes repeated stops harmless to the count.
struct ManualAudioInput::Device final : capture::AudioCaptureDevice {
    explicit Device(ManualAudioInput& owner) : owner(owner) {}
    ~Device() override { stop(); }
    bool start(std::function<void(const media::AudioBuffer&)> onBuffer) override {
        std::lock_guard lock(owner.lock_);
        // A refused start leaves the callback, the count and `started` untouched, so the
        // destructor's stop() then does nothing.
        if (owner.failing_) return false;
        owner.callback_ = std::move(onBuffer);
        ++owner.open_;
        started = true;
        return true;
    }
    void stop() override {
        std::lock_guard lock(owner.lock_);
        if (!started) return;
        started = false;
        owner.callback_ = nullptr;
        --owner.open_;
    }
    ManualAudioInput& owner;
    bool started = false;
};

capture::AudioCaptureDeviceFactory ManualAudioInput::factory() {
    return [this]() -> std::unique_ptr<capture::AudioCaptureDevice> {
        std::lock_guard lock(lock_);
        // Counted when the device is made, before any start. A device that then fails to start
        // raises madeCount() but not openCount().
        ++made_;
        return std::make_unique<Device>(*this);
    };
}

// The callback is copied under the lock and called outside it. The mutex is not recursive, so a
// callback that led back to stop() or start() would deadlock if it were still held.
void ManualAudioInput::push(const media::AudioBuffer& buffer) {
    std::function<void(const media::AudioBuffer&)> callback;
    {
        std::lock_guard lock(lock_);
        callback = callback_;
    }
    if (callback) callback(buffer);
}

int ManualAudioInput::openCount() const {
    std::lock_guard lock(lock_);
    return open_;
}
int ManualAudioInput::madeCount() const {
    std::lock_guard lock(lock_);
    return made_;
}
void ManualAudioInput::setFailing(bool failing) {
    std::lock_guard lock(lock_);
    failing_ = failing;
}

// The engine is built inside the initialiser list and uses the folder, scheduler, store, audio
// input and pending list. They must stay declared before `engine_` in the class, or the lambda
// would touch members that do not exist yet.
EngineHarness::EngineHarness(HarnessOptions options)
    : options_(options),
      engine_([this] {
          if (options_.artifactsName.isEmpty()) {
              folder_ = temporary_.path();
          } else {
              folder_ = binaryDir() + QStringLiteral("/artifacts/capture/") + options_.artifactsName;
              // Emptied first, so that whatever the folder holds afterwards comes from this run.
              QDir(folder_).removeRecursively();
              QDir().mkpath(folder_);
          }
          capture::CaptureEnvironment environment;
          environment.scheduler = &scheduler_;
          environment.audioDevices = audio_.factory();
          environment.audioDeviceID = QStringLiteral("manual");
          environment.deviceProbe = std::make_shared<NoDevices>();
          environment.recordingFolder = [this](const QString&, const QDateTime&) -> Result<QString, QString> {
              return Result<QString, QString>::success(folder_);
          };
          // Storing replaces the whole list, while removing takes out just the named paths,
          // including any duplicates of them.
          environment.storePendingRecordingPaths = [this](const QStringList& paths) {
              std::lock_guard lock(pendingLock_);
              pending_ = paths;
          };
          environment.removePendingRecordingPaths = [this](const QStringList& paths) {
              std::lock_guard lock(pendingLock_);
              for (const auto& path : paths) pending_.removeAll(path);
          };
          return std::make_unique<capture::CaptureCoordinator>(store_, std::move(environment));
      }()),
      frontEnd_(*engine_),
      pattern_({options.width, options.height, 30, media::TestPatternGrain::none}),
      tone_(1000.0, 0.25, 48000) {
    origin_ = scheduler_.monotonicSeconds();
    frontEnd_.setCallbacks(viewModel_.callbacks());
    frontEnd_.setRecordingFormat(RecordingVideoCodecSetting::h264, 2'000'000, options.resolution);
}

// Members go in reverse order of declaration: the engine is destroyed before the audio input, view
// model and scheduler that it was given pointers to.
EngineHarness::~EngineHarness() = default;

QStringList EngineHarness::pendingPaths() const {
    std::lock_guard lock(pendingLock_);
    return pending_;
}

void EngineHarness::startSession() {
    frontEnd_.configureSession();
    waitUntil([&] { return viewModel_.prewarmCompleteCount() > 0; });
}

void EngineHarness::feed(double fromSeconds, double toSeconds) {
    auto pool = media::VideoFramePool::create(options_.width, options_.height, media::PixelFormat::bgra, 16);
    auto nv12Pool = media::VideoFramePool::create(options_.width, options_.height, media::PixelFormat::nv12, 16);
    // Seconds become whole frame numbers, the last one excluded: feed(0, 0.5) renders frames 0 to
    // 14 and feed(0.5, 1) goes on with 15, with none repeated or skipped. Rounding keeps a product
    // just below a whole number from losing a frame.
    const int64_t first = static_cast<int64_t>(std::llround(fromSeconds * 30));
    const int64_t last = static_cast<int64_t>(std::llround(toSeconds * 30));
    for (int64_t i = first; i < last; ++i) {
        const double t = i / 30.0;
        // The tone up to the frame's time.
        feedSound(t + 1 / 30.0);
        drain();  // one frame at a time, each once both writers can take it
        // Bounded at 20000 waits of 250 microseconds, at least five seconds; after that the frame
        // is handed in anyway, so a stuck writer cannot hang the test here.
        for (int spin = 0; spin < 20000 && !engine_->isReadyForMoreVideo(); ++spin)
            std::this_thread::sleep_for(std::chrono::microseconds(250));
        media::VideoFrame frame = pool->acquire();
        pattern_.render(i, frame);
        if (options_.cameraFormat == media::PixelFormat::nv12) {
            media::VideoFrame planar = nv12Pool->acquire();
            if (!media::convertBgraToNv12(frame, planar)) continue;  // no frame: the test sees it missing
            frame = planar;
        }
        // The stamp comes from the frame number and not from the running clock, so a skipped frame
        // leaves a gap and does not shift the later ones.
        engine_->appendExternalVideoFrame(frame, MediaTime::fromSeconds(origin_ + t, 1'000'000'000));
    }
    drain();
    const double target = origin_ + toSeconds;
    // The clock moves once, after the queue has drained, and only forwards: feeding an earlier
    // range leaves it where it is.
    if (target > scheduler_.monotonicSeconds()) scheduler_.advance(target - scheduler_.monotonicSeconds());
}

// `audioFrames_` persists between calls, so the tone has no gaps or overlaps. Whole buffers are
// sent, overshooting by less than one: from zero, feedSound(0.1) needs 4800 samples and pushes
// five buffers, 5120 samples; repeating the call pushes none.
int EngineHarness::feedSound(double toSeconds) {
    int pushed = 0;
    while (static_cast<double>(audioFrames_) / 48000.0 < toSeconds) {
        media::AudioBuffer buffer;
        buffer.format = media::SampleFormat::float32;
        buffer.sampleRate = 48000;
        buffer.channels = 1;
        buffer.bytes.resize(1024 * 4);
        tone_.fill(reinterpret_cast<float*>(buffer.bytes.data()), 1024);
        // In this timescale a buffer of 1024 samples lasts exactly 12800 ticks, so rounding does
        // not build up from buffer to buffer.
        buffer.pts = MediaTime::fromSeconds(origin_ + static_cast<double>(audioFrames_) / 48000.0, 600000);
        audioFrames_ += 1024;
        audio_.push(buffer);
        ++pushed;
    }
    return pushed;
}

void EngineHarness::drain() {
    // An empty task run synchronously: it returns once the work queued before it is done, which
    // relies on the queue keeping its order.
    engine_->videoQueue().postSync([] {});
}

void EngineHarness::stopAt(double seconds) {
    // The clock is moved before the stop, so that the engine sees the wanted stop time when it is
    // asked.
    const double target = origin_ + seconds;
    if (target > scheduler_.monotonicSeconds()) scheduler_.advance(target - scheduler_.monotonicSeconds());
    frontEnd_.stopRecording();
}

bool EngineHarness::waitForFinished(size_t count, std::chrono::milliseconds timeout) {
    // Counts finishes since the harness was built, so the second recording of a test waits for a
    // count of 2.
    return waitUntil([&] { return viewModel_.finished().size() >= count; }, timeout);
}

capture::RecordingStartRequest recordingRequest(bool clean, bool ltc) {
    capture::RecordingStartRequest r;
    r.title = QStringLiteral("Hamlet");
    r.showName = QStringLiteral("Hamlet ##");
    r.showNumber = QStringLiteral("12");
    r.tag = QStringLiteral("Dress");
    r.recordCleanVideo = clean;
    r.writeLTCTimecodeTrack = ltc;
    r.writeChapterMarkers = true;
    return r;
}

OverlaySnapshot watermarkSnapshot(QColor color, int64_t version) {
    OverlaySnapshot s = OverlaySnapshot::placeholder();
    QImage image(400, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    s.watermarkImage = image;
    s.watermarkOpacity = 1.0;
    s.watermarkVersion = version;
    return s;
}

}  // namespace tolvek::test
