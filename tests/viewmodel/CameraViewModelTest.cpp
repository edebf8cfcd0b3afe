// The view model as a whole: its initial state, the capture callbacks it
// installs, the preferences it restores, the console-link observations and
// the face's properties, which notify as the objects behind them change.

#include "ViewModelTestSupport.h"
#include "viewmodel/CameraControls.h"
#include "viewmodel/CaptureSession.h"
#include "viewmodel/ConsoleDisplay.h"
#include "viewmodel/ConsoleLinkServices.h"
#include "viewmodel/CueFires.h"
#include "viewmodel/OverlayContent.h"
#include "viewmodel/RecordingControl.h"
#include "viewmodel/RecordingOptions.h"
#include "viewmodel/ShowClocks.h"
#include "viewmodel/SnapshotTicker.h"
#include "viewmodel/StreamingControl.h"

#include <QCoreApplication>
#include <QMetaProperty>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::test;

namespace {

// Checks the view model through its parts and through the capture callbacks it installs. Each test
// builds a ViewModelFixture, acts on a part, on the console-link services or on
// `f.capture->installed`, and then reads the result from the parts or from what the capture fake
// noted in `calls`. Some effects are only checked after QCoreApplication::processEvents(). The
// last test doesn't name each write by hand: a helper walks the Qt meta-object of each listed
// part, writes to the properties it can handle and returns their names, which the test compares
// with the names it must have reached.
TEST(CameraViewModelTest, FreshViewModel) {
    ViewModelFixture f;
    auto& vm = *f.model;
    EXPECT_EQ(vm.consoleDisplay().connectionText(), QStringLiteral("No Connection to Eos"));
    EXPECT_EQ(vm.recording().recordingDuration(), QStringLiteral("00:00:00"));
    EXPECT_EQ(vm.showClocks().currentTimestampColor(), QColor(255, 255, 255));
    EXPECT_EQ(vm.consoleDisplay().eosCueTextColor(), QColor(255, 255, 255));
    EXPECT_EQ(vm.recordingOptions().recordingVideoResolution(), RecordingVideoResolutionSetting::r1080p);
    EXPECT_EQ(vm.recordingOptions().recordingVideoCodec(), RecordingVideoCodecSetting::h264);
    EXPECT_EQ(vm.recordingOptions().recordingVideoBitRate(), defaultRecordingVideoBitRate());
    EXPECT_EQ(vm.recordingOptions().chapterMarkerMode(), ChapterMarkerMode::both);
    EXPECT_FALSE(vm.recordingOptions().recordCleanVideo());
    EXPECT_TRUE(vm.recordingOptions().recordCleanVideoWithMetadata());
    EXPECT_EQ(vm.recordingOptions().supportedVideoResolutions().size(), 3);
    EXPECT_FALSE(vm.showClocks().currentTimestamp().isEmpty());
    EXPECT_FALSE(vm.snapshotTicker().isActive());
    // Construction applied the format, the exposure and the white balance and
    // handed over the status provider.
    EXPECT_TRUE(f.capture->calls.contains(QStringLiteral("autoExposure")));
    EXPECT_TRUE(f.capture->calls.contains(QStringLiteral("autoWhiteBalance")));
    EXPECT_TRUE(f.capture->statusProvider.has_value());
    EXPECT_EQ(f.capture->statusProvider->recordingDuration(), QStringLiteral("00:00:00"));
}

TEST(CameraViewModelTest, ShowTitleAndSceneDisplayText) {
    ViewModelFixture f;
    auto& vm = *f.model;
    EXPECT_EQ(vm.consoleDisplay().showTitle(), QStringLiteral("Title"));
    ShowSettings show(*f.defaults);
    // The two placeholders in the name are filled from different places: `##` becomes `#` and the
    // show number, `$$` becomes the name of the console's show file. With 07 and Hamlet the title
    // is "Act #07 at Hamlet".
    show.setShowName(QStringLiteral("Act ## at $$"));
    show.setShowNumber(QStringLiteral("07"));
    f.model.setShowSettings(&show);
    vm.consoleDisplay().setEosShowFileName(QStringLiteral("Hamlet"));
    EXPECT_EQ(vm.consoleDisplay().showTitle(), QStringLiteral("Act #07 at Hamlet"));
    // The number goes in before the file name, so a `$$` inside the number is replaced too: "Act
    // ## at $$" turns into "Act #$$ at $$" and then into "Act #Hamlet at Hamlet". Swapping the two
    // replacements would leave the first `$$` standing.
    show.setShowNumber(QStringLiteral("$$"));
    EXPECT_EQ(vm.consoleDisplay().showTitle(), QStringLiteral("Act #Hamlet at Hamlet"));

    // A scene of nothing but white space counts as no scene, and the text falls back to the show
    // file name. The next scene has real content and must be shown exactly as it came, with its
    // outer spaces: trimming serves the test for emptiness, not the display.
    vm.consoleDisplay().setEosSceneDisplay(QStringLiteral("  \n"));
    EXPECT_EQ(vm.consoleDisplay().sceneDisplayText(), QStringLiteral("Hamlet"));
    vm.consoleDisplay().setEosSceneDisplay(QStringLiteral(" Act 1 "));
    EXPECT_EQ(vm.consoleDisplay().sceneDisplayText(), QStringLiteral(" Act 1 "));
}

TEST(CameraViewModelTest, CallbacksAfterTheViewModelIsGoneDoNothing) {
    ViewModelFixture f;
    int previews = 0;
    f.model->onVirtualPreviewSampleBuffer = [&](const media::VideoFrame&) { ++previews; };
    // Taken as a copy while the model still exists, so that the callbacks can be called after
    // reset() as a late capture thread might. The first call proves the copy works, which gives
    // the unchanged count after reset() its meaning.
    auto callbacks = f.capture->installed;
    callbacks.onVirtualPreviewSampleBuffer(media::VideoFrame());
    EXPECT_EQ(previews, 1);
    f.model.reset();
    callbacks.onVirtualPreviewSampleBuffer(media::VideoFrame());
    EXPECT_EQ(previews, 1);
    // These four have no counter to check. They pass by returning without touching the destroyed
    // model, even with an empty error and a null scheduler.
    callbacks.onRecordingConfirmed();
    callbacks.onRecordingFinished(std::nullopt);
    callbacks.onSessionReady(nullptr);
    callbacks.onRTSPStreamingStateChanged(false, QStringLiteral("x"));
    SUCCEED();
}

TEST(CameraViewModelTest, SessionReadyStartsTheDisplayLinkOnce) {
    ViewModelFixture f;
    f.capture->installed.onSessionReady(&f.scheduler);
    EXPECT_TRUE(f.model->captureSession().isSessionReady());
    // The ready flag is checked straight after the callback, the ticker only after the event loop
    // has run. The store must then hold exactly one snapshot.
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.model->snapshotTicker().isActive());
    EXPECT_EQ(f.model->overlaySnapshotStore().size(), 1u);
}

TEST(CameraViewModelTest, PersistedPreferencesRestoreAndReachCapture) {
    ViewModelFixture f;
    f.model->streaming().setRtspEnabled(true);
    f.model->streaming().setRtspOverlayEnabled(false);
    f.model->cameraControls().setIsGridOverlayEnabled(true);
    f.model->cameraControls().setExposureBias(1.5);  // also switches automatic exposure off
    EXPECT_FALSE(f.model->cameraControls().isExposureAuto());
    EXPECT_TRUE(f.capture->calls.contains(QStringLiteral("rtsp 1")));
    f.rebuild();
    EXPECT_TRUE(f.model->streaming().rtspEnabled());
    EXPECT_FALSE(f.model->streaming().rtspOverlayEnabled());
    EXPECT_TRUE(f.model->cameraControls().isGridOverlayEnabled());
    EXPECT_FALSE(f.model->cameraControls().isExposureAuto());
    EXPECT_DOUBLE_EQ(f.model->cameraControls().exposureBias(), 1.5);
    EXPECT_TRUE(f.capture->calls.contains(QStringLiteral("exposureBias 1.5")));
    // White balance was never touched before the rebuild, so it must still be automatic: setting
    // an exposure bias ends automatic exposure alone.
    EXPECT_TRUE(f.model->cameraControls().isWhiteBalanceAuto());
}

// The console links observe with the current value at once, then changes.
TEST(CameraViewModelTest, LinkObservationsDeliverTheCurrentValueFirst) {
    ViewModelFixture f;
    eos::EosLinkCameraViewModel& link = f.model->consoleLinkServices();
    QList<bool> recording;
    QList<bool> confirmed;
    QList<bool> finalizing;
    QList<int> markerCounts;
    {
        // The four handles keep the observations alive and end them at the closing brace.
        // finishRecording() runs after that, so nothing it changes may reach the lists:
        // `finalizing` must stay at false, true.
        auto a = link.observeIsRecording([&](bool value) { recording.append(value); });
        auto b = link.observeMarkers([&](const QList<Marker>& list) { markerCounts.append(int(list.size())); });
        auto c = link.observeIsRecordingConfirmed([&](bool value) { confirmed.append(value); });
        auto d = link.observeIsFinalizing([&](bool value) { finalizing.append(value); });
        f.startRecording();
        // Starting to record doesn't touch finalizing, so its observer has still heard only the
        // initial false. The true comes from stopRecording() below.
        EXPECT_EQ(finalizing, (QList<bool>{false}));
        f.model->cueFires().addMarker(QStringLiteral("A"), true, std::nullopt);
        f.model->recording().stopRecording();
    }
    f.finishRecording();
    EXPECT_EQ(recording, (QList<bool>{false, true}));
    EXPECT_EQ(confirmed, (QList<bool>{false, true}));
    EXPECT_EQ(finalizing, (QList<bool>{false, true}));
    EXPECT_EQ(markerCounts, (QList<int>{0, 1}));
    EXPECT_EQ(link.viewModelObject(), f.model.get());
}

// What the dispatcher and the second link do through the link services
// lands on the view model's own objects.
TEST(CameraViewModelTest, LinkServicesActOnTheViewModel) {
    ViewModelFixture f;
    eos::EosLinkCameraViewModel& link = f.model->consoleLinkServices();
    QLabCueMarker marker;
    marker.id = QUuid::createUuid();
    marker.cueNumber = QStringLiteral("7");
    link.setQlabCueMarkers({marker});
    EXPECT_EQ(f.model->overlayContent().qlabCueMarkers(), QList<QLabCueMarker>{marker});
    EXPECT_EQ(link.qlabCueMarkers(), QList<QLabCueMarker>{marker});

    // Automatic exposure is switched on first so that the bias has something to switch off. Both
    // sides are then read, the link and the camera controls, to show they share one state.
    link.setIsExposureAuto(true);
    link.setExposureBias(-1.0);
    EXPECT_DOUBLE_EQ(f.model->cameraControls().exposureBias(), -1.0);
    EXPECT_FALSE(f.model->cameraControls().isExposureAuto());
    EXPECT_FALSE(link.isExposureAuto());
    EXPECT_DOUBLE_EQ(link.exposureBias(), -1.0);
    EXPECT_EQ(link.rtspEnabled(), f.model->streaming().rtspEnabled());

    // The cue timer needs the session's clock to take a reference, so the session is made ready
    // first. The reference has to exist before the link's reset can be seen to clear it.
    f.capture->installed.onSessionReady(&f.scheduler);
    f.model->showClocks().resetCueTimer();
    ASSERT_TRUE(f.model->showClocks().eosCueElapsedHasReference());
    link.resetEosCueElapsed();
    EXPECT_FALSE(f.model->showClocks().eosCueElapsedHasReference());
}

// Writes a new value to each writable property of `object` whose type the
// switch knows and checks that it notifies and reads back; returns the
// names it checked.
QStringList checkWritablePropertiesNotify(QObject& object) {
    const QMetaObject* meta = object.metaObject();
    QStringList checked;
    // Starting at propertyOffset() leaves out inherited properties such as QObject's objectName,
    // so only those declared by the part's own class are visited.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (!property.isWritable() || !property.hasNotifySignal()) continue;
        // Read just before each write, because earlier writes stay in place and one property can
        // change another: writing exposureBias also switches isExposureAuto off.
        const QVariant now = property.read(&object);
        QVariant next;
        switch (property.typeId()) {
            case QMetaType::Bool:
                next = !now.toBool();
                break;
            case QMetaType::Double:
                // The value has to survive the part's own limits, as it must read back unchanged.
                // The exposure bias is capped at 4, so adding 1.5 only works from a bias of 2.5 or
                // less.
                next = now.toDouble() + 1.5;
                break;
            case QMetaType::Float:
                next = now.toFloat() + 0.5f;
                break;
            case QMetaType::QString:
                next = now.toString() + QStringLiteral("x");
                break;
            case QMetaType::QColor:
                // Fixed values, unlike the cases above, so they count as new only while the
                // property holds something else. The same goes for the size below.
                next = QColor(1, 2, 3);
                break;
            case QMetaType::QSizeF:
                next = QSizeF(640, 360);
                break;
            default:
                // Moves on to the next property, not just out of the switch. A property of another
                // type, such as an enum, is passed over without a failure and is missing from the
                // returned names.
                continue;
        }
        QSignalSpy spy(&object, property.notifySignal());
        EXPECT_TRUE(property.write(&object, next)) << property.name();
        // At least one signal, not exactly one, so a part may notify more than once for a single
        // write.
        EXPECT_GE(spy.count(), 1) << property.name();
        EXPECT_EQ(property.read(&object), next) << property.name();
        // Added even when an expectation above failed, since EXPECT macros don't leave the
        // function. The list says what was tried, not what passed.
        checked.append(QString::fromLatin1(property.name()));
    }
    return checked;
}

// The parts that own their properties: each writable one notifies on its
// part when a new value is written to it.
TEST(CameraViewModelTest, EveryWritablePropertyOfAPartNotifies) {
    ViewModelFixture f;
    // `reached` guards against the helper's silent skips: if a property loses its notify signal,
    // turns read-only or changes to a type the switch doesn't know, its name drops out of the
    // result and the test fails.
    struct Case {
        QObject* part;
        QStringList reached;
    };
    const Case cases[] = {
        {&f.model->consoleDisplay(),
         {"connectionText", "cueText", "eosCueCompleted", "eosCueTextColor", "eosCuePercentComplete",
          "isConnectedToEos", "isMainOSCConnected"}},
        {&f.model->recording(), {"recordingFailureAlertPresented"}},
        {&f.model->recordingOptions(),
         {"recordCleanVideo", "recordCleanVideoWithMetadata", "eosCueSnaps", "uploadsEnabled", "uploadsInProgress"}},
        {&f.model->captureSession(), {"previewSize"}},
        {&f.model->cameraControls(),
         {"isCameraControlsPresented", "isGridOverlayEnabled", "isExposureAuto", "exposureBias", "isWhiteBalanceAuto",
          "whiteBalanceTemperature", "isZoomGestureActive"}},
        {&f.model->streaming(), {"rtspEnabled", "rtspOverlayEnabled"}},
    };
    for (const auto& c : cases) {
        const QStringList checked = checkWritablePropertiesNotify(*c.part);
        // Only missing names fail. A part may have further properties that the helper checks
        // without their being listed here.
        for (const QString& name : c.reached) EXPECT_TRUE(checked.contains(name)) << name.toStdString();
    }
}

}  // namespace
