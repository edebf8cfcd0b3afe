/*
 * Converts premultiplied BGRA pixels into four planes that share one zeroed allocation. An update
 * clips each changed rectangle to the picture, widens it to even coordinates and hands it to
 * convertBlocks, which walks the rows in pairs through a row function chosen for the CPU. The
 * scalar row function also finishes what a faster one leaves over and computes the bytes of a
 * single uniform value. A failed allocation leaves the layer null, and updates then return false.
 */
#include "overlay/OverlayYuvLayer.h"

#include "OverlayYuvLayerKernels.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tolvek {

namespace {

constexpr int align64(int v) { return (v + 63) & ~63; }

}  // namespace

namespace yuvlayerkernels {

namespace {

constexpr int32_t kyR = 2991, kyG = 10064, kyB = 1016, kyA = 1028;
constexpr int32_t kuR = -1649, kuG = -5547, kuB = 7196, kcA = 8224;
constexpr int32_t kvR = 7196, kvG = -6536, kvB = -660;

// All weights are positive and sum to 15099, so no clamp is needed: opaque white gives (15099 ×
// 255 + 8192) >> 14 = 235, opaque black 16.
inline uint8_t lumaOf(const uint8_t* p) {
    return static_cast<uint8_t>((kyB * p[0] + kyG * p[1] + kyR * p[2] + kyA * p[3] + (1 << 13)) >> 14);
}

// Takes sums over four pixels, so the shift is 16 instead of 14 and the division by four costs no
// extra rounding. Grey cancels out because the colour weights sum to zero: opaque white gives
// (8224 × 1020 + 32768) >> 16 = 128. The clamp only acts when a colour channel exceeds its alpha.
inline uint8_t chromaOf(int32_t kr, int32_t kg, int32_t kb, const int32_t* sum) {
    const int32_t v = kb * sum[0] + kg * sum[1] + kr * sum[2] + kcA * sum[3] + (1 << 15);
    return static_cast<uint8_t>(std::clamp(v >> 16, 0, 255));
}

}  // namespace

int rowPairScalar(const uint8_t* top, const uint8_t* bottom, uint8_t* luma, uint8_t* alpha, uint8_t* lumaBelow,
                  uint8_t* alphaBelow, uint8_t* chroma, uint8_t* chromaAlpha, int x0, int x1, int width) {
    for (int x = x0; x < x1; ++x) {
        luma[x] = lumaOf(top + static_cast<size_t>(x) * 4);
        alpha[x] = top[static_cast<size_t>(x) * 4 + 3];
        if (lumaBelow) {
            lumaBelow[x] = lumaOf(bottom + static_cast<size_t>(x) * 4);
            alphaBelow[x] = bottom[static_cast<size_t>(x) * 4 + 3];
        }
    }
    // x0 must be even, or U and V would swap places. With an odd width the last block reads its
    // final column twice and still writes two chroma bytes, one past the picture width.
    for (int x = x0; x < x1; x += 2) {
        const size_t left = static_cast<size_t>(x) * 4, right = static_cast<size_t>(std::min(x + 1, width - 1)) * 4;
        int32_t sum[4];
        for (int c = 0; c < 4; ++c) sum[c] = top[left + c] + top[right + c] + bottom[left + c] + bottom[right + c];
        chroma[x] = chromaOf(kuR, kuG, kuB, sum);
        chroma[x + 1] = chromaOf(kvR, kvG, kvB, sum);
        // Alphas 255, 255, 0, 0 give (510 + 2) >> 2 = 128.
        chromaAlpha[x] = chromaAlpha[x + 1] = static_cast<uint8_t>((sum[3] + 2) >> 2);
    }
    return x1;
}

}  // namespace yuvlayerkernels

namespace {

OverlayYuvLayer::Value valueFromKernel(uint32_t argb) {
    uint8_t pixel[8];
    std::memcpy(pixel, &argb, 4);
    std::memcpy(pixel + 4, &argb, 4);
    uint8_t l, a, c[2], ca[2];
    // A width of 1 makes the right column repeat the left, so all four samples are the same pixel.
    yuvlayerkernels::rowPairScalar(pixel, pixel, &l, &a, nullptr, nullptr, c, ca, 0, 1, 1);
    return {l, a, c[0], c[1], ca[0]};
}

}  // namespace

OverlayYuvLayer::OverlayYuvLayer(int width, int height) {
    if (width < 1 || height < 1) return;
    const int chromaRows = (height + 1) / 2;
    lumaStride_ = align64(width);
    // Rounded up to an even width before aligning, to hold the U and V pair of a cut-off last
    // column.
    chromaStride_ = align64((width + 1) / 2 * 2);
    const size_t lumaBytes = static_cast<size_t>(lumaStride_) * height;
    const size_t chromaBytes = static_cast<size_t>(chromaStride_) * chromaRows;
    planeOffset_[0] = 0;
    planeOffset_[1] = lumaBytes;
    planeOffset_[2] = 2 * lumaBytes;
    planeOffset_[3] = 2 * lumaBytes + chromaBytes;
    // For 5 × 3 both strides are 64, luma takes 192 bytes and chroma 128, so the planes start at
    // 0, 192, 384 and 512 and the size is 640.
    size_ = 2 * lumaBytes + 2 * chromaBytes;
    bytes_.reset(new (std::nothrow) uint8_t[size_]);
    if (!bytes_) {
        size_ = 0;
        return;
    }
    std::memset(bytes_.get(), 0, size_);
    // Set only after the allocation succeeded, so a null layer reports a size of 0 × 0.
    width_ = width;
    height_ = height;
}

OverlayYuvLayer::OverlayYuvLayer(const OverlayYuvLayer& other)
    : width_(other.width_),
      height_(other.height_),
      lumaStride_(other.lumaStride_),
      chromaStride_(other.chromaStride_),
      size_(other.size_) {
    std::copy(std::begin(other.planeOffset_), std::end(other.planeOffset_), std::begin(planeOffset_));
    if (!other.bytes_) return;
    bytes_.reset(new (std::nothrow) uint8_t[size_]);
    if (!bytes_) {
        width_ = height_ = 0;
        size_ = 0;
        return;
    }
    std::memcpy(bytes_.get(), other.bytes_.get(), size_);
}

OverlayYuvLayer::Value OverlayYuvLayer::valueOf(uint32_t argb) { return valueFromKernel(argb); }

bool OverlayYuvLayer::update(const QImage& image, const QRegion& region, LayerKernel kernel) {
    if (isNull() || image.width() != width_ || image.height() != height_ ||
        image.format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    for (const QRect& rect : region) {
        const QRect area = rect & QRect(0, 0, width_, height_);
        if (area.isEmpty()) continue;
        const int x0 = area.left() & ~1, y0 = area.top() & ~1;
        // QRect's right and bottom are inclusive while x1 and y1 are exclusive: columns 3 to 4
        // become x0 = 2, x1 = 6. Only the picture's own edge can make an end odd.
        const int x1 = std::min(width_, (area.right() + 2) & ~1), y1 = std::min(height_, (area.bottom() + 2) & ~1);
        convertBlocks(image, x0, y0, x1, y1, kernel);
    }
    return true;
}

bool OverlayYuvLayer::updateAll(const QImage& image, LayerKernel kernel) {
    return update(image, QRegion(0, 0, width_, height_), kernel);
}

LayerKernel OverlayYuvLayer::bestKernel() {
#if defined(__x86_64__)
    if (yuvlayerkernels::avx2Supported()) return LayerKernel::avx2;
#endif
    return LayerKernel::scalar;
}

void OverlayYuvLayer::convertBlocks(const QImage& image, int x0, int y0, int x1, int y1, LayerKernel kernel) {
    yuvlayerkernels::RowPairFn rowPair = yuvlayerkernels::rowPairScalar;
#if defined(__x86_64__)
    // Support is tested again because a caller may ask for avx2 on a CPU without it.
    if (kernel == LayerKernel::avx2 && yuvlayerkernels::avx2Supported()) rowPair = yuvlayerkernels::rowPairAvx2;
#else
    (void)kernel;
#endif
    for (int y = y0; y < y1; y += 2) {
        const bool pair = y + 1 < height_;
        const uchar* top = image.constScanLine(y);
        const uchar* bottom = pair ? image.constScanLine(y + 1) : top;
        // On an unpaired last row these stay null, since row(0, height_) would already be the
        // first alpha row.
        uint8_t* l1 = pair ? row(0, y + 1) : nullptr;
        uint8_t* a1 = pair ? row(1, y + 1) : nullptr;
        const int done = rowPair(top, bottom, row(0, y), row(1, y), l1, a1, row(2, y / 2), row(3, y / 2), x0, x1, width_);
        // The row function returns the column it reached; the scalar one resumes there, so that
        // column must be even.
        if (done < x1)
            yuvlayerkernels::rowPairScalar(top, bottom, row(0, y), row(1, y), l1, a1, row(2, y / 2), row(3, y / 2),
                                           done, x1, width_);
    }
}

}  // namespace tolvek
