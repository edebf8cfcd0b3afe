// The view model as a whole: its initial state, the capture callbacks it
// installs, the preferences it restores, the console-link observations and
// the properties of the face and of the objects behind it, each notifying on
// its own object.

#include "ViewModelTestSupport.h"
#include "viewmodel/AudioMetering.h"
#include "viewmodel/CameraControls.h"
#include "viewmodel/CaptureInputs.h"
#include "viewmodel/CaptureSession.h"
#include "viewmodel/RecordingControl.h"
#include "viewmodel/RecordingOptions.h"
#include "viewmodel/StreamingControl.h"
#include "viewmodel/SyncLatencyMeasurement.h"

#include <QCoreApplication>
#include <QMetaProperty>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::test;

namespace {

TEST(CameraViewModelTest, FreshViewModel) {
    ViewModelFixture f;
    auto& vm = *f.model;
    EXPECT_EQ(vm.connectionText(), QStringLiteral("No Connection to Eos"));
    EXPECT_EQ(vm.recording().recordingDuration(), QStringLiteral("00:00:00"));
    EXPECT_EQ(vm.currentTimestampColor(), QColor(255, 255, 255));
    EXPECT_EQ(vm.eosCueTextColor(), QColor(255, 255, 255));
    EXPECT_EQ(vm.recordingOptions().recordingVideoResolution(), RecordingVideoResolutionSetting::r1080p);
    EXPECT_EQ(vm.recordingOptions().recordingVideoCodec(), RecordingVideoCodecSetting::h264);
    EXPECT_EQ(vm.recordingOptions().recordingVideoBitRate(), defaultRecordingVideoBitRate());
    EXPECT_EQ(vm.recordingOptions().chapterMarkerMode(), ChapterMarkerMode::both);
    EXPECT_FALSE(vm.recordingOptions().recordCleanVideo());
    EXPECT_TRUE(vm.recordingOptions().recordCleanVideoWithMetadata());
    EXPECT_EQ(vm.recordingOptions().supportedVideoResolutions().size(), 3);
    EXPECT_FALSE(vm.currentTimestamp().isEmpty());
    EXPECT_FALSE(vm.hasDisplayLink());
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

TEST(CameraViewModelTest, CallbacksAfterTheViewModelIsGoneDoNothing) {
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

TEST(CameraViewModelTest, SessionReadyStartsTheDisplayLinkOnce) {
    ViewModelFixture f;
    f.capture->installed.onSessionReady(&f.scheduler);
    EXPECT_TRUE(f.model->captureSession().isSessionReady());
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.model->hasDisplayLink());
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
    EXPECT_TRUE(f.model->cameraControls().isWhiteBalanceAuto());
}

// The console links observe with the current value at once, then changes.
TEST(CameraViewModelTest, LinkObservationsDeliverTheCurrentValueFirst) {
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

// Each writable property notifies on the object that holds it when a new
// value is written to it, the face's own and those of the objects behind it.
TEST(CameraViewModelTest, EveryWritablePropertyNotifiesOnItsObject) {
    ViewModelFixture f;
    auto& vm = *f.model;
    QStringList checked;
    const std::initializer_list<QObject*> objects{&vm,
                                                  &vm.recording(),
                                                  &vm.recordingOptions(),
                                                  &vm.captureSession(),
                                                  &vm.captureInputs(),
                                                  &vm.audioMetering(),
                                                  &vm.cameraControls(),
                                                  &vm.streaming(),
                                                  &vm.syncLatency()};
    for (QObject* object : objects) {
        const QMetaObject* meta = object->metaObject();
        for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
            const QMetaProperty property = meta->property(i);
            if (!property.isWritable() || !property.hasNotifySignal()) continue;
            const QVariant now = property.read(object);
            QVariant next;
            switch (property.typeId()) {
                case QMetaType::Bool:
                    next = !now.toBool();
                    break;
                case QMetaType::Double:
                    next = now.toDouble() + 1.5;
                    break;
                case QMetaType::Float:
                    next = now.toFloat() + 0.5f;
                    break;
                case QMetaType::QString:
                    next = now.toString() + QStringLiteral("x");
                    break;
                case QMetaType::QColor:
                    next = QColor(1, 2, 3);
                    break;
                case QMetaType::QSizeF:
                    next = QSizeF(640, 360);
                    break;
                default:
                    continue;
            }
            QSignalSpy spy(object, property.notifySignal());
            ASSERT_TRUE(property.write(object, next)) << property.name();
            EXPECT_GE(spy.count(), 1) << property.name();
            EXPECT_EQ(property.read(object), next) << property.name();
            checked.append(QString::fromLatin1(property.name()));
        }
    }
    // The switch above reaches the properties of every object that has one.
    for (const char* name : {"recordingFailureAlertPresented", "previewSize", "recordCleanVideo", "rtspEnabled",
                             "isGridOverlayEnabled", "cueText", "eosCueElapsed", "stopwatchVisible"})
        EXPECT_TRUE(checked.contains(QString::fromLatin1(name))) << name;
}

}  // namespace
