// The view model as a whole: initial state, computed texts, the capture
// callbacks, the persisted preferences, the console-link observations and the
// camera controls.

#include "ViewModelTestSupport.h"

#include <QBuffer>
#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::test;

namespace {

TEST(ViewModelStateTest, FreshViewModel) {
    ViewModelFixture f;
    auto& vm = *f.model;
    EXPECT_EQ(vm.connectionText(), QStringLiteral("No Connection to Eos"));
    EXPECT_EQ(vm.recordingDuration(), QStringLiteral("00:00:00"));
    EXPECT_EQ(vm.currentTimestampColor(), QColor(255, 255, 255));
    EXPECT_EQ(vm.eosCueTextColor(), QColor(255, 255, 255));
    EXPECT_EQ(vm.recordingVideoResolution(), RecordingVideoResolutionSetting::r1080p);
    EXPECT_EQ(vm.recordingVideoCodec(), RecordingVideoCodecSetting::h264);
    EXPECT_EQ(vm.recordingVideoBitRate(), defaultRecordingVideoBitRate());
    EXPECT_EQ(vm.chapterMarkerMode(), ChapterMarkerMode::both);
    EXPECT_FALSE(vm.recordCleanVideo());
    EXPECT_TRUE(vm.recordCleanVideoWithMetadata());
    EXPECT_EQ(vm.supportedVideoResolutions().size(), 3);
    EXPECT_FALSE(vm.currentTimestamp().isEmpty());
    EXPECT_FALSE(vm.hasDisplayLink());
    // Construction applied the format, the exposure and the white balance and
    // handed over the status provider.
    EXPECT_TRUE(f.capture->calls.contains(QStringLiteral("autoExposure")));
    EXPECT_TRUE(f.capture->calls.contains(QStringLiteral("autoWhiteBalance")));
    EXPECT_TRUE(f.capture->statusProvider.has_value());
    EXPECT_EQ(f.capture->statusProvider->recordingDuration(), QStringLiteral("00:00:00"));
}

TEST(ViewModelStateTest, ShowTitleAndSceneDisplayText) {
    ViewModelFixture f;
    auto& vm = *f.model;
    EXPECT_EQ(vm.showTitle(), QStringLiteral("Title"));
    ShowSettings show(*f.defaults);
    show.setShowName(QStringLiteral("Act ## at $$"));
    show.setShowNumber(QStringLiteral("07"));
    vm.setShowSettings(&show);
    vm.setEosShowFileName(QStringLiteral("Hamlet"));
    EXPECT_EQ(vm.showTitle(), QStringLiteral("Act #07 at Hamlet"));
    show.setShowNumber(QStringLiteral("$$"));
    EXPECT_EQ(vm.showTitle(), QStringLiteral("Act #Hamlet at Hamlet"));

    vm.setEosSceneDisplay(QStringLiteral("  \n"));
    EXPECT_EQ(vm.sceneDisplayText(), QStringLiteral("Hamlet"));
    vm.setEosSceneDisplay(QStringLiteral(" Act 1 "));
    EXPECT_EQ(vm.sceneDisplayText(), QStringLiteral(" Act 1 "));
}

TEST(ViewModelStateTest, CallbacksAfterTheViewModelIsGoneDoNothing) {
    ViewModelFixture f;
    int previews = 0;
    f.model->onVirtualPreviewSampleBuffer = [&](const media::VideoFrame&) { ++previews; };
    auto callbacks = f.capture->installed;
    callbacks.onVirtualPreviewSampleBuffer(media::VideoFrame());
    EXPECT_EQ(previews, 1);
    f.model.reset();
    callbacks.onVirtualPreviewSampleBuffer(media::VideoFrame());
    EXPECT_EQ(previews, 1);
    callbacks.onRecordingConfirmed();
    callbacks.onRecordingFinished(std::nullopt);
    callbacks.onSessionReady(nullptr);
    callbacks.onRTSPStreamingStateChanged(false, QStringLiteral("x"));
    SUCCEED();
}

TEST(ViewModelStateTest, SessionReadyStartsTheDisplayLinkOnce) {
    ViewModelFixture f;
    f.capture->installed.onSessionReady(&f.scheduler);
    EXPECT_TRUE(f.model->isSessionReady());
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.model->hasDisplayLink());
    EXPECT_EQ(f.model->overlaySnapshotStore().size(), 1u);
}

TEST(ViewModelStateTest, ConnectionTextMarksAConnectionOnlyWhileRecording) {
    ViewModelFixture f;
    f.model->setConnectionText(QString());
    EXPECT_FALSE(f.model->hasConnectedDuringRecording());
    f.model->setConnectionText(QStringLiteral("No Connection to Eos"));
    f.startRecording();
    EXPECT_FALSE(f.model->hasConnectedDuringRecording());
    f.model->setConnectionText(QString());
    EXPECT_TRUE(f.model->hasConnectedDuringRecording());
}

TEST(ViewModelStateTest, PersistedPreferencesRestoreAndReachCapture) {
    ViewModelFixture f;
    f.model->setRtspEnabled(true);
    f.model->setRtspOverlayEnabled(false);
    f.model->setIsGridOverlayEnabled(true);
    f.model->setExposureBias(1.5);  // also switches automatic exposure off
    EXPECT_FALSE(f.model->isExposureAuto());
    EXPECT_TRUE(f.capture->calls.contains(QStringLiteral("rtsp 1")));
    f.rebuild();
    EXPECT_TRUE(f.model->rtspEnabled());
    EXPECT_FALSE(f.model->rtspOverlayEnabled());
    EXPECT_TRUE(f.model->isGridOverlayEnabled());
    EXPECT_FALSE(f.model->isExposureAuto());
    EXPECT_DOUBLE_EQ(f.model->exposureBias(), 1.5);
    EXPECT_TRUE(f.capture->calls.contains(QStringLiteral("exposureBias 1.5")));
    EXPECT_TRUE(f.model->isWhiteBalanceAuto());
}

// A stream that capture failed to start switches the view model's switch off
// without sending it back, and keeps the error text.
TEST(ViewModelStateTest, CaptureSideRTSPStateIsTakenOver) {
    ViewModelFixture f;
    OSCSettings settings(*f.defaults);
    settings.setAutoConfigureEosRTSP(true);
    f.model->setOscSettings(&settings);
    f.model->setRtspEnabled(true);
    f.capture->calls.clear();
    f.capture->installed.onRTSPStreamingStateChanged(false, QStringLiteral("Port 8554 in use"));
    EXPECT_FALSE(f.model->rtspEnabled());
    EXPECT_EQ(f.model->rtspStartupErrorMessage(), QStringLiteral("Port 8554 in use"));
    EXPECT_FALSE(f.capture->calls.contains(QStringLiteral("rtsp 0")));
    EXPECT_FALSE(settings.autoConfigureEosRTSP());
    EXPECT_EQ(f.defaults->boolValue(QStringLiteral("rtspEnabled")), false);
}

TEST(ViewModelStateTest, RTSPAddressContextFollowsTheConsoleConnection) {
    ViewModelFixture f;
    OSCSettings settings(*f.defaults);
    settings.setEosHost(QStringLiteral("10.0.0.5"));
    f.model->setOscSettings(&settings);
    EXPECT_EQ(f.capture->addressContext->activeEosHost, std::nullopt);
    f.model->setIsConnectedToEos(true);
    EXPECT_EQ(f.capture->addressContext->activeEosHost, QStringLiteral("10.0.0.5"));
    settings.setLxConsoleType(LXConsoleType::qlab);
    EXPECT_EQ(f.capture->addressContext->activeEosHost, std::nullopt);
}

// The console links observe with the current value at once, then changes.
TEST(ViewModelStateTest, LinkObservationsDeliverTheCurrentValueFirst) {
    ViewModelFixture f;
    eos::EosLinkCameraViewModel& link = *f.model;
    QList<bool> recording;
    QList<int> markerCounts;
    {
        auto a = link.observeIsRecording([&](bool value) { recording.append(value); });
        auto b = link.observeMarkers([&](const QList<Marker>& list) { markerCounts.append(int(list.size())); });
        f.startRecording();
        f.model->addMarker(QStringLiteral("A"), true, std::nullopt);
    }
    f.finishRecording();
    EXPECT_EQ(recording, (QList<bool>{false, true}));
    EXPECT_EQ(markerCounts, (QList<int>{0, 1}));
    EXPECT_EQ(link.viewModelObject(), f.model.get());
}

TEST(ViewModelStateTest, InputSelectionAndLensReports) {
    ViewModelFixture f;
    EXPECT_TRUE(f.model->selectVideoInput(QStringLiteral("cam1")));
    EXPECT_EQ(f.model->selectedVideoInputOptionID(), QStringLiteral("cam1"));
    EXPECT_FALSE(f.model->selectVideoInput(QStringLiteral("missing")));
    EXPECT_EQ(f.model->selectedVideoInputOptionID(), QStringLiteral("cam1"));
    f.capture->installed.onCaptureInputOptionsUpdated({}, QStringLiteral("v"), {}, QStringLiteral("mic"));
    EXPECT_EQ(f.model->selectedAudioInputOptionID(), QStringLiteral("mic"));
    EXPECT_EQ(f.model->audioMeteringMode().kind, viewmodel::AudioMeteringMode::Kind::coreAudioDevice);
    AvailableCameraLens lens;
    lens.digitalZoomFactor = 6.0;  // clamped into the lens's range 1 to 4
    f.capture->installed.onCameraLensesUpdated({lens}, lens);
    EXPECT_DOUBLE_EQ(f.model->currentZoomFactor(), 4.0);
    f.capture->installed.onCameraLensesUpdated({}, std::nullopt);
    EXPECT_DOUBLE_EQ(f.model->currentZoomFactor(), 1.0);
    // Selections are refused while recording.
    f.startRecording();
    EXPECT_FALSE(f.model->selectVideoInput(QStringLiteral("cam2")));
    EXPECT_EQ(f.model->selectedVideoInputOptionID(), QStringLiteral("v"));
}

TEST(ViewModelStateTest, ExposureAndWhiteBalanceReachCaptureWithinTheirRanges) {
    ViewModelFixture f;
    f.model->setExposureBias(6.0);
    EXPECT_EQ(f.capture->calls.last(), QStringLiteral("exposureBias 4"));
    f.model->setIsWhiteBalanceAuto(false);
    f.model->setWhiteBalanceTemperature(1800);
    EXPECT_EQ(f.capture->calls.last(), QStringLiteral("whiteBalance 2500"));
    // The same bias again while automatic still switches to manual.
    f.model->setIsExposureAuto(true);
    f.model->setExposureBias(6.0);
    EXPECT_FALSE(f.model->isExposureAuto());
}

TEST(ViewModelStateTest, SessionNotifications) {
    ViewModelFixture f;
    f.model->sessionDidStartRunning();
    EXPECT_TRUE(f.model->hasDisplayLink());
    f.startRecording();
    f.model->sessionWasInterrupted();
    EXPECT_EQ(f.capture->stops, 1);
    f.capture->calls.clear();
    f.model->sessionInterruptionEnded();
    f.model->sessionRuntimeError(false);
    f.model->sessionRuntimeError(true);
    EXPECT_EQ(f.capture->calls, (QStringList{QStringLiteral("startSession"), QStringLiteral("configureSession")}));
    f.model->stopCapture();
    f.model->stopCapture();
    EXPECT_FALSE(f.model->hasDisplayLink());
    f.model->resetCueTimer();  // no session clock after the stop
    EXPECT_FALSE(f.model->eosCueElapsedHasReference());
}

TEST(ViewModelStateTest, CueTimerNeedsARunningSession) {
    ViewModelFixture f;
    f.model->resetCueTimer();
    EXPECT_FALSE(f.model->eosCueElapsedHasReference());
    EXPECT_FALSE(f.model->cueStartTime().has_value());
    f.capture->installed.onSessionReady(&f.scheduler);
    f.model->resetCueTimer();
    EXPECT_TRUE(f.model->eosCueElapsedHasReference());
    f.model->resetEosCueElapsed();
    EXPECT_FALSE(f.model->eosCueElapsedHasReference());
}

struct WatermarkCase {
    const char* name;
    QString text;
    bool withImage;
    bool badImage;
    bool expectImage;
    bool expectText;
};

class WatermarkTest : public ::testing::TestWithParam<WatermarkCase> {};

TEST_P(WatermarkTest, TextWinsOverThePictureAndEveryRebuildCounts) {
    const auto& c = GetParam();
    ViewModelFixture f;
    std::optional<QByteArray> data;
    if (c.withImage) {
        QImage picture(8, 4, QImage::Format_ARGB32);
        picture.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        data = c.badImage ? QByteArray("not an image") : png;
    }
    const int64_t before = f.model->watermarkVersion();
    f.model->updateWatermark(c.text, data);
    EXPECT_EQ(f.model->watermarkImage().has_value(), c.expectImage);
    EXPECT_EQ(f.model->watermarkIsText(), c.expectText);
    EXPECT_EQ(f.model->watermarkVersion(), before + 1);
    if (c.expectImage && !c.expectText) EXPECT_EQ(f.model->watermarkImage()->size(), QSize(8, 4));
}

INSTANTIATE_TEST_SUITE_P(Cases, WatermarkTest,
                         ::testing::Values(WatermarkCase{"text", QStringLiteral("PRIVATE"), true, false, true, true},
                                           WatermarkCase{"blankTextShowsPicture", QStringLiteral("  \n"), true, false,
                                                         true, false},
                                           WatermarkCase{"undecodable", QString(), true, true, false, false},
                                           WatermarkCase{"nothing", QString(), false, false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ViewModelStateTest, WatermarkTextIsDrawnWithItsMargins) {
    const auto oneLetter = viewmodel::CameraViewModel::renderWatermarkText(QStringLiteral("W"));
    ASSERT_TRUE(oneLetter.has_value());
    // Capped at 1000 px letters: a 100 px margin left, right and below,
    // none above; the margins hold no ink.
    EXPECT_GT(oneLetter->width(), 200);
    EXPECT_GT(oneLetter->height(), 1000);
    auto inkIn = [&](QRect area) {
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (qAlpha(oneLetter->pixel(x, y)) > 0) return true;
        return false;
    };
    const int w = oneLetter->width(), h = oneLetter->height();
    EXPECT_FALSE(inkIn(QRect(0, 0, 100, h)));
    EXPECT_FALSE(inkIn(QRect(w - 100, 0, 100, h)));
    EXPECT_FALSE(inkIn(QRect(0, h - 100, w, 100)));
    EXPECT_TRUE(inkIn(QRect(100, 0, w - 200, h - 100)));
    const auto line = viewmodel::CameraViewModel::renderWatermarkText(QStringLiteral("A long watermark line of text"));
    ASSERT_TRUE(line.has_value());
    // A long line is scaled to fill about 1920 px, plus its two margins.
    EXPECT_GE(line->width(), 1900);
    EXPECT_LE(line->width(), 2200);
}

}  // namespace

namespace {

TEST(ViewModelStateTest, AudioBuffersReachTheLevelMeterWhileAnInputMeters) {
    ViewModelFixture f;
    media::AudioBuffer buffer;
    buffer.format = media::SampleFormat::float32;
    buffer.sampleRate = 48000;
    buffer.channels = 2;
    buffer.bytes.resize(1024 * 2 * 4);
    auto* samples = reinterpret_cast<float*>(buffer.bytes.data());
    for (int i = 0; i < 2048; ++i) samples[i] = (i % 2) ? 0.1f : 0.5f;
    f.capture->installed.onAudioSampleBuffer(buffer);  // no input metered yet
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.model->audioMeterLevels().isEmpty());
    f.capture->installed.onCaptureInputOptionsUpdated({}, std::nullopt, {}, QStringLiteral("mic"));
    f.scheduler.advance(0.1);
    f.capture->installed.onAudioSampleBuffer(buffer);
    QCoreApplication::processEvents();
    ASSERT_EQ(f.model->audioMeterLevels().size(), 2);
    EXPECT_NEAR(f.model->audioMeterLevels()[0], 20 * std::log10(0.5), 0.01);
    EXPECT_NEAR(f.model->audioMeterLevels()[1], 20 * std::log10(0.1), 0.01);
}

}  // namespace

namespace {

class FakeNetworkInput final : public viewmodel::NetworkVideoInput {
public:
    QStringList sourceNames() const override { return names; }
    viewmodel::NetworkVideoInputState state() const override { return current; }
    void startDiscovery() override {}
    void stopDiscovery() override {}
    void startReceiving(const QString& name, bool useInternalMic) override {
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
TEST(ViewModelStateTest, NetworkInputFollowsTheCameraInputSetting) {
    ViewModelFixture f;
    OSCSettings settings(*f.defaults);
    FakeNetworkInput ndi;
    f.model->setNetworkVideoInput(viewmodel::NetworkInputKind::ndi, &ndi);
    EXPECT_EQ(f.model->ndiSources(), QStringList{QStringLiteral("Stage Cam")});
    settings.setSelectedNDISourceName(QStringLiteral("Stage Cam"));
    settings.setCameraInputSource(OSCSettings::CameraInputSource::ndi);
    f.model->setOscSettings(&settings);
    EXPECT_TRUE(ndi.calls.isEmpty());
    EXPECT_TRUE(f.model->isNDIInputActive());
    f.capture->installed.onSessionReady(&f.scheduler);
    EXPECT_TRUE(ndi.calls.isEmpty());  // not prewarmed yet
    f.capture->installed.onCaptureInputOptionsUpdated({}, std::nullopt, {}, QStringLiteral("mic"));
    f.capture->installed.onPrewarmComplete();
    EXPECT_EQ(ndi.calls, QStringList{QStringLiteral("start Stage Cam 0")});
    EXPECT_EQ(f.model->effectiveInputs().video, viewmodel::EffectiveInputs::Video::device);
    EXPECT_EQ(f.model->audioMeteringMode().kind, viewmodel::AudioMeteringMode::Kind::coreAudioDevice);
    ndi.current = viewmodel::NetworkVideoInputState::connected;
    emit ndi.stateChanged();
    EXPECT_EQ(f.model->effectiveInputs().video, viewmodel::EffectiveInputs::Video::ndi);
    EXPECT_EQ(f.model->effectiveInputs().audio, viewmodel::EffectiveInputs::Audio::ndiEmbedded);
    EXPECT_EQ(f.model->audioMeteringMode().kind, viewmodel::AudioMeteringMode::Kind::externalSource);

    f.model->appDidEnterBackground();
    f.model->appWillEnterForeground();
    EXPECT_EQ(ndi.calls, (QStringList{QStringLiteral("start Stage Cam 0"), QStringLiteral("stop"),
                                      QStringLiteral("start Stage Cam 0")}));
    settings.setCameraInputSource(OSCSettings::CameraInputSource::device);
    QCoreApplication::processEvents();
    EXPECT_EQ(ndi.calls.last(), QStringLiteral("stop"));
    EXPECT_FALSE(f.model->isNDIInputActive());
}

}  // namespace
