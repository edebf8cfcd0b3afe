// Console feedback through the real OSC dispatcher into the live show state,
// relayed to the view model as the main window's status handler does, with
// the view model itself as the dispatcher's camera services: cue fires,
// chapters with their zero-width suffixes, timeline entries and scenes.

#include "FakeCaptureCoordinator.h"
#include "ViewModelTestSupport.h"
#include "eos/DispatchTestSupport.h"
#include "support/ManualScheduler.h"
#include "viewmodel/CameraControls.h"
#include "viewmodel/ConsoleDisplay.h"
#include "viewmodel/ConsoleLinkServices.h"
#include "viewmodel/CueFires.h"
#include "viewmodel/RecordingControl.h"

using namespace tolvek;
using namespace tolvek::test;
using osc::OscArgument;

namespace {

std::vector<OscArgument> activeCue(const char* cue, const char* label, int32_t totalMs, int32_t remainingMs) {
    return {int32_t(0), cue, label, int32_t(0), int32_t(0), int32_t(0), totalMs, remainingMs};
}

// A cue parameter reply of 31 values with the given positions (2 label,
// 20 follow, 21 hang, 28 scene).
std::vector<OscArgument> cueReply(const std::map<int, OscArgument>& values) {
    static const std::set<int> textPositions{1, 2, 16, 17, 18, 25, 27, 28};
    std::vector<OscArgument> arguments;
    for (int position = 0; position < 31; ++position) {
        const auto found = values.find(position);
        if (found != values.end())
            arguments.push_back(found->second);
        else if (textPositions.count(position))
            arguments.emplace_back("");
        else
            arguments.emplace_back(int32_t(0));
    }
    return arguments;
}

class DispatcherScript : public DispatchFixture {
protected:
    DispatcherScript() {
        settings.updateDiscoveredCueLists({EosCueListOption{1, QStringLiteral("Main"), 0, std::nullopt}});
        settings.setEosFollowMasterPlayback(false);
        settings.setEosCueList(1);
        status.setIsConnected(true);
        model = ViewModelHolder(
            [this](OverlaySnapshotStore&) {
                auto fake = std::make_unique<FakeCaptureCoordinator>();
                capture = fake.get();
                return fake;
            },
            scheduler, viewModelStore);
        model.setOscSettings(&settings);
        model.setOscStatus(&status);
        model->cueFires().setSceneIndexProvider([this] { return &dispatcher.sceneIndex(); });
        // The main window's relay of the per-list cue states.
        QObject::connect(&status, &OSCStatus::currentCueStatesByListChanged, model.get(), [this] {
            model->cueFires().setLatestPrimaryCueTimeMsFallback(status.eosCueTimeMs());
            model->consoleDisplay().setCurrentCueStatesByList(status.currentCueStatesByList());
        });
    }

    // A console message the link read from its socket at `readAt` (none: a
    // message without a read time).
    void console(const char* address, std::vector<OscArgument> arguments = {},
                 std::optional<double> readAt = std::nullopt) {
        commands::OSCDispatchContext c = context(commands::OSCMessageSource::thirdPartyLink);
        c.cameraViewModel = &model->consoleLinkServices();
        c.receivedAt = readAt;
        dispatcher.handleOSCMessage(oscMessage(QString::fromLatin1(address), std::move(arguments)), c);
    }

    QTemporaryDir dir;
    DefaultsStore viewModelStore{dir.filePath("vm.json")};
    ManualScheduler scheduler;
    FakeCaptureCoordinator* capture = nullptr;
    ViewModelHolder model;
};

TEST_F(DispatcherScript, CuesScenesAndMarksOfOneRecording) {
    console("/eos/out/show/name", {"Hamlet"});
    console("/eos/out/cuelist/8001/1", activeCue("5", "Preset", 1000, 0));
    console("/eos/out/get/cue/1/5/list/0/31", cueReply({{2, "Preset"}, {28, "Act 1"}}));
    model->recording().startRecording(true, ChapterMarkerMode::both);
    capture->installed.onRecordingConfirmed();
    EXPECT_EQ(capture->chapterTitles(), (QStringList{QStringLiteral("Sc: Act 1")}));

    // Cue 12 with a 2.5 s follow in a new scene; its parameters come later.
    scheduler.advance(1.0);
    const double t12 = scheduler.monotonicSeconds();
    console("/eos/out/cuelist/8001/1", activeCue("12", "Sunrise", 10000, 10000));
    scheduler.advance(0.2);
    console("/eos/out/get/cue/1/12/list/0/31", cueReply({{2, "Sunrise"}, {20, int32_t(2500)}, {28, "Act 2"}}));

    // Cues 13 and 14 in quick succession: 13 is resolved when 14 fires.
    scheduler.advance(1.0);
    console("/eos/out/cuelist/8001/1", activeCue("13", "Storm", 5000, 5000));
    scheduler.advance(0.05);
    console("/eos/out/cuelist/8001/1", activeCue("14", "Calm", 3000, 3000));
    model->cueFires().addMarker(QStringLiteral("Door"), false, MarkerColor::red);
    scheduler.advance(0.3);
    model->recording().stopRecording();

    const QStringList titles = capture->chapterTitles();
    ASSERT_EQ(titles.size(), 6) << titles.join(u'|').toStdString();
    EXPECT_EQ(titles[1], QStringLiteral("Sc: Act 2"));
    EXPECT_TRUE(titles[2].startsWith(QStringLiteral("Q12 - 12 Sunrise")));
    EXPECT_TRUE(titles[2].endsWith(QStringLiteral(" >F2.5 ") + QChar(0x200B))) << titles[2].toStdString();
    EXPECT_NEAR(capture->chapters[2].time.seconds(), t12, 1e-6);
    EXPECT_TRUE(titles[3].startsWith(QStringLiteral("Q13 - 13 Storm")));
    EXPECT_TRUE(titles[4].startsWith(QStringLiteral("Q14 - Door")));  // the marker, while 14 waits
    EXPECT_TRUE(titles[5].startsWith(QStringLiteral("Q14 - 14 Calm")));

    QStringList entries;
    for (const auto& e : capture->events)
        entries.append(QStringLiteral("%1 %2 %3 %4")
                           .arg(rawValue(e.event.eventType))
                           .arg(e.event.cueNumber, e.event.text, e.event.colorCode));
    EXPECT_EQ(entries, (QStringList{QStringLiteral("4 5 Act 1 "), QStringLiteral("4 12 Act 2 "),
                                    QStringLiteral("1 12 Sunrise f"), QStringLiteral("1 13 Storm "),
                                    QStringLiteral("3 14 Door r"), QStringLiteral("1 14 Calm ")}));
    EXPECT_EQ(capture->stops, 1);
}

// A busy main thread handles the console's messages late: two cues the link
// read 20 ms apart, within one tick of the display link, reach the dispatcher
// together 0.4 s later, and the second one's parameters after them. Each cue
// makes its chapter and its entry at the time its message was read; a cue
// without a read time is timed when it is handled.
TEST_F(DispatcherScript, CuesReadWithinOneTickKeepTheirOwnReadTimes) {
    console("/eos/out/cuelist/8001/1", activeCue("5", "Preset", 1000, 0));
    model->recording().startRecording(true, ChapterMarkerMode::both);
    capture->installed.onRecordingConfirmed();
    scheduler.advance(1.0);
    const double read11 = scheduler.monotonicSeconds();
    const double read12 = read11 + 0.02;
    scheduler.advance(0.4);
    console("/eos/out/cuelist/8001/1", activeCue("11", "Dawn", 2000, 2000), read11);
    console("/eos/out/cuelist/8001/1", activeCue("12", "Noon", 2000, 2000), read12);
    scheduler.advance(0.1);
    console("/eos/out/get/cue/1/12/list/0/31", cueReply({{2, "Noon"}}), read12 + 0.03);
    scheduler.advance(1.0);
    const double handled13 = scheduler.monotonicSeconds();
    console("/eos/out/cuelist/8001/1", activeCue("13", "Dusk", 2000, 2000));
    model->recording().stopRecording();

    const QStringList titles = capture->chapterTitles();
    ASSERT_EQ(titles.size(), 3) << titles.join(u'|').toStdString();
    const double expected[] = {read11, read12, handled13};
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(titles[i].startsWith(QStringLiteral("Q%1").arg(11 + i))) << titles[i].toStdString();
        EXPECT_NEAR(capture->chapters[i].time.seconds(), expected[i], 1e-6) << titles[i].toStdString();
    }
    ASSERT_EQ(capture->events.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(capture->events[i].event.cueNumber, QString::number(11 + i));
        EXPECT_NEAR(capture->events[i].time.seconds(), expected[i], 1e-6) << i;
    }
}

// The dispatcher's exposure commands reach the view model through the one
// services interface it implements; the bias is stored and applied.
TEST_F(DispatcherScript, ExposureCommandsReachTheViewModel) {
    settings.setOscControlEnabled(true);
    commands::OSCDispatchContext c = context(commands::OSCMessageSource::remoteControl);
    c.cameraViewModel = &model->consoleLinkServices();
    dispatcher.handleOSCMessage(oscMessage(QStringLiteral("/tolvek/exposure/incr")), c);
    EXPECT_FALSE(model->cameraControls().isExposureAuto());
    EXPECT_NEAR(model->cameraControls().exposureBias(), 0.2, 1e-9);
    EXPECT_TRUE(capture->calls.contains(QStringLiteral("exposureBias 0.2")));
    dispatcher.handleOSCMessage(oscMessage(QStringLiteral("/tolvek/exposure/auto")), c);
    EXPECT_TRUE(model->cameraControls().isExposureAuto());
    EXPECT_EQ(model->cameraControls().exposureBias(), 0.0);
}

}  // namespace
