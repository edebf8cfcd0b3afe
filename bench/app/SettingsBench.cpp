// The settings window's main-thread costs: one write of the defaults store
// (each knob step and keystroke stores the whole file) with a full store, and
// the first show of the window over the application's objects.
#include "app/TolvekApp.h"
#include "model/OSCSettings.h"
#include "model/ShowSettings.h"
#include "platform/DefaultsStore.h"
#include "platform/Scheduler.h"
#include "platform/SecretStore.h"
#include "uploads/DropboxUploadManager.h"
#include "uploads/StorageUploadCoordinator.h"
#include "app/LocationDataManager.h"
#include "views/settings/SettingsContext.h"
#include "views/settings/SettingsView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace tolvek;

namespace {

struct Objects {
    QTemporaryDir home;
    DefaultsStore defaults{home.path() + "/Tolvek.json"};
    SecretStore secrets{QStringLiteral("TolvekSettingsBench")};
    std::unique_ptr<app::TolvekApp> app;
    std::unique_ptr<StorageUploadCoordinator> coordinator;

    Objects() {
        qputenv("HOME", home.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
        qputenv("XDG_DATA_HOME", (home.path() + "/data").toLocal8Bit());
        qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toLocal8Bit());
        qputenv("XDG_DOCUMENTS_DIR", (home.path() + "/Documents").toLocal8Bit());
        defaults.setValue("oscControlEnabled", false);
        app = std::make_unique<app::TolvekApp>(app::AppEnvironment{&defaults, home.path()});
        coordinator = std::make_unique<StorageUploadCoordinator>(
            StorageUploadCoordinator::Services{&defaults, &secrets, &Scheduler::system(), false, home.path() + "/s"});
    }
    views::settings::SettingsContext context() { return {app->engines(), *coordinator, Scheduler::system()}; }
};

// A full store: every setting the window edits has been written, and a long
// upload history (1,000 records of about 400 bytes) sits beside them.
void fillStore(Objects& o, int records = 1000) {
    auto& s = o.app->oscSettings();
    s.setWatermarkText("Rehearsal copy");
    s.setEosCueSnaps(true);
    o.app->showSettings().setShowName("The Long Play ##");
    o.app->showSettings().setShowNumber("0042");
    QByteArray history = "[";
    for (int i = 0; i < records; ++i) {
        history += QByteArray(R"({"id":"00000000-0000-0000-0000-)") + QByteArray::number(100000000000LL + i) +
                   R"(","file":"/home/user/Documents/Tolvek/Show 0042 - Performance - 2026-05-10 19-30-00.mov",)"
                   R"("state":"completed","bytes":4831838208,"sent":4831838208,"link":"https://example.invalid/s/)" +
                   QByteArray::number(i) + R"("},)";
    }
    if (records > 0) history.chop(1);
    history += "]";
    o.defaults.setValue(DropboxUploadManager::kStorageKey, history);
}

// Argument: the records of upload history in the store.
void BM_StoreWriteWithAFullStore(benchmark::State& state) {
    Objects o;
    fillStore(o, int(state.range(0)));
    double opacity = 0;
    for (auto _ : state) {
        // One knob step.
        opacity = opacity >= 0.6 ? 0.0 : opacity + 0.001;
        o.app->oscSettings().setWatermarkOpacity(opacity);
    }
    state.counters["file_bytes"] = double(QFileInfo(o.defaults.filePath()).size());
}
BENCHMARK(BM_StoreWriteWithAFullStore)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_FirstShowOfTheWindow(benchmark::State& state) {
    Objects o;
    fillStore(o);
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        views::settings::SettingsView view(o.context());
        view.show();
        // Until the first frame is painted.
        view.grab();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        state.PauseTiming();
        view.close();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstShowOfTheWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
