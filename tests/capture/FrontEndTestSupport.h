#pragma once
// The desktop capture front end's test harness: a described machine (V4L2
// nodes that cannot stream, ALSA microphones), microphones the test opens,
// fails and feeds, a view-model side that keeps every report, the front end
// on a scheduler of the test's choice, and a fake network source that hands
// frames and audio through the sink with a lease, as a network receiver does.

#include "capture/CaptureLog.h"
#include "capture/DesktopCaptureFrontEnd.h"
#include "media/CameraSource.h"
#include "media/DisplayPicture.h"
#include "media/TestPattern.h"
#include "model/OverlaySnapshotStore.h"
#include "platform/DefaultsStore.h"

#include "support/TestSupport.h"

#include <QImage>
#include <QJsonObject>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace tolvek::test {

struct DescribedMachine final : media::CaptureDeviceProbe {
    std::vector<media::V4l2Node> nodes;
    std::vector<media::AlsaCapturePcm> microphones;
    std::vector<media::V4l2Node> videoNodes() const override { return nodes; }
    std::vector<media::AlsaCapturePcm> alsaCapturePcms() const override { return microphones; }
    std::vector<std::pair<QString, QString>> pulseSources() const override { return {}; }
};

// A V4L2 camera node of that name whose device cannot be opened.
media::V4l2Node unopenableCamera(const QString& card, int index);
// An ALSA capture PCM on card `index` ("hw:CARD=<cardId>,DEV=0").
media::AlsaCapturePcm alsaMicrophone(const QString& cardId, const QString& name, int index);

// Microphones by id: every open is noted; ids in `failing` cannot be opened;
// the open ones deliver what push() hands in.
class FakeMicrophones {
public:
    std::function<capture::AudioCaptureDeviceFactory(const QString&)> factoryForID(const QString& opener);
    void setFailing(const QString& id, bool failing);
    // "<opener>:<id>" of the devices open now.
    QStringList openDevices() const;
    void push(const media::AudioBuffer& buffer);

private:
    struct Device;
    mutable std::mutex lock_;
    std::set<QString> failing_;
    std::map<Device*, QString> open_;
    std::map<Device*, std::function<void(const media::AudioBuffer&)>> callbacks_;
};

// The view-model side: every report, in order, counted.
class RecordingViewModel {
public:
    capture::CaptureCoordinatorCallbacks callbacks();
    int previewFrames() const { return previewFrames_.load(); }
    // Preview frames that came with their picture scaled for the preview, and
    // the width of the last such picture.
    int previewPictures() const { return previewPictures_.load(); }
    int previewPictureWidth() const { return previewPictureWidth_.load(); }
    int audioBuffers() const { return audioBuffers_.load(); }
    std::vector<bool> previewActiveChanges() const;
    struct InputReport {
        QList<CaptureInputDeviceOption> video, audio;
        std::optional<QString> activeVideo, selectedAudio;
    };
    std::optional<InputReport> lastInputReport() const;
    std::vector<capture::CaptureRecordingOutput> outputs() const;
    std::vector<capture::CapturePhotoOutput> photos() const;
    int finishedCount() const;
    int prewarmCount() const;
    // Recordings whose first frame was written.
    int confirmedCount() const { return confirmed_.load(); }

private:
    mutable std::mutex lock_;
    std::atomic<int> previewFrames_{0}, audioBuffers_{0}, confirmed_{0};
    std::atomic<int> previewPictures_{0}, previewPictureWidth_{0};
    std::vector<bool> previewActive_;
    std::optional<InputReport> lastInputs_;
    std::vector<capture::CaptureRecordingOutput> outputs_;
    std::vector<capture::CapturePhotoOutput> photos_;
    int finished_ = 0, prewarm_ = 0;
};

// Lines printed by the capture library while it lives.
class CapturedLines {
public:
    CapturedLines();
    QStringList lines() const;
    int count(const QString& fragment) const;

private:
    mutable std::shared_ptr<std::mutex> lock_ = std::make_shared<std::mutex>();
    std::shared_ptr<QStringList> lines_ = std::make_shared<QStringList>();
    capture::ScopedCaptureLineSink sink_;
};

struct FrontEndOptions {
    Scheduler* scheduler = nullptr;  // the system's when null
    std::shared_ptr<DescribedMachine> machine;
    // The session microphone the engine opens first (a fake one when set).
    std::optional<QString> initialMicrophone;
    bool fakeMicrophones = true;  // false: the real ALSA capture and synthetic tone
    QString mediaFolder;          // recordings and photos; empty: a temporary folder
    QString cameraPictureFile;    // raw YUYV pictures for the camera (NV12 frames); empty: its pattern
    std::shared_ptr<const media::PreviewDisplaySize> previewDisplaySize;

    FrontEndOptions& onScheduler(Scheduler* value) {
        scheduler = value;
        return *this;
    }
    FrontEndOptions& onMachine(std::shared_ptr<DescribedMachine> value) {
        machine = std::move(value);
        return *this;
    }
    FrontEndOptions& withInitialMicrophone(const QString& id) {
        initialMicrophone = id;
        return *this;
    }
    FrontEndOptions& withRealMicrophones() {
        fakeMicrophones = false;
        return *this;
    }
};

// A recording start with this title and nothing else.
class FrontEndHarness;
capture::RecordingStartRequest titledRecording(const QString& title);

// Checks of a finished recording with ffprobe and ffmpeg.
// The first stream of `type` ("video", "audio") in an ffprobe JSON answer.
QJsonObject probeStream(const QJsonObject& probe, const QString& type);
// A number ffprobe gives as text ("start_time", "duration").
double probeNumber(const QJsonObject& object, const char* key);
// The main file of the recording, once the harness's view model has it.
QString finishedMainFile(FrontEndHarness& h);
// The picture at `seconds` (null when ffmpeg fails).
QImage frameAt(const QString& movie, double seconds);

class FrontEndHarness {
public:
    explicit FrontEndHarness(FrontEndOptions options = {});
    ~FrontEndHarness();

    capture::DesktopCaptureFrontEnd& frontEnd() { return *frontEnd_; }
    RecordingViewModel& viewModel() { return viewModel_; }
    FakeMicrophones& microphones() { return microphones_; }
    media::SyntheticCameraControl& camera() { return *camera_; }
    OverlaySnapshotStore& store() { return store_; }
    DefaultsStore& defaults() { return *defaults_; }
    QString folder() const { return folder_; }
    // A second front end on the same defaults (a restart of the program).
    std::unique_ptr<capture::DesktopCaptureFrontEnd> makeAnother();

    // Configures the session and waits for the prewarm report.
    void startSession();

private:
    capture::DesktopCaptureEnvironment environment();

    FrontEndOptions options_;
    ScopedHome home_;
    QTemporaryDir temporary_;
    QString folder_;
    std::unique_ptr<DefaultsStore> defaults_;
    std::shared_ptr<media::SyntheticCameraControl> camera_ = std::make_shared<media::SyntheticCameraControl>();
    FakeMicrophones microphones_;
    OverlaySnapshotStore store_;
    RecordingViewModel viewModel_;
    std::unique_ptr<capture::DesktopCaptureFrontEnd> frontEnd_;
};

// Which clock a network source stamps its frames and audio with.
enum class SenderClock { host, senderEpoch };

// A network source: a capture thread that, once connected, pulls frames
// (a bright or dark BGRA picture) and 1024-frame audio buffers at real time,
// stamped with the host clock or with the sender's own clock (100-ns units
// since the sender's epoch, far from the host's), and hands them through its
// lease.
class FakeNetworkSource {
public:
    FakeNetworkSource(ExternalVideoSink& sink, NetworkInputAudio audio, SenderClock clock = SenderClock::host,
                      int width = 640, int height = 360);
    ~FakeNetworkSource();  // stops and releases
    // Main thread: the receiver's first connected report.
    bool connect();
    // Main thread: the receiver's loss or stop.
    void release();
    int framesDelivered() const { return delivered_.load(); }
    int framesRefused() const { return refused_.load(); }
    int audioDelivered() const { return audioDelivered_.load(); }
    void setBright(bool bright) { bright_.store(bright); }
    ExternalVideoSourceLease& lease() { return lease_; }

private:
    void run();
    ExternalVideoSink& sink_;
    NetworkInputAudio audio_;
    SenderClock clock_;
    int width_, height_;
    ExternalVideoSourceLease lease_;
    std::atomic<bool> stop_{false}, bright_{false};
    std::atomic<int> delivered_{0}, refused_{0}, audioDelivered_{0};
    std::thread thread_;
};

}  // namespace tolvek::test
