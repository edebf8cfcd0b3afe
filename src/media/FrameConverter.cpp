/*
 * Converts pictures between pixel layouts, trying a dedicated same-size kernel first and turning
 * to swscale when none fits. toYuv and toBgra share one cached swscale context, so a converter
 * that alternates between them, or between sizes, rebuilds it at each switch when both sides need
 * swscale. toNv12 is static and touches no converter state: it handles just the pictures
 * takesAsNv12 accepts and has no swscale fallback. Destinations arrive already allocated, and
 * their format and size choose the path.
 */
#include "FrameConverter.h"

#include "PixelConversion.h"

#include <libyuv/convert_from.h>

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace tolvek::media {

FrameConverter::~FrameConverter() { sws_freeContext(context_); }

SwsContext* FrameConverter::context(int srcW, int srcH, int srcFormat, int dstW, int dstH, int dstFormat, bool toRgb,
                                    int srcColorspace, bool srcFullRange) {
    // toRgb is not part of the key because the destination format already separates the two
    // directions: toBgra asks for BGRA, toYuv for the encoder's format. A change in one of the
    // eight values, such as a source whose range tag goes from limited to full, builds a new
    // context.
    const int key[8] = {srcW, srcH, srcFormat, dstW, dstH, dstFormat, srcColorspace, srcFullRange ? 1 : 0};
    if (context_ && std::equal(std::begin(key), std::end(key), std::begin(key_))) return context_;
    sws_freeContext(context_);
    // Bilinear with full chroma input: swscale's fast packed-RGB path, much
    // cheaper than the default filter chain at the same quality for 4:2:0 output.
    const int flags = SWS_BILINEAR | SWS_FULL_CHR_H_INP;
    context_ = sws_getContext(srcW, srcH, static_cast<AVPixelFormat>(srcFormat), dstW, dstH,
                              static_cast<AVPixelFormat>(dstFormat), flags, nullptr, nullptr, nullptr);
    // On failure the context is null and the key keeps its old values; the null test above makes
    // the next call try again instead of matching that stale key.
    if (!context_) return nullptr;
    std::copy(std::begin(key), std::end(key), std::begin(key_));
    if (toRgb) {
        // Only these two BT.601 tags select that matrix; other tags, or none, read as BT.709. The
        // output is full-range RGB, so limited luma 16 becomes 0 and 235 becomes 255.
        const int cs =
            srcColorspace == AVCOL_SPC_BT470BG || srcColorspace == AVCOL_SPC_SMPTE170M ? SWS_CS_ITU601 : SWS_CS_ITU709;
        sws_setColorspaceDetails(context_, sws_getCoefficients(cs), srcFullRange ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    } else {
        // BGRA black 0 becomes luma 16 and white 255 becomes 235. The last three arguments are
        // neutral brightness, contrast and saturation, where 1 << 16 stands for 1.0.
        sws_setColorspaceDetails(context_, sws_getCoefficients(SWS_CS_ITU709), 1, sws_getCoefficients(SWS_CS_ITU709), 0,
                                 0, 1 << 16, 1 << 16);
    }
    return context_;
}

// False means either that no kernel fits or that the planar kernel failed; toYuv tries swscale in
// both cases.
bool FrameConverter::directToYuv(const VideoFrame& source, AVFrame* destination) {
    if (source.width() != destination->width || source.height() != destination->height) return false;
    const int w = source.width(), h = source.height();
    if (source.format() == PixelFormat::bgra && destination->format == AV_PIX_FMT_NV12) {
        bgraToNv12(source.plane(0), source.stride(0), destination->data[0], destination->linesize[0],
                   destination->data[1], destination->linesize[1], w, h, 0, 0, w, h);
        return true;
    }
    if (source.format() != PixelFormat::nv12) return false;
    if (destination->format == AV_PIX_FMT_NV12) {
        for (int p = 0; p < 2; ++p) {
            // Chroma is halved with rounding up and stored as interleaved pairs: a 1279x719
            // picture has 360 chroma rows of 1280 bytes. Copying row by row lets the two strides
            // differ and leaves the padding alone.
            const int rows = p == 0 ? h : (h + 1) / 2;
            const auto bytes = static_cast<size_t>(p == 0 ? w : (w + 1) / 2 * 2);
            for (int y = 0; y < rows; ++y)
                std::memcpy(destination->data[p] + static_cast<ptrdiff_t>(y) * destination->linesize[p],
                            source.plane(p) + static_cast<ptrdiff_t>(y) * source.stride(p), bytes);
        }
        return true;
    }
    if (destination->format == AV_PIX_FMT_YUV420P)
        return nv12ToI420(source.plane(0), source.stride(0), source.plane(1), source.stride(1), destination->data[0],
                          destination->linesize[0], destination->data[1], destination->linesize[1],
                          destination->data[2], destination->linesize[2], w, h);
    return false;
}

bool FrameConverter::toYuv(const VideoFrame& source, AVFrame* destination) {
    if (source.isNull() || !destination) return false;
    if (directToYuv(source, destination)) return true;
    const AVPixelFormat srcFormat = source.format() == PixelFormat::bgra ? AV_PIX_FMT_BGRA : AV_PIX_FMT_NV12;
    // Colour space 0 and full range are constants here: the branch for YUV output ignores them,
    // and fixed values keep them from changing the key.
    SwsContext* ctx = context(source.width(), source.height(), srcFormat, destination->width, destination->height,
                              destination->format, false, 0, true);
    if (!ctx) return false;
    const uint8_t* srcPlanes[4] = {source.plane(0), source.plane(1), nullptr, nullptr};
    const int srcStrides[4] = {source.stride(0), source.stride(1), 0, 0};
    const int rows =
        sws_scale(ctx, srcPlanes, srcStrides, 0, source.height(), destination->data, destination->linesize);
    return rows > 0;
}

bool FrameConverter::toBgra(const AVFrame* source, VideoFrame& destination) {
    if (!source || destination.isNull() || destination.format() != PixelFormat::bgra) return false;
    int format = source->format;
    // Only an explicit full-range tag counts; an unspecified range is treated as limited unless
    // the format itself says otherwise below.
    bool fullRange = source->color_range == AVCOL_RANGE_JPEG;
    // The deprecated full-range JPEG formats are the plain ones with full range.
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
            format = AV_PIX_FMT_YUV420P;
            fullRange = true;
            break;
        case AV_PIX_FMT_YUVJ422P:
            format = AV_PIX_FMT_YUV422P;
            fullRange = true;
            break;
        case AV_PIX_FMT_YUVJ444P:
            format = AV_PIX_FMT_YUV444P;
            fullRange = true;
            break;
        default:
            break;
    }
    // The camera's own format at its own size: our kernels (swscale's packed
    // 4:2:2 input path is several times slower).
    if (format == AV_PIX_FMT_YUYV422 && source->width == destination.width() &&
        source->height == destination.height()) {
        const YuvMatrix matrix = source->colorspace == AVCOL_SPC_BT470BG || source->colorspace == AVCOL_SPC_SMPTE170M
                                     ? YuvMatrix::bt601
                                     : YuvMatrix::bt709;
        // The kernel's result is final: a failure here does not fall through to swscale.
        return yuyvToBgra(source->data[0], source->linesize[0], destination.plane(0), destination.stride(0),
                          source->width, source->height, matrix, fullRange);
    }
    SwsContext* ctx = context(source->width, source->height, format, destination.width(), destination.height(),
                              AV_PIX_FMT_BGRA, true, source->colorspace, fullRange);
    if (!ctx) return false;
    uint8_t* dstPlanes[4] = {destination.plane(0), nullptr, nullptr, nullptr};
    const int dstStrides[4] = {destination.stride(0), 0, 0, 0};
    return sws_scale(ctx, source->data, source->linesize, 0, source->height, dstPlanes, dstStrides) > 0;
}

// An unspecified range passes and reads as limited. The full-range YUVJ420P format is turned away
// by the format list even when its range tag is missing.
bool FrameConverter::takesAsNv12(const AVFrame* source) {
    if (!source || source->width < 1 || source->height < 1) return false;
    if (source->color_range == AVCOL_RANGE_JPEG) return false;
    if (source->colorspace == AVCOL_SPC_BT470BG || source->colorspace == AVCOL_SPC_SMPTE170M) return false;
    return source->format == AV_PIX_FMT_YUYV422 || source->format == AV_PIX_FMT_NV12 ||
           source->format == AV_PIX_FMT_YUV420P;
}

bool FrameConverter::toNv12(const AVFrame* source, VideoFrame& destination) {
    // Sizes must match exactly because none of the paths below scales; a null or non-NV12
    // destination is refused before its planes are used.
    if (!takesAsNv12(source) || destination.isNull() || destination.format() != PixelFormat::nv12 ||
        source->width != destination.width() || source->height != destination.height())
        return false;
    const int w = source->width, h = source->height;
    switch (source->format) {
        case AV_PIX_FMT_YUYV422:
            return yuyvToNv12(source->data[0], source->linesize[0], destination);
        case AV_PIX_FMT_YUV420P:
            // libyuv reports success as 0, hence the comparison.
            return libyuv::I420ToNV12(source->data[0], source->linesize[0], source->data[1], source->linesize[1],
                                      source->data[2], source->linesize[2], destination.plane(0), destination.stride(0),
                                      destination.plane(1), destination.stride(1), w, h) == 0;
        case AV_PIX_FMT_NV12:
            for (int p = 0; p < 2; ++p) {
                const int rows = p == 0 ? h : (h + 1) / 2;
                const auto bytes = static_cast<size_t>(p == 0 ? w : (w + 1) / 2 * 2);
                for (int y = 0; y < rows; ++y)
                    std::memcpy(destination.plane(p) + static_cast<ptrdiff_t>(y) * destination.stride(p),
                                source->data[p] + static_cast<ptrdiff_t>(y) * source->linesize[p], bytes);
            }
            return true;
        default:
            return false;
    }
}

}  // namespace tolvek::media
