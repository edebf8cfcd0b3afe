// The overlay frame cache: a full show snapshot (six cue rows, command line,
// five markers, three QLab pills, watermark, timecode, stopwatch and cue
// elapsed time) rendered, and rendered then composited onto a frame, at the
// three recording sizes, on one core. Time per frame in ms (CPU column).
//   RenderShow       a running show: every frame moves the timecode, the cue
//                    elapsed time, the QLab times and progress, and the cue
//                    progress; the time of day changes once a second
//   RenderShowComposite  the same, plus the composite onto a camera frame
//   RenderAlternating    two different snapshots in turn, so most of the
//                    overlay changes every frame (the worst case of a show)
//   RenderUncached   every frame painted from scratch with caching disabled
//                    (the reference the cached renders equal pixel for pixel)
// Goal: render + composite <= 2 ms per 1080p frame, <= 8 ms per 4K frame.

#include "../../tests/overlay/OverlayFixtures.h"
#include "model/FontCache.h"
#include "overlay/OverlayCompositor.h"
#include "overlay/OverlayFrameCache.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <vector>

using namespace tolvek;
namespace fx = tolvek::overlayfixtures;

namespace {

constexpr int showFrames = 300;  // ten seconds of a show, then it repeats

const std::vector<OverlaySnapshot>& showSnapshots() {
    static const std::vector<OverlaySnapshot> snapshots = [] {
        std::vector<OverlaySnapshot> list;
        for (int i = 0; i < showFrames; ++i) list.push_back(fx::fullShow(i));
        return list;
    }();
    return snapshots;
}

OverlaySnapshot alternate(int frame) {
    OverlaySnapshot s = fx::fullShow(frame);
    if (frame % 2) {
        s.showName = QStringLiteral("Macbeth");
        s.qlabDisplayMode = QLabDisplayMode::bottomVertical;
        for (auto& state : s.currentCueStatesByList) state.cueTextRemainder += QStringLiteral(" alt");
        s.eosCommandLineText = QStringLiteral("BLIND: Cue 3 : Chan 5 At 50 #");
    }
    return s;
}

int heightOf(int width) { return width * 9 / 16; }

void renderLoop(benchmark::State& state, overlay::Caching caching, bool alternating, bool composite) {
    const int width = static_cast<int>(state.range(0));
    const int height = heightOf(width);
    const FontCache fonts(FontCache::pointSize(height, OverlayFontScalePreset::standard));
    OverlayFrameCache cache(caching, fx::fixtureClock());
    std::vector<OverlaySnapshot> alternatingSnapshots;
    if (alternating) {
        for (int i = 0; i < 60; ++i) alternatingSnapshots.push_back(alternate(i));
    }
    const auto& snapshots = alternating ? alternatingSnapshots : showSnapshots();
    std::unique_ptr<OverlayCompositor> compositor = OverlayCompositor::create();
    const media::VideoFrame source = media::VideoFrame::allocate(width, height, media::PixelFormat::bgra);
    const media::VideoFrame destination = media::VideoFrame::allocate(width, height, media::PixelFormat::bgra);
    std::memset(source.plane(0), 0x60, static_cast<size_t>(source.stride(0)) * height);

    size_t frame = 0;
    const auto renderOne = [&] {
        cache.render(width, height, snapshots[frame % snapshots.size()], fonts, OverlayFontScalePreset::standard,
                     OverlayContent::standardOverlays, 1.0);
        if (composite) {
            const QImage overlay = cache.overlayImage();
            compositor->composite(source, overlay, destination);
        }
        ++frame;
    };
    // Warm the caches as a recording that has been running for a while has.
    for (int i = 0; i < 40 && caching == overlay::Caching::enabled; ++i) renderOne();
    for (auto _ : state) renderOne();
}

void RenderShow(benchmark::State& state) { renderLoop(state, overlay::Caching::enabled, false, false); }
void RenderShowComposite(benchmark::State& state) { renderLoop(state, overlay::Caching::enabled, false, true); }
void RenderAlternating(benchmark::State& state) { renderLoop(state, overlay::Caching::enabled, true, false); }
void RenderUncached(benchmark::State& state) { renderLoop(state, overlay::Caching::disabled, false, false); }

BENCHMARK(RenderShow)->Arg(1280)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond);
BENCHMARK(RenderShowComposite)->Arg(1280)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond);
BENCHMARK(RenderAlternating)->Arg(1280)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond);
BENCHMARK(RenderUncached)->Arg(1280)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
