// The overlay composite alone, per kernel, at the three recording sizes, next
// to the memory floor: a plain loop that reads two frames and writes one (the
// least any composite can cost). Reported per run:
//   ms        milliseconds per composite
//   floor_ms  milliseconds per pass of the floor loop over the same frames
//   ratio     ms ÷ floor_ms
// Overlays: "typical" is mostly transparent with translucent boxes and opaque
// text (what the show overlay looks like); "dense" is translucent everywhere
// (the worst case). Goal: the best kernel ≤ 1.5 × the floor at every size.
// The scaled runs (a larger camera picture reduced on the way) report ms only.

#include "overlay/OverlayCompositor.h"

#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>

using namespace tolvek;
using media::PixelFormat;
using media::VideoFrame;

namespace {

enum class OverlayKind { typical, dense };

void fillSource(const VideoFrame& frame) {
    std::mt19937 rng(1);
    for (int y = 0; y < frame.height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(frame.plane(0) + static_cast<size_t>(y) * frame.stride(0));
        for (int x = 0; x < frame.width(); ++x) row[x] = 0xFF000000u | (rng() & 0x00FFFFFFu);
    }
}

void fillOverlay(const VideoFrame& frame, OverlayKind kind) {
    const int w = frame.width(), h = frame.height();
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(frame.plane(0) + static_cast<size_t>(y) * frame.stride(0));
        for (int x = 0; x < w; ++x) {
            uint32_t p = 0;
            if (kind == OverlayKind::dense) {
                p = 0x60303030u;  // 38 % grey box everywhere
                if ((x / 3 + y / 5) % 7 == 0) p = 0xFFFFFFFFu;
            } else {
                const bool topBox = y > h / 30 && y < h / 5 && (x < w * 2 / 5 || x > w * 3 / 4);
                const bool bottomBox = y > h * 3 / 4 && y < h * 29 / 30 && x > w / 40 && x < w * 39 / 40;
                if (topBox || bottomBox) {
                    p = 0x99000000u;                                            // black box at 60 %
                    if ((x / 4) % 3 != 0 && (y / 6) % 4 == 1) p = 0xFFFFFFFFu;  // glyph strokes
                }
            }
            row[x] = p;
        }
    }
}

// Reads two frames, writes one, nothing else: 32 bytes per step (AVX2 where
// the CPU has it), so the loop runs at the speed of memory.
__attribute__((target("avx2"))) void floorRowAvx2(const uint8_t* a, const uint8_t* b, uint8_t* out, int bytes) {
    for (int i = 0; i + 32 <= bytes; i += 32) {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_or_si256(va, vb));
    }
}

void floorRowSse2(const uint8_t* a, const uint8_t* b, uint8_t* out, int bytes) {
    for (int i = 0; i + 16 <= bytes; i += 16) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(va, vb));
    }
}

void floorPass(const VideoFrame& a, const VideoFrame& b, const VideoFrame& out) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    const int bytes = a.width() * 4;  // the recording widths are multiples of 32 bytes
    for (int y = 0; y < out.height(); ++y) {
        const uint8_t* pa = a.plane(0) + static_cast<size_t>(y) * a.stride(0);
        const uint8_t* pb = b.plane(0) + static_cast<size_t>(y) * b.stride(0);
        uint8_t* po = out.plane(0) + static_cast<size_t>(y) * out.stride(0);
        if (avx2)
            floorRowAvx2(pa, pb, po, bytes);
        else
            floorRowSse2(pa, pb, po, bytes);
    }
    benchmark::ClobberMemory();
}

double msSince(std::chrono::steady_clock::time_point start, int64_t passes) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
           static_cast<double>(passes);
}

void BM_Composite(benchmark::State& state, CompositeKernel kernel, OverlayKind kind) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    auto compositor = OverlayCompositor::create(kernel);
    if (!compositor) {
        state.SkipWithError("kernel not supported on this CPU");
        return;
    }
    const VideoFrame source = VideoFrame::allocate(w, h, PixelFormat::bgra);
    const VideoFrame overlay = VideoFrame::allocate(w, h, PixelFormat::bgra);
    const VideoFrame destination = VideoFrame::allocate(w, h, PixelFormat::bgra);
    fillSource(source);
    fillOverlay(overlay, kind);
    std::memset(destination.plane(0), 0, static_cast<size_t>(destination.stride(0)) * h);

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!compositor->composite(source, overlay, destination)) state.SkipWithError("composite failed");
        benchmark::ClobberMemory();
    }
    const double ms = msSince(start, state.iterations());

    const int64_t passes = std::max<int64_t>(state.iterations(), 20);
    for (int i = 0; i < 3; ++i) floorPass(source, overlay, destination);
    const auto floorStart = std::chrono::steady_clock::now();
    for (int64_t i = 0; i < passes; ++i) floorPass(source, overlay, destination);
    const double floorMs = msSince(floorStart, passes);

    state.counters["ms"] = ms;
    state.counters["floor_ms"] = floorMs;
    state.counters["ratio"] = ms / floorMs;
}

void BM_CompositeScaled(benchmark::State& state, CompositeKernel kernel) {
    const int sw = static_cast<int>(state.range(0)), sh = static_cast<int>(state.range(1));
    const int w = static_cast<int>(state.range(2)), h = static_cast<int>(state.range(3));
    auto compositor = OverlayCompositor::create(kernel);
    if (!compositor) {
        state.SkipWithError("kernel not supported on this CPU");
        return;
    }
    const VideoFrame source = VideoFrame::allocate(sw, sh, PixelFormat::bgra);
    const VideoFrame overlay = VideoFrame::allocate(w, h, PixelFormat::bgra);
    const VideoFrame destination = VideoFrame::allocate(w, h, PixelFormat::bgra);
    fillSource(source);
    fillOverlay(overlay, OverlayKind::typical);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!compositor->composite(source, overlay, destination)) state.SkipWithError("composite failed");
        benchmark::ClobberMemory();
    }
    state.counters["ms"] = msSince(start, state.iterations());
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Args({1280, 720})->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
}

void scaledSizes(benchmark::internal::Benchmark* b) {
    b->Args({1920, 1080, 1280, 720})->Args({3840, 2160, 1920, 1080})->Args({1280, 720, 1920, 1080});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_CAPTURE(BM_Composite, avx2_typical, CompositeKernel::avx2, OverlayKind::typical)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Composite, avx2_dense, CompositeKernel::avx2, OverlayKind::dense)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Composite, sse2_typical, CompositeKernel::sse2, OverlayKind::typical)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Composite, sse2_dense, CompositeKernel::sse2, OverlayKind::dense)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Composite, scalar_typical, CompositeKernel::scalar, OverlayKind::typical)->Apply(sizes);
BENCHMARK_CAPTURE(BM_Composite, scalar_dense, CompositeKernel::scalar, OverlayKind::dense)->Apply(sizes);
BENCHMARK_CAPTURE(BM_CompositeScaled, avx2, CompositeKernel::avx2)->Apply(scaledSizes);
BENCHMARK_CAPTURE(BM_CompositeScaled, sse2, CompositeKernel::sse2)->Apply(scaledSizes);
BENCHMARK_CAPTURE(BM_CompositeScaled, scalar, CompositeKernel::scalar)->Apply(scaledSizes);

}  // namespace

BENCHMARK_MAIN();
