#include "OverlayCompositor.h"

#include "CompositeKernels.h"

#include "media/PixelConversion.h"

#include <cstring>

#include <cstddef>

namespace tolvek {

using namespace compositekernels;

namespace {

bool usable(const uint8_t* data, int width, int height, int stride) {
    return data && width >= 1 && height >= 1 && static_cast<int64_t>(stride) >= static_cast<int64_t>(width) * 4;
}

// The bytes a view spans: [first, last).
struct Span {
    uintptr_t first, last;
};

Span span(const uint8_t* data, int width, int height, int stride) {
    const auto first = reinterpret_cast<uintptr_t>(data);
    return {first, first + static_cast<uintptr_t>(stride) * static_cast<uintptr_t>(height - 1) +
                       static_cast<uintptr_t>(width) * 4};
}

bool overlaps(Span a, Span b) { return a.first < b.last && b.first < a.last; }

// The destination may share bytes with an input only as the very same pixels
// (same start, stride and size), and then only when that input is read at the
// destination's own positions.
bool aliasingAllowed(BgraPixels input, MutableBgraPixels destination, bool readAtSamePositions) {
    const Span in = span(input.data, input.width, input.height, input.stride);
    const Span out = span(destination.data, destination.width, destination.height, destination.stride);
    if (!overlaps(in, out)) return true;
    return readAtSamePositions && input.data == destination.data && input.stride == destination.stride &&
           input.width == destination.width && input.height == destination.height;
}

bool validInputs(BgraPixels source, BgraPixels overlay, MutableBgraPixels destination, bool sourceAtSamePositions) {
    if (!usable(destination.data, destination.width, destination.height, destination.stride)) return false;
    if (!usable(source.data, source.width, source.height, source.stride)) return false;
    if (!usable(overlay.data, overlay.width, overlay.height, overlay.stride)) return false;
    if (overlay.width != destination.width || overlay.height != destination.height) return false;
    return aliasingAllowed(source, destination, sourceAtSamePositions) && aliasingAllowed(overlay, destination, true);
}

const uint8_t* row(const uint8_t* data, int stride, int y) { return data + static_cast<ptrdiff_t>(stride) * y; }

}  // namespace

BgraPixels BgraPixels::of(const media::VideoFrame& frame) {
    if (frame.isNull() || frame.format() != media::PixelFormat::bgra) return {};
    return {frame.plane(0), frame.width(), frame.height(), frame.stride(0)};
}

BgraPixels BgraPixels::of(const QImage& image) {
    if (image.isNull() || image.format() != QImage::Format_ARGB32_Premultiplied) return {};
    const qsizetype stride = image.bytesPerLine();
    if (stride > INT32_MAX) return {};
    return {image.constBits(), image.width(), image.height(), static_cast<int>(stride)};
}

MutableBgraPixels MutableBgraPixels::of(const media::VideoFrame& frame) {
    if (frame.isNull() || frame.format() != media::PixelFormat::bgra) return {};
    return {frame.plane(0), frame.width(), frame.height(), frame.stride(0)};
}

bool OverlayCompositor::isSupported(CompositeKernel kernel) {
    switch (kernel) {
        case CompositeKernel::scalar:
            return true;
#if defined(__x86_64__)
        case CompositeKernel::sse2:
            return true;  // baseline x86-64
        case CompositeKernel::avx2:
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2");  // also requires the OS to save YMM state
#else
        case CompositeKernel::sse2:
        case CompositeKernel::avx2:
            return false;
#endif
    }
    return false;
}

CompositeKernel OverlayCompositor::bestKernel() {
    for (CompositeKernel k : {CompositeKernel::avx2, CompositeKernel::sse2})
        if (isSupported(k)) return k;
    return CompositeKernel::scalar;
}

std::unique_ptr<OverlayCompositor> OverlayCompositor::create() { return create(bestKernel()); }

std::unique_ptr<OverlayCompositor> OverlayCompositor::create(CompositeKernel kernel) {
    if (!isSupported(kernel)) return nullptr;
    const KernelSet* set = &scalarKernels();
#if defined(__x86_64__)
    if (kernel == CompositeKernel::sse2) set = &sse2Kernels();
    if (kernel == CompositeKernel::avx2) set = &avx2Kernels();
#endif
    return std::unique_ptr<OverlayCompositor>(new OverlayCompositor(kernel, *set));
}

OverlayCompositor::OverlayCompositor(CompositeKernel kernel, const KernelSet& kernels)
    : kernel_(kernel), kernels_(kernels) {}

OverlayCompositor::~OverlayCompositor() = default;

bool OverlayCompositor::composite(const media::VideoFrame& source, const QImage& overlay,
                                  const media::VideoFrame& destination) {
    return composite(BgraPixels::of(source), BgraPixels::of(overlay), MutableBgraPixels::of(destination));
}

bool OverlayCompositor::composite(const media::VideoFrame& source, const media::VideoFrame& overlay,
                                  const media::VideoFrame& destination) {
    return composite(BgraPixels::of(source), BgraPixels::of(overlay), MutableBgraPixels::of(destination));
}

bool OverlayCompositor::composite(BgraPixels source, BgraPixels overlay, MutableBgraPixels destination) {
    if (source.width != destination.width || source.height != destination.height)
        return compositeAndDownscale(source, overlay, destination);
    if (!validInputs(source, overlay, destination, true)) return false;
    for (int y = 0; y < destination.height; ++y)
        kernels_.overRow(row(source.data, source.stride, y), row(overlay.data, overlay.stride, y),
                         destination.data + static_cast<ptrdiff_t>(destination.stride) * y, destination.width);
    return true;
}

bool OverlayCompositor::compositeCovered(BgraPixels source, BgraPixels overlay, const OverlayCoverage& coverage,
                                         MutableBgraPixels destination) {
    if (source.width != destination.width || source.height != destination.height) return false;
    if (!validInputs(source, overlay, destination, true) || !coverage.fits(overlay.width, overlay.height)) return false;
    const int tw = OverlayCoverage::kTileWidth, th = OverlayCoverage::kTileHeight;
    for (int tileRow = 0; tileRow < coverage.rows; ++tileRow) {
        const int y0 = tileRow * th, y1 = std::min(destination.height, y0 + th);
        for (int column = 0; column < coverage.columns;) {
            // A run of tiles of one kind.
            const bool covered = coverage.isCovered(column, tileRow);
            int end = column + 1;
            while (end < coverage.columns && coverage.isCovered(end, tileRow) == covered) ++end;
            const int x0 = column * tw, x1 = std::min(destination.width, end * tw);
            for (int y = y0; y < y1; ++y) {
                uint8_t* out = destination.data + static_cast<ptrdiff_t>(destination.stride) * y + x0 * 4;
                const uint8_t* in = row(source.data, source.stride, y) + x0 * 4;
                if (covered)
                    kernels_.overRow(in, row(overlay.data, overlay.stride, y) + x0 * 4, out, x1 - x0);
                else if (in != out)
                    std::memcpy(out, in, static_cast<size_t>(x1 - x0) * 4);
            }
            column = end;
        }
    }
    return true;
}

bool OverlayCompositor::compositeToNv12(BgraPixels source, BgraPixels overlay, const OverlayCoverage& coverage,
                                        const media::VideoFrame* sourceNv12, media::VideoFrame& destination,
                                        std::vector<uint8_t>& scratch) {
    const int w = source.width, h = source.height;
    if (destination.isNull() || destination.format() != media::PixelFormat::nv12 || destination.width() != w ||
        destination.height() != h)
        return false;
    if (sourceNv12 &&
        (sourceNv12->isNull() || sourceNv12->format() != media::PixelFormat::nv12 || sourceNv12->width() != w ||
         sourceNv12->height() != h || sourceNv12->plane(0) == destination.plane(0)))
        return false;
    if (!usable(source.data, w, h, source.stride) ||
        !usable(overlay.data, overlay.width, overlay.height, overlay.stride))
        return false;
    if (overlay.width != w || overlay.height != h || !coverage.fits(w, h)) return false;
    const int tw = OverlayCoverage::kTileWidth, th = OverlayCoverage::kTileHeight;
    // The scratch holds one pair of composited rows (for kernels that cannot
    // convert on the spot, and for tile ends), then one tile row of the
    // uniform colour in use.
    const int pairStride = (w * 4 + 63) & ~63;
    const size_t pairBytes = static_cast<size_t>(pairStride) * 2;
    const size_t bytes = pairBytes + static_cast<size_t>(tw) * 4;
    if (scratch.size() < bytes) scratch.resize(bytes);
    uint8_t* pair = scratch.data();
    uint8_t* flat = scratch.data() + pairBytes;
    uint32_t flatColour = 0;
    std::memset(flat, 0, static_cast<size_t>(tw) * 4);
    uint8_t* luma = destination.plane(0);
    uint8_t* chroma = destination.plane(1);
    const int lumaStride = destination.stride(0), chromaStride = destination.stride(1);
    for (int tileRow = 0; tileRow < coverage.rows; ++tileRow) {
        const int y0 = tileRow * th, y1 = std::min(h, y0 + th), rows = y1 - y0;
        for (int column = 0; column < coverage.columns;) {
            const bool covered = coverage.isCovered(column, tileRow);
            int end = column + 1;
            while (end < coverage.columns && coverage.isCovered(end, tileRow) == covered) ++end;
            const int x0 = column * tw, x1 = std::min(w, end * tw);
            if (covered) {
                // Two rows at a time, tile by tile (a uniform tile blended
                // against its one value): composited and converted in one
                // step where the kernel can, otherwise through the scratch pair.
                for (int y = y0; y < y1; y += 2) {
                    const int pairRows = std::min(2, y1 - y);  // 1 only at an odd bottom edge
                    const uint8_t* srcTop = row(source.data, source.stride, y);
                    const uint8_t* srcBottom = pairRows == 2 ? srcTop + source.stride : srcTop;
                    const uint8_t* ovlTop = row(overlay.data, overlay.stride, y);
                    const uint8_t* ovlBottom = pairRows == 2 ? ovlTop + overlay.stride : ovlTop;
                    uint8_t* lumaTop = luma + static_cast<ptrdiff_t>(lumaStride) * y;
                    uint8_t* lumaBottom = pairRows == 2 ? lumaTop + lumaStride : nullptr;
                    uint8_t* chromaRow = chroma + static_cast<ptrdiff_t>(chromaStride) * (y / 2);
                    for (int c = column; c < end; ++c) {
                        const int tx0 = c * tw, n = std::min(w, tx0 + tw) - tx0;
                        if (!coverage.rowPairShows(c, tileRow, (y - y0) / 2)) {
                            // Transparent rows of the tile: the clean picture.
                            if (sourceNv12) {
                                media::copyNv12Rect(*sourceNv12, destination, tx0, y, n, pairRows);
                            } else {
                                media::bgraToNv12(srcTop, source.stride, lumaTop, lumaStride, chromaRow, chromaStride,
                                                  w, pairRows, tx0, 0, n, pairRows);
                            }
                            continue;
                        }
                        const bool uniform = coverage.isUniform(c, tileRow);
                        if (uniform && coverage.colour(c, tileRow) != flatColour) {
                            flatColour = coverage.colour(c, tileRow);
                            for (int i = 0; i < tw; ++i) std::memcpy(flat + i * 4, &flatColour, 4);
                        }
                        const uint8_t* oTop = uniform ? flat : ovlTop + tx0 * 4;
                        const uint8_t* oBottom = uniform ? flat : ovlBottom + tx0 * 4;
                        // Short runs end before the hardware prefetcher has
                        // caught on: ask for this tile's next row pair now.
                        if (y + 2 < y1) {
                            const ptrdiff_t ahead = static_cast<ptrdiff_t>(source.stride) * 2;
                            for (int b = 0; b < n * 4; b += 64) {
                                __builtin_prefetch(srcTop + ahead + tx0 * 4 + b);
                                __builtin_prefetch(srcBottom + ahead + tx0 * 4 + b);
                                if (!uniform) {
                                    __builtin_prefetch(ovlTop + static_cast<ptrdiff_t>(overlay.stride) * 2 + tx0 * 4 + b);
                                    __builtin_prefetch(ovlBottom + static_cast<ptrdiff_t>(overlay.stride) * 2 + tx0 * 4 +
                                                       b);
                                }
                            }
                        }
                        const int fused = kernels_.overPairToNv12 ? n & ~15 : 0;
                        if (fused)
                            kernels_.overPairToNv12(srcTop + tx0 * 4, srcBottom + tx0 * 4, oTop, oBottom,
                                                    lumaTop + tx0, lumaBottom ? lumaBottom + tx0 : nullptr,
                                                    chromaRow + tx0, fused);
                        if (fused == n) continue;
                        const int rx = tx0 + fused, rn = n - fused;
                        kernels_.overRow(srcTop + rx * 4, oTop + fused * 4, pair + rx * 4, rn);
                        if (pairRows == 2)
                            kernels_.overRow(srcBottom + rx * 4, oBottom + fused * 4, pair + pairStride + rx * 4, rn);
                        // An odd last row of the picture repeats itself as in a whole frame.
                        media::bgraToNv12(pair, pairStride, lumaTop, lumaStride, chromaRow, chromaStride, w, pairRows,
                                          rx, 0, rn, pairRows);
                    }
                }
            } else if (sourceNv12) {
                media::copyNv12Rect(*sourceNv12, destination, x0, y0, x1 - x0, rows);
            } else {
                media::bgraToNv12(source.data + static_cast<ptrdiff_t>(source.stride) * y0, source.stride,
                                  luma + static_cast<ptrdiff_t>(lumaStride) * y0, lumaStride,
                                  chroma + static_cast<ptrdiff_t>(chromaStride) * (y0 / 2), chromaStride, w, rows, x0,
                                  0, x1 - x0, rows);
            }
            column = end;
        }
    }
    return true;
}

bool OverlayCompositor::compositeAndDownscale(BgraPixels source, BgraPixels overlay, MutableBgraPixels destination) {
    if (!validInputs(source, overlay, destination, false)) return false;
    const std::shared_ptr<const ColumnMap> map = columnMap(source.width, destination.width);
    for (int y = 0; y < destination.height; ++y) {
        const AxisSample r = axisSample(y, source.height, destination.height);
        kernels_.scaledRow(row(source.data, source.stride, r.index0), row(source.data, source.stride, r.index1),
                           r.weight, *map, row(overlay.data, overlay.stride, y),
                           destination.data + static_cast<ptrdiff_t>(destination.stride) * y, destination.width);
    }
    return true;
}

std::shared_ptr<const ColumnMap> OverlayCompositor::columnMap(int sourceWidth, int destinationWidth) {
    {
        std::lock_guard lock(mapMutex_);
        if (map_ && map_->sourceWidth == sourceWidth && map_->destinationWidth == destinationWidth) return map_;
    }
    auto built = std::make_shared<const ColumnMap>(sourceWidth, destinationWidth);
    std::lock_guard lock(mapMutex_);
    map_ = built;
    return built;
}

void OverlayCompositor::flushCache() {
    std::lock_guard lock(mapMutex_);
    map_.reset();
}

}  // namespace tolvek
