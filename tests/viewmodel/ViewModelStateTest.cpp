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

// Expects the defaults with no settings object attached and no event loop run, so each value here
// must come from construction alone.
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
    // The scheduler has not been advanced and no events have run, so the clock text must be filled
    // while the view model is built, not by a first tick.
    EXPECT_FALSE(vm.currentTimestamp().isEmpty());
    EXPECT_FALSE(vm.hasDisplayLink());
    // Construction applied the format, the exposure and the white balance and
    // handed over the status provider.
    EXPECT_TRUE(f.capture->calls.contains(QStringLiteral("autoExposure")));
    EXPECT_TRUE(f.capture->calls.contains(QStringLiteral("autoWhiteBalance")));
    EXPECT_TRUE(f.capture->statusProvider.has_value());
    // The provider reports the same duration text as the view model itself, so capture can already
    // ask for it before a recording has run.
    EXPECT_EQ(f.capture->statusProvider->recordingDuration(), QStringLiteral("00:00:00"));
}

TEST(ViewModelStateTest, ShowTitleAndSceneDisplayText) {
    ViewModelFixture f;
    auto& vm = *f.model;
    // No show settings are attached yet, so the title falls back to a fixed word.
    EXPECT_EQ(vm.showTitle(), QStringLiteral("Title"));
    ShowSettings show(*f.defaults);
    // "##" turns into "#" followed by the show number, and "$$" into the show file name: with "07"
    // and "Hamlet" the result is "Act #07 at Hamlet".
    show.setShowName(QStringLiteral("Act ## at $$"));
    show.setShowNumber(QStringLiteral("07"));
    vm.setShowSettings(&show);
    vm.setEosShowFileName(QStringLiteral("Hamlet"));
    EXPECT_EQ(vm.showTitle(), QStringLiteral("Act #07 at Hamlet"));
    // The number goes in before the file name does. "Act ## at $$" first becomes "Act #$$ at $$",
    // and then both "$$" turn into "Hamlet". Swapping the two steps would leave a "$$" in the
    // title.
    show.setShowNumber(QStringLiteral("$$"));
    EXPECT_EQ(vm.showTitle(), QStringLiteral("Act #Hamlet at Hamlet"));

    // A scene text of nothing but white space counts as missing, and the show file name takes its
    // place.
    vm.setEosSceneDisplay(QStringLiteral("  \n"));
    EXPECT_EQ(vm.sceneDisplayText(), QStringLiteral("Hamlet"));
    // Trimming only decides whether the text is blank. A text with content keeps its outer spaces.
    vm.setEosSceneDisplay(QStringLiteral(" Act 1 "));
    EXPECT_EQ(vm.sceneDisplayText(), QStringLiteral(" Act 1 "));
}

TEST(ViewModelStateTest, CallbacksAfterTheViewModelIsGoneDoNothing) {
    ViewModelFixture f;
    // Copied out first: the factory gives the fake to the view model, so f.capture must not be
    // read once the view model has been reset.
    auto callbacks = f.capture->installed;
    f.model.reset();
    callbacks.onRecordingConfirmed();
    callbacks.onRecordingFinished(std::nullopt);
    // A null scheduler is harmless here only because the callback has to notice that its view
    // model is gone before it uses the argument.
    callbacks.onSessionReady(nullptr);
    callbacks.onRTSPStreamingStateChanged(false, QStringLiteral("x"));
    // There is nothing left to inspect, so getting this far without a crash is the result.
    SUCCEED();
}

TEST(ViewModelStateTest, SessionReadyStartsTheDisplayLinkOnce) {
    ViewModelFixture f;
    f.capture->installed.onSessionReady(&f.scheduler);
    // The ready flag is set within the callback itself, before any event has been processed.
    EXPECT_TRUE(f.model->isSessionReady());
    // Gives work queued by the callback its turn before the display link and the snapshot are
    // checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.model->hasDisplayLink());
    // Exactly one snapshot: a link started twice, or a second publish at the start, could show up
    // as a larger count.
    EXPECT_EQ(f.model->overlaySnapshotStore().size(), 1u);
}

TEST(ViewModelStateTest, ConnectionTextMarksAConnectionOnlyWhileRecording) {
    ViewModelFixture f;
    // An empty text is what stands for a live connection. Outside a recording it leaves no mark.
    f.model->setConnectionText(QString());
    EXPECT_FALSE(f.model->hasConnectedDuringRecording());
    // The text goes back to the unconnected one first, so that the recording does not begin with
    // an empty text in place. The mark checked at the end can then come only from the change made
    // during the recording.
    f.model->setConnectionText(QStringLiteral("No Connection to Eos"));
    f.startRecording();
    EXPECT_FALSE(f.model->hasConnectedDuringRecording());
    f.model->setConnectionText(QString());
    EXPECT_TRUE(f.model->hasConnectedDuringRecording());
}

TEST(ViewModelStateTest, PersistedPreferencesRestoreAndReachCapture) {
    // Each setter writes through to the defaults store, and the second half reads the values back
    // through a newly built view model.
    ViewModelFixture f;
    f.model->setRtspEnabled(true);
    f.model->setRtspOverlayEnabled(false);
    f.model->setIsGridOverlayEnabled(true);
    f.model->setExposureBias(1.5);  // also switches automatic exposure off
    EXPECT_FALSE(f.model->isExposureAuto());
    EXPECT_TRUE(f.capture->calls.contains(QStringLiteral("rtsp 1")));
    // The view model and the fake are both replaced while f.defaults stays, so what is checked
    // from here on can come only from the store.
    f.rebuild();
    EXPECT_TRUE(f.model->rtspEnabled());
    EXPECT_FALSE(f.model->rtspOverlayEnabled());
    EXPECT_TRUE(f.model->isGridOverlayEnabled());
    EXPECT_FALSE(f.model->isExposureAuto());
    EXPECT_DOUBLE_EQ(f.model->exposureBias(), 1.5);
    // The new fake starts with an empty call list, so this entry proves that construction passed
    // the restored bias on to capture.
    EXPECT_TRUE(f.capture->calls.contains(QStringLiteral("exposureBias 1.5")));
    // Setting a bias takes only the exposure off automatic; the white balance keeps its own
    // switch.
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
    // Drops the calls made by switching the stream on, so the check below sees only what the
    // callback caused.
    f.capture->calls.clear();
    f.capture->installed.onRTSPStreamingStateChanged(false, QStringLiteral("Port 8554 in use"));
    EXPECT_FALSE(f.model->rtspEnabled());
    EXPECT_EQ(f.model->rtspStartupErrorMessage(), QStringLiteral("Port 8554 in use"));
    // Sending the off state back would tell capture to stop a stream it has just reported as not
    // running.
    EXPECT_FALSE(f.capture->calls.contains(QStringLiteral("rtsp 0")));
    // The console must not go on being configured for a stream that is not there, so the automatic
    // setup goes off along with the switch.
    EXPECT_FALSE(settings.autoConfigureEosRTSP());
    // The off state is stored too. A view model rebuilt over this store would otherwise come up
    // with the stream switched on again.
    EXPECT_EQ(f.defaults->boolValue(QStringLiteral("rtspEnabled")), false);
}

TEST(ViewModelStateTest, RTSPAddressContextFollowsTheConsoleConnection) {
    ViewModelFixture f;
    OSCSettings settings(*f.defaults);
    settings.setEosHost(QStringLiteral("10.0.0.5"));
    f.model->setOscSettings(&settings);
    // A host is configured, but it does not count as active until the console is connected.
    EXPECT_EQ(f.capture->addressContext->activeEosHost, std::nullopt);
    f.model->setIsConnectedToEos(true);
    EXPECT_EQ(f.capture->addressContext->activeEosHost, QStringLiteral("10.0.0.5"));
    // Only the console type changes here and the connected flag stays set, so the host has to
    // depend on both. The change must also reach capture without another call on the view model.
    settings.setLxConsoleType(LXConsoleType::qlab);
    EXPECT_EQ(f.capture->addressContext->activeEosHost, std::nullopt);
}

// The console links observe with the current value at once, then changes.
TEST(ViewModelStateTest, LinkObservationsDeliverTheCurrentValueFirst) {
    ViewModelFixture f;
    // Goes through the interface that the console links use, to show that it reports the same
    // state as the parts.
    eos::EosLinkCameraViewModel& link = *f.model;
    QList<bool> recording;
    QList<int> markerCounts;
    {
        // The returned handle keeps the observation alive. Each callback runs once during this
        // call with the current value, which gives the leading false and the leading 0 in the
        // lists below.
        auto a = link.observeIsRecording([&](bool value) { recording.append(value); });
        auto b = link.observeMarkers([&](const QList<Marker>& list) { markerCounts.append(int(list.size())); });
        f.startRecording();
        // Adds the second entry to the marker counts. Starting the recording added none, so the
        // list goes straight from 0 to 1.
        f.model->addMarker(QStringLiteral("A"), true, std::nullopt);
    }
    // Both handles went out of scope at the brace above. The end of the recording is therefore not
    // delivered, and a callback still attached could append a third entry to the list.
    f.finishRecording();
    EXPECT_EQ(recording, (QList<bool>{false, true}));
    EXPECT_EQ(markerCounts, (QList<int>{0, 1}));
    EXPECT_EQ(link.viewModelObject(), f.model.get());
}

TEST(ViewModelStateTest, InputSelectionAndLensReports) {
    ViewModelFixture f;
    EXPECT_TRUE(f.model->selectVideoInput(QStringLiteral("cam1")));
    EXPECT_EQ(f.model->selectedVideoInputOptionID(), QStringLiteral("cam1"));
    // A refused id returns false and leaves the previous choice alone instead of clearing it.
    EXPECT_FALSE(f.model->selectVideoInput(QStringLiteral("missing")));
    EXPECT_EQ(f.model->selectedVideoInputOptionID(), QStringLiteral("cam1"));
    // Both option lists are empty, so the audio selection must be taken from the reported active
    // id without looking it up among the options. An active audio device also moves the metering
    // to that device.
    f.capture->installed.onCaptureInputOptionsUpdated({}, QStringLiteral("v"), {}, QStringLiteral("mic"));
    EXPECT_EQ(f.model->selectedAudioInputOptionID(), QStringLiteral("mic"));
    EXPECT_EQ(f.model->audioMeteringMode().kind, viewmodel::AudioMeteringMode::Kind::coreAudioDevice);
    AvailableCameraLens lens;
    f.capture->installed.onCameraLensesUpdated({lens}, lens);
    EXPECT_DOUBLE_EQ(f.model->currentZoomFactor(), 2.0);
}

TEST(ViewModelStateTest, CueTimerNeedsARunningSession) {
    ViewModelFixture f;
    // Without a session the call is dropped: it sets neither a reference for the elapsed time nor
    // a start time.
    f.model->resetCueTimer();
    EXPECT_FALSE(f.model->eosCueElapsedHasReference());
    EXPECT_FALSE(f.model->cueStartTime().has_value());
    f.capture->installed.onSessionReady(&f.scheduler);
    f.model->resetCueTimer();
    EXPECT_TRUE(f.model->eosCueElapsedHasReference());
    // The two resets work in opposite directions. resetCueTimer sets the reference from which the
    // elapsed time counts, and resetEosCueElapsed takes it away.
    f.model->resetEosCueElapsed();
    EXPECT_FALSE(f.model->eosCueElapsedHasReference());
}

// One row of the watermark table. badImage matters only together with withImage, because it swaps
// the encoded picture for bytes that cannot be decoded. expectImage is also true for a text, since
// a text is drawn into an image of its own.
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
        // The sides differ, so the size check at the end would also notice a picture whose width
        // and height were swapped.
        QImage picture(8, 4, QImage::Format_ARGB32);
        picture.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        data = c.badImage ? QByteArray("not an image") : png;
    }
    // The version must rise by exactly one per update, even when the update leaves no watermark at
    // all, as in the "nothing" and "undecodable" rows.
    const int64_t before = f.model->watermarkVersion();
    f.model->updateWatermark(c.text, data);
    EXPECT_EQ(f.model->watermarkImage().has_value(), c.expectImage);
    EXPECT_EQ(f.model->watermarkIsText(), c.expectText);
    EXPECT_EQ(f.model->watermarkVersion(), before + 1);
    // Only a watermark made from the picture keeps the 8 by 4 size; a drawn text has a size of its
    // own.
    if (c.expectImage && !c.expectText) EXPECT_EQ(f.model->watermarkImage()->size(), QSize(8, 4));
}

// The "text" row also passes a valid picture, which has to lose. In "blankTextShowsPicture" the
// text is only white space, so it counts as none and the picture is used. The names become part of
// the test names, where GoogleTest allows no spaces or punctuation such as dashes.
INSTANTIATE_TEST_SUITE_P(Cases, WatermarkTest,
                         ::testing::Values(WatermarkCase{"text", QStringLiteral("PRIVATE"), true, false, true, true},
                                           WatermarkCase{"blankTextShowsPicture", QStringLiteral("  \n"), true, false,
                                                         true, false},
                                           WatermarkCase{"undecodable", QString(), true, true, false, false},
                                           WatermarkCase{"nothing", QString(), false, false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ViewModelStateTest, WatermarkTextIsDrawnWithItsMargins) {
    // The renderer is static, so the drawing can be checked without a view model or a capture
    // side.
    const auto oneLetter = viewmodel::CameraViewModel::renderWatermarkText(QStringLiteral("W"));
    ASSERT_TRUE(oneLetter.has_value());
    // Capped at 1000 px letters: a 100 px margin left, right and below.
    EXPECT_GT(oneLetter->width(), 200);
    EXPECT_GT(oneLetter->height(), 1000);
    const auto line = viewmodel::CameraViewModel::renderWatermarkText(QStringLiteral("A long watermark line of text"));
    ASSERT_TRUE(line.has_value());
    // A long line is scaled to fill about 1920 px, plus its two margins.
    EXPECT_GE(line->width(), 1900);
    // Glyph widths vary with the installed font, so the line is held to a range and not to one
    // exact width.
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
    // 1024 frames of 2 channels at 4 bytes each make 8192 bytes, the 2048 floats that the loop
    // fills.
    buffer.bytes.resize(1024 * 2 * 4);
    auto* samples = reinterpret_cast<float*>(buffer.bytes.data());
    // The samples are interleaved: even indexes belong to the first channel at 0.5, odd ones to
    // the second at 0.1. Each channel is constant, so its peak and its root mean square are the
    // same number.
    for (int i = 0; i < 2048; ++i) samples[i] = (i % 2) ? 0.1f : 0.5f;
    f.capture->installed.onAudioSampleBuffer(buffer);  // no input metered yet
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.model->audioMeterLevels().isEmpty());
    // An active audio input switches the metering on. The very same buffer is dropped before this
    // call and measured after it.
    f.capture->installed.onCaptureInputOptionsUpdated({}, std::nullopt, {}, QStringLiteral("mic"));
    f.scheduler.advance(0.1);
    f.capture->installed.onAudioSampleBuffer(buffer);
    QCoreApplication::processEvents();
    ASSERT_EQ(f.model->audioMeterLevels().size(), 2);
    // The levels are in decibels relative to full scale: 0.5 gives about -6.02 and 0.1 gives -20.
    EXPECT_NEAR(f.model->audioMeterLevels()[0], 20 * std::log10(0.5), 0.01);
    EXPECT_NEAR(f.model->audioMeterLevels()[1], 20 * std::log10(0.1), 0.01);
}

}  // namespace

namespace {

// Writes down each start and stop so that the order can be checked. Starting moves the state to
// connecting and announces it, while stopping leaves the state as it was.
class FakeNetworkInput final : public viewmodel::NetworkVideoInput {
public:
    QStringList sourceNames() const override { return names; }
    viewmodel::NetworkVideoInputState state() const override { return current; }
    void startDiscovery() override {}
    void stopDiscovery() override {}
    void startReceiving(const QString& name, bool useInternalMic) override {
        // The flag is written as a digit, so "start Stage Cam 0" means receiving without the
        // internal microphone.
        calls.append(QStringLiteral("start %1 %2").arg(name).arg(useInternalMic));
        current = viewmodel::NetworkVideoInputState::connecting;
        emit stateChanged();
    }
    void stopReceiving() override { calls.append(QStringLiteral("stop")); }

    QStringList names{QStringLiteral("Stage Cam")};
    viewmodel::NetworkVideoInputState current = viewmodel::NetworkVideoInputState::inactive;
    QStringList calls;
};

// A network source chosen before the session is ready is started once it is;
// choosing the device input again stops it.
TEST(ViewModelStateTest, NetworkInputFollowsTheCameraInputSetting) {
    ViewModelFixture f;
    OSCSettings settings(*f.defaults);
    FakeNetworkInput input;
    f.model->setNetworkVideoInput(&input);
    EXPECT_EQ(f.model->networkSourceNames(), QStringList{QStringLiteral("Stage Cam")});
    f.model->setOscSettings(&settings);
    // The name is set before the input source, so the source to start is already known when the
    // view model learns of the switch to the network.
    settings.setSelectedNDISourceName(QStringLiteral("Stage Cam"));
    settings.setCameraInputSource(OSCSettings::CameraInputSource::ndi);
    // The choice is only remembered at this point, because there is no session to feed yet.
    EXPECT_TRUE(input.calls.isEmpty());
    EXPECT_FALSE(f.model->isNetworkInputActive());
    f.capture->installed.onSessionReady(&f.scheduler);
    EXPECT_EQ(input.calls, QStringList{QStringLiteral("start Stage Cam 0")});
    EXPECT_TRUE(f.model->isNetworkInputActive());
    EXPECT_EQ(f.model->networkInputState(), viewmodel::NetworkVideoInputState::connecting);
    // The metering moves to the network source while that is still connecting; it does not wait
    // for a connected state.
    EXPECT_EQ(f.model->audioMeteringMode().kind, viewmodel::AudioMeteringMode::Kind::externalSource);
    settings.setCameraInputSource(OSCSettings::CameraInputSource::device);
    EXPECT_EQ(input.calls.last(), QStringLiteral("stop"));
    // The fake still reports connecting after its stop, so the input must count as inactive
    // because of the setting and not because of the state it reports.
    EXPECT_FALSE(f.model->isNetworkInputActive());
}

}  // namespace
