#pragma once
// The overlay image held in the recording's colour space, so a frame is
// burned by blending in NV12 without reading the overlay's BGRA pixels: four
// planes laid out like an NV12 picture (BT.709 limited range, the
// coefficients of media::bgraToNv12; the integer arithmetic is set out in
// OverlayYuvLayerKernels.h), all premultiplied by alpha:
//   luma         P  = Ky·(R, G, B) + 16·α                     per pixel
//   alpha        a                                            per pixel
//   chroma       U' = Ku·ΣRGB ÷ 4 + 128·ᾱ,  V' likewise        per 2 × 2 block, U' V' interleaved
//   chromaAlpha  ᾱ  = round(Σa ÷ 4), written twice (under U' and under V')
// with (R, G, B, a) the premultiplied overlay pixel and α = a ÷ 255. A plane
// byte then blends over the same byte of a picture's NV12 plane as
//   D = O + round(S × (255 − A) ÷ 255)   (O a luma/chroma byte, A its alpha byte)
// which is the over operation carried through the colour conversion: luma
// within ±2 of converting the BGRA composite, chroma too wherever a block's
// picture pixels are of one colour or its overlay pixels of one alpha (at the
// edge of a glyph over a detailed picture chroma follows the block's mean
// alpha, as in any 4:2:0 overlay).
//
// The owner converts only what changed (update with the repainted region) and
// keeps the layer from frame to frame. A block cut off by an odd right or
// bottom edge repeats its last column or row, as the conversion does.
//
// Threads: a plain value; one writer, any number of readers once it is
// complete (the frame cache copies it before writing while a reader holds it).

#include <QImage>
#include <QRegion>

#include <cstdint>
#include <memory>

namespace tolvek {

// The conversion's kernels; every one gives the same bytes.
enum class LayerKernel : uint8_t { scalar, avx2 };

class OverlayYuvLayer {
public:
    OverlayYuvLayer() = default;
    // A transparent layer (every byte 0) for a width × height picture; empty
    // when a size is below one or the planes cannot be allocated.
    OverlayYuvLayer(int width, int height);
    OverlayYuvLayer(const OverlayYuvLayer& other);
    OverlayYuvLayer& operator=(const OverlayYuvLayer& other) = delete;

    bool isNull() const { return !bytes_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // Converts the pixels of `image` (ARGB32 premultiplied, the layer's size)
    // within `region`, widened to whole 2 × 2 blocks. False (nothing written)
    // when the image does not fit the layer.
    // The conversion uses `kernel` where this CPU runs it, else the scalar one.
    bool update(const QImage& image, const QRegion& region, LayerKernel kernel = bestKernel());
    bool updateAll(const QImage& image, LayerKernel kernel = bestKernel());
    static LayerKernel bestKernel();

    const uint8_t* luma(int y) const { return row(0, y); }
    const uint8_t* alpha(int y) const { return row(1, y); }
    // Row y of the chroma planes is that of picture rows 2y and 2y + 1.
    const uint8_t* chroma(int y) const { return row(2, y); }
    const uint8_t* chromaAlpha(int y) const { return row(3, y); }

    // The layer bytes of one premultiplied ARGB32 value repeated over a block:
    // what a uniform tile holds everywhere.
    struct Value {
        uint8_t luma, alpha, u, v, chromaAlpha;
    };
    static Value valueOf(uint32_t premultipliedArgb);

private:
    uint8_t* row(int plane, int y) const {
        return bytes_.get() + planeOffset_[plane] + static_cast<size_t>(plane < 2 ? lumaStride_ : chromaStride_) * y;
    }
    void convertBlocks(const QImage& image, int x0, int y0, int x1, int y1, LayerKernel kernel);

    int width_ = 0;
    int height_ = 0;
    int lumaStride_ = 0;
    int chromaStride_ = 0;
    size_t planeOffset_[4] = {};
    size_t size_ = 0;
    std::unique_ptr<uint8_t[]> bytes_;
};

}  // namespace tolvek
