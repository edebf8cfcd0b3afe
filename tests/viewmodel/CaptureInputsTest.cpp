// What is recorded: the device selection and the lens reports, the audio
// meter following the input in effect, and a network input following the
// camera input setting.

#include "ViewModelTestSupport.h"
#include "viewmodel/AudioMetering.h"
#include "viewmodel/CameraControls.h"
#include "viewmodel/CaptureInputs.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::test;

namespace {

// Plays the part of the capture side and of a network source, and checks which input the view
// model settles on. Device and lens reports come in through `f.capture->installed`, the network
// source through a fake whose state the test sets by hand. From these follow the selected options,
// the zoom factor, the effective video and audio inputs and the audio metering mode. A network
// source starts only when it is chosen, the session is ready and prewarming is complete, so the
// order of the callbacks matters.
TEST(CaptureInputsTest, InputSelectionAndLensReports) {
    ViewModelFixture f;
    EXPECT_TRUE(f.model->captureInputs().selectVideoInput(QStringLiteral("cam1")));
    EXPECT_EQ(f.model->captureInputs().selectedVideoInputOptionID(), QStringLiteral("cam1"));
    // A refused selection returns false and leaves the previous one in place, so the id below is
    // still cam1.
    EXPECT_FALSE(f.model->captureInputs().selectVideoInput(QStringLiteral("missing")));
    EXPECT_EQ(f.model->captureInputs().selectedVideoInputOptionID(), QStringLiteral("cam1"));
    // The report carries the selected ids along with the options, and they replace the view
    // model's own: the video selection goes from cam1 to "v", which the last check relies on.
    // Naming a microphone also switches the meter to that device.
    f.capture->installed.onCaptureInputOptionsUpdated({}, QStringLiteral("v"), {}, QStringLiteral("mic"));
    EXPECT_EQ(f.model->captureInputs().selectedAudioInputOptionID(), QStringLiteral("mic"));
    EXPECT_EQ(f.model->audioMetering().audioMeteringMode().kind, viewmodel::AudioMeteringMode::Kind::coreAudioDevice);
    AvailableCameraLens lens;
    lens.digitalZoomFactor = 6.0;  // clamped into the lens's range 1 to 4
    f.capture->installed.onCameraLensesUpdated({lens}, lens);
    EXPECT_DOUBLE_EQ(f.model->cameraControls().currentZoomFactor(), 4.0);
    // With no lens in use the zoom goes back to 1.0 and doesn't keep the 4.0 of the lens before.
    f.capture->installed.onCameraLensesUpdated({}, std::nullopt);
    EXPECT_DOUBLE_EQ(f.model->cameraControls().currentZoomFactor(), 1.0);
    // Selections are refused while recording.
    f.startRecording();
    EXPECT_FALSE(f.model->captureInputs().selectVideoInput(QStringLiteral("cam2")));
    EXPECT_EQ(f.model->captureInputs().selectedVideoInputOptionID(), QStringLiteral("v"));
}

TEST(CaptureInputsTest, AudioBuffersReachTheLevelMeterWhileAnInputMeters) {
    ViewModelFixture f;
    media::AudioBuffer buffer;
    buffer.format = media::SampleFormat::float32;
    buffer.sampleRate = 48000;
    buffer.channels = 2;
    // 1024 frames of 2 channels at 4 bytes a sample, 8192 bytes in all, which gives the 2048
    // floats filled below.
    buffer.bytes.resize(1024 * 2 * 4);
    auto* samples = reinterpret_cast<float*>(buffer.bytes.data());
    // The samples are interleaved: even positions are the first channel at 0.5, odd ones the
    // second at 0.1. Different levels show up swapped or mixed channels.
    for (int i = 0; i < 2048; ++i) samples[i] = (i % 2) ? 0.1f : 0.5f;
    f.capture->installed.onAudioSampleBuffer(buffer);  // no input metered yet
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.model->audioMetering().audioMeterLevels().isEmpty());
    f.capture->installed.onCaptureInputOptionsUpdated({}, std::nullopt, {}, QStringLiteral("mic"));
    f.scheduler.advance(0.1);
    f.capture->installed.onAudioSampleBuffer(buffer);
    QCoreApplication::processEvents();
    ASSERT_EQ(f.model->audioMetering().audioMeterLevels().size(), 2);
    // 0.5 is about -6.02 dB and 0.1 is -20 dB relative to full scale. As each channel holds one
    // constant value, its peak and its RMS are the same, so the check holds for either way of
    // measuring.
    EXPECT_NEAR(f.model->audioMetering().audioMeterLevels()[0], 20 * std::log10(0.5), 0.01);
    EXPECT_NEAR(f.model->audioMetering().audioMeterLevels()[1], 20 * std::log10(0.1), 0.01);
}

// Notes starts and stops in `calls` but never changes state by itself. A test sets `current` and
// then emits stateChanged(), in that order, so that the new state is there to be read when the
// signal arrives.
class FakeNetworkInput final : public viewmodel::NetworkVideoInput {
public:
    QStringList sourceNames() const override { return names; }
    viewmodel::NetworkVideoInputState state() const override { return current; }
    void startDiscovery() override {}
    void stopDiscovery() override {}
    void startReceiving(const QString& name, bool useInternalMic) override {
        // The bool goes in as a number, so a start without the internal microphone reads "start
        // Stage Cam 0".
        calls.append(QStringLiteral("start %1 %2").arg(name).arg(useInternalMic));
    }
    void stopReceiving() override { calls.append(QStringLiteral("stop")); }

    QStringList names{QStringLiteral("Stage Cam")};
    viewmodel::NetworkVideoInputState current = viewmodel::NetworkVideoInputState::inactive;
    QStringList calls;
};

// A network source chosen before the session is ready and prewarmed is
// started once it is; its audio feeds the meter only once it is connected;
// the background stops reception and the foreground starts it again; the
// device input stops it for good.
TEST(CaptureInputsTest, NetworkInputFollowsTheCameraInputSetting) {
    ViewModelFixture f;
    OSCSettings settings(*f.defaults);
    FakeNetworkInput ndi;
    f.model->captureInputs().setNetworkVideoInput(viewmodel::NetworkInputKind::ndi, &ndi);
    EXPECT_EQ(f.model->captureInputs().sources(viewmodel::NetworkInputKind::ndi),
              QStringList{QStringLiteral("Stage Cam")});
    settings.setSelectedNDISourceName(QStringLiteral("Stage Cam"));
    settings.setCameraInputSource(OSCSettings::CameraInputSource::ndi);
    f.model.setOscSettings(&settings);
    EXPECT_TRUE(ndi.calls.isEmpty());
    // Active means chosen by the setting, not receiving: no start has been asked for yet.
    EXPECT_TRUE(f.model->captureInputs().isInputActive(viewmodel::NetworkInputKind::ndi));
    f.capture->installed.onSessionReady(&f.scheduler);
    EXPECT_TRUE(ndi.calls.isEmpty());  // not prewarmed yet
    f.capture->installed.onCaptureInputOptionsUpdated({}, std::nullopt, {}, QStringLiteral("mic"));
    f.capture->installed.onPrewarmComplete();
    EXPECT_EQ(ndi.calls, QStringList{QStringLiteral("start Stage Cam 0")});
    // The start alone changes nothing in effect. Until the source reports that it is connected,
    // video and metering stay with the device.
    EXPECT_EQ(f.model->captureInputs().effectiveInputs().video, viewmodel::EffectiveInputs::Video::device);
    EXPECT_EQ(f.model->audioMetering().audioMeteringMode().kind, viewmodel::AudioMeteringMode::Kind::coreAudioDevice);
    ndi.current = viewmodel::NetworkVideoInputState::connected;
    emit ndi.stateChanged();
    EXPECT_EQ(f.model->captureInputs().effectiveInputs().video, viewmodel::EffectiveInputs::Video::ndi);
    EXPECT_EQ(f.model->captureInputs().effectiveInputs().audio, viewmodel::EffectiveInputs::Audio::ndiEmbedded);
    EXPECT_EQ(f.model->audioMetering().audioMeteringMode().kind, viewmodel::AudioMeteringMode::Kind::externalSource);

    f.model->captureInputs().appDidEnterBackground();
    f.model->captureInputs().appWillEnterForeground();
    EXPECT_EQ(ndi.calls, (QStringList{QStringLiteral("start Stage Cam 0"), QStringLiteral("stop"),
                                      QStringLiteral("start Stage Cam 0")}));
    settings.setCameraInputSource(OSCSettings::CameraInputSource::device);
    // The change of setting is acted on through the event loop, so the stop can only be expected
    // after this.
    QCoreApplication::processEvents();
    EXPECT_EQ(ndi.calls.last(), QStringLiteral("stop"));
    EXPECT_FALSE(f.model->captureInputs().isInputActive(viewmodel::NetworkInputKind::ndi));
}

}  // namespace
