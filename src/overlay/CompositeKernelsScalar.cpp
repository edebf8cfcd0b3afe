// Portable kernels: the reference for every SIMD kernel.

#include "CompositeKernels.h"

namespace tolvek::compositekernels {

namespace {

void overRowScalar(const uint8_t* src, const uint8_t* ovl, uint8_t* dst, int width) {
    for (int x = 0; x < width; ++x) {
        const size_t at = static_cast<size_t>(x) * 4;
        uint32_t o;
        std::memcpy(&o, ovl + at, 4);
        // All four bytes have to be zero, not just the alpha: a pixel with alpha 0 but some colour
        // still goes to overPixel, which adds that colour to the source.
        if (o == 0) {
            // memmove, because dst and src may be the same pixel when the row is composed in
            // place.
            std::memmove(dst + at, src + at, 4);  // transparent: the source
        } else if ((o >> 24) == 255) {
            std::memcpy(dst + at, ovl + at, 4);  // opaque: the overlay (S × 0 rounds to 0)
        } else {
            overPixel(src + at, ovl + at, dst + at);
        }
    }
}

void scaledRowScalar(const uint8_t* top, const uint8_t* bottom, int rowWeight, const ColumnMap& map, const uint8_t* ovl,
                     uint8_t* dst, int width) {
    // Needs no transparent shortcut for correct bytes: with a zero overlay, overPixel returns the
    // sample itself.
    scaledRowScalarFrom(top, bottom, rowWeight, map, ovl, dst, 0, width);
}

void blendPlaneRowScalar(const uint8_t* src, const uint8_t* ovl, const uint8_t* alpha, uint8_t* dst, int count) {
    blendPlaneRowScalarFrom(src, ovl, alpha, dst, 0, count);
}

void blendFlatRowScalar(const uint8_t* src, uint8_t* dst, int count, uint8_t ovl0, uint8_t ovl1, uint8_t alpha0,
                        uint8_t alpha1) {
    blendFlatRowScalarFrom(src, dst, 0, count, ovl0, ovl1, alpha0, alpha1);
}

}  // namespace

const KernelSet& scalarKernels() {
    // The entries follow the field order of KernelSet; the streaming slots repeat the plain
    // kernels.
    static const KernelSet set{overRowScalar, scaledRowScalar,     blendPlaneRowScalar, blendFlatRowScalar,
                               copyRowPlain,  blendPlaneRowScalar, blendFlatRowScalar,  noFence};
    return set;
}

}  // namespace tolvek::compositekernels
