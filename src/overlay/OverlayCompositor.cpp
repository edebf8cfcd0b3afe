/*
 * Lays a premultiplied overlay over a video frame, writing BGRA at the source's size, BGRA at
 * another size, or NV12. Frames and images become plain pixel views, and the input checks make a
 * call return false before it writes anything. The row work is done by the kernel set chosen when
 * the object is created. composite passes unequal sizes on to compositeAndDownscale, while
 * compositeCovered and compositeToNv12 use a tile coverage map to leave out the parts where the
 * overlay shows nothing. The column map of the last scaling is shared between calls under a mutex.
 */
#include "OverlayCompositor.h"

#include "CompositeKernels.h"

#include "media/PixelConversion.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace tolvek {

using namespace compositekernels;

namespace {

// The stride must hold a full row of 4-byte pixels, at least 7680 for a width of 1920. The 64-bit
// product cannot overflow for a huge width, and a negative stride fails.
bool usable(const uint8_t* data, int width, int height, int stride) {
    return data && width >= 1 && height >= 1 && static_cast<int64_t>(stride) >= static_cast<int64_t>(width) * 4;
}

// The bytes a view spans: [first, last).
struct Span {
    // Integer addresses, because C++ leaves the order of pointers into separate buffers
    // unspecified.
    uintptr_t first, last;
};

// The last row counts without its padding: 100 x 3 pixels at stride 512 span 2 * 512 + 400 = 1424
// bytes. Needs a height of at least 1, which usable checks beforehand.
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
    // Works on whole byte ranges, so it is strict: the left and right halves of one buffer count
    // as overlapping although they share no pixel, and are refused.
    const Span in = span(input.data, input.width, input.height, input.stride);
    const Span out = span(destination.data, destination.width, destination.height, destination.stride);
    if (!overlaps(in, out)) return true;
    return readAtSamePositions && input.data == destination.data && input.stride == destination.stride &&
           input.width == destination.width && input.height == destination.height;
}

// Usability comes first, since the aliasing check needs valid sizes. The overlay must match the
// destination, and is read at the destination's positions in both the plain and the scaled path.
// The source may differ in size, which the caller has to settle.
bool validInputs(BgraPixels source, BgraPixels overlay, MutableBgraPixels destination, bool sourceAtSamePositions) {
    if (!usable(destination.data, destination.width, destination.height, destination.stride)) return false;
    if (!usable(source.data, source.width, source.height, source.stride)) return false;
    if (!usable(overlay.data, overlay.width, overlay.height, overlay.stride)) return false;
    if (overlay.width != destination.width || overlay.height != destination.height) return false;
    return aliasingAllowed(source, destination, sourceAtSamePositions) && aliasingAllowed(overlay, destination, true);
}

// Multiplies in ptrdiff_t, as stride times y can exceed an int for a very large picture.
const uint8_t* row(const uint8_t* data, int stride, int y) { return data + static_cast<ptrdiff_t>(stride) * y; }

}  // namespace

// An unsuitable frame gives an empty view, which usable turns down, so the mistake surfaces as
// false from the compositing call. A view owns nothing; the frame has to outlive it.
BgraPixels BgraPixels::of(const media::VideoFrame& frame) {
    if (frame.isNull() || frame.format() != media::PixelFormat::bgra) return {};
    return {frame.plane(0), frame.width(), frame.height(), frame.stride(0)};
}

// constBits avoids the deep copy that bits() would make of a shared image. The stride is checked
// because Qt reports it in a wider type than the view holds.
BgraPixels BgraPixels::of(const QImage& image) {
    if (image.isNull() || image.format() != QImage::Format_ARGB32_Premultiplied) return {};
    const qsizetype stride = image.bytesPerLine();
    if (stride > INT32_MAX) return {};
    return {image.constBits(), image.width(), image.height(), static_cast<int>(stride)};
}

// A const frame still yields writable pixels here; the const covers the frame object and not its
// planes.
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
            // Needed if this runs before the static constructors have set up the processor data;
            // calling it again does no harm.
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

// Tries the wider vectors first; scalar is supported everywhere, so there is always a result.
CompositeKernel OverlayCompositor::bestKernel() {
    for (CompositeKernel k : {CompositeKernel::avx2, CompositeKernel::sse2})
        if (isSupported(k)) return k;
    return CompositeKernel::scalar;
}

std::unique_ptr<OverlayCompositor> OverlayCompositor::create() { return create(bestKernel()); }

// Returns null for a kernel this processor cannot run, so a caller asking for a particular one
// must check. The vector sets are named only in x86-64 builds.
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
    // Equal sizes mean source pixels are read where they are written, so the source may be the
    // destination itself.
    if (!validInputs(source, overlay, destination, true)) return false;
    for (int y = 0; y < destination.height; ++y)
        kernels_.overRow(row(source.data, source.stride, y), row(overlay.data, overlay.stride, y),
                         destination.data + static_cast<ptrdiff_t>(destination.stride) * y, destination.width);
    return true;
}

// Gives the same picture as composite as long as the coverage marks each tile in which the overlay
// draws. Elsewhere the overlay is not read, and whatever it holds there is lost.
bool OverlayCompositor::compositeCovered(BgraPixels source, BgraPixels overlay, const OverlayCoverage& coverage,
                                         MutableBgraPixels destination) {
    // Tiles are laid out on the destination and applied to the source unchanged, so there is no
    // scaled variant.
    if (source.width != destination.width || source.height != destination.height) return false;
    if (!validInputs(source, overlay, destination, true) || !coverage.fits(overlay.width, overlay.height)) return false;
    const int tw = OverlayCoverage::kTileWidth, th = OverlayCoverage::kTileHeight;
    for (int tileRow = 0; tileRow < coverage.rows; ++tileRow) {
        const int y0 = tileRow * th, y1 = std::min(destination.height, y0 + th);
        // The step is at the end of the body, where `column` jumps to the end of the run. Two
        // covered tiles followed by three uncovered ones cost one blend and one copy per row.
        for (int column = 0; column < coverage.columns;) {
            // A run of tiles of one kind.
            const bool covered = coverage.isCovered(column, tileRow);
            int end = column + 1;
            while (end < coverage.columns && coverage.isCovered(end, tileRow) == covered) ++end;
            const int x0 = column * tw, x1 = std::min(destination.width, end * tw);
            for (int y = y0; y < y1; ++y) {
                uint8_t* out = destination.data + static_cast<ptrdiff_t>(destination.stride) * y + x0 * 4;
                // In place, `in` equals `out` and an uncovered run is already right; memcpy must
                // not be given overlapping ranges.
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

// Neighbouring tiles of one kind (flat ones also of one colour) on a row pair.
struct PairSpan {
    PairKind kind;
    OverlayYuvLayer::Value value;  // of a flat span
    int x0, x1;
};

}  // namespace

// Goes through the picture in pairs of rows, because two luma rows share one chroma row in NV12.
// With sourceNv12 the picture is taken from there and `source` is not looked at; without it,
// `source` is converted pair by pair.
bool OverlayCompositor::compositeToNv12(BgraPixels source, const OverlayYuvLayer& overlay,
                                        const OverlayCoverage& coverage, const media::VideoFrame* sourceNv12,
                                        media::VideoFrame& destination) {
    const int w = destination.width(), h = destination.height();
    if (destination.isNull() || destination.format() != media::PixelFormat::nv12) return false;
    if (sourceNv12 &&
        (sourceNv12->isNull() || sourceNv12->format() != media::PixelFormat::nv12 || sourceNv12->width() != w ||
         sourceNv12->height() != h))
        return false;
    // The same planes in two frames that share one picture: in place.
    if (sourceNv12 && sourceNv12->plane(0) == destination.plane(0) &&
        (sourceNv12->plane(1) != destination.plane(1) || sourceNv12->stride(0) != destination.stride(0) ||
         sourceNv12->stride(1) != destination.stride(1)))
        return false;
    if (!sourceNv12 && (!usable(source.data, source.width, source.height, source.stride) || source.width != w ||
                        source.height != h))
        return false;
    // The layer and the coverage must both fit the destination exactly, as spans found in the
    // coverage index straight into the layer's rows.
    if (overlay.isNull() || overlay.width() != w || overlay.height() != h || !coverage.fits(w, h)) return false;
    const int tw = OverlayCoverage::kTileWidth, th = OverlayCoverage::kTileHeight;
    uint8_t* luma = destination.plane(0);
    uint8_t* chroma = destination.plane(1);
    const int lumaStride = destination.stride(0), chromaStride = destination.stride(1);
    // Without the picture in NV12 each row pair is converted into the
    // destination first and blended there in place.
    const uint8_t* pictureLuma = sourceNv12 ? sourceNv12->plane(0) : luma;
    const uint8_t* pictureChroma = sourceNv12 ? sourceNv12->plane(1) : chroma;
    const int pictureLumaStride = sourceNv12 ? sourceNv12->stride(0) : lumaStride;
    const int pictureChromaStride = sourceNv12 ? sourceNv12->stride(1) : chromaStride;
    // The spans of a row pair: at most one per tile column.
    constexpr int maxInlineSpans = 256;
    // Kept on the stack to spare an allocation per frame; the heap takes over above 256 tile
    // columns.
    PairSpan inlineSpans[maxInlineSpans];
    std::vector<PairSpan> heapSpans;
    PairSpan* spans = inlineSpans;
    if (coverage.columns > maxInlineSpans) {
        heapSpans.resize(static_cast<size_t>(coverage.columns));
        spans = heapSpans.data();
    }
    // One plane row through the spans, left to right, so that each row is
    // read and written as one stream. `ovl` and `alpha` are the layer's row,
    // `chromaRow` whether it is a chroma row (flat bytes U', V').
    // A picture larger than streamedPictureBytes is written around the
    // caches: it would not stay in them until the encoder reads it, and plain
    // stores read every destination line in before writing it.
    const bool stream = sourceNv12 && static_cast<int64_t>(lumaStride) * h * 3 / 2 > streamedPictureBytes;
    // Luma rows plus half as many chroma rows make the 3/2: 3840 x 2160 at stride 3840 is
    // 12,441,600 bytes. Without sourceNv12 each pair is written and read back at once, so
    // streaming is not used there.
    const BlendPlaneRowFn blendPlane = stream ? kernels_.blendPlaneRowStream : kernels_.blendPlaneRow;
    const BlendFlatRowFn blendFlat = stream ? kernels_.blendFlatRowStream : kernels_.blendFlatRow;
    const CopyRowFn copy = stream ? kernels_.copyRowStream : copyRowPlain;
    // `pictureAhead` and `layerAhead` lead to the same plane row one row pair
    // later (0 on the last), whose lines under the same spans are fetched
    // while this row is blended: the spans are short stretches of rows far
    // apart, which the processor's own prefetching does not foresee.
    const auto composeRow = [&](const PairSpan* list, int count, const uint8_t* picture, uint8_t* out,
                                const uint8_t* ovl, const uint8_t* alpha, bool chromaRow, ptrdiff_t pictureAhead,
                                ptrdiff_t layerAhead) {
        // Blends one plane row from its spans. Luma and chroma rows share the span list, because
        // in NV12 a U, V pair takes two bytes for two pixels, so byte offsets equal x. This holds
        // for even x0, hence for an even tile width.
        for (int i = 0; i < count; ++i) {
            const PairSpan& span = list[i];
            const int x0 = span.x0;
            // Rounds a chroma span up to whole U, V pairs: a last span 101 pixels wide takes 102
            // bytes.
            const int n = chromaRow ? (span.x1 - x0 + 1) / 2 * 2 : span.x1 - x0;
            // One fetch per 64 bytes, the usual cache line. Layer rows are fetched just for layer
            // spans, since the other kinds never read them.
            if (pictureAhead != 0)
                for (int b = 0; b < n; b += 64) __builtin_prefetch(picture + pictureAhead + x0 + b);
            if (layerAhead != 0 && span.kind == PairKind::layer)
                for (int b = 0; b < n; b += 64) {
                    __builtin_prefetch(ovl + layerAhead + x0 + b);
                    __builtin_prefetch(alpha + layerAhead + x0 + b);
                }
            switch (span.kind) {
                case PairKind::picture:
                    // When the picture already lies in the destination there is nothing to move.
                    if (picture != out) copy(picture + x0, out + x0, n);
                    break;
                case PairKind::layer:
                    blendPlane(picture + x0, ovl + x0, alpha + x0, out + x0, n);
                    break;
                case PairKind::flat: {
                    // The kernel takes two alternating byte values. Chroma passes U and V, luma
                    // the same value twice.
                    const OverlayYuvLayer::Value& v = span.value;
                    if (chromaRow)
                        blendFlat(picture + x0, out + x0, n, v.u, v.v, v.chromaAlpha, v.chromaAlpha);
                    else
                        blendFlat(picture + x0, out + x0, n, v.luma, v.luma, v.alpha, v.alpha);
                    break;
                }
            }
        }
    };
    // The layer bytes of the last few uniform colours (a frame has a handful).
    struct Remembered {
        uint32_t colour;
        OverlayYuvLayer::Value value;
    };
    // A small ring: after eight colours the slot index is back at 0, so a ninth replaces the one
    // stored first. The count stops at 8 and keeps the search to filled slots.
    Remembered remembered[8] = {};
    int rememberedCount = 0, nextSlot = 0;
    const auto valueOf = [&](uint32_t colour) {
        for (int i = 0; i < rememberedCount; ++i)
            if (remembered[i].colour == colour) return remembered[i].value;
        const OverlayYuvLayer::Value value = OverlayYuvLayer::valueOf(colour);
        remembered[nextSlot] = {colour, value};
        nextSlot = (nextSlot + 1) % 8;
        rememberedCount = std::min(8, rememberedCount + 1);
        return value;
    };
    for (int tileRow = 0; tileRow < coverage.rows; ++tileRow) {
        const int y0 = tileRow * th, y1 = std::min(h, y0 + th);
        // Steps by two so that y / 2 is the chroma row. This needs tile rows to start at even y,
        // hence an even tile height.
        for (int y = y0; y < y1; y += 2) {
            // False on the last row of an odd height. That row has no partner, yet still has a
            // chroma row of its own.
            const bool below = y + 1 < h;
            uint8_t* lumaTop = luma + static_cast<ptrdiff_t>(lumaStride) * y;
            uint8_t* chromaRow = chroma + static_cast<ptrdiff_t>(chromaStride) * (y / 2);
            if (!sourceNv12)
                media::bgraToNv12(row(source.data, source.stride, y), source.stride, lumaTop, lumaStride, chromaRow,
                                  chromaStride, w, below ? 2 : 1, 0, 0, w, below ? 2 : 1);
            // The row pair cut into spans of one kind.
            const int pair = (y - y0) / 2;
            int count = 0;
            uint32_t openColour = 0;
            for (int column = 0; column < coverage.columns; ++column) {
                const int x0 = column * tw, x1 = std::min(w, x0 + tw);
                PairKind kind = PairKind::picture;
                uint32_t colour = 0;
                // A covered tile can still show nothing in this row pair; it then counts as
                // picture and is copied rather than blended.
                if (coverage.isCovered(column, tileRow) && coverage.rowPairShows(column, tileRow, pair)) {
                    kind = coverage.isUniform(column, tileRow) ? PairKind::flat : PairKind::layer;
                    if (kind == PairKind::flat) colour = coverage.colour(column, tileRow);
                }
                // Other kinds keep colour 0, so the colour separates flat spans alone. Tiles
                // picture, picture, flat red, flat red, flat blue become three spans.
                if (count > 0 && spans[count - 1].kind == kind && openColour == colour) {
                    spans[count - 1].x1 = x1;
                    continue;
                }
                // At most one span is added per column, so the array sized by coverage.columns is
                // large enough.
                spans[count++] = {kind, kind == PairKind::flat ? valueOf(colour) : OverlayYuvLayer::Value{}, x0, x1};
                openColour = colour;
            }
            const uint8_t* pictureTop = pictureLuma + static_cast<ptrdiff_t>(pictureLumaStride) * y;
            // True when both rows of the next pair exist: at height 1080 the pair at 1076 looks
            // ahead to 1078 and 1079, and the pair at 1078 does not.
            const bool ahead = y + 3 < h;
            const ptrdiff_t lumaAhead = ahead ? 2 * static_cast<ptrdiff_t>(pictureLumaStride) : 0;
            const ptrdiff_t chromaAhead = ahead ? pictureChromaStride : 0;
            // The distance is taken from the row pointers themselves, and composeRow applies the
            // same one to the alpha row.
            const ptrdiff_t layerLumaAhead = ahead ? overlay.luma(y + 2) - overlay.luma(y) : 0;
            const ptrdiff_t layerChromaAhead = ahead ? overlay.chroma(y / 2 + 1) - overlay.chroma(y / 2) : 0;
            composeRow(spans, count, pictureTop, lumaTop, overlay.luma(y), overlay.alpha(y), false, lumaAhead,
                       layerLumaAhead);
            if (below)
                composeRow(spans, count, pictureTop + pictureLumaStride, lumaTop + lumaStride, overlay.luma(y + 1),
                           overlay.alpha(y + 1), false, lumaAhead, layerLumaAhead);
            // Runs once per pair, also after a single last row, and reads the layer's own chroma
            // and chroma alpha rows.
            composeRow(spans, count, pictureChroma + static_cast<ptrdiff_t>(pictureChromaStride) * (y / 2), chromaRow,
                       overlay.chroma(y / 2), overlay.chromaAlpha(y / 2), true, chromaAhead, layerChromaAhead);
        }
    }
    // Streaming stores are weakly ordered. The fence completes them before the caller can pass the
    // frame to another thread.
    if (stream) kernels_.fence();
    return true;
}

bool OverlayCompositor::compositeAndDownscale(BgraPixels source, BgraPixels overlay, MutableBgraPixels destination) {
    // Scaling reads source rows away from the row being written, so source and destination must
    // not overlap. The overlay still may be the destination.
    if (!validInputs(source, overlay, destination, false)) return false;
    // Holding the shared pointer keeps the map alive through the loop even if another thread
    // replaces it or flushes the cache.
    const std::shared_ptr<const ColumnMap> map = columnMap(source.width, destination.width);
    for (int y = 0; y < destination.height; ++y) {
        // Each output row mixes two source rows by a weight, while the map does the same job for
        // the columns.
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
    // Built outside the lock so that other callers need not wait. Two threads may then build the
    // same map; both are valid and the later one stays cached. Alternating between two size pairs
    // rebuilds it each time, as one map is kept.
    auto built = std::make_shared<const ColumnMap>(sourceWidth, destinationWidth);
    std::lock_guard lock(mapMutex_);
    map_ = built;
    return built;
}

// Drops just the cache's own reference; a call in progress finishes with the map it holds.
void OverlayCompositor::flushCache() {
    std::lock_guard lock(mapMutex_);
    map_.reset();
}

}  // namespace tolvek
