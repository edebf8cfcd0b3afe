#include "PixelConversion.h"

#include "PixelConversionKernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cstring>

namespace tolvek::media {

using namespace conversionkernels;

bool isConversionKernelSupported(ConversionKernel kernel) {
    switch (kernel) {
        case ConversionKernel::scalar:
            return true;
        case ConversionKernel::avx2:
#if defined(__x86_64__)
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2");
#else
            return false;
#endif
    }
    return false;
}

ConversionKernel bestConversionKernel() {
    static const ConversionKernel best =
        isConversionKernelSupported(ConversionKernel::avx2) ? ConversionKernel::avx2 : ConversionKernel::scalar;
    return best;
}

void bgraToNv12(const uint8_t* bgra, int bgraStride, uint8_t* luma, int lumaStride, uint8_t* chroma, int chromaStride,
                int pictureWidth, int pictureHeight, int x, int y, int width, int height) {
    bgraToNv12(bestConversionKernel(), bgra, bgraStride, luma, lumaStride, chroma, chromaStride, pictureWidth,
               pictureHeight, x, y, width, height);
}

void bgraToNv12(ConversionKernel kernel, const uint8_t* bgra, int bgraStride, uint8_t* luma, int lumaStride,
                uint8_t* chroma, int chromaStride, int pictureWidth, int pictureHeight, int x, int y, int width,
                int height) {
    if (!bgra || !luma || !chroma || pictureWidth < 1 || pictureHeight < 1 || x < 0 || y < 0 || x % 2 || y % 2) return;
    const int right = std::min(pictureWidth, x + width);
    const int bottom = std::min(pictureHeight, y + height);
    if (right <= x || bottom <= y) return;
    RowPairFn rowPair = rowPairScalar;
#if defined(__x86_64__)
    if (kernel == ConversionKernel::avx2 && isConversionKernelSupported(ConversionKernel::avx2)) rowPair = rowPairAvx2;
#endif
    for (int row = y; row < bottom; row += 2) {
        const bool pair = row + 1 < pictureHeight;
        const uint8_t* top = bgra + static_cast<ptrdiff_t>(row) * bgraStride;
        const uint8_t* below = pair ? top + bgraStride : top;
        uint8_t* l0 = luma + static_cast<ptrdiff_t>(row) * lumaStride;
        uint8_t* l1 = pair && row + 1 < bottom ? l0 + lumaStride : nullptr;
        uint8_t* c = chroma + static_cast<ptrdiff_t>(row / 2) * chromaStride;
        rowPair(top, below, l0, l1, c, x, right, pictureWidth);
    }
}

bool convertBgraToNv12(const VideoFrame& source, VideoFrame& destination) {
    if (source.isNull() || destination.isNull() || source.format() != PixelFormat::bgra ||
        destination.format() != PixelFormat::nv12 || source.width() != destination.width() ||
        source.height() != destination.height())
        return false;
    bgraToNv12(source.plane(0), source.stride(0), destination.plane(0), destination.stride(0), destination.plane(1),
               destination.stride(1), source.width(), source.height(), 0, 0, source.width(), source.height());
    return true;
}

bool copyNv12Rect(const VideoFrame& source, VideoFrame& destination, int x, int y, int width, int height) {
    if (source.isNull() || destination.isNull() || source.format() != PixelFormat::nv12 ||
        destination.format() != PixelFormat::nv12 || source.width() != destination.width() ||
        source.height() != destination.height() || x < 0 || y < 0 || x % 2 || y % 2)
        return false;
    const int right = std::min(source.width(), x + width);
    const int bottom = std::min(source.height(), y + height);
    if (right <= x || bottom <= y) return true;
    const auto lumaBytes = static_cast<size_t>(right - x);
    for (int row = y; row < bottom; ++row)
        std::memcpy(destination.plane(0) + static_cast<ptrdiff_t>(row) * destination.stride(0) + x,
                    source.plane(0) + static_cast<ptrdiff_t>(row) * source.stride(0) + x, lumaBytes);
    const auto chromaBytes = static_cast<size_t>((right - x + 1) / 2 * 2);
    for (int row = y / 2; row < (bottom + 1) / 2; ++row)
        std::memcpy(destination.plane(1) + static_cast<ptrdiff_t>(row) * destination.stride(1) + x,
                    source.plane(1) + static_cast<ptrdiff_t>(row) * source.stride(1) + x, chromaBytes);
    return true;
}

namespace {

YuvToRgb coefficientsFor(YuvMatrix matrix, bool fullRange) {
    if (matrix == YuvMatrix::bt709)
        return fullRange ? YuvToRgb{256, 403, -48, -120, 475, 0} : YuvToRgb{298, 459, -55, -136, 541, 16};
    return fullRange ? YuvToRgb{256, 359, -88, -183, 454, 0} : YuvToRgb{298, 409, -100, -208, 516, 16};
}

}  // namespace

bool yuyvToBgra(const uint8_t* yuyv, int yuyvStride, uint8_t* bgra, int bgraStride, int width, int height,
                YuvMatrix matrix, bool fullRange) {
    return yuyvToBgra(bestConversionKernel(), yuyv, yuyvStride, bgra, bgraStride, width, height, matrix, fullRange);
}

bool yuyvToBgra(ConversionKernel kernel, const uint8_t* yuyv, int yuyvStride, uint8_t* bgra, int bgraStride, int width,
                int height, YuvMatrix matrix, bool fullRange) {
    if (!yuyv || !bgra || width < 1 || height < 1 || yuyvStride < (width + 1) / 2 * 4 || bgraStride < width * 4)
        return false;
    YuyvRowFn rowFn = yuyvRowScalar;
#if defined(__x86_64__)
    if (kernel == ConversionKernel::avx2 && isConversionKernelSupported(ConversionKernel::avx2)) rowFn = yuyvRowAvx2;
#endif
    const YuvToRgb k = coefficientsFor(matrix, fullRange);
    for (int y = 0; y < height; ++y)
        rowFn(k, yuyv + static_cast<ptrdiff_t>(y) * yuyvStride, bgra + static_cast<ptrdiff_t>(y) * bgraStride, 0,
              width);
    return true;
}

bool yuyvToNv12(const uint8_t* yuyv, int yuyvStride, VideoFrame& destination) {
    const int w = destination.width(), h = destination.height();
    if (!yuyv || destination.isNull() || destination.format() != PixelFormat::nv12 || yuyvStride < (w + 1) / 2 * 4)
        return false;
    if (libyuv::YUY2ToNV12(yuyv, yuyvStride, destination.plane(0), destination.stride(0), destination.plane(1),
                           destination.stride(1), w, h) != 0)
        return false;
    if (w % 2) {
        // libyuv fills the chroma of an odd width's last pixel from another
        // place in the row: that pair's own, averaged as the rest.
        const ptrdiff_t last = static_cast<ptrdiff_t>(w / 2) * 4;
        for (int y = 0; y < h; y += 2) {
            const uint8_t* top = yuyv + static_cast<ptrdiff_t>(y) * yuyvStride + last;
            const uint8_t* below = y + 1 < h ? top + yuyvStride : top;
            uint8_t* uv = destination.plane(1) + static_cast<ptrdiff_t>(y / 2) * destination.stride(1) + (w - 1);
            uv[0] = static_cast<uint8_t>((top[1] + below[1] + 1) >> 1);
            uv[1] = static_cast<uint8_t>((top[3] + below[3] + 1) >> 1);
        }
    }
    return true;
}

namespace {

// Pixels [0, n) of one row of 4:2:0 samples packed as YUYV: the chroma
// interleaved (`u` the UV plane's row, `v` null) or planar (`u`, `v` the
// planes' rows). SSE2 (every x86-64) sixteen pixels at a time.
void packYuyv(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int n) {
    int i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i));
        __m128i chroma;
        if (v) {
            const __m128i us = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(u + i / 2));
            const __m128i vs = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + i / 2));
            chroma = _mm_unpacklo_epi8(us, vs);
        } else {
            chroma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 2), _mm_unpacklo_epi8(luma, chroma));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 2 + 16), _mm_unpackhi_epi8(luma, chroma));
    }
#endif
    for (; i < n; i += 2) {
        out[i * 2] = y[i];
        out[i * 2 + 1] = v ? u[i / 2] : u[i];
        out[i * 2 + 2] = i + 1 < n ? y[i + 1] : y[i];
        out[i * 2 + 3] = v ? v[i / 2] : u[i + 1];
    }
}

// Rows [y0, y1), pixels [x0, x1) (x0 even) of 4:2:0 planes (chroma
// interleaved when `vPlane` is null) into BGRA rows at the same place: each
// stretch of a row is packed into YUYV on the stack and converted by the
// YUYV row kernel.
void yuv420RowsToBgra(YuyvRowFn rowFn, const YuvToRgb& k, const uint8_t* luma, int lumaStride, const uint8_t* uPlane,
                      int uStride, const uint8_t* vPlane, int vStride, uint8_t* bgra, int bgraStride, int x0, int x1,
                      int y0, int y1) {
    constexpr int kStretch = 512;  // pixels, even
    alignas(32) uint8_t packed[kStretch * 2 + 4];
    for (int y = y0; y < y1; ++y) {
        const uint8_t* l = luma + static_cast<ptrdiff_t>(y) * lumaStride;
        const uint8_t* u = uPlane + static_cast<ptrdiff_t>(y / 2) * uStride;
        const uint8_t* v = vPlane ? vPlane + static_cast<ptrdiff_t>(y / 2) * vStride : nullptr;
        uint8_t* out = bgra + static_cast<ptrdiff_t>(y) * bgraStride;
        for (int x = x0; x < x1; x += kStretch) {
            const int n = std::min(kStretch, x1 - x);
            packYuyv(l + x, v ? u + x / 2 : u + x, v ? v + x / 2 : nullptr, packed, n);
            rowFn(k, packed, out + static_cast<ptrdiff_t>(x) * 4, 0, n);
        }
    }
}

void nv12RowsToBgra(YuyvRowFn rowFn, const YuvToRgb& k, const uint8_t* luma, int lumaStride, const uint8_t* chroma,
                    int chromaStride, uint8_t* bgra, int bgraStride, int x0, int x1, int y0, int y1) {
    yuv420RowsToBgra(rowFn, k, luma, lumaStride, chroma, chromaStride, nullptr, 0, bgra, bgraStride, x0, x1, y0, y1);
}

YuyvRowFn bestYuyvRow() {
#if defined(__x86_64__)
    if (bestConversionKernel() == ConversionKernel::avx2) return yuyvRowAvx2;
#endif
    return yuyvRowScalar;
}

}  // namespace

bool nv12ToBgra(const uint8_t* luma, int lumaStride, const uint8_t* chroma, int chromaStride, uint8_t* bgra,
                int bgraStride, int width, int height) {
    if (!luma || !chroma || !bgra || width < 1 || height < 1 || lumaStride < width ||
        chromaStride < (width + 1) / 2 * 2 || bgraStride < width * 4)
        return false;
    nv12RowsToBgra(bestYuyvRow(), coefficientsFor(YuvMatrix::bt709, false), luma, lumaStride, chroma, chromaStride,
                   bgra, bgraStride, 0, width, 0, height);
    return true;
}

bool nv12ToBgra(const VideoFrame& source, VideoFrame& destination, int x, int y, int width, int height) {
    if (source.isNull() || destination.isNull() || source.format() != PixelFormat::nv12 ||
        destination.format() != PixelFormat::bgra || source.width() != destination.width() ||
        source.height() != destination.height() || x < 0 || y < 0 || x % 2)
        return false;
    const int right = std::min(source.width(), x + width);
    const int bottom = std::min(source.height(), y + height);
    if (right <= x || bottom <= y) return true;
    nv12RowsToBgra(bestYuyvRow(), coefficientsFor(YuvMatrix::bt709, false), source.plane(0), source.stride(0),
                   source.plane(1), source.stride(1), destination.plane(0), destination.stride(0), x, right, y, bottom);
    return true;
}

bool nv12ToBgra(const VideoFrame& source, VideoFrame& destination) {
    return nv12ToBgra(source, destination, 0, 0, source.width(), source.height());
}

bool scaleNv12ToBgra(const VideoFrame& source, uint8_t* destination, int destinationStride, int destinationWidth,
                     int destinationHeight, std::vector<uint8_t>& scratch) {
    if (source.isNull() || source.format() != PixelFormat::nv12 || !destination || destinationWidth < 1 ||
        destinationHeight < 1 || destinationStride < destinationWidth * 4)
        return false;
    const int w = destinationWidth, h = destinationHeight;
    const YuvToRgb k = coefficientsFor(YuvMatrix::bt709, false);
    if (w == source.width() && h == source.height()) {
        nv12RowsToBgra(bestYuyvRow(), k, source.plane(0), source.stride(0), source.plane(1), source.stride(1),
                       destination, destinationStride, 0, w, 0, h);
        return true;
    }
    // The chroma is split into planes (libyuv scales planes with SIMD, an
    // interleaved plane without), each plane scaled, then converted. A plane
    // at least twice the size is first halved (libyuv's exact 2:1 box rows)
    // and scaled the rest of the way from there: a 4K frame's box filter to
    // the display's size costs about half so.
    const int sw = (source.width() + 1) / 2, sh = (source.height() + 1) / 2;
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    const size_t lumaBytes = static_cast<size_t>(w) * h;
    const size_t sourceChroma = static_cast<size_t>(sw) * sh, chroma = static_cast<size_t>(cw) * ch;
    const size_t halfBytes = static_cast<size_t>(source.width() / 2) * (source.height() / 2);
    const size_t bytes = lumaBytes + 2 * sourceChroma + 2 * chroma + halfBytes;
    if (scratch.size() < bytes) scratch.resize(bytes);
    uint8_t* luma = scratch.data();
    uint8_t* su = luma + lumaBytes;
    uint8_t* sv = su + sourceChroma;
    uint8_t* du = sv + sourceChroma;
    uint8_t* dv = du + chroma;
    uint8_t* half = dv + chroma;
    const bool down = w <= source.width() && h <= source.height();
    const libyuv::FilterMode filter = down ? libyuv::kFilterBox : libyuv::kFilterBilinear;
    const auto scalePlane = [&](const uint8_t* src, int stride, int srcW, int srcH, uint8_t* dst, int dstW, int dstH) {
        if (down && srcW >= 2 * dstW && srcH >= 2 * dstH && srcW >= 4 && srcH >= 4) {
            const int hw = srcW / 2, hh = srcH / 2;
            libyuv::ScalePlane(src, stride, srcW, srcH, half, hw, hw, hh, libyuv::kFilterBox);
            src = half, stride = hw, srcW = hw, srcH = hh;
        }
        libyuv::ScalePlane(src, stride, srcW, srcH, dst, dstW, dstW, dstH, filter);
    };
    libyuv::SplitUVPlane(source.plane(1), source.stride(1), su, sw, sv, sw, sw, sh);
    scalePlane(source.plane(0), source.stride(0), source.width(), source.height(), luma, w, h);
    scalePlane(su, sw, sw, sh, du, cw, ch);
    scalePlane(sv, sw, sw, sh, dv, cw, ch);
    yuv420RowsToBgra(bestYuyvRow(), k, luma, w, du, cw, dv, cw, destination, destinationStride, 0, w, 0, h);
    return true;
}

bool scaleBgra(const uint8_t* source, int sourceStride, int sourceWidth, int sourceHeight, uint8_t* destination,
               int destinationStride, int destinationWidth, int destinationHeight) {
    if (!source || !destination || sourceWidth < 1 || sourceHeight < 1 || destinationWidth < 1 ||
        destinationHeight < 1 || sourceStride < sourceWidth * 4 || destinationStride < destinationWidth * 4)
        return false;
    return libyuv::ARGBScale(source, sourceStride, sourceWidth, sourceHeight, destination, destinationStride,
                             destinationWidth, destinationHeight, libyuv::kFilterBox) == 0;
}

bool nv12ToI420(const uint8_t* y, int yStride, const uint8_t* uv, int uvStride, uint8_t* dy, int dyStride, uint8_t* du,
                int duStride, uint8_t* dv, int dvStride, int width, int height) {
    if (!y || !uv || !dy || !du || !dv || width < 1 || height < 1) return false;
    return libyuv::NV12ToI420(y, yStride, uv, uvStride, dy, dyStride, du, duStride, dv, dvStride, width, height) == 0;
}

}  // namespace tolvek::media
