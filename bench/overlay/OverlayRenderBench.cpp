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
//   PathShowNv12     what the recording's frame path does per frame: paint
//                    when the snapshot changed (every frame here) and
//                    convert what was repainted into the YUV layer, then
//                    blend only the covered tiles under the layer straight
//                    into the main file's NV12, the other tiles copied from
//                    the clean file's conversion (which the clean file needs
//                    anyway)
//   PathHeldNv12     the same with each snapshot held for ten frames
//                    (counters: covered_pct the tiles holding a pixel,
//                    uniform_pct those of one value, whose overlay pixels are
//                    not read, blended_pct the row pairs blended)
//   PathHeldColdNv12 the same over eight pictures and destinations in turn
//                    (as the path's frame pools hand them out), which leave
//                    the caches between their uses: the composite's memory
//                    traffic. The encoder reads each destination next, which
//                    this does not count: a store that saves time here (a
//                    streaming store at 1080p, 0.74 -> 0.45 ms) can cost the
//                    encoder more than it saves (the whole program measured
//                    it: 0.03 cores less in the path, 0.04 more in x264).
// Goal: render + composite <= 1 ms per 1080p frame, <= 4 ms per 4K frame in
// the path (PathShowNv12).

#include "GuiBenchmarkMain.h"
#include "../../tests/overlay/OverlayFixtures.h"
#include "media/PixelConversion.h"
#include "model/FontCache.h"
#include "overlay/OverlayCompositor.h"
#include "overlay/OverlayFrameCache.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <bit>
#include <chrono>
#include <fstream>
#include <vector>

#include <unistd.h>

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

void pathLoop(benchmark::State& state, int hold, int ring = 1) {
    const int width = static_cast<int>(state.range(0));
    const int height = heightOf(width);
    const FontCache fonts(FontCache::pointSize(height, OverlayFontScalePreset::standard));
    OverlayFrameCache cache(overlay::Caching::enabled, fx::fixtureClock());
    std::vector<SharedOverlaySnapshot> snapshots;
    for (const OverlaySnapshot& s : showSnapshots()) snapshots.push_back(std::make_shared<const OverlaySnapshot>(s));
    std::unique_ptr<OverlayCompositor> compositor = OverlayCompositor::create();
    const media::VideoFrame source = media::VideoFrame::allocate(width, height, media::PixelFormat::bgra);
    std::memset(source.plane(0), 0x60, static_cast<size_t>(source.stride(0)) * height);
    // `ring` pictures and destinations in turn, as the path's pools hand
    // them out: more than one makes every composite read and write memory
    // that has left the caches since its last use.
    std::vector<media::VideoFrame> cleans, destinations;
    for (int i = 0; i < ring; ++i) {
        cleans.push_back(media::VideoFrame::allocate(width, height, media::PixelFormat::nv12));
        media::convertBgraToNv12(source, cleans.back());
        destinations.push_back(media::VideoFrame::allocate(width, height, media::PixelFormat::nv12));
    }
    OverlayCoverage coverage;
    size_t frame = 0;
    const auto one = [&] {
        const auto& snapshot = snapshots[(frame / static_cast<size_t>(hold)) % snapshots.size()];
        if (cache.renderIfChanged(width, height, snapshot, fonts, OverlayFontScalePreset::standard,
                                  OverlayContent::standardOverlays, 1.0))
            cache.coverage(coverage);
        const size_t slot = frame % cleans.size();
        compositor->compositeToNv12(BgraPixels::of(source), *cache.yuvLayer(), coverage, &cleans[slot],
                                    destinations[slot]);
        ++frame;
    };
    for (int i = 0; i < 40; ++i) one();
    for (auto _ : state) one();
    // Tiles that hold a pixel, those of one value, and the row pairs blended.
    size_t covered = 0, uniform = 0, pairs = 0;
    for (size_t i = 0; i < coverage.covered.size(); ++i) {
        covered += coverage.covered[i] != OverlayCoverage::transparent;
        uniform += coverage.covered[i] == OverlayCoverage::uniform;
        if (coverage.covered[i] != OverlayCoverage::transparent) pairs += std::popcount(coverage.rowPairs[i]);
    }
    const auto tiles = static_cast<double>(coverage.covered.size());
    state.counters["covered_pct"] = 100.0 * static_cast<double>(covered) / tiles;
    state.counters["uniform_pct"] = 100.0 * static_cast<double>(uniform) / tiles;
    state.counters["blended_pct"] = 100.0 * static_cast<double>(pairs) / (tiles * (OverlayCoverage::kTileHeight / 2));
}

double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

// The overlay path's memory over range(0) minutes of a running show at 30 fps
// (every frame a new snapshot with new times, never repeating): resident
// memory after the first minute and at the end.
void PathRss(benchmark::State& state) {
    const int64_t frames = state.range(0) * 60 * 30;
    const int width = 1920, height = 1080;
    const FontCache fonts(FontCache::pointSize(height, OverlayFontScalePreset::standard));
    for (auto _ : state) {
        OverlayFrameCache cache(overlay::Caching::enabled, fx::fixtureClock());
        std::unique_ptr<OverlayCompositor> compositor = OverlayCompositor::create();
        const media::VideoFrame source = media::VideoFrame::allocate(width, height, media::PixelFormat::bgra);
        media::VideoFrame clean = media::VideoFrame::allocate(width, height, media::PixelFormat::nv12);
        media::VideoFrame destination = media::VideoFrame::allocate(width, height, media::PixelFormat::nv12);
        OverlayCoverage coverage;
        double afterFirstMinute = 0;
        for (int64_t i = 0; i < frames; ++i) {
            const auto snapshot = std::make_shared<const OverlaySnapshot>(fx::fullShow(static_cast<int>(i)));
            if (cache.renderIfChanged(width, height, snapshot, fonts, OverlayFontScalePreset::standard,
                                      OverlayContent::standardOverlays, 1.0))
                cache.coverage(coverage);
            compositor->compositeToNv12(BgraPixels::of(source), *cache.yuvLayer(), coverage, &clean, destination);
            if (i == 60 * 30) afterFirstMinute = residentMegabytes();
        }
        const double atEnd = residentMegabytes();
        state.counters["rss_1min_MB"] = afterFirstMinute;
        state.counters["rss_end_MB"] = atEnd;
        state.counters["growth_pct"] = afterFirstMinute > 0 ? (atEnd - afterFirstMinute) / afterFirstMinute * 100 : 0;
    }
}
BENCHMARK(PathRss)->Arg(4)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond);

// The first render of a process (fonts, glyphs and sprites all cold), then
// the second: run alone (--benchmark_filter=FirstRender) to see it cold.
void FirstRender(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = heightOf(width);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const FontCache fonts(FontCache::pointSize(height, OverlayFontScalePreset::standard));
        OverlayFrameCache cache(overlay::Caching::enabled, fx::fixtureClock());
        cache.render(width, height, fx::fullShow(0), fonts, OverlayFontScalePreset::standard,
                     OverlayContent::standardOverlays, 1.0);
        const auto t1 = std::chrono::steady_clock::now();
        cache.render(width, height, fx::fullShow(1), fonts, OverlayFontScalePreset::standard,
                     OverlayContent::standardOverlays, 1.0);
        const auto t2 = std::chrono::steady_clock::now();
        state.counters["first_ms"] = std::chrono::duration<double, std::milli>(t1 - t0).count();
        state.counters["second_ms"] = std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
}
BENCHMARK(FirstRender)->Arg(1280)->Arg(1920)->Arg(3840)->Iterations(1)->Unit(benchmark::kMillisecond);

void PathShowNv12(benchmark::State& state) { pathLoop(state, 1); }
void PathHeldNv12(benchmark::State& state) { pathLoop(state, 10); }
void PathHeldColdNv12(benchmark::State& state) { pathLoop(state, 10, 8); }
BENCHMARK(PathShowNv12)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond);
BENCHMARK(PathHeldNv12)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond);
BENCHMARK(PathHeldColdNv12)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond);

void RenderShow(benchmark::State& state) { renderLoop(state, overlay::Caching::enabled, false, false); }
void RenderShowComposite(benchmark::State& state) { renderLoop(state, overlay::Caching::enabled, false, true); }
void RenderAlternating(benchmark::State& state) { renderLoop(state, overlay::Caching::enabled, true, false); }
void RenderUncached(benchmark::State& state) { renderLoop(state, overlay::Caching::disabled, false, false); }

BENCHMARK(RenderShow)->Arg(1280)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond);
BENCHMARK(RenderShowComposite)->Arg(1280)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond);
BENCHMARK(RenderAlternating)->Arg(1280)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond);
BENCHMARK(RenderUncached)->Arg(1280)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) { return tolvek::bench::runGuiBenchmarks(argc, argv); }
