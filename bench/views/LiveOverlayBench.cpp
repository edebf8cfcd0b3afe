// One repaint of the live overlay on the main thread, as the window's paint
// event does it: a full running show (six cue rows, command line, five
// markers, three QLab pills, watermark, timecode, stopwatch and cue elapsed
// time; every frame moves the times and progress) painted at 1280 × 720 and
// 1920 × 1080, each frame over the one before (clearing the picture belongs
// to the preview's own repaint). Time per repaint in ms (CPU column).
//   RepaintShow    a full repaint: the painter alone, with the view's cache
//   RepaintWidget  the VideoOverlayView widget as the window repaints it: new
//                  inputs, then the area they changed (cleared, then drawn)
//   RepaintOverFrame  the widget repainted whole with the same inputs, as
//                  over each new camera frame (at the program's 1122 × 631)
// Goal: <= 4 ms CPU per 1080p repaint; the last lines print both 1080p
// figures against it.

#include "../../tests/overlay/OverlayFixtures.h"
#include "platform/gui/IconRegistry.h"
#include "views/overlay/LiveOverlayPainter.h"
#include "views/overlay/VideoOverlayView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace tolvek;
namespace fx = tolvek::overlayfixtures;

namespace {

constexpr int showFrames = 300;

const std::vector<views::LiveOverlayInputs>& showInputs() {
    static const std::vector<views::LiveOverlayInputs> inputs = [] {
        std::vector<views::LiveOverlayInputs> list;
        for (int i = 0; i < showFrames; ++i) {
            views::LiveOverlayInputs in;
            in.snapshot = fx::fullShow(i);
            in.isRecording = true;
            list.push_back(in);
        }
        return list;
    }();
    return inputs;
}

QSize sizeFor(int width) { return {width, width * 9 / 16}; }

// The icon registry builds its shapes at first use, and the first repaint
// fills the caches: both happen once per run of the program, so the timed
// loop starts after them and measures the steady repaints of a running show.
void warmUp(QSize size, views::LiveOverlayCache& cache) {
    (void)IconRegistry::shared();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    views::paintLiveOverlay(painter, QSizeF(size), showInputs().front(), &cache);
}

void RepaintShow(benchmark::State& state) {
    const QSize size = sizeFor(int(state.range(0)));
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    const auto& inputs = showInputs();
    views::LiveOverlayCache cache;
    warmUp(size, cache);
    image.fill(Qt::transparent);
    int frame = 0;
    for (auto _ : state) {
        QPainter painter(&image);
        benchmark::DoNotOptimize(views::paintLiveOverlay(painter, QSizeF(size), inputs[frame++ % showFrames], &cache));
    }
}

void RepaintWidget(benchmark::State& state) {
    const QSize size = sizeFor(int(state.range(0)));
    views::VideoOverlayView view;
    view.resize(size);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    const auto& inputs = showInputs();
    (void)IconRegistry::shared();
    view.setInputs(inputs.front());
    image.fill(Qt::transparent);
    view.render(&image);
    int frame = 0;
    for (auto _ : state) {
        // As in the window: the new inputs, then a repaint of the area they
        // changed, the preview's part of it cleared first.
        view.setInputs(inputs[frame++ % showFrames]);
        const QRegion changed = view.changedRegion();
        {
            QPainter painter(&image);
            painter.setCompositionMode(QPainter::CompositionMode_Source);
            for (const QRect& rect : changed) painter.fillRect(rect, Qt::transparent);
        }
        view.render(&image, changed.boundingRect().topLeft(), changed);
    }
}

// The preview beneath takes a camera frame and the overlay, its inputs as
// they were, is repainted over it (the whole area): range(2) = 0 a full
// show, 1 a light one (one cue list, no markers, no QLab, no watermark, as
// the peer bench's show); range(1) = 1 writes
// 32 MB (about what the preview's conversion and the encoders move between
// two frames) before each repaint, so the overlay's pictures are read from
// beyond the caches as in the program.
void RepaintOverFrame(benchmark::State& state) {
    const QSize size = sizeFor(int(state.range(0)));
    views::VideoOverlayView view;
    view.resize(size);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    QImage frame(size, QImage::Format_ARGB32_Premultiplied);
    std::vector<char> spill(std::size_t(32) << 20);
    (void)IconRegistry::shared();
    views::LiveOverlayInputs light;
    light.snapshot = fx::singleList();
    light.isRecording = true;
    view.setInputs(state.range(2) ? light : showInputs().front());
    image.fill(Qt::transparent);
    view.render(&image);
    int round = 0;
    for (auto _ : state) {
        if (state.range(1)) {
            state.PauseTiming();
            std::fill(spill.begin(), spill.end(), char(++round));
            frame.fill(QColor(round % 255, 90, 90));
            state.ResumeTiming();
        }
        view.render(&image);
    }
}

}  // namespace

BENCHMARK(RepaintShow)->Arg(1280)->Arg(1920)->Unit(benchmark::kMillisecond);
BENCHMARK(RepaintWidget)->Arg(1280)->Arg(1920)->Unit(benchmark::kMillisecond);
BENCHMARK(RepaintOverFrame)
    ->Args({1122, 0, 0})
    ->Args({1122, 1, 0})
    ->Args({1122, 0, 1})
    ->Args({1122, 1, 1})
    ->Unit(benchmark::kMillisecond);

namespace {

constexpr double goalMs = 4.0;

// The console table, and the CPU time per 1080p repaint kept for the goal lines.
class GoalReporter : public benchmark::ConsoleReporter {
public:
    GoalReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            if (name.find("/1920") == std::string::npos || run.iterations == 0) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            cpuMs[name.substr(0, name.find('/'))] = run.cpu_accumulated_time * 1e3 / double(run.iterations);
        }
    }
    std::map<std::string, double> cpuMs;
};

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    GoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const auto& [name, ms] : reporter.cpuMs) {
        std::printf("%s at 1920x1080: %.2f ms CPU per repaint, goal <= %.1f ms: %s\n", name.c_str(), ms, goalMs,
                    ms <= goalMs ? "met" : "NOT met");
    }
    benchmark::Shutdown();
    return 0;
}
