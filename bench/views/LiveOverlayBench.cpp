// One repaint of the live overlay on the main thread, as the window's paint
// event does it: a full running show (six cue rows, command line, five
// markers, three QLab pills, watermark, timecode, stopwatch and cue elapsed
// time; every frame moves the times and progress) painted over a preview
// image of 1280 × 720 and 1920 × 1080. Time per repaint in ms (CPU column).
//   RepaintShow    the painter alone, onto a cleared image
//   RepaintWidget  the VideoOverlayView widget rendered into an image
// Goal: <= 4 ms per 1080p repaint.

#include "../../tests/overlay/OverlayFixtures.h"
#include "views/overlay/LiveOverlayPainter.h"
#include "views/overlay/VideoOverlayView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>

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

void RepaintShow(benchmark::State& state) {
    const QSize size = sizeFor(int(state.range(0)));
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    const auto& inputs = showInputs();
    views::LiveOverlayCache cache;
    int frame = 0;
    for (auto _ : state) {
        image.fill(Qt::transparent);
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
    int frame = 0;
    for (auto _ : state) {
        view.setInputs(inputs[frame++ % showFrames]);
        image.fill(Qt::transparent);
        view.render(&image);
    }
}

}  // namespace

BENCHMARK(RepaintShow)->Arg(1280)->Arg(1920)->Unit(benchmark::kMillisecond);
BENCHMARK(RepaintWidget)->Arg(1280)->Arg(1920)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
