#pragma once
// Lays the frame cache's overlay image over a video frame and writes the
// result into a destination frame, scaling the video on the way when the
// source has another size than the destination. The CPU stand-in for a GPU
// compositor: SIMD kernels (AVX2, SSE2) chosen at run time by CPU features,
// with a scalar kernel that every machine has. All kernels give the same
// bytes.
//
// Pixels are BGRA with colour premultiplied by alpha (in memory B, G, R, A;
// QImage::Format_ARGB32_Premultiplied on this byte order). For every
// destination pixel, with O the overlay pixel and S the source pixel (or the
// bilinear sample of the source at the pixel's centre scaled by source size ÷
// destination size in each axis):
//     D.c = min(255, O.c + round(S.c × (255 − O.a) ÷ 255))   for c = B, G, R, A
// so a transparent overlay pixel (all bytes 0) gives S and an opaque one gives O.
// The NV12 composite (compositeToNv12) applies the same operation to each
// byte of the NV12 planes under the overlay's YUV layer (OverlayYuvLayer).
//
// Failures are silent and leave the destination untouched: a composite
// returns false when a frame is not BGRA (NV12 camera pictures take the
// caller's fallback), when the destination is empty, when the overlay's size
// is not the destination's, when a buffer's data or stride is unusable, or
// when the destination overlaps an input other than as the very same pixels
// read at the same positions (compositing in place over a same-size source or
// over the overlay is allowed; in place over a source that is scaled is not).
//
// Threads: a compositor has no per-frame state; composite calls may come from
// any thread, also at the same time. Each call returns once the destination is
// complete, so the overlay may be repainted afterwards. A call allocates
// nothing, except a scaled composite after a change of geometry (it then
// builds its column map once and keeps it until the next change or
// flushCache()) and an NV12 composite over 16384 pixels wide (its spans).

#include "media/VideoFrame.h"
#include "overlay/OverlayCoverage.h"
#include "overlay/OverlayYuvLayer.h"

#include <QImage>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tolvek {

enum class CompositeKernel : uint8_t { scalar, sse2, avx2 };

// A view of BGRA premultiplied pixels owned by someone else. `stride` is the
// number of bytes from one row to the next (at least width × 4).
struct BgraPixels {
    const uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;

    // The pixels of a BGRA frame; empty (data null) for NV12 or a null frame.
    static BgraPixels of(const media::VideoFrame& frame);
    // The pixels of an ARGB32 premultiplied image; empty for any other format.
    // Reads through constBits(), so a shared image is not detached.
    static BgraPixels of(const QImage& image);
};

// The writable counterpart of BgraPixels.
struct MutableBgraPixels {
    uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;

    static MutableBgraPixels of(const media::VideoFrame& frame);
};

namespace compositekernels {
struct KernelSet;
struct ColumnMap;
}  // namespace compositekernels

class OverlayCompositor {
public:
    // The best kernel this CPU runs. Never fails on Linux: the scalar kernel is
    // always there, so a compositor always exists.
    static std::unique_ptr<OverlayCompositor> create();
    // A compositor on one kernel (tests, benchmarks); null when this CPU
    // cannot run it.
    static std::unique_ptr<OverlayCompositor> create(CompositeKernel kernel);

    static bool isSupported(CompositeKernel kernel);
    static CompositeKernel bestKernel();

    ~OverlayCompositor();
    OverlayCompositor(const OverlayCompositor&) = delete;
    OverlayCompositor& operator=(const OverlayCompositor&) = delete;

    CompositeKernel kernel() const { return kernel_; }

    // The general entry: a source of the destination's width and height is
    // composited pixel for pixel; any other size (larger or smaller) goes
    // through compositeAndDownscale.
    bool composite(const media::VideoFrame& source, const QImage& overlay, const media::VideoFrame& destination);
    bool composite(const media::VideoFrame& source, const media::VideoFrame& overlay,
                   const media::VideoFrame& destination);
    bool composite(BgraPixels source, BgraPixels overlay, MutableBgraPixels destination);

    // A same-size composite that blends only the tiles `coverage` marks and
    // copies the source into every other tile: the same bytes as composite()
    // when the overlay is transparent outside the marked tiles. False (the
    // destination untouched) where composite() is, or when the coverage is
    // not of the overlay's size or the source is of another size.
    bool compositeCovered(BgraPixels source, BgraPixels overlay, const OverlayCoverage& coverage,
                          MutableBgraPixels destination);

    // The composite straight into an NV12 destination, blended in NV12 under
    // the overlay's YUV layer (OverlayYuvLayer, the overlay image converted)
    // wherever `coverage` marks a tile and row pair that hold a pixel (a
    // uniform tile blended against its one value, the layer not read); the
    // picture everywhere else. The picture is `sourceNv12` (the source already
    // converted, e.g. for the clean file) when given, else `source` converted
    // on the way; `sourceNv12` may be the destination itself (a copy the
    // caller made): then only the covered tiles are written. False (the
    // destination untouched) when a frame is not of the destination's size
    // and format, or the layer or coverage is of another size.
    // Each plane row is written left to right in one pass; the layer and
    // picture lines of the next row pair are fetched ahead. A picture larger
    // than streamedPictureBytes (a 4K one; 1080p and 1440p are not) taken
    // from `sourceNv12` is written with non-temporal stores (the same bytes),
    // ordered before the call returns.
    bool compositeToNv12(BgraPixels source, const OverlayYuvLayer& overlay, const OverlayCoverage& coverage,
                         const media::VideoFrame* sourceNv12, media::VideoFrame& destination);
    static constexpr int64_t streamedPictureBytes = int64_t{8} << 20;

    // Always the scaled path (bilinear), whatever the sizes.
    bool compositeAndDownscale(BgraPixels source, BgraPixels overlay, MutableBgraPixels destination);

    // Drops the kept column map (the owner calls it when the recording
    // resolution changes).
    void flushCache();

private:
    OverlayCompositor(CompositeKernel kernel, const compositekernels::KernelSet& kernels);

    std::shared_ptr<const compositekernels::ColumnMap> columnMap(int sourceWidth, int destinationWidth);

    CompositeKernel kernel_;
    const compositekernels::KernelSet& kernels_;
    std::mutex mapMutex_;
    std::shared_ptr<const compositekernels::ColumnMap> map_;
};

}  // namespace tolvek
