// The camera preview's cost per camera frame on the main thread: a new
// 1920 × 1080 frame enqueued, then the surface painted as the window's
// backing store paints it, at the preview sizes of a 1280 × 800 window, a
// 1600 × 1000 one and a full-HD one (range(0) = the surface's width, 16:9).
//   PreviewFrame   SampleBufferPreviewView: the frame scaled once to the
//                  surface's size, copied 1:1
//   PreviewNv12Frame  the same for an NV12 frame (a YUV camera's, 1080p or
//                  4K), scaled in NV12 and turned into RGB at the surface's
//                  size, straight into the image painted on
//   PreviewNv12Cold   PreviewNv12Frame with the caches emptied before each
//                  frame (64 MB written elsewhere, untimed), as the program
//                  finds them beside the encoders: the frame and the
//                  backing store come from memory
//   ScaleNv12, ScaleNv12Cold  the NV12 scale alone (the frame to the
//                  surface's size in NV12, no RGB), warm and cold
//   SmoothDraw     the frame drawn with a smooth transform at each paint, as
//                  the surface painted before (for the ratio)
// Time per frame in ms (CPU column: the whole process, as Qt spreads a
// smooth draw over its thread pool).

#include "media/PixelConversion.h"
#include "views/window/SampleBufferPreviewView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>

#include <cstring>
#include <vector>

using namespace tolvek;

namespace {

media::VideoFrame cameraFrame(int width = 1920) {
    media::VideoFrame frame = media::VideoFrame::allocate(width, width * 9 / 16, media::PixelFormat::bgra);
    QImage image = frame.asImage();
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) row[x] = qRgb((x * 7 + y) & 0xFF, (x ^ y) & 0xFF, (y * 3) & 0xFF);
    }
    return frame;
}

QSize sizeFor(int width) { return {width, width * 9 / 16}; }

// Two camera frames in turn, each handed to `use` (cold: the caches
// emptied before each, untimed).
template <typename Use>
void runFrames(benchmark::State& state, const media::VideoFrame (&frames)[2], bool cold, Use use) {
    std::vector<uint8_t> elsewhere(cold ? size_t(64) << 20 : 0);
    int i = 0;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            std::memset(elsewhere.data(), i & 0xFF, elsewhere.size());
            benchmark::DoNotOptimize(elsewhere.data());
            state.ResumeTiming();
        }
        use(frames[i++ % 2]);
    }
}

// Two camera frames in turn through the preview at the surface's size.
void runPreview(benchmark::State& state, const media::VideoFrame (&frames)[2], bool cold = false) {
    const QSize size = sizeFor(static_cast<int>(state.range(0)));
    views::SampleBufferPreviewView preview;
    preview.resize(size);
    QImage target(size, QImage::Format_ARGB32_Premultiplied);
    runFrames(state, frames, cold, [&](const media::VideoFrame& frame) {
        preview.enqueueSampleBuffer(frame);
        preview.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    });
    state.counters["scaled"] = static_cast<double>(preview.scaledFrameCount());
}

void PreviewFrame(benchmark::State& state) {
    const media::VideoFrame frames[2] = {cameraFrame(), cameraFrame()};
    runPreview(state, frames);
}

// Two NV12 frames of a YUV camera (range(1) = the camera's width, 16:9).
void nv12CameraFrames(benchmark::State& state, media::VideoFrame (&frames)[2]) {
    const int cameraWidth = static_cast<int>(state.range(1));
    for (auto& frame : frames) {
        frame = media::VideoFrame::allocate(cameraWidth, cameraWidth * 9 / 16, media::PixelFormat::nv12);
        media::convertBgraToNv12(cameraFrame(cameraWidth), frame);
    }
}

// The same for a YUV camera's NV12 frame: scaled in NV12 and turned into
// RGB at the surface's size.
void runNv12Preview(benchmark::State& state, bool cold) {
    media::VideoFrame frames[2];
    nv12CameraFrames(state, frames);
    runPreview(state, frames, cold);
}

void PreviewNv12Frame(benchmark::State& state) { runNv12Preview(state, false); }
void PreviewNv12Cold(benchmark::State& state) { runNv12Preview(state, true); }

// The NV12 scale alone, to the surface's size.
void runNv12Scale(benchmark::State& state, bool cold) {
    media::VideoFrame frames[2];
    nv12CameraFrames(state, frames);
    const QSize size = sizeFor(static_cast<int>(state.range(0)));
    media::Nv12Scaled scaled;
    runFrames(state, frames, cold, [&](const media::VideoFrame& frame) {
        media::scaleNv12(frame, size.width(), size.height(), scaled);
        benchmark::DoNotOptimize(scaled.bytes.data());
    });
}

void ScaleNv12(benchmark::State& state) { runNv12Scale(state, false); }
void ScaleNv12Cold(benchmark::State& state) { runNv12Scale(state, true); }

void SmoothDraw(benchmark::State& state) {
    const QSize size = sizeFor(static_cast<int>(state.range(0)));
    QImage target(size, QImage::Format_ARGB32_Premultiplied);
    const media::VideoFrame frame = cameraFrame();
    for (auto _ : state) {
        QPainter painter(&target);
        painter.fillRect(target.rect(), Qt::black);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(views::SampleBufferPreviewView::aspectFitRect(QSizeF(1920, 1080), QSizeF(size)),
                          frame.asImage());
        benchmark::DoNotOptimize(target.constBits());
    }
}

}  // namespace

BENCHMARK(PreviewFrame)->Arg(1040)->Arg(1920)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PreviewNv12Frame)
    ->Args({1040, 1920})
    ->Args({1600, 1920})
    ->Args({1920, 1920})
    ->Args({1040, 3840})
    ->Args({1122, 3840})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(PreviewNv12Cold)
    ->Args({1122, 1920})  // a 1280 × 800 window's preview on a virtual display
    ->Args({1600, 1920})
    ->Args({1040, 3840})
    ->Args({1122, 3840})
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ScaleNv12)->Args({1122, 1920})->Args({1122, 3840})->Unit(benchmark::kMillisecond);
BENCHMARK(ScaleNv12Cold)->Args({1122, 1920})->Args({1600, 1920})->Args({1122, 3840})->Unit(benchmark::kMillisecond);
BENCHMARK(SmoothDraw)->Arg(1040)->Arg(1920)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
