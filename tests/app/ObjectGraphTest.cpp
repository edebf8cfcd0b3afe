// The composition root over a fresh store: every object once, in order; the
// services it wires at first appearance come up; release leaves no thread.
#include "app/CatalystUpdaterBridge.h"
#include "app/StartupWiring.h"
#include "app/TolvekApp.h"
#include "app/ViewModelServiceAdapters.h"
#include "capture/CaptureCoordinating.h"
#include "model/OSCSettings.h"
#include "platform/DefaultsStore.h"
#include "remote/OSCUdpManager.h"
#include "remote/WebInterfaceServer.h"
#include "support/TestSupport.h"
#include "viewmodel/CaptureSession.h"
#include "viewmodel/RecordingControl.h"
#include "viewmodel/ViewModelParts.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <dirent.h>

#include <iterator>
#include <utility>

inline void PrintTo(const QStringList& list, std::ostream* os) { *os << list.join(", ").toStdString(); }

namespace tolvek::app {
namespace {

// The process's threads, less the idle workers of Qt's global thread pool
// (they belong to Qt and expire on their own, however many a run woke).
int threadCount() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (auto* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(QString::fromLatin1(entry->d_name)));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "Thread (pooled)") continue;
            ++count;
        }
        ::closedir(dir);
    }
    return count;
}

TEST(ObjectGraph, EveryObjectOnceInOrderFromAnEmptyStore) {
    test::ScopedHome home;
    QTemporaryDir plugIns;
    DefaultsStore defaults(home.path() + "/Tolvek.json");
    TolvekApp app({&defaults, plugIns.path()});
    EXPECT_EQ(app.creationLog(), (QStringList{"appDelegate",
                                              "idleInhibitor",
                                              "discoveryRefresh",
                                              "commandBridge",
                                              "updaterBridge",
                                              "cameraViewModel",
                                              "showSettings",
                                              "oscSettings",
                                              "oscMessageDispatcher",
                                              "oscManager",
                                              "oscThirdPartyManager",
                                              "oscUdpManager",
                                              "webInterfaceServer",
                                              "timecodeUDPManager",
                                              "etcResponseGWTimecodeManager",
                                              "coreMIDITimecodeManager",
                                              "artNetTimecodeManager",
                                              "oscStatus",
                                              "ntpTimeManager",
                                              "storageUploadCoordinator",
                                              "tapLabelSettings",
                                              "locationDataManager",
                                              "qlabManager"}));
    // No plug-in: the updater is inert and nothing else changes.
    EXPECT_EQ(app.updaterBridge().plugIn(), nullptr);
    EXPECT_FALSE(app.updaterBridge().canCheckForUpdates());
    // Nothing listens before the window's first appearance.
    EXPECT_FALSE(app.oscUdpManager().isListening());
    EXPECT_FALSE(app.webInterfaceServer().isRunning());

    // The engine context handed to the engines names these same objects.
    const remote::EngineContext& engines = app.engines();
    const std::pair<const void*, const void*> named[] = {
        {engines.oscSettings, &app.oscSettings()},
        {engines.showSettings, &app.showSettings()},
        {engines.oscStatus, &app.oscStatus()},
        {engines.tapLabelSettings, &app.tapLabelSettings()},
        {engines.cameraViewModel, &app.viewModel()},
        {engines.remoteViewModel, static_cast<remote::RemoteCameraViewModel*>(&app.remoteViewModel())},
        {engines.oscManager, &app.oscManager()},
        {engines.oscThirdPartyManager, &app.oscThirdPartyManager()},
        {engines.qlabManager, &app.qlabManager()},
        {engines.oscUdpManager, &app.oscUdpManager()},
        {engines.webInterfaceServer, &app.webInterfaceServer()},
        {engines.timecodeUDPManager, &app.timecodeUDPManager()},
        {engines.etcResponseGWTimecodeManager, &app.etcResponseGWTimecodeManager()},
        {engines.coreMIDITimecodeManager, &app.coreMIDITimecodeManager()},
        {engines.artNetTimecodeManager, &app.artNetTimecodeManager()},
        {engines.ntpTimeManager, &app.ntpTimeManager()},
    };
    for (size_t i = 0; i < std::size(named); ++i) EXPECT_EQ(named[i].first, named[i].second) << "member " << i;
}

TEST(ObjectGraph, FirstAppearanceStartsRemoteControlAndReleaseJoinsEveryThread) {
    test::ScopedHome home;
    QTemporaryDir plugIns;
    DefaultsStore defaults(home.path() + "/Tolvek.json");
    defaults.setValue("oscUdpPort", 3098);
    defaults.setValue("webInterfaceEnabled", true);
    // Qt's shared pool (host look-ups, loads on worker threads) keeps an idle
    // thread for 30 s; here it ends as soon as its work is done, so only
    // threads the graph owns are counted.
    QThreadPool::globalInstance()->setExpiryTimeout(0);
    // Process-wide pieces (the shared discovery, Qt's own helpers) come
    // with the first graph and stay; a second graph must leave nothing.
    {
        TolvekApp warmUp({&defaults, plugIns.path()});
        wireServicesAtFirstAppearance(warmUp);
    }
    const int threadsBefore = threadCount();
    {
        TolvekApp app({&defaults, plugIns.path()});
        wireServicesAtFirstAppearance(app);
        EXPECT_TRUE(test::waitUntil([&] { return app.oscUdpManager().isListening(); }));
        EXPECT_EQ(app.oscUdpManager().listeningPort(), std::optional<quint16>(3098));
        EXPECT_TRUE(test::waitUntil([&] { return app.webInterfaceServer().isRunning(); }));
        // Switching OSC control off closes the listener.
        app.oscSettings().setOscControlEnabled(false);
        EXPECT_TRUE(test::waitUntil([&] { return !app.oscUdpManager().isListening(); }));
    }
    EXPECT_TRUE(test::waitUntil([&] { return threadCount() <= threadsBefore; }))
        << threadCount() << " threads, " << threadsBefore << " before";
}

TEST(ObjectGraph, QuitFinishesARecordingInProgressAndItsFilePlays) {
    if (!test::haveProgram("ffprobe")) GTEST_SKIP() << "ffprobe missing";
    test::ScopedHome home;
    QTemporaryDir plugIns;
    DefaultsStore defaults(home.path() + "/Tolvek.json");
    {
        TolvekApp app({&defaults, plugIns.path()});
        wireServicesAtFirstAppearance(app);
        auto& viewModel = app.viewModel();
        viewModel.captureCoordinator().configureSession();
        // What the record button waits for.
        ASSERT_TRUE(test::waitUntil(
            [&] { return viewModel.captureSession().isSessionReady() && viewModel.captureSession().isPrewarmed(); }));
        viewModel.recording().startRecording(false, std::nullopt);
        ASSERT_TRUE(test::waitUntil([&] { return viewModel.recording().isRecordingConfirmed(); }));
        test::waitUntil([] { return false; }, std::chrono::milliseconds(1500));
        app.finishRecordingBeforeQuit();
        EXPECT_FALSE(viewModel.recording().isRecording());
        EXPECT_FALSE(viewModel.recording().isFinalizing());
    }
    QStringList movies;
    QDirIterator it(home.path(), {"*.mov"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) movies << it.next();
    ASSERT_FALSE(movies.isEmpty());
    for (const auto& movie : movies) {
        QByteArray out;
        ASSERT_EQ(test::runCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + movie + "'", &out),
                  0)
            << movie.toStdString();
        EXPECT_GT(out.trimmed().toDouble(), 0.5) << movie.toStdString();
        ASSERT_EQ(test::runCommand("ffmpeg -v error -i '" + movie + "' -f null -", &out), 0) << movie.toStdString();
    }
}

}  // namespace
}  // namespace tolvek::app
