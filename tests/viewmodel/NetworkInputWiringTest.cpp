// The camera view model driving the real NDI and OMT inputs (the fake
// libndi.so on the library path, the fake libomt.so in a frameworks folder):
// the source lists and first-scan flags the input menus read, a source chosen
// as the menus choose it reaching the capture side, discovery stopped only
// when unused, and an OMT runtime that cannot load keeping the devices.

#include "FakeCaptureCoordinator.h"
#include "ViewModelTestSupport.h"
#include "inputs/OMTRuntime.h"
#include "media/VideoFrame.h"
#include "model/ExternalVideoSink.h"
#include "support/FakeNetworkVideo.h"
#include "support/ManualScheduler.h"
#include "support/TestSupport.h"
#include "viewmodel/CaptureInputs.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <dlfcn.h>

namespace tolvek::test {
namespace {

using viewmodel::EffectiveInputs;
using viewmodel::NetworkInputKind;
using viewmodel::NetworkVideoInputState;

// The fake capture side that also takes external sources, over the landed
// token gate, counting what reaches it.
class SinkingCoordinator final : public FakeCaptureCoordinator, public ExternalVideoSink {
public:
    ExternalVideoSourceToken beginExternalVideoSource() override { return gate.begin(); }
    bool endExternalVideoSource(ExternalVideoSourceToken token) override { return gate.end(token); }
    bool isActiveExternalVideoSource(ExternalVideoSourceToken token) const override { return gate.isActive(token); }
    void cancelExternalVideoSource() override {
        ++cancels;
        gate.cancel();
    }
    void appendExternalVideoFrame(const media::VideoFrame& frame, MediaTime, ExternalVideoSourceToken token) override {
        gate.deliverIfActive(token, [&] {
            lastWidth = frame.width();
            ++videoFrames;
        });
    }
    void appendExternalAudio(const media::AudioBuffer&, ExternalVideoSourceToken token) override {
        gate.deliverIfActive(token, [&] { ++audioBuffers; });
    }
    void setUsesExternalAudio(bool uses) override { usesExternalAudio = uses; }

    ExternalVideoSourceGate gate;
    std::atomic<int> videoFrames{0}, audioBuffers{0}, lastWidth{0}, cancels{0};
    std::atomic<bool> usesExternalAudio{false};
};

struct Fixture {
    ScopedHome home;
    QTemporaryDir dir;
    DefaultsStore defaults{dir.filePath("Tolvek.json")};
    ManualScheduler scheduler;
    SinkingCoordinator* capture = nullptr;
    test::ViewModelHolder model;
    std::unique_ptr<OSCSettings> settings = std::make_unique<OSCSettings>(defaults);
    std::atomic<int> previewFrames{0}, offMainPreviewFrames{0};

    explicit Fixture(const std::string& omtFolder) {
        inputs::testhooks::resetOMTRuntime();
        inputs::testhooks::setOMTFrameworksFolder(omtFolder);
        model = test::ViewModelHolder(
            [this](OverlaySnapshotStore&) {
                auto fake = std::make_unique<SinkingCoordinator>();
                capture = fake.get();
                return fake;
            },
            scheduler, defaults);
        model->captureInputs().setNetworkVideoInputFactory(viewmodel::makeNetworkVideoInput);
        // The preview surface draws on the main thread: frames come there.
        model->onVirtualPreviewSampleBuffer = [this](const media::VideoFrame&) {
            ++previewFrames;
            if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++offMainPreviewFrames;
        };
        model.setOscSettings(settings.get());
        capture->installed.onSessionReady(&scheduler);
        capture->installed.onPrewarmComplete();
        QCoreApplication::processEvents();
    }
    ~Fixture() {
        model.reset();  // joins the capture threads
        if (auto* ndi = ndiControl()) ndi->clear();
        if (auto* omt = omtControl()) omt->clear();
    }

    static FakeNDIControl* ndiControl() {
        void* handle = dlopen("libndi.so", RTLD_NOW | RTLD_NOLOAD);
        auto entry =
            handle ? reinterpret_cast<FakeNDIControl* (*)()>(dlsym(handle, "tolvek_fake_ndi_control")) : nullptr;
        return entry ? entry() : nullptr;
    }
    static FakeOMTControl* omtControl() {
        void* handle = dlopen((std::string(TOLVEK_FAKES_DIR) + "/omt/libomt.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        auto entry =
            handle ? reinterpret_cast<FakeOMTControl* (*)()>(dlsym(handle, "tolvek_fake_omt_control")) : nullptr;
        return entry ? entry() : nullptr;
    }
};

FakeVideoStep frames(int32_t type, int width, int repeat) {
    FakeVideoStep step{};
    step.type = type;
    step.width = width;
    step.height = 90;
    step.stride = width * 4;
    step.timestamp = 1000;
    step.dataLength = -1;
    step.delayMs = 5;
    step.repeat = repeat;
    return step;
}

// The NDI menu entries come from the fake finder in case-insensitive order;
// choosing one as the menu does connects it, its frames reach the capture
// side and the preview, and the recording takes its video and audio. Leaving
// NDI for the devices stops it, cancels the external source and lets a stop
// of unused discovery empty the list, which it refused while NDI was in use.
TEST(NetworkInputWiring, AnNDISourceChosenInTheViewModelFeedsTheCaptureSide) {
    Fixture f(std::string(TOLVEK_FAKES_DIR) + "/omt");
    EXPECT_TRUE(f.model->captureInputs().sources(viewmodel::NetworkInputKind::ndi).isEmpty());
    f.model->captureInputs().startDiscovery(viewmodel::NetworkInputKind::ndi);
    FakeNDIControl* ndi = Fixture::ndiControl();
    ASSERT_NE(ndi, nullptr) << "libndi.so (the fake) not loaded";
    const char* names[] = {"Stage Cam", "alpha", "Booth"};
    ndi->setSources(names, nullptr, 3);
    f.scheduler.advance(1.5);
    EXPECT_EQ(f.model->captureInputs().sources(viewmodel::NetworkInputKind::ndi),
              (QStringList{"alpha", "Booth", "Stage Cam"}));
    EXPECT_TRUE(f.model->captureInputs().hasCompletedInitialScan(viewmodel::NetworkInputKind::ndi));

    FakeVideoStep video = frames(1, 160, 400);
    ndi->push("Stage Cam", &video);
    f.model->captureInputs().selectNetworkSource(viewmodel::NetworkInputKind::ndi, QStringLiteral("Stage Cam"));
    ASSERT_TRUE(waitUntil([&] {
        return f.model->captureInputs().connectionState(viewmodel::NetworkInputKind::ndi) ==
               NetworkVideoInputState::connected;
    }));
    ASSERT_TRUE(waitUntil([&] { return f.capture->videoFrames > 5; }));
    EXPECT_EQ(f.capture->lastWidth, 160);
    ASSERT_TRUE(waitUntil([&] { return f.previewFrames > 0; }));
    EXPECT_EQ(f.offMainPreviewFrames, 0);
    EXPECT_EQ(f.model->captureInputs().effectiveInputs().video, EffectiveInputs::Video::ndi);
    EXPECT_EQ(f.model->captureInputs().effectiveInputs().videoID, QStringLiteral("Stage Cam"));
    EXPECT_EQ(f.model->captureInputs().effectiveInputs().audio, EffectiveInputs::Audio::ndiEmbedded);
    EXPECT_TRUE(f.capture->usesExternalAudio);

    f.model->captureInputs().stopDiscoveryIfUnused(
        viewmodel::NetworkInputKind::ndi);  // NDI is the input source: discovery stays
    EXPECT_EQ(f.model->captureInputs().sources(viewmodel::NetworkInputKind::ndi).size(), 3);

    f.settings->setCameraInputSource(OSCSettings::CameraInputSource::device);
    ASSERT_TRUE(waitUntil([&] {
        return f.model->captureInputs().connectionState(viewmodel::NetworkInputKind::ndi) ==
               NetworkVideoInputState::inactive;
    }));
    EXPECT_GE(f.capture->cancels, 1);
    EXPECT_EQ(f.model->captureInputs().effectiveInputs().video, EffectiveInputs::Video::device);
    const int delivered = f.capture->videoFrames;
    QThread::msleep(100);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.capture->videoFrames, delivered) << "frames after the input went back to the devices";
    f.model->captureInputs().stopDiscoveryIfUnused(viewmodel::NetworkInputKind::ndi);
    EXPECT_TRUE(f.model->captureInputs().sources(viewmodel::NetworkInputKind::ndi).isEmpty());
    EXPECT_FALSE(f.model->captureInputs().hasCompletedInitialScan(viewmodel::NetworkInputKind::ndi));
}

// The OMT source chosen with the device microphone: its frames reach the
// capture side, its audio does not, and the recording keeps the device audio.
TEST(NetworkInputWiring, AnOMTSourceChosenWithTheMicrophoneKeepsTheDeviceAudio) {
    Fixture f(std::string(TOLVEK_FAKES_DIR) + "/omt");
    f.model->captureInputs().startDiscovery(viewmodel::NetworkInputKind::omt);
    EXPECT_TRUE(f.model->captureInputs().hasCompletedInitialScan(viewmodel::NetworkInputKind::omt));
    FakeOMTControl* omt = Fixture::omtControl();
    ASSERT_NE(omt, nullptr) << "libomt.so (the fake) not loaded";
    const char* address = "Studio PC (Camera 1)";
    FakeVideoStep video = frames(2, 320, 400);
    FakeVideoStep sound{};
    sound.type = 4;
    sound.sampleRate = 48000;
    sound.channels = 2;
    sound.samples = 480;
    sound.dataLength = -1;
    sound.delayMs = 5;
    sound.repeat = 50;
    omt->push(address, &video);
    omt->push(address, &sound);
    f.settings->setUseInternalMicForExtRecording(true);
    f.model->captureInputs().selectNetworkSource(viewmodel::NetworkInputKind::omt, QString::fromUtf8(address));
    ASSERT_TRUE(waitUntil([&] {
        return f.model->captureInputs().connectionState(viewmodel::NetworkInputKind::omt) ==
               NetworkVideoInputState::connected;
    }));
    ASSERT_TRUE(waitUntil([&] { return f.capture->videoFrames > 5; }));
    EXPECT_EQ(f.capture->lastWidth, 320);
    EXPECT_EQ(f.model->captureInputs().effectiveInputs().video, EffectiveInputs::Video::omt);
    EXPECT_EQ(f.model->captureInputs().effectiveInputs().videoID, QString::fromUtf8(address));
    EXPECT_EQ(f.model->captureInputs().effectiveInputs().audio, EffectiveInputs::Audio::device);
    EXPECT_EQ(f.capture->audioBuffers, 0);
    EXPECT_FALSE(f.capture->usesExternalAudio);
}

// Without a usable OMT runtime the list is empty but its first scan is
// complete (the menu says "No OMT sources found"), choosing an address gives
// the unavailable state with the loader's text, and the devices stay in
// effect.
TEST(NetworkInputWiring, AnOMTRuntimeThatCannotLoadLeavesTheDevicesInEffect) {
    QTemporaryDir empty;
    Fixture f(empty.path().toStdString());
    f.model->captureInputs().startDiscovery(viewmodel::NetworkInputKind::omt);
    EXPECT_TRUE(f.model->captureInputs().sources(viewmodel::NetworkInputKind::omt).isEmpty());
    EXPECT_TRUE(f.model->captureInputs().hasCompletedInitialScan(viewmodel::NetworkInputKind::omt));
    f.model->captureInputs().selectNetworkSource(viewmodel::NetworkInputKind::omt,
                                                 QStringLiteral("Studio PC (Camera 1)"));
    ASSERT_TRUE(waitUntil([&] {
        return f.model->captureInputs().connectionState(viewmodel::NetworkInputKind::omt) ==
               NetworkVideoInputState::unavailable;
    }));
    EXPECT_FALSE(f.model->captureInputs().unavailableMessage(viewmodel::NetworkInputKind::omt).isEmpty());
    EXPECT_EQ(f.model->captureInputs().effectiveInputs().video, EffectiveInputs::Video::device);
    EXPECT_EQ(f.capture->videoFrames, 0);
}

}  // namespace
}  // namespace tolvek::test
