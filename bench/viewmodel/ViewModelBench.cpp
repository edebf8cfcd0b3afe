// The camera view model's share of the road of a cue.
//
// SnapshotTick: one tick of the 30 fps loop for a running show (three cue
// lists, five markers, QLab pills, a watermark and a remote overlay image,
// a recording in progress): the published live values, the snapshot build and
// the store append, on the main thread. Reported: median and 99th percentile
// in milliseconds, and whether the snapshot shares (rather than copies) the
// images.
//
// CueToFrame: a console cue message given to the real dispatcher at a random
// moment, relayed to the view model as the main window does, the display link
// on the system scheduler (Qt precise timers) at 30 fps; the time until the
// store holds a snapshot with the new cue, and until the next frame of a
// 30 fps camera (random phase) that the capture side would paint with it.
// 200 cues; median and max in milliseconds. The capture side's own share
// (store to appended frame) is capture_engine_bench's SnapshotLatency.

#include "FakeCaptureCoordinator.h"
#include "ViewModelTestSupport.h"
#include "commands/OSCDispatchContext.h"
#include "eos/OSCMessageDispatcher.h"
#include "platform/HostClock.h"
#include "viewmodel/ConsoleDisplay.h"
#include "viewmodel/ConsoleLinkServices.h"
#include "viewmodel/CueFires.h"
#include "viewmodel/OverlayContent.h"
#include "viewmodel/OverlaySnapshotWriter.h"
#include "viewmodel/RecordingControl.h"
#include "viewmodel/ShowClocks.h"
#include "viewmodel/SnapshotTicker.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>

using namespace tolvek;
using namespace tolvek::test;

namespace {

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    return values[index];
}

struct Show {
    QTemporaryDir dir;
    DefaultsStore defaults{dir.filePath("bench.json")};
    OSCSettings settings{defaults};
    ShowSettings show{defaults};
    OSCStatus status;
    test::ViewModelHolder model;

    explicit Show(Scheduler& scheduler) {
        model = test::ViewModelHolder([](OverlaySnapshotStore&) { return std::make_unique<FakeCaptureCoordinator>(); },
                                      scheduler, defaults);
        show.setShowName(QStringLiteral("Hamlet ##"));
        show.setShowNumber(QStringLiteral("12"));
        model.setShowSettings(&show);
        model.setOscSettings(&settings);
        model.setOscStatus(&status);
    }

    void fill() {
        CueStatesByList states;
        for (int list = 1; list <= 3; ++list) {
            CueListCurrentCueState state = CueListCurrentCueState::empty(QString::number(list));
            state.cueNumber = QString::number(10 + list);
            state.cueText = QStringLiteral("%1 Sunrise over the battlements 3.0s 45%").arg(10 + list);
            state.parameters.label = QStringLiteral("Sunrise");
            states.insert(QString::number(list), state);
        }
        model->consoleDisplay().setCurrentCueStatesByList(states);
        model->consoleDisplay().setCueText(states.first().cueText);
        for (int i = 0; i < 5; ++i)
            model->cueFires().addMarker(QStringLiteral("Marker %1").arg(i), true, MarkerColor::red);
        QList<QLabCueMarker> pills;
        for (int i = 0; i < 4; ++i) pills.append(QLabCueMarker{});
        model->overlayContent().setQlabCueMarkers(pills);
        QImage image(1920, 200, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        model->overlayContent().setRemoteOverlayImage(image);
        model->overlayContent().updateWatermark(QStringLiteral("PRIVATE REHEARSAL"), std::nullopt);
        model->showClocks().startStopwatch();
        model->recording().startRecording(false, ChapterMarkerMode::both);
    }
};

void SnapshotTick(benchmark::State& state) {
    Show show(Scheduler::system());
    show.fill();
    auto& vm = *show.model;
    std::vector<double> samples;
    samples.reserve(100000);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        vm.snapshotWriter().updateOverlaySnapshot();
        samples.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    const auto snapshot = vm.overlaySnapshotStore().latestSnapshot();
    const bool shared =
        snapshot && snapshot->watermarkImage && vm.overlayContent().watermarkImage() &&
        snapshot->watermarkImage->constBits() == vm.overlayContent().watermarkImage()->constBits() &&
        snapshot->remoteOverlayImage->constBits() == vm.overlayContent().remoteOverlayImage()->constBits();
    state.counters["median_ms"] = percentile(samples, 0.5);
    state.counters["p99_ms"] = percentile(samples, 0.99);
    state.counters["images_shared"] = shared ? 1 : 0;
}
BENCHMARK(SnapshotTick)->Unit(benchmark::kMicrosecond);

std::vector<osc::OscArgument> activeCue(const QByteArray& cue) {
    return {int32_t(0),   QString::fromLatin1(cue), "Cue", int32_t(0), int32_t(0), int32_t(0), int32_t(1000),
            int32_t(1000)};
}

void CueToFrame(benchmark::State& state) {
    Show show(Scheduler::system());
    show.settings.updateDiscoveredCueLists({EosCueListOption{1, QStringLiteral("Main"), 0, std::nullopt}});
    show.status.setIsConnected(true);
    auto& vm = *show.model;
    QObject::connect(&show.status, &OSCStatus::eosCueTextChanged, &vm,
                     [&] { vm.consoleDisplay().setCueText(show.status.eosCueText()); });
    eos::OSCMessageDispatcher dispatcher;
    commands::OSCDispatchContext context;
    context.source = commands::OSCMessageSource::thirdPartyLink;
    context.oscStatus = &show.status;
    context.oscSettings = &show.settings;
    context.showSettings = &show.show;
    context.cameraViewModel = &vm.consoleLinkServices();
    vm.snapshotTicker().start();

    std::mt19937 random(7);
    std::uniform_real_distribution<double> phase(0, 1.0 / 30);
    std::uniform_int_distribution<int> pause(5, 60);
    std::vector<double> toSnapshot, toFrame;
    for (auto _ : state) {
        for (int cue = 1; cue <= 200; ++cue) {
            QEventLoop idle;
            QTimer::singleShot(pause(random), &idle, &QEventLoop::quit);
            idle.exec();
            const QByteArray number = QByteArray::number(cue);
            const double sent = hostTimeSeconds();
            dispatcher.handleOSCMessage(osc::OscMessage{QStringLiteral("/eos/out/cuelist/8001/1"), activeCue(number)},
                                        context);
            const QString wanted = QString::fromLatin1(number) + u' ';
            double stored = 0;
            while (true) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
                const auto latest = vm.overlaySnapshotStore().latestSnapshot();
                if (latest && latest->cueText.startsWith(wanted)) {
                    stored = hostTimeSeconds();
                    break;
                }
            }
            // The next frame of a 30 fps camera whose phase is unknown.
            const double framePhase = phase(random);
            const double frame = std::ceil((stored - framePhase) * 30) / 30 + framePhase;
            toSnapshot.push_back((stored - sent) * 1000);
            toFrame.push_back((frame - sent) * 1000);
        }
    }
    state.counters["snapshot_median_ms"] = percentile(toSnapshot, 0.5);
    state.counters["snapshot_max_ms"] = percentile(toSnapshot, 1.0);
    state.counters["frame_median_ms"] = percentile(toFrame, 0.5);
    state.counters["frame_max_ms"] = percentile(toFrame, 1.0);
}
BENCHMARK(CueToFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Settings and secrets of a home of its own, never the user's.
    QTemporaryDir home;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(name, home.path().toUtf8());
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
