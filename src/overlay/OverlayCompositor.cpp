#include "OverlayCompositor.h"

#include "CompositeKernels.h"

#include "media/PixelConversion.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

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

namespace {

// What one row pair of one tile needs: the picture as it is, the layer's
// bytes, or one layer value throughout (a uniform tile).
enum class PairKind : uint8_t { picture, layer, flat };

struct PairSpan {
    PairKind kind;
    uint32_t colour;  // of a flat span
    int x0, x1;
};

}  // namespace

bool OverlayCompositor::compositeToNv12(BgraPixels source, const OverlayYuvLayer& overlay,
                                        const OverlayCoverage& coverage, const media::VideoFrame* sourceNv12,
                                        media::VideoFrame& destination) {
    const int w = destination.width(), h = destination.height();
    if (destination.isNull() || destination.format() != media::PixelFormat::nv12) return false;
    if (sourceNv12 &&
        (sourceNv12->isNull() || sourceNv12->format() != media::PixelFormat::nv12 || sourceNv12->width() != w ||
         sourceNv12->height() != h || sourceNv12->plane(0) == destination.plane(0)))
        return false;
    if (!sourceNv12 && (!usable(source.data, source.width, source.height, source.stride) || source.width != w ||
                        source.height != h))
        return false;
    if (overlay.isNull() || overlay.width() != w || overlay.height() != h || !coverage.fits(w, h)) return false;
    const int tw = OverlayCoverage::kTileWidth, th = OverlayCoverage::kTileHeight;
    uint8_t* luma = destination.plane(0);
    uint8_t* chroma = destination.plane(1);
    const int lumaStride = destination.stride(0), chromaStride = destination.stride(1);
    const uint8_t* cleanLuma = sourceNv12 ? sourceNv12->plane(0) : nullptr;
    const uint8_t* cleanChroma = sourceNv12 ? sourceNv12->plane(1) : nullptr;
    const int cleanLumaStride = sourceNv12 ? sourceNv12->stride(0) : 0;
    const int cleanChromaStride = sourceNv12 ? sourceNv12->stride(1) : 0;
    // The bytes of the flat span in use: luma value and alpha, then chroma
    // pairs and their alpha, up to four tiles wide.
    constexpr int flatWidth = 4 * tw;
    alignas(32) uint8_t flatLuma[flatWidth], flatAlpha[flatWidth], flatChroma[flatWidth], flatChromaAlpha[flatWidth];
    uint32_t flatColour = 0;
    std::memset(flatLuma, 0, flatWidth);
    std::memset(flatAlpha, 0, flatWidth);
    std::memset(flatChroma, 0, flatWidth);
    std::memset(flatChromaAlpha, 0, flatWidth);
    for (int tileRow = 0; tileRow < coverage.rows; ++tileRow) {
        const int y0 = tileRow * th, y1 = std::min(h, y0 + th);
        for (int y = y0; y < y1; y += 2) {
            const bool below = y + 1 < h;
            uint8_t* lumaTop = luma + static_cast<ptrdiff_t>(lumaStride) * y;
            uint8_t* lumaBottom = lumaTop + lumaStride;
            uint8_t* chromaRow = chroma + static_cast<ptrdiff_t>(chromaStride) * (y / 2);
            const uint8_t* cleanLumaTop = cleanLuma ? cleanLuma + static_cast<ptrdiff_t>(cleanLumaStride) * y : nullptr;
            const uint8_t* cleanChromaRow =
                cleanChroma ? cleanChroma + static_cast<ptrdiff_t>(cleanChromaStride) * (y / 2) : nullptr;
            const auto composeSpan = [&](const PairSpan& span) {
                const int x0 = span.x0, n = span.x1 - span.x0;
                const int chromaBytes = (n + 1) / 2 * 2;
                // The picture of the span, then (unless it shows as it is)
                // blended in place.
                const uint8_t *pictureTop, *pictureBottom, *pictureChroma;
                if (sourceNv12) {
                    pictureTop = cleanLumaTop + x0;
                    pictureBottom = cleanLumaTop + cleanLumaStride + x0;
                    pictureChroma = cleanChromaRow + x0;
                } else {
                    media::bgraToNv12(row(source.data, source.stride, y), source.stride, lumaTop, lumaStride,
                                      chromaRow, chromaStride, w, below ? 2 : 1, x0, 0, n, below ? 2 : 1);
                    pictureTop = lumaTop + x0;
                    pictureBottom = lumaBottom + x0;
                    pictureChroma = chromaRow + x0;
                }
                if (span.kind == PairKind::picture) {
                    if (!sourceNv12) return;
                    std::memcpy(lumaTop + x0, pictureTop, static_cast<size_t>(n));
                    if (below) std::memcpy(lumaBottom + x0, pictureBottom, static_cast<size_t>(n));
                    std::memcpy(chromaRow + x0, pictureChroma, static_cast<size_t>(chromaBytes));
                    return;
                }
                const uint8_t *ovlTop, *ovlBottom, *alphaTop, *alphaBottom, *ovlChroma, *alphaChroma;
                if (span.kind == PairKind::flat) {
                    if (span.colour != flatColour) {
                        flatColour = span.colour;
                        const OverlayYuvLayer::Value v = OverlayYuvLayer::valueOf(flatColour);
                        std::memset(flatLuma, v.luma, flatWidth);
                        std::memset(flatAlpha, v.alpha, flatWidth);
                        for (int b = 0; b < flatWidth; b += 2) {
                            flatChroma[b] = v.u;
                            flatChroma[b + 1] = v.v;
                        }
                        std::memset(flatChromaAlpha, v.chromaAlpha, flatWidth);
                    }
                    ovlTop = ovlBottom = flatLuma;
                    alphaTop = alphaBottom = flatAlpha;
                    ovlChroma = flatChroma;
                    alphaChroma = flatChromaAlpha;
                } else {
                    ovlTop = overlay.luma(y) + x0;
                    alphaTop = overlay.alpha(y) + x0;
                    ovlBottom = below ? overlay.luma(y + 1) + x0 : ovlTop;
                    alphaBottom = below ? overlay.alpha(y + 1) + x0 : alphaTop;
                    ovlChroma = overlay.chroma(y / 2) + x0;
                    alphaChroma = overlay.chromaAlpha(y / 2) + x0;
                }
                kernels_.blendPlaneRow(pictureTop, ovlTop, alphaTop, lumaTop + x0, n);
                if (below) kernels_.blendPlaneRow(pictureBottom, ovlBottom, alphaBottom, lumaBottom + x0, n);
                kernels_.blendPlaneRow(pictureChroma, ovlChroma, alphaChroma, chromaRow + x0, chromaBytes);
            };
            // The row pair cut into spans of one kind: neighbouring tiles
            // of a kind together (flat ones of one colour, up to the flat
            // bytes' width).
            const int pair = (y - y0) / 2;
            PairSpan open{PairKind::picture, 0, 0, 0};
            for (int column = 0; column < coverage.columns; ++column) {
                const int x0 = column * tw, x1 = std::min(w, x0 + tw);
                PairKind kind = PairKind::picture;
                uint32_t colour = 0;
                if (coverage.isCovered(column, tileRow) && coverage.rowPairShows(column, tileRow, pair)) {
                    kind = coverage.isUniform(column, tileRow) ? PairKind::flat : PairKind::layer;
                    if (kind == PairKind::flat) colour = coverage.colour(column, tileRow);
                }
                if (open.x1 > open.x0 && open.kind == kind && open.colour == colour &&
                    (kind != PairKind::flat || open.x1 - open.x0 + tw <= flatWidth)) {
                    open.x1 = x1;
                    continue;
                }
                if (open.x1 > open.x0) composeSpan(open);
                open = {kind, colour, x0, x1};
            }
            if (open.x1 > open.x0) composeSpan(open);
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
