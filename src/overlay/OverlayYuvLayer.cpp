#include "overlay/OverlayYuvLayer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tolvek {

namespace {

constexpr int align64(int v) { return (v + 63) & ~63; }

// The conversion's coefficients (media::bgraToNv12): luma per pixel in
// 1/16384 steps, chroma per sum of a block's four pixels in 1/65536 steps.
constexpr int32_t kyR = 2991, kyG = 10064, kyB = 1016;
constexpr int32_t kuR = -1649, kuG = -5547, kuB = 7196;
constexpr int32_t kvR = 7196, kvG = -6536, kvB = -660;

struct Bgra {
    int32_t b, g, r, a;
};

inline Bgra pixelAt(const uchar* row, int x) {
    const uchar* p = row + static_cast<size_t>(x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// 16 × α in 1/16384 steps: the offset of limited-range luma, premultiplied.
inline uint8_t lumaOf(Bgra p) {
    const int32_t offset = (p.a * (16 << 14) + 127) / 255;
    return static_cast<uint8_t>((kyR * p.r + kyG * p.g + kyB * p.b + offset + (1 << 13)) >> 14);
}

// 128 × ᾱ in 1/65536 steps (ᾱ = Σa ÷ 1020): the chroma offset, premultiplied.
// The sum is never negative for premultiplied pixels (colour ≤ alpha).
inline uint8_t chromaOf(int32_t kr, int32_t kg, int32_t kb, const Bgra& s) {
    const int64_t offset = (static_cast<int64_t>(s.a) * (128 << 16) + 510) / 1020;
    const int64_t v = static_cast<int64_t>(kr) * s.r + static_cast<int64_t>(kg) * s.g +
                      static_cast<int64_t>(kb) * s.b + offset + (1 << 15);
    return static_cast<uint8_t>(std::clamp<int64_t>(v >> 16, 0, 255));
}

}  // namespace

OverlayYuvLayer::OverlayYuvLayer(int width, int height) {
    if (width < 1 || height < 1) return;
    const int chromaRows = (height + 1) / 2;
    lumaStride_ = align64(width);
    chromaStride_ = align64((width + 1) / 2 * 2);
    const size_t lumaBytes = static_cast<size_t>(lumaStride_) * height;
    const size_t chromaBytes = static_cast<size_t>(chromaStride_) * chromaRows;
    planeOffset_[0] = 0;
    planeOffset_[1] = lumaBytes;
    planeOffset_[2] = 2 * lumaBytes;
    planeOffset_[3] = 2 * lumaBytes + chromaBytes;
    size_ = 2 * lumaBytes + 2 * chromaBytes;
    bytes_.reset(new (std::nothrow) uint8_t[size_]);
    if (!bytes_) {
        size_ = 0;
        return;
    }
    std::memset(bytes_.get(), 0, size_);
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

OverlayYuvLayer::Value OverlayYuvLayer::valueOf(uint32_t argb) {
    const Bgra p{static_cast<int32_t>(argb & 255), static_cast<int32_t>((argb >> 8) & 255),
                 static_cast<int32_t>((argb >> 16) & 255), static_cast<int32_t>(argb >> 24)};
    const Bgra sum{4 * p.b, 4 * p.g, 4 * p.r, 4 * p.a};
    return {lumaOf(p), static_cast<uint8_t>(p.a), chromaOf(kuR, kuG, kuB, sum), chromaOf(kvR, kvG, kvB, sum),
            static_cast<uint8_t>(p.a)};
}

bool OverlayYuvLayer::update(const QImage& image, const QRegion& region) {
    if (isNull() || image.width() != width_ || image.height() != height_ ||
        image.format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    for (const QRect& rect : region) {
        const QRect area = rect & QRect(0, 0, width_, height_);
        if (area.isEmpty()) continue;
        const int x0 = area.left() & ~1, y0 = area.top() & ~1;
        const int x1 = std::min(width_, (area.right() + 2) & ~1), y1 = std::min(height_, (area.bottom() + 2) & ~1);
        convertBlocks(image, x0, y0, x1, y1);
    }
    return true;
}

bool OverlayYuvLayer::updateAll(const QImage& image) { return update(image, QRegion(0, 0, width_, height_)); }

void OverlayYuvLayer::convertBlocks(const QImage& image, int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; y += 2) {
        const bool pair = y + 1 < height_;
        const uchar* top = image.constScanLine(y);
        const uchar* bottom = pair ? image.constScanLine(y + 1) : top;
        uint8_t* l0 = row(0, y);
        uint8_t* a0 = row(1, y);
        uint8_t* l1 = pair ? row(0, y + 1) : nullptr;
        uint8_t* a1 = pair ? row(1, y + 1) : nullptr;
        uint8_t* uv = row(2, y / 2);
        uint8_t* aa = row(3, y / 2);
        for (int x = x0; x < x1; x += 2) {
            const int right = std::min(x + 1, width_ - 1);
            const Bgra p00 = pixelAt(top, x), p01 = pixelAt(top, right);
            const Bgra p10 = pixelAt(bottom, x), p11 = pixelAt(bottom, right);
            l0[x] = lumaOf(p00);
            a0[x] = static_cast<uint8_t>(p00.a);
            if (right != x) {
                l0[x + 1] = lumaOf(p01);
                a0[x + 1] = static_cast<uint8_t>(p01.a);
            }
            if (l1) {
                l1[x] = lumaOf(p10);
                a1[x] = static_cast<uint8_t>(p10.a);
                if (right != x) {
                    l1[x + 1] = lumaOf(p11);
                    a1[x + 1] = static_cast<uint8_t>(p11.a);
                }
            }
            const Bgra sum{p00.b + p01.b + p10.b + p11.b, p00.g + p01.g + p10.g + p11.g,
                           p00.r + p01.r + p10.r + p11.r, p00.a + p01.a + p10.a + p11.a};
            uv[x] = chromaOf(kuR, kuG, kuB, sum);
            uv[x + 1] = chromaOf(kvR, kvG, kvB, sum);
            aa[x] = aa[x + 1] = static_cast<uint8_t>((sum.a + 2) >> 2);
        }
    }
}

}  // namespace tolvek
