// The control bar, its input menus and the quick-controls panel over the
// camera view model on the fake capture side: what each button asks of the
// view model, the feature badges as the settings change, the menus' faces,
// entries, marks and choices with capture devices and NDI and OMT sources,
// and the panel's switches. Screenshots go to artifacts/window.

#include "ViewsTestSupport.h"
#include "model/OSCStatus.h"
#include "platform/SecretStore.h"
#include "uploads/DropboxUploadManager.h"
#include "uploads/StorageUploadCoordinator.h"
#include "viewmodel/CaptureInputs.h"
#include "viewmodel/RecordingControl.h"
#include "viewmodel/ViewModelTestSupport.h"
#include "views/controls/CatalystControlBar.h"
#include "views/controls/CatalystQuickControlsModalView.h"
#include "views/controls/StatusIndicatorViews.h"
#include "views/uploads/DropboxUploadStatusPillView.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

// Readable failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace tolvek::views {
namespace {

using Source = OSCSettings::CameraInputSource;
using State = viewmodel::NetworkVideoInputState;
using tolvek::test::waitUntil;

// A network input as the view model sees one: its source list and its state.
class FakeNetworkInput final : public viewmodel::NetworkVideoInput {
public:
    QStringList sourceNames() const override { return names; }
    viewmodel::NetworkVideoInputState state() const override { return current; }
    bool hasCompletedInitialScan() const override { return scanned; }
    QString unavailableMessage() const override { return message; }
    void startDiscovery() override {}
    void stopDiscovery() override {}
    void startReceiving(const QString&, bool) override {}
    void stopReceiving() override {}
    // Both fields are set before the signal, so a listener sees the new list and the new state
    // together. Only the change of names is announced. Leaving out the state puts it back to
    // inactive, whatever it was before.
    void set(QStringList sources, State state = State::inactive) {
        names = std::move(sources);
        current = state;
        emit sourceNamesChanged();
    }

    QStringList names;
    State current = State::inactive;
    bool scanned = false;
    QString message;
};

// Writes below TOLVEK_BINARY_DIR, or below the current folder when that is not set: "control-bar"
// then ends up as ./artifacts/window/control-bar.png.
QString saveWindowArtifact(const QImage& image, const QString& name) {
    const char* binary = std::getenv("TOLVEK_BINARY_DIR");
    const QString folder = QString::fromLocal8Bit(binary ? binary : ".") + QStringLiteral("/artifacts/window");
    // QImage::save does not create folders, so the path has to exist first.
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    image.save(path);
    return path;
}

CaptureInputDeviceOption option(const QString& id, const QString& name) { return {id, name}; }

// The base is constructed first and has already built the view model and the defaults store. The
// settings here use that same store, so a test can check a change both in the settings object and
// in what was stored.
struct ControlsFixture : tolvek::test::ViewModelFixture {
    OSCSettings settings{*defaults};
    OSCStatus status;
    SecretStore secrets{"TolvekControlsTest", std::chrono::milliseconds(300)};
    std::unique_ptr<StorageUploadCoordinator> uploads;
    FakeNetworkInput ndi, omt;

    ControlsFixture() {
        model.setOscSettings(&settings);
        model.setOscStatus(&status);
        model->captureInputs().setNetworkVideoInput(viewmodel::NetworkInputKind::ndi, &ndi);
        model->captureInputs().setNetworkVideoInput(viewmodel::NetworkInputKind::omt, &omt);
        makeUploads();
    }
    // Builds the upload coordinator over whatever history the defaults store holds now. A test
    // that needs earlier uploads writes them to the store and calls this again.
    void makeUploads() {
        // The old coordinator has to be gone before the new one opens the same store and the same
        // staging folder.
        uploads.reset();
        uploads = std::make_unique<StorageUploadCoordinator>(
            StorageUploadCoordinator::Services{defaults.get(), &secrets, &scheduler, false, home.path() + "/stage"});
        scheduler.runDue();
        // The history is not loaded yet when the constructor returns. Without this wait a count of
        // pending uploads could be read too early.
        waitUntil([&] { return uploads->dropboxManager().hasLoadedHistory(); });
    }
    // The view model applies the input choice in a main-thread pass of its own.
    void settle() { QCoreApplication::processEvents(); }
    // The two callbacks are separate stages. Passing false stops between them, where the session
    // is ready but the recorder is not prewarmed yet.
    void sessionReady(bool prewarmed = true) {
        capture->installed.onSessionReady(&scheduler);
        if (prewarmed) capture->installed.onPrewarmComplete();
    }
    // Reports devices the way capture does. The active ids are passed on unchecked, so a test can
    // name one that is missing from the lists.
    void devices(QList<CaptureInputDeviceOption> video, std::optional<QString> activeVideo,
                 QList<CaptureInputDeviceOption> audio, std::optional<QString> activeAudio) {
        capture->installed.onCaptureInputOptionsUpdated(video, activeVideo, audio, activeAudio);
    }
    // The bar works on objects of this fixture and must be destroyed before it. Do not call
    // makeUploads() while a bar exists, since that destroys the coordinator the bar was given.
    std::unique_ptr<CatalystControlBar> bar() {
        auto made = std::make_unique<CatalystControlBar>(model->recording(), model->captureSession(),
                                                         model->captureInputs(), settings, status, *uploads, scheduler);
        made->resize(1200, CatalystControlBar::kHeight);
        // Qt reports a child widget as visible only when its parents are shown, so the visibility
        // checks depend on this call.
        made->show();
        return made;
    }
};

// Turns menu entries into short texts that can be compared as a list. A divider is "---", a
// section stands in square brackets and a plain text in round ones. A choice gets "* " in front
// when marked and " -" behind when disabled, as in "OMT Audio (embedded) -".
QStringList labels(const QList<InputMenuEntry>& entries) {
    QStringList out;
    for (const auto& e : entries) {
        switch (e.kind) {
            case InputMenuEntry::Kind::divider:
                out << "---";
                break;
            case InputMenuEntry::Kind::section:
                out << "[" + e.label + "]";
                break;
            case InputMenuEntry::Kind::text:
                out << "(" + e.label + ")";
                break;
            case InputMenuEntry::Kind::choice:
                out << QString(e.checked ? "* " : "") + e.label + (e.enabled ? "" : " -");
                break;
        }
    }
    return out;
}

// Returns a reference into the given list. When the list is a temporary, use the result within the
// same statement or copy it. The first entry with the label wins.
const InputMenuEntry& entryNamed(const QList<InputMenuEntry>& entries, const QString& label) {
    for (const auto& e : entries)
        if (e.label == label) return e;
    // Static, so that the reference stays valid after the return. The failure is recorded but does
    // not stop the test, which goes on with this empty entry.
    static const InputMenuEntry none;
    ADD_FAILURE() << "no entry " << label.toStdString();
    return none;
}

// ---- Control bar ----

TEST(ControlBar, RecordPhotoAndSettingsReachTheViewModelAndTheWindow) {
    ControlsFixture f;
    // Set before the bar exists, so that the start further down can show that the button uses the
    // stored mode.
    f.settings.setChapterMarkerMode(ChapterMarkerMode::none);
    auto bar = f.bar();
    QSignalSpy settingsAsked(bar.get(), &CatalystControlBar::settingsRequested);
    QSignalSpy photoAsked(bar.get(), &CatalystControlBar::photoRequested);

    // Before the session is ready nothing starts, the photo does nothing.
    bar->pressRecord();
    bar->pressPhoto();
    // A press starts the recording as a task in the event loop. An empty start list proves
    // something only after that loop has run.
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.capture->starts.isEmpty());
    EXPECT_EQ(photoAsked.count(), 0);

    f.sessionReady();
    QTest::mouseClick(&bar->recordButton(), Qt::LeftButton);
    EXPECT_TRUE(f.capture->starts.isEmpty()) << "the start runs as a task after the click";
    QCoreApplication::processEvents();
    ASSERT_EQ(f.capture->starts.size(), 1);
    // With the chapter-marker mode set to none, the start that reaches capture must ask for no
    // markers.
    EXPECT_FALSE(f.capture->starts[0].writeChapterMarkers) << "the settings' chapter-marker mode";
    EXPECT_TRUE(f.model->recording().isRecording());
    EXPECT_TRUE(bar->recordButton().showsStop());
    // The settings button is locked for the length of the recording, while the photo button goes
    // on working, as the click further down shows.
    EXPECT_FALSE(bar->settingsButton().isEnabled());
    EXPECT_DOUBLE_EQ(bar->settingsButton().faceOpacity(), 0.4);

    bar->pressSettings();  // while recording: nothing
    EXPECT_EQ(settingsAsked.count(), 0);
    QTest::mouseClick(&bar->photoButton(), Qt::LeftButton);
    EXPECT_EQ(photoAsked.count(), 1);
    // The sheet blocks the photo even though the session is ready and the button just worked.
    // Taking the flag away again leaves the rest of the test unaffected.
    bar->setSettingsSheetPresented(true);
    bar->pressPhoto();
    EXPECT_EQ(photoAsked.count(), 1) << "no photo while the settings sheet is open";
    bar->setSettingsSheetPresented(false);

    bar->pressRecord();
    // The stop reaches capture within the press itself; unlike the start it needs no pass of the
    // event loop.
    EXPECT_EQ(f.capture->stops, 1);
    // Between the stop and the report from capture the recording is neither running nor over, so
    // the button shows a spinner and takes no presses.
    ASSERT_TRUE(f.model->recording().isFinalizing());
    EXPECT_FALSE(bar->recordButton().isEnabled());
    EXPECT_TRUE(bar->recordButton().showsSpinner());
    EXPECT_FALSE(bar->recordButton().showsStop());
    bar->pressRecord();  // while finishing: nothing
    // Runs a start that the ignored press might have queued, so the unchanged count of starts
    // means something.
    QCoreApplication::processEvents();
    EXPECT_EQ(f.capture->stops, 1);
    EXPECT_EQ(f.capture->starts.size(), 1);

    // Only this report from capture ends the finishing state and lets the settings button work
    // again.
    f.finishRecording();
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.model->recording().isFinalizing());
    QTest::mouseClick(&bar->settingsButton(), Qt::LeftButton);
    EXPECT_EQ(settingsAsked.count(), 1);
}

TEST(ControlBar, LockedLocalControlMakesTheButtonsDoNothing) {
    ControlsFixture f;
    f.sessionReady();
    auto bar = f.bar();
    QSignalSpy settingsAsked(bar.get(), &CatalystControlBar::settingsRequested);
    QSignalSpy photoAsked(bar.get(), &CatalystControlBar::photoRequested);
    f.status.setIsLocalControlLocked(true);
    bar->pressRecord();
    bar->pressPhoto();
    bar->pressSettings();
    // The start would be a queued task, so the loop has to run before its absence can be checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.capture->starts.isEmpty());
    EXPECT_EQ(photoAsked.count() + settingsAsked.count(), 0);
    // Only the settings button looks disabled, and only while recording.
    EXPECT_TRUE(bar->settingsButton().isEnabled());
    EXPECT_TRUE(bar->recordButton().isEnabled());

    // A recording running when the lock came: the record button cannot stop it.
    f.status.setIsLocalControlLocked(false);
    // Started on the recording control directly and not through the bar, so one recording is
    // surely running when the lock returns.
    f.startRecording();
    f.status.setIsLocalControlLocked(true);
    bar->pressRecord();
    // The lock covers stopping as well as starting: a running recording goes on until something
    // other than this bar ends it.
    EXPECT_EQ(f.capture->stops, 0);
}

TEST(ControlBar, RecordButtonLookFollowsSessionAndPrewarm) {
    // The first two flags set the stage that is reached and the others are what the bar must show
    // for it. Recording needs both stages, while the photo needs only the ready session. The
    // middle row tells the two apart, with the photo enabled next to a spinning record button.
    struct Case {
        const char* what;
        bool ready, prewarmed;
        bool enabled, spinner;
        double opacity;
        bool photoEnabled;
    };
    const Case cases[] = {
        {"nothing ready", false, false, false, true, 0.5, false},
        {"ready, not prewarmed", true, false, false, true, 0.5, true},
        {"ready and prewarmed", true, true, true, false, 1.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new fixture for each row, since the stages are only ever reported as reached and never
        // taken back.
        ControlsFixture f;
        if (c.ready) f.sessionReady(c.prewarmed);
        auto bar = f.bar();
        // The bar is made after the callbacks have fired, so it has to read the current state at
        // construction and cannot rely on a later signal.
        EXPECT_EQ(bar->recordButton().isEnabled(), c.enabled);
        EXPECT_EQ(bar->recordButton().showsSpinner(), c.spinner);
        EXPECT_DOUBLE_EQ(bar->recordButton().faceOpacity(), c.opacity);
        EXPECT_FALSE(bar->recordButton().showsStop());
        EXPECT_EQ(bar->photoButton().isEnabled(), c.photoEnabled);
    }
}

TEST(ControlBar, FeatureBadgesFollowTheSettingsAndAnyTapOpensQuickControls) {
    ControlsFixture f;
    f.sessionReady();
    auto bar = f.bar();
    // The five flags in the first group are applied to the settings and the recording; the four in
    // the second are the expected badges. "struck" belongs to the S badge, which stays enabled
    // while it is struck through, because the snaps are switched on and merely waiting.
    struct Case {
        const char* what;
        bool clean, snaps, onlyWhileRecording, recording, uploads;
        bool c, s, struck, u;
    };
    const Case cases[] = {
        {"all off", false, false, false, false, false, false, false, false, false},
        {"clean on", true, false, false, false, false, true, false, false, false},
        {"snaps on", false, true, false, false, false, false, true, false, false},
        {"snaps held back until a recording", false, true, true, false, false, false, true, true, false},
        {"snaps limited, recording", false, true, true, true, false, false, true, false, false},
        // Uploads on, but the selected provider (Dropbox, not linked) is not available.
        {"uploads without provider", false, false, false, false, true, false, false, false, false},
    };
    // All rows share one fixture and one bar, so each row writes every setting, and the badges
    // must follow the changes without a new bar.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        f.settings.setRecordCleanVideo(c.clean);
        f.settings.setEosCueSnaps(c.snaps);
        f.settings.setEosCueSnapsOnlyWhileRecording(c.onlyWhileRecording);
        f.settings.setEnableUploads(c.uploads);
        // A recording is started or ended only when the row differs from the current state. The
        // rows can be reordered without starting one twice.
        if (c.recording && !f.model->recording().isRecording()) f.startRecording();
        if (!c.recording && f.model->recording().isRecording()) {
            f.model->recording().stopRecording();
            // Stopping alone would leave the recording in its finishing state; the report from
            // capture completes it before the next row.
            f.finishRecording();
        }
        const auto badges = bar->featureIndicators();
        ASSERT_EQ(badges.size(), 4);
        EXPECT_EQ((QStringList{badges[0].letter, badges[1].letter, badges[2].letter, badges[3].letter}),
                  (QStringList{"C", "S", "U", "O"}));
        EXPECT_EQ(badges[0].enabled, c.c);
        EXPECT_EQ(badges[1].enabled, c.s);
        EXPECT_EQ(badges[1].isStruckThrough, c.struck);
        EXPECT_EQ(badges[2].enabled, c.u);
        // No row switches the last badge on, so it must stay off whatever the others do.
        EXPECT_FALSE(badges[3].enabled);
        EXPECT_EQ(badges[0].color, QColor(10, 130, 255));
        EXPECT_EQ(badges[1].color, QColor(183, 128, 6));
        EXPECT_EQ(badges[2].color, QColor(188, 219, 74));
        EXPECT_EQ(badges[3].color, QColor(171, 122, 201));
        // The photo button shows the same suppression.
        EXPECT_FALSE(bar->uploadPill().isVisible());
    }

    QSignalSpy quick(bar.get(), &CatalystControlBar::quickControlsRequested);
    const auto badgeButtons = bar->indicators().badgeWidgets();
    ASSERT_EQ(badgeButtons.size(), 4);
    // Clicks the widgets themselves and not a helper of the bar, so the path from each badge to
    // the signal is covered too.
    for (QWidget* badge : badgeButtons) QTest::mouseClick(badge, Qt::LeftButton);
    EXPECT_EQ(quick.count(), 4) << "every badge, \"O\" included";
}

// Only a pulse changes a badge over time: a steady badge runs no repaint
// clock (over the window it would repaint twelve times a second for nothing).
TEST(ControlBar, OnlyAPulsingBadgeRepaintsOnAClock) {
    // The fourth value of an indicator is its pulse. One badge goes from steady to pulsing and
    // back to steady. The last step also changes the values around the pulse, which must not keep
    // the clock running.
    TolvekStatusIndicatorBadge badge({"U", QColor(Qt::green), true, false, false}, {24, 6, 2, 0.3});
    EXPECT_FALSE(badge.isAnimating());
    badge.setIndicator({"U", QColor(Qt::green), true, true, false});
    EXPECT_TRUE(badge.isAnimating()) << "pulsing";
    badge.setIndicator({"U", QColor(Qt::green), false, false, true});
    EXPECT_FALSE(badge.isAnimating()) << "steady again";
    // Covers the constructor on its own: a badge that begins with a pulse must start the clock
    // without a call to setIndicator.
    TolvekStatusIndicatorBadge pulsing({"D", QColor(Qt::blue), true, true, false}, {24, 6, 2, 0.3});
    EXPECT_TRUE(pulsing.isAnimating()) << "pulsing from the start";
}

TEST(ControlBar, PendingUploadsShowThePillAndPulseTheUploadBadge) {
    ControlsFixture f;
    UploadRecord queued;
    queued.id = QUuid::createUuid();
    queued.fileName = "earlier.mov";
    queued.localFilePath = "/nowhere/earlier.mov";
    queued.remotePath = "/Videos/earlier.mov";
    queued.createdAt = f.scheduler.wallClockNow();
    queued.state = UploadState::queued;
    // The history has to be in the store before the coordinator is built again, because the one
    // from the fixture's constructor was made without this record.
    f.defaults->setValue(DropboxUploadManager::kStorageKey, encodeUploadHistory({queued}));
    f.makeUploads();
    ASSERT_EQ(f.uploads->pendingUploadCount(), 1);
    f.settings.setEnableUploads(true);
    auto bar = f.bar();
    const auto badges = bar->featureIndicators();
    // The pulse follows the waiting uploads and not the availability of the provider, so a badge
    // can pulse while it is not enabled.
    EXPECT_TRUE(badges[2].isPulsing);
    EXPECT_FALSE(badges[2].enabled) << "the provider is not available";
    EXPECT_TRUE(bar->uploadPill().isVisible());
    // A waiting record makes the pill appear, but it does not count as a running sync.
    EXPECT_FALSE(bar->uploadPill().isSyncActive());
    // Top right, 20 from the right edge, below the badges.
    EXPECT_EQ(bar->uploadPill().geometry().right(), bar->width() - 21);
    EXPECT_GT(bar->uploadPill().geometry().top(), bar->indicators().geometry().bottom());
}

TEST(ControlBar, MenusTakeAThirdOfTheBarAndAtLeast160) {
    // A third of 300 is 100, so the minimum of 160 applies. At 480 the third is exactly 160, and
    // at 900 it is 300.
    EXPECT_EQ(CatalystControlBar::inputMenuWidth(300), 160);
    EXPECT_EQ(CatalystControlBar::inputMenuWidth(480), 160);
    EXPECT_EQ(CatalystControlBar::inputMenuWidth(900), 300);
    ControlsFixture f;
    auto bar = f.bar();
    // Resized after it was shown, so the layout has to follow a change of size and not only the
    // first one.
    bar->resize(900, CatalystControlBar::kHeight);
    EXPECT_EQ(bar->inputMenus().cameraButton().width(), 300);
    EXPECT_EQ(bar->inputMenus().geometry().topLeft(), QPoint(20, 15));
    // The record button sits in the middle of the bar.
    EXPECT_EQ(bar->recordButton().geometry().center().x(), 450 - 1);
    EXPECT_EQ(bar->recordButton().geometry().center().y(), CatalystControlBar::kHeight / 2 - 1);
}

TEST(ControlBar, Screenshot) {
    ControlsFixture f;
    f.sessionReady();
    f.devices({option("cam0", "Synthetic Camera"), option("cam1", "USB Capture")}, "cam0",
              {option("tone", "Synthetic Tone"), option("mic1", "USB Microphone")}, "tone");
    f.settings.setRecordCleanVideo(true);
    f.settings.setEosCueSnaps(true);
    // Snaps are on but limited to recordings, so the S badge is struck through in the first
    // picture and plain in the second.
    f.settings.setEosCueSnapsOnlyWhileRecording(true);
    auto bar = f.bar();
    QCoreApplication::processEvents();
    const QImage image = testing::renderWidget(*bar, QSize(1200, CatalystControlBar::kHeight));
    saveWindowArtifact(image, "control-bar");
    // Black strip, red record button in the middle, the camera face at the left.
    EXPECT_EQ(QColor(image.pixel(400, 140)), QColor(Qt::black));
    // Looks for the colour anywhere in a small area around the middle of the 1200 wide bar, with
    // some tolerance, so that smoothed edges do not matter.
    EXPECT_TRUE(testing::containsColour(image, QRect(590, 65, 20, 20), QColor(255, 59, 48), 10));
    EXPECT_TRUE(testing::containsColour(image, QRect(30, 25, 100, 30), Qt::white, 40));
    // This blue is the colour of the C badge, lit because clean recording was switched on above.
    EXPECT_TRUE(testing::containsColour(image, QRect(1000, 10, 180, 40), QColor(10, 130, 255), 40));

    // Recording: the white stop square in the red button, the settings button dimmed.
    f.startRecording();
    QCoreApplication::processEvents();
    const QImage recording = testing::renderWidget(*bar, QSize(1200, CatalystControlBar::kHeight));
    saveWindowArtifact(recording, "control-bar-recording");
    EXPECT_EQ(QColor(recording.pixel(600, 75)), QColor(Qt::white));
    // The light grey of the settings button must no longer appear at full strength, since a
    // recording draws that button dimmed.
    EXPECT_FALSE(testing::containsColour(recording, QRect(470, 45, 60, 60), QColor(224, 224, 224), 10));
    // The amber of the S badge: with a recording running the snaps are no longer held back.
    EXPECT_TRUE(testing::containsColour(recording, QRect(1000, 10, 180, 40), QColor(183, 128, 6), 40));
    // The menus at half opacity: no pure white in the camera face.
    EXPECT_FALSE(testing::containsColour(recording, QRect(30, 25, 100, 30), Qt::white, 40));
}

// ---- Input menus ----

TEST(InputMenus, FacesFollowTheInputsInEffect) {
    // The source and the NDI state vary independently of the device lists, and the two texts are
    // what the closed menus must show. A network source takes over both faces only when it is
    // chosen and also connected; until then the devices stay on show.
    struct Case {
        const char* what;
        QList<CaptureInputDeviceOption> video, audio;
        std::optional<QString> activeVideo, activeAudio;
        Source source;
        State ndiState;
        const char* cameraFace;
        const char* audioFace;
    };
    const QList<CaptureInputDeviceOption> cams{option("c1", "Front Cam"), option("c2", "Side Cam")};
    const QList<CaptureInputDeviceOption> mics{option("m1", "Desk Mic")};
    const Case cases[] = {
        {"no devices at all",
         {},
         {},
         std::nullopt,
         std::nullopt,
         Source::device,
         State::inactive,
         "No devices",
         "No devices"},
        {"devices, none selected", cams, mics, std::nullopt, std::nullopt, Source::device, State::inactive,
         "Select camera", "Select audio"},
        {"selected devices", cams, mics, "c2", "m1", Source::device, State::inactive, "Side Cam", "Desk Mic"},
        {"an id no option has", cams, mics, "gone", "gone", Source::device, State::inactive, "Select camera",
         "Select audio"},
        {"NDI chosen, still connecting", cams, mics, "c1", "m1", Source::ndi, State::connecting, "Front Cam",
         "Desk Mic"},
        {"NDI connected", cams, mics, "c1", "m1", Source::ndi, State::connected, "Stage Left", "NDI Audio (embedded)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ControlsFixture f;
        f.sessionReady();
        // The source is in the list in every row, so its entry always exists and only its mark
        // varies.
        f.ndi.set({"Stage Left"}, c.ndiState);
        f.settings.setSelectedNDISourceName(QStringLiteral("Stage Left"));
        f.settings.setCameraInputSource(c.source);
        // Lets the view model apply the chosen source before the devices are reported, as the
        // faces depend on both.
        f.settle();
        f.devices(c.video, c.activeVideo, c.audio, c.activeAudio);
        CatalystInputMenus menus(f.model->captureInputs(), f.model->recording(), f.settings);
        // The menus are built after everything is in place, so the faces must come from the
        // current state and not from a signal.
        EXPECT_EQ(menus.currentVideoInputLabel(), c.cameraFace);
        EXPECT_EQ(menus.currentAudioInputLabel(), c.audioFace);
        EXPECT_EQ(menus.cameraButton().value(), c.cameraFace);
        EXPECT_EQ(menus.cameraButton().title(), "Camera");
        EXPECT_EQ(menus.audioButton().title(), "Audio");
        // No NDI entry is marked before its source is connected.
        const auto ndiEntry = entryNamed(menus.cameraMenuEntries(), "Stage Left");
        // Connected occurs only in the row that also chooses NDI, so comparing the mark with the
        // state is enough here.
        EXPECT_EQ(ndiEntry.checked, c.ndiState == State::connected);
    }
}

TEST(InputMenus, CameraEntriesListDevicesNdiAndOmtWithTheirMarks) {
    ControlsFixture f;
    f.sessionReady();
    f.devices({option("c1", "Front Cam"), option("c2", "Side Cam")}, "c2", {option("m1", "Desk Mic")}, "m1");
    f.ndi.set({"Stage Left", "Stage Right"});
    // The entry shows what stands in the brackets, so "Studio PC (Camera 1)" becomes "Camera 1".
    // Without brackets, or with empty ones, there is no short name and the whole address is shown.
    f.omt.set({"Studio PC (Camera 1)", "bare-address", "Empty ()"});
    CatalystInputMenus menus(f.model->captureInputs(), f.model->recording(), f.settings);
    const auto entries = menus.cameraMenuEntries();
    EXPECT_EQ(labels(entries),
              (QStringList{"Front Cam", "* Side Cam", "---", "[NDI Sources]", "Stage Left", "Stage Right", "---",
                           "[OMT Sources]", "Camera 1", "bare-address", "Empty ()"}));
    // The full OMT address is the entry's help text.
    EXPECT_EQ(entryNamed(entries, "Camera 1").toolTip, "Studio PC (Camera 1)");

    // The built menu shows the same, with the marks and help texts.
    menus.refresh();
    QStringList shown;
    // Dividers have no text and are skipped. Section headings do have one, so they show up in the
    // list, here without the square brackets that labels() adds.
    for (QAction* action : menus.cameraMenu().actions())
        if (!action->text().isEmpty()) shown << (action->isChecked() ? "* " : "") + action->text();
    EXPECT_EQ(shown, (QStringList{"Front Cam", "* Side Cam", "NDI Sources", "Stage Left", "Stage Right", "OMT Sources",
                                  "Camera 1", "bare-address", "Empty ()"}));

    // Choosing an NDI source writes the name first, then the input source.
    QStringList order;
    // Checks the order from inside the signal: while the name changes, the source must still be
    // the device. The other order would let a listener start NDI with the name chosen before.
    QObject::connect(&f.settings, &OSCSettings::selectedNDISourceNameChanged, [&] {
        order << "name";
        EXPECT_EQ(f.settings.cameraInputSource(), Source::device);
    });
    QObject::connect(&f.settings, &OSCSettings::cameraInputSourceChanged, [&] { order << "source"; });
    for (QAction* action : menus.cameraMenu().actions())
        if (action->text() == "Stage Right") action->trigger();
    EXPECT_EQ(order, (QStringList{"name", "source"}));
    EXPECT_EQ(f.settings.selectedNDISourceName(), "Stage Right");
    EXPECT_EQ(f.settings.cameraInputSource(), Source::ndi);

    // Choosing a device while a network source is in use switches back first.
    f.capture->lastSelectedVideo.clear();
    // One activation has to do two things: return the input source to the device and select that
    // device by its id. The id is checked because the label alone does not reach capture.
    entryNamed(menus.cameraMenuEntries(), "Front Cam").activate();
    EXPECT_EQ(f.settings.cameraInputSource(), Source::device);
    EXPECT_EQ(f.capture->lastSelectedVideo, "c1");

    // The marked entry does nothing, through the model or the menu.
    QCoreApplication::processEvents();
    f.capture->lastSelectedVideo.clear();
    // Counts every write to the store. An entry that wrote the same choice again would be noticed
    // here, even though the settings would look unchanged.
    QSignalSpy writes(f.defaults.get(), &DefaultsStore::valueChanged);
    entryNamed(menus.cameraMenuEntries(), "Front Cam").activate();
    for (QAction* action : menus.cameraMenu().actions())
        if (action->text() == "Front Cam") {
            // Without the mark, the trigger below would be an ordinary choice and would prove
            // nothing about the marked entry.
            ASSERT_TRUE(action->isChecked());
            action->trigger();
        }
    EXPECT_TRUE(f.capture->lastSelectedVideo.isEmpty());
    EXPECT_EQ(writes.count(), 0);
}

TEST(InputMenus, NetworkSourcesStayChoosableWithoutACamera) {
    ControlsFixture f;
    f.sessionReady();
    CatalystInputMenus menus(f.model->captureInputs(), f.model->recording(), f.settings);
    // Nothing to choose at all: disabled and dimmed.
    EXPECT_FALSE(menus.isCameraMenuEnabled());
    EXPECT_EQ(menus.currentVideoInputLabel(), "No devices");

    // No camera, but an NDI source on the network: the menu opens and the
    // source can be chosen.
    f.ndi.set({"Stage Left"});
    // Gives the menu a pass of the event loop to follow the new source list before its button is
    // read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(menus.isCameraMenuEnabled());
    EXPECT_TRUE(menus.cameraButton().isEnabled());
    // Each section stays in place when it has nothing to offer and explains itself in a line of
    // text. OMT has not finished its first scan, so it says that it is still looking.
    EXPECT_EQ(labels(menus.cameraMenuEntries()),
              (QStringList{"(No devices available)", "---", "[NDI Sources]", "Stage Left", "---", "[OMT Sources]",
                           "(Discovering OMT sources…)"}));
    entryNamed(menus.cameraMenuEntries(), "Stage Left").activate();
    EXPECT_EQ(f.settings.cameraInputSource(), Source::ndi);

    // The same with an OMT source only.
    f.ndi.set({});
    f.omt.set({"Host (Cam)"});
    QCoreApplication::processEvents();
    // NDI is still the chosen source here although its list is now empty. A single OMT source is
    // enough to keep the menu open.
    EXPECT_TRUE(menus.cameraButton().isEnabled());

    // A recording disables both menus, whatever the lists hold.
    f.devices({option("c1", "Front Cam")}, "c1", {option("m1", "Desk Mic")}, "m1");
    // Devices and an OMT source are both present at this point, so only the recording can be what
    // disables the menus.
    f.startRecording();
    QCoreApplication::processEvents();
    EXPECT_FALSE(menus.cameraButton().isEnabled());
    EXPECT_FALSE(menus.audioButton().isEnabled());
}

TEST(InputMenus, OmtSectionOfflineEntryScanAndStatusLines) {
    ControlsFixture f;
    f.sessionReady();
    CatalystInputMenus menus(f.model->captureInputs(), f.model->recording(), f.settings);
    // Returns everything after the OMT heading, which works because that section is the last one
    // in the menu. It reads the entries anew on each call, so it always reflects the latest
    // signals.
    auto omtPart = [&] {
        QStringList all = labels(menus.cameraMenuEntries());
        return all.mid(all.indexOf("[OMT Sources]") + 1);
    };
    EXPECT_EQ(omtPart(), QStringList{"(Discovering OMT sources…)"});
    // An empty list means two different things: still looking before the first scan is complete,
    // and nothing found after it.
    f.omt.scanned = true;
    emit f.omt.initialScanChanged();
    EXPECT_EQ(omtPart(), QStringList{"(No OMT sources found)"});

    // The stored source is gone from the list: it heads the section as offline.
    f.settings.setSelectedOMTSourceAddress(QStringLiteral("Studio PC (Camera 1)"));
    f.settings.setCameraInputSource(Source::omt);
    f.settle();
    // The list no longer has the stored address but does have another source, so both the offline
    // entry and a live one must appear, with the offline one first.
    f.omt.set({"Other (Cam 2)"}, State::connecting);
    EXPECT_EQ(omtPart(), (QStringList{"Camera 1 (offline)", "Cam 2", "(OMT Connecting…)"}));
    // Choosing the source that is already stored, though offline, must neither clear it nor switch
    // the input, so that the choice remains for when the source returns.
    entryNamed(menus.cameraMenuEntries(), "Camera 1 (offline)").activate();
    EXPECT_EQ(f.settings.selectedOMTSourceAddress(), "Studio PC (Camera 1)");
    EXPECT_EQ(f.settings.cameraInputSource(), Source::omt);
    // Both settings stay stored (an equal value rewrites nothing).
    EXPECT_EQ(f.defaults->stringValue("selectedOMTSourceAddress"), "Studio PC (Camera 1)");
    EXPECT_EQ(f.defaults->stringValue("cameraInputSource"), OSCSettings::rawValue(Source::omt));

    // An empty line means that no status text is shown at all, as for the inactive state.
    struct Case {
        State state;
        QString message;
        std::optional<QString> line;
    };
    const Case cases[] = {{State::inactive, {}, std::nullopt},
                          {State::connecting, {}, "OMT Connecting…"},
                          {State::connected, {}, "OMT Connected"},
                          {State::sourceLost, {}, "OMT Source Unavailable"},
                          {State::unavailable, "libomt.so not found", "OMT Unavailable: libomt.so not found"}};
    for (const auto& c : cases) {
        // The fields are written directly and the state signal is sent by hand, because set()
        // would announce a change of names instead and replace the source list.
        f.omt.current = c.state;
        f.omt.message = c.message;
        emit f.omt.stateChanged();
        EXPECT_EQ(menus.omtConnectionStatusText(), c.line) << int(c.state);
        // The status is also the last line of the section, in the round brackets that labels()
        // puts around plain text.
        if (c.line) EXPECT_EQ(omtPart().last(), "(" + *c.line + ")");
    }
    // Not the input source: no status line.
    f.settings.setCameraInputSource(Source::device);
    f.settle();
    EXPECT_EQ(menus.omtConnectionStatusText(), std::nullopt);
}

TEST(InputMenus, AudioMenuWithNetworkSourcesAndDevices) {
    ControlsFixture f;
    f.sessionReady();
    // Connected before the source is chosen, so the embedded audio counts as available as soon as
    // the choice is applied.
    f.ndi.set({"Stage Left"}, State::connected);
    f.settings.setSelectedNDISourceName(QStringLiteral("Stage Left"));
    f.settings.setCameraInputSource(Source::ndi);
    f.settle();
    CatalystInputMenus menus(f.model->captureInputs(), f.model->recording(), f.settings);

    // NDI input active, no audio device: the menu stays enabled for the
    // embedded audio.
    EXPECT_TRUE(menus.isAudioMenuEnabled());
    // The embedded entries of both kinds are listed all the time, but only the one that belongs to
    // the current input can be chosen. NDI is in use here, so its entry is marked and the OMT one
    // is disabled.
    EXPECT_EQ(labels(menus.audioMenuEntries()),
              (QStringList{"(No devices available)", "---", "* NDI Audio (embedded)", "OMT Audio (embedded) -"}));

    // The devices arrive while NDI remains the input, so the menu now offers both a device and the
    // embedded audio.
    f.devices({}, std::nullopt, {option("m1", "Desk Mic"), option("m2", "Radio Mic")}, "m1");
    // Choosing a device switches the recording from the embedded audio to it.
    entryNamed(menus.audioMenuEntries(), "Radio Mic").activate();
    f.settle();
    // This setting decides between the two kinds of sound. Choosing a device has to switch it on
    // and select the device as well; either one alone would leave the mark on the wrong entry.
    EXPECT_TRUE(f.settings.useInternalMicForExtRecording());
    EXPECT_EQ(f.model->captureInputs().selectedAudioInputOptionID(), "m2");
    EXPECT_EQ(labels(menus.audioMenuEntries()),
              (QStringList{"Desk Mic", "* Radio Mic", "---", "NDI Audio (embedded)", "OMT Audio (embedded) -"}));
    entryNamed(menus.audioMenuEntries(), "NDI Audio (embedded)").activate();
    f.settle();
    // Going back to the embedded audio clears only the switch; the input source stays NDI
    // throughout.
    EXPECT_FALSE(f.settings.useInternalMicForExtRecording());
    EXPECT_EQ(menus.currentAudioInputLabel(), "NDI Audio (embedded)");

    // Back on devices, without any device: disabled.
    f.settings.setCameraInputSource(Source::device);
    f.settle();
    // Without a network input there is no embedded audio to fall back on, so an empty device list
    // now disables the menu, unlike at the start of this test.
    f.devices({}, std::nullopt, {}, std::nullopt);
    EXPECT_FALSE(menus.isAudioMenuEnabled());
}

TEST(InputMenus, Screenshot) {
    ControlsFixture f;
    f.sessionReady();
    f.devices({option("c1", "Front Cam"), option("c2", "Side Cam")}, "c1", {option("m1", "Desk Mic")}, "m1");
    f.ndi.set({"Stage Left"});
    f.omt.set({"Studio PC (Camera 1)"});
    CatalystInputMenus menus(f.model->captureInputs(), f.model->recording(), f.settings);
    // Fills both menus with the current entries. They are never opened here, so the pictures would
    // not show the lists without it.
    menus.refresh();
    menus.cameraMenu().ensurePolished();
    // A menu that was never shown has not been laid out, so it needs its size before it is
    // grabbed.
    menus.cameraMenu().adjustSize();
    const QImage camera = menus.cameraMenu().grab().toImage();
    saveWindowArtifact(camera, "camera-menu");
    menus.audioMenu().adjustSize();
    saveWindowArtifact(menus.audioMenu().grab().toImage(), "audio-menu");
    // A rough check that the entries were really drawn: a menu with no rows would be far lower
    // than this.
    EXPECT_GT(camera.height(), 100);
}

// ---- Quick controls ----

TEST(QuickControls, SwitchesWriteTheSettingsAndFollowTheRecording) {
    ControlsFixture f;
    f.sessionReady();
    CatalystQuickControlsModalView panel(f.settings, f.model->recording());
    panel.resize(960, 600);
    panel.show();
    QSignalSpy dismissed(&panel, &CatalystQuickControlsModalView::dismissRequested);

    QTest::mouseClick(&panel.cleanRecordingSwitch(), Qt::LeftButton);
    EXPECT_TRUE(f.settings.recordCleanVideo());
    // The switch writes through to the store and does not just change the settings object.
    EXPECT_EQ(f.defaults->boolValue("recordCleanVideo"), true);
    QTest::mouseClick(&panel.cueSnapsSwitch(), Qt::LeftButton);
    EXPECT_TRUE(f.settings.eosCueSnaps());
    EXPECT_EQ(dismissed.count(), 0) << "a switch leaves the panel open";

    // Held back until a recording runs: the note says so.
    EXPECT_FALSE(panel.cueSnapsNote().isVisible());
    f.settings.setEosCueSnapsOnlyWhileRecording(true);
    // Three things together hold the snaps back: they are on, they are limited to recordings, and
    // none is running. Each of the steps below takes away one of them.
    EXPECT_TRUE(panel.isCueSnapsSuppressed());
    EXPECT_TRUE(panel.cueSnapsNote().isVisible());
    EXPECT_EQ(panel.cueSnapsNote().text(),
              "CueSnaps are currently only enabled during a recording, turn off in Settings");
    QTest::mouseClick(&panel.cueSnapsSwitch(), Qt::LeftButton);
    EXPECT_FALSE(f.settings.eosCueSnaps());
    // With the snaps off there is nothing to hold back, so the note goes although the limit is
    // still set.
    EXPECT_FALSE(panel.cueSnapsNote().isVisible());
    f.settings.setEosCueSnaps(true);  // changed elsewhere: the panel follows
    EXPECT_TRUE(panel.cueSnapsSwitch().isChecked());
    QImage shot = panel.grab().toImage();
    saveWindowArtifact(shot, "quick-controls");

    // While recording, the clean switch cannot change and its row is dimmed;
    // the cue-snap switch still works, and the note goes.
    f.startRecording();
    EXPECT_FALSE(panel.cleanRecordingSwitch().isEnabled());
    // The click goes to a disabled switch. The setting keeps the true it got from the first click
    // of this test.
    QTest::mouseClick(&panel.cleanRecordingSwitch(), Qt::LeftButton);
    EXPECT_TRUE(f.settings.recordCleanVideo());
    auto* dim = qobject_cast<QGraphicsOpacityEffect*>(panel.cleanRecordingRow().graphicsEffect());
    ASSERT_NE(dim, nullptr);
    EXPECT_DOUBLE_EQ(dim->opacity(), 0.48);
    // The limit is still set and the snaps are on, but the recording is running, so nothing is
    // held back any more.
    EXPECT_FALSE(panel.cueSnapsNote().isVisible());
    QTest::mouseClick(&panel.cueSnapsSwitch(), Qt::LeftButton);
    EXPECT_FALSE(f.settings.eosCueSnaps());
    saveWindowArtifact(panel.grab().toImage(), "quick-controls-recording");
}

TEST(QuickControls, BackdropAndCloseButtonDismissTheCardDoesNot) {
    ControlsFixture f;
    CatalystQuickControlsModalView panel(f.settings, f.model->recording());
    panel.resize(960, 600);
    panel.show();
    QSignalSpy dismissed(&panel, &CatalystQuickControlsModalView::dismissRequested);
    // The card is 520 wide inside a panel of 960, so a point this close to the corner hits the
    // backdrop.
    QTest::mouseClick(&panel, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(dismissed.count(), 1);
    // Aims at the lower left of the card, away from its switches. The card has to keep the click
    // to itself; if it reached the backdrop behind, the count would rise to 2.
    QTest::mouseClick(&panel.card(), Qt::LeftButton, {}, QPoint(40, panel.card().height() - 10));
    EXPECT_EQ(dismissed.count(), 1);
    QTest::mouseClick(&panel.closeButton(), Qt::LeftButton);
    EXPECT_EQ(dismissed.count(), 2);
    EXPECT_EQ(panel.closeButton().accessibleName(), "Close quick controls");
    EXPECT_EQ(panel.accessibleName(), "Dismiss quick controls");

    // The card is at most 520 wide and keeps 24 from the edges of a narrow window.
    EXPECT_EQ(panel.card().width(), 520);
    panel.resize(400, 600);
    // The width left between the margins is 400 - 2 * 24 = 352, which is less than 520 and
    // therefore applies. At 960 the margins would leave 912, so the limit of 520 decided there.
    EXPECT_EQ(panel.card().width(), 352);
    EXPECT_EQ(panel.card().x(), 24);
}

}  // namespace
}  // namespace tolvek::views
