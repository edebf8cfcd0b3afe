// The recording path's pixel conversions beside swscale doing the same
// conversion (same size, BT.709 limited range), per frame on one core:
//   CameraYuyvToBgra_{ours,swscale}   the camera's YUYV into the BGRA frames
//   EncoderBgraToNv12_{ours,swscale}  a BGRA frame into the encoder's NV12
// Arg: frame width (1920 or 3840, 16:9).

#include "media/FrameConverter.h"
#include "media/PixelConversion.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <random>

using namespace tolvek::media;

namespace {

// Allocates a frame and fills every plane with pseudo-random bytes. The fixed seed gives identical
// content on every run. The caller owns the frame and must release it with av_frame_free.
AVFrame* picture(int format, int w, int h) {
    AVFrame* f = av_frame_alloc();
    f->format = format;
    f->width = w;
    f->height = h;
    f->colorspace = AVCOL_SPC_BT709;
    f->color_range = AVCOL_RANGE_MPEG;
    // Needs format, width and height set beforehand, as it derives the plane sizes from them.
    av_frame_get_buffer(f, 64);
    std::mt19937 random(1);
    // Planes after the first have half the rows, as NV12 chroma does: 540 for a 1080-line picture.
    // YUYV has a single plane, so the loop ends after it. Row padding is filled too.
    for (int p = 0; p < 4 && f->data[p]; ++p)
        for (int y = 0; y < (p ? h / 2 : h); ++y)
            for (int x = 0; x < f->linesize[p]; ++x)
                f->data[p][y * f->linesize[p] + x] = static_cast<uint8_t>(random());
    return f;
}

void CameraYuyvToBgra_ours(benchmark::State& state) {
    // The height follows from the width: 1920 gives 1080, 3840 gives 2160.
    const int w = static_cast<int>(state.range(0)), h = w * 9 / 16;
    AVFrame* source = picture(AV_PIX_FMT_YUYV422, w, h);
    VideoFrame out = VideoFrame::allocate(w, h, PixelFormat::bgra);
    FrameConverter converter;
    // The converter is constructed outside the loop, like the swscale context in the counterpart,
    // so its construction is not timed.
    for (auto _ : state) benchmark::DoNotOptimize(converter.toBgra(source, out));
    av_frame_free(&source);
}

void CameraYuyvToBgra_swscale(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = w * 9 / 16;
    AVFrame* source = picture(AV_PIX_FMT_YUYV422, w, h);
    VideoFrame out = VideoFrame::allocate(w, h, PixelFormat::bgra);
    // The context the converter used before (bilinear, full chroma input).
    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_YUYV422, w, h, AV_PIX_FMT_BGRA, SWS_BILINEAR | SWS_FULL_CHR_H_INP,
                                     nullptr, nullptr, nullptr);
    // Limited-range BT.709 in (0), full-range RGB out (1). The last three values are neutral:
    // brightness 0, contrast and saturation 1.0 in 16.16 fixed point.
    sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_ITU709), 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                             1 << 16, 1 << 16);
    // BGRA is packed into one plane, so the other three entries stay null.
    uint8_t* planes[4] = {out.plane(0)};
    const int strides[4] = {out.stride(0)};
    for (auto _ : state) sws_scale(sws, source->data, source->linesize, 0, h, planes, strides);
    sws_freeContext(sws);
    av_frame_free(&source);
}

void EncoderBgraToNv12_ours(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = w * 9 / 16;
    VideoFrame source = VideoFrame::allocate(w, h, PixelFormat::bgra);
    // Every byte is the same, so the source is one flat colour, unlike the random camera picture
    // above.
    std::memset(source.plane(0), 0x5a, static_cast<size_t>(source.stride(0)) * h);
    // The random content is overwritten by the conversion, but filling it touches the output
    // memory before timing starts.
    AVFrame* out = picture(AV_PIX_FMT_NV12, w, h);
    FrameConverter converter;
    for (auto _ : state) benchmark::DoNotOptimize(converter.toYuv(source, out));
    av_frame_free(&out);
}

void EncoderBgraToNv12_swscale(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = w * 9 / 16;
    VideoFrame source = VideoFrame::allocate(w, h, PixelFormat::bgra);
    std::memset(source.plane(0), 0x5a, static_cast<size_t>(source.stride(0)) * h);
    AVFrame* out = picture(AV_PIX_FMT_NV12, w, h);
    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_NV12, SWS_BILINEAR | SWS_FULL_CHR_H_INP,
                                     nullptr, nullptr, nullptr);
    // The ranges are reversed from the camera direction: full-range RGB in (1), limited-range YUV
    // out (0).
    sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_ITU709), 1, sws_getCoefficients(SWS_CS_ITU709), 0, 0,
                             1 << 16, 1 << 16);
    const uint8_t* planes[4] = {source.plane(0)};
    const int strides[4] = {source.stride(0)};
    // Passes the whole picture as a single slice, from row 0 over h rows.
    for (auto _ : state) sws_scale(sws, planes, strides, 0, h, out->data, out->linesize);
    sws_freeContext(sws);
    av_frame_free(&out);
}

}  // namespace

// The 3840 run has four times the pixels of the 1920 run, so comparing the two shows how the cost
// per pixel changes with size.
BENCHMARK(CameraYuyvToBgra_ours)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond);
BENCHMARK(CameraYuyvToBgra_swscale)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond);
BENCHMARK(EncoderBgraToNv12_ours)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond);
BENCHMARK(EncoderBgraToNv12_swscale)->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
