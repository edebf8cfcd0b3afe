#include "FrontEndTestSupport.h"

#include "media/WriterTestSupport.h"
#include "platform/HostClock.h"

#include <QDir>
#include <QJsonArray>

#include <cstring>

namespace tolvek::test {

media::V4l2Node unopenableCamera(const QString& card, int index) {
    media::V4l2Node node;
    node.devicePath = QStringLiteral("/nonexistent/video%1").arg(index);
    node.card = card;
    node.busInfo = QStringLiteral("usb-0000:00:14.0-%1").arg(index);
    // The index is not part of this name: card "USB Cam" gives "usb-USB_Cam-video-index0" for each
    // index, so two nodes of one card differ only in path and bus.
    node.byIdName = QStringLiteral("usb-%1-video-index0").arg(QString(card).replace(u' ', u'_'));
    node.canCapture = true;
    node.formats.push_back({0x56595559 /* YUYV */, 1280, 720, {{30, 30}}});
    return node;
}

capture::RecordingStartRequest titledRecording(const QString& title) {
    capture::RecordingStartRequest request;
    request.title = title;
    return request;
}

QJsonObject probeStream(const QJsonObject& probe, const QString& type) {
    // A probe without "streams" gives an empty array here, and so the empty object below.
    for (const auto& value : probe["streams"].toArray())
        if (value.toObject()["codec_type"].toString() == type) return value.toObject();
    return {};
}

// Reads text only: a missing key, or a value that JSON holds as a number, comes out as 0.
double probeNumber(const QJsonObject& object, const char* key) { return object[key].toString().toDouble(); }

// Gives an empty string when no recording finishes in time or no output qualifies. The "Clean"
// test is case-sensitive and looks at the whole path, folder included; of several main files the
// first one reported wins.
QString finishedMainFile(FrontEndHarness& h) {
    if (!waitUntil([&] { return h.viewModel().finishedCount() >= 1; })) return {};
    for (const auto& output : h.viewModel().outputs())
        if (!output.url.toLocalFile().contains("Clean")) return output.url.toLocalFile();
    return {};
}

// The picture is written beside the movie, so "a.mov" at 1.5 seconds makes "a.mov.1.5.png", and -y
// overwrites one left by an earlier call.
QImage frameAt(const QString& movie, double seconds) {
    const QString png = movie + QStringLiteral(".%1.png").arg(seconds);
    QByteArray out;
    if (shell(QStringLiteral("ffmpeg -v error -y -ss %1 -i %2 -frames:v 1 %3")
                  .arg(seconds)
                  .arg(quoted(movie), quoted(png)),
              &out) != 0)
        return {};
    // A file that cannot be loaded also gives a null image, so callers need only one check.
    return QImage(png);
}

media::AlsaCapturePcm alsaMicrophone(const QString& cardId, const QString& name, int index) {
    return {index, 0, cardId, name, QStringLiteral("Analog")};
}

// A started device is entered in its owner's maps under its own address, and the destructor takes
// it out again, so the owner must outlive it. Stopping twice, or without a start, erases nothing
// and does no harm.
struct FakeMicrophones::Device final : capture::AudioCaptureDevice {
    Device(FakeMicrophones& owner, QString id) : owner(owner), id(std::move(id)) {}
    ~Device() override { stop(); }
    bool start(std::function<void(const media::AudioBuffer&)> onBuffer) override {
        std::lock_guard lock(owner.lock_);
        // Cuts at the first colon only: "session:hw:CARD=Mic,DEV=0" is looked up as
        // "hw:CARD=Mic,DEV=0". A failing id therefore fails for each opener, and an opener's name
        // must not hold a colon.
        if (owner.failing_.count(id.mid(id.indexOf(u':') + 1))) return false;
        owner.open_[this] = id;
        owner.callbacks_[this] = std::move(onBuffer);
        return true;
    }
    void stop() override {
        std::lock_guard lock(owner.lock_);
        owner.open_.erase(this);
        owner.callbacks_.erase(this);
    }
    FakeMicrophones& owner;
    QString id;  // "<opener>:<device id>"
};

// Binds in three steps: the opener's name, then the device id, then the creation of the device.
// Nothing counts as open until start() succeeds on the result.
std::function<capture::AudioCaptureDeviceFactory(const QString&)> FakeMicrophones::factoryForID(const QString& opener) {
    return [this, opener](const QString& uid) -> capture::AudioCaptureDeviceFactory {
        return [this, opener, uid]() -> std::unique_ptr<capture::AudioCaptureDevice> {
            return std::make_unique<Device>(*this, opener + u':' + uid);
        };
    };
}

// Takes effect at the next start(); a device that is already open stays open and goes on receiving
// buffers.
void FakeMicrophones::setFailing(const QString& id, bool failing) {
    std::lock_guard lock(lock_);
    if (failing)
        failing_.insert(id);
    else
        failing_.erase(id);
}

QStringList FakeMicrophones::openDevices() const {
    std::lock_guard lock(lock_);
    QStringList ids;
    for (const auto& [device, id] : open_) ids << id;
    // The map is ordered by device address, which changes from run to run; sorting gives tests a
    // stable list.
    ids.sort();
    return ids;
}

void FakeMicrophones::push(const media::AudioBuffer& buffer) {
    // The callbacks are copied and then called without the lock, because one that starts or stops
    // a device would otherwise deadlock on this non-recursive mutex.
    std::vector<std::function<void(const media::AudioBuffer&)>> callbacks;
    {
        std::lock_guard lock(lock_);
        for (const auto& [device, callback] : callbacks_) callbacks.push_back(callback);
    }
    for (const auto& callback : callbacks) callback(buffer);
}

// Each closure holds a plain pointer to this object, so it must outlive the front end that is
// given them.
capture::CaptureCoordinatorCallbacks RecordingViewModel::callbacks() {
    capture::CaptureCoordinatorCallbacks c;
    c.onPrewarmComplete = [this] {
        std::lock_guard lock(lock_);
        ++prewarm_;
    };
    c.onRecordingConfirmed = [this] { confirmed_.fetch_add(1); };
    // The error is dropped, so a recording that ended in failure counts as finished too.
    c.onRecordingFinished = [this](const std::optional<capture::CaptureError>&) {
        std::lock_guard lock(lock_);
        ++finished_;
    };
    c.onRecordingOutputReady = [this](const capture::CaptureRecordingOutput& output) {
        std::lock_guard lock(lock_);
        outputs_.push_back(output);
    };
    c.onPhotoOutputReady = [this](const capture::CapturePhotoOutput& output) {
        std::lock_guard lock(lock_);
        photos_.push_back(output);
    };
    c.onCaptureInputOptionsUpdated =
        [this](const QList<CaptureInputDeviceOption>& video, const std::optional<QString>& activeVideo,
               const QList<CaptureInputDeviceOption>& audio, const std::optional<QString>& selectedAudio) {
            std::lock_guard lock(lock_);
            lastInputs_ = InputReport{video, audio, activeVideo, selectedAudio};
        };
    c.onAudioSampleBuffer = [this](const media::AudioBuffer&) { audioBuffers_.fetch_add(1); };
    c.onVirtualPreviewSampleBuffer = [this](const media::VideoFrame& frame) {
        if (frame.displayPicture) {
            // Stored before the count goes up, so a test that sees a new picture counted does not
            // read a width older than that picture's.
            previewPictureWidth_.store(frame.displayPicture->width);
            previewPictures_.fetch_add(1);
        }
        previewFrames_.fetch_add(1);
    };
    c.onVirtualPreviewActiveChanged = [this](bool active) {
        std::lock_guard lock(lock_);
        previewActive_.push_back(active);
    };
    return c;
}

// This and the getters below return copies made under the lock, so a test can walk them while
// reports still come in.
std::vector<bool> RecordingViewModel::previewActiveChanges() const {
    std::lock_guard lock(lock_);
    return previewActive_;
}
std::optional<RecordingViewModel::InputReport> RecordingViewModel::lastInputReport() const {
    std::lock_guard lock(lock_);
    return lastInputs_;
}
std::vector<capture::CaptureRecordingOutput> RecordingViewModel::outputs() const {
    std::lock_guard lock(lock_);
    return outputs_;
}
std::vector<capture::CapturePhotoOutput> RecordingViewModel::photos() const {
    std::lock_guard lock(lock_);
    return photos_;
}
int RecordingViewModel::finishedCount() const {
    std::lock_guard lock(lock_);
    return finished_;
}
int RecordingViewModel::prewarmCount() const {
    std::lock_guard lock(lock_);
    return prewarm_;
}

// The sink shares ownership of the lock and the list instead of pointing at this object, so they
// live as long as the closure does. Both members must stay declared before sink_, which is built
// from them.
CapturedLines::CapturedLines()
    : sink_([lock = lock_, lines = lines_](const QString& line) {
          std::lock_guard guard(*lock);
          lines->append(line);
      }) {}

QStringList CapturedLines::lines() const {
    std::lock_guard guard(*lock_);
    return *lines_;
}

// Counts lines, not occurrences: a line holding the fragment twice adds one.
int CapturedLines::count(const QString& fragment) const {
    int n = 0;
    for (const auto& line : lines())
        if (line.contains(fragment)) ++n;
    return n;
}

// The folder, the defaults and the machine must be in place before environment() is called, since
// it copies or points at them.
FrontEndHarness::FrontEndHarness(FrontEndOptions options) : options_(std::move(options)) {
    folder_ = options_.mediaFolder.isEmpty() ? temporary_.path() : options_.mediaFolder;
    QDir().mkpath(folder_);
    defaults_ = std::make_unique<DefaultsStore>(home_.path() + QStringLiteral("/defaults.json"));
    // An empty description reports no video nodes and no microphones, whatever hardware the test
    // runs on.
    if (!options_.machine) options_.machine = std::make_shared<DescribedMachine>();
    frontEnd_ = std::make_unique<capture::DesktopCaptureFrontEnd>(store_, environment());
    frontEnd_->setCallbacks(viewModel_.callbacks());
    frontEnd_->setRecordingFormat(RecordingVideoCodecSetting::h264, 2'000'000, RecordingVideoResolutionSetting::r720p);
}

// Ends the session while the fakes, the store and the view model that it calls into still exist.
FrontEndHarness::~FrontEndHarness() {
    if (frontEnd_) frontEnd_->stopSession();
    frontEnd_.reset();
}

capture::DesktopCaptureEnvironment FrontEndHarness::environment() {
    capture::DesktopCaptureEnvironment e;
    e.scheduler = options_.scheduler;
    e.deviceProbe = options_.machine;
    e.defaults = defaults_.get();
    e.camera.synthetic = {640, 360, 30, media::TestPatternGrain::none, options_.cameraPictureFile};
    e.previewDisplaySize = options_.previewDisplaySize;
    e.camera.syntheticControl = camera_;
    if (options_.fakeMicrophones) {
        // Separate opener names let openDevices() tell who opened a microphone: "frontend:<id>" or
        // "session:<id>".
        e.audioCaptureForID = microphones_.factoryForID(QStringLiteral("frontend"));
        e.engine.audioDeviceForID = microphones_.factoryForID(QStringLiteral("session"));
        const QString first = options_.initialMicrophone.value_or(QString::fromLatin1(media::kSyntheticToneId));
        // The factory and the id next to it must name the same device. The initial microphone is
        // used only with fake microphones.
        e.engine.audioDevices = e.engine.audioDeviceForID(first);
        e.engine.audioDeviceID = first;
    }
    const QString folder = folder_;
    // Title and date are ignored, so recordings all land directly in the one folder; photos get a
    // subfolder per title.
    e.engine.recordingFolder = [folder](const QString&, const QDateTime&) -> Result<QString, QString> {
        return Result<QString, QString>::success(folder);
    };
    e.engine.storePendingRecordingPaths = [](const QStringList&) {};
    e.engine.removePendingRecordingPaths = [](const QStringList&) {};
    e.photos.photoFolder = [folder](const QString& title, const QDateTime&) {
        return folder + QStringLiteral("/CueSnaps/") + title;
    };
    return e;
}

// Shares the store, defaults, microphones and camera control with the first front end, but has no
// callbacks or recording format set. It must be destroyed before the harness.
std::unique_ptr<capture::DesktopCaptureFrontEnd> FrontEndHarness::makeAnother() {
    return std::make_unique<capture::DesktopCaptureFrontEnd>(store_, environment());
}

void FrontEndHarness::startSession() {
    // Read before configuring, so that a repeated call waits for a new report and not an old one.
    // The wait's result is not passed on; a test that depends on it checks prewarmCount().
    const int before = viewModel_.prewarmCount();
    frontEnd_->configureSession();
    waitUntil([&] { return viewModel_.prewarmCount() > before; });
}

FakeNetworkSource::FakeNetworkSource(ExternalVideoSink& sink, NetworkInputAudio audio, SenderClock clock, int width,
                                     int height)
    : sink_(sink), audio_(audio), clock_(clock), width_(width), height_(height) {
    // Started in the body, once the members that run() uses are initialised. Frames are offered
    // from here on, even before connect().
    thread_ = std::thread([this] { run(); });
}

FakeNetworkSource::~FakeNetworkSource() {
    stop_.store(true);
    // Joined before the release, so the thread is no longer delivering when the lease is given up.
    thread_.join();
    release();
}

bool FakeNetworkSource::connect() { return lease_.beginIfEmpty(sink_, audio_); }

void FakeNetworkSource::release() { lease_.release(&sink_); }

void FakeNetworkSource::run() {
    auto pool = media::VideoFramePool::create(width_, height_, media::PixelFormat::bgra, 8);
    media::ToneGenerator tone(440.0, 0.3, 48000);
    const int64_t start = hostTimeNanoseconds();
    // The sender's clock: 100-ns units, about 54 years after the host's zero.
    auto stamp = [&](int64_t hostNanoseconds) {
        if (clock_ == SenderClock::host) return MediaTime(hostNanoseconds, 1'000'000'000);
        // For example, 33,333,333 ns after the start becomes 17,000,000,000,333,333 ticks; the
        // division drops what is below 100 ns.
        return MediaTime(17'000'000'000'000'000LL + (hostNanoseconds - start) / 100, 10'000'000);
    };
    int64_t frames = 0, audioFrames = 0;
    while (!stop_.load()) {
        const int64_t now = hostTimeNanoseconds();
        // Audio up to now, in 1024-frame buffers.
        while (audioFrames * 1'000'000'000LL / 48000 + 21'333'333 <= now - start) {
            media::AudioBuffer buffer;
            buffer.bytes.resize(1024 * 4);
            tone.fill(reinterpret_cast<float*>(buffer.bytes.data()), 1024);
            buffer.pts = stamp(start + audioFrames * 1'000'000'000LL / 48000);
            // Advances whether or not the buffer is delivered, so a refusal leaves a gap and does
            // not shift later stamps.
            audioFrames += 1024;
            // Like a receiver: no audio is handed on when the internal microphone is chosen.
            if (audio_ == NetworkInputAudio::embeddedAudio && lease_.deliverAudio(sink_, buffer))
                audioDelivered_.fetch_add(1);
        }
        // Worked out from the frame count, so rounding does not add up: frame 3 is due at exactly
        // 100,000,000 ns, not at three times 33,333,333.
        const int64_t due = start + frames * 1'000'000'000LL / 30;
        if (now >= due) {
            media::VideoFrame frame = pool->acquire();
            if (!frame.isNull()) {
                const uint32_t value = bright_.load() ? 0xFFE6E6E6u : 0xFF141414u;  // opaque grey, BGRA
                for (int y = 0; y < frame.height(); ++y) {
                    auto* row =
                        reinterpret_cast<uint32_t*>(frame.plane(0) + static_cast<ptrdiff_t>(y) * frame.stride(0));
                    std::fill(row, row + frame.width(), value);
                }
                frame.pts = stamp(due);
                if (lease_.deliverVideoFrame(sink_, frame, frame.pts))
                    delivered_.fetch_add(1);
                else
                    refused_.fetch_add(1);
            }
            // Also counts a slot for which the pool had no frame; that one shows up as neither
            // delivered nor refused.
            ++frames;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace tolvek::test
