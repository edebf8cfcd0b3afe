#pragma once
// Pixel-format conversions of the recording path, without swscale:
//
//  - BGRA (opaque; alpha is ignored) into NV12, BT.709 limited range, for a
//    whole frame or a rectangle of it. Exact integer arithmetic (see below);
//    an AVX2 kernel chosen at run time by CPU features and a scalar kernel
//    give the same bytes.
//  - NV12 into NV12 (a rectangle copied) and NV12 into planar 4:2:0 (libyuv,
//    whose SIMD rows are chosen at run time).
//  - The camera's YUYV into NV12 (libyuv), and NV12 into BGRA for what
//    needs the picture in RGB (a rectangle under the overlay, the preview at
//    its display size, a photo) with the YUYV kernels below.
//  - The camera's YUYV into BGRA, BT.601 or BT.709, limited or full range,
//    with the same run-time choice of kernels (libyuv's YUV → RGB rows clamp
//    BT.709's blue coefficient to 2.0, so saturated blue would be 243).
//
// BGRA → NV12 arithmetic, per pixel (R, G, B 0…255) and per 2 × 2 block
// (Rs, Gs, Bs the sums of its four pixels; a block cut off by an odd edge
// repeats its last column or row):
//   Y = (2991 R + 10064 G + 1016 B + (16 << 14) + (1 << 13)) >> 14
//   U = (−1649 Rs − 5547 Gs + 7196 Bs + (128 << 16) + (1 << 15)) >> 16
//   V = (7196 Rs − 6536 Gs − 660 Bs + (128 << 16) + (1 << 15)) >> 16
// (the BT.709 coefficients × 219/255 or 224/255, in 1/16384 steps).
//
// Threads: plain functions, no state; callable from any thread at once.

#include "media/VideoFrame.h"

#include <cstdint>
#include <vector>

namespace tolvek::media {

enum class ConversionKernel : uint8_t { scalar, avx2 };

// The best kernel this CPU runs (AVX2 where the CPU and OS have it).
ConversionKernel bestConversionKernel();
bool isConversionKernelSupported(ConversionKernel kernel);

// Converts the rectangle (x, y, width, height) of a BGRA picture into the
// same rectangle of NV12 planes. x and y must be even; the rectangle is
// clipped to the picture. `kernel` defaults to the best one.
void bgraToNv12(const uint8_t* bgra, int bgraStride, uint8_t* luma, int lumaStride, uint8_t* chroma, int chromaStride,
                int pictureWidth, int pictureHeight, int x, int y, int width, int height);
void bgraToNv12(ConversionKernel kernel, const uint8_t* bgra, int bgraStride, uint8_t* luma, int lumaStride,
                uint8_t* chroma, int chromaStride, int pictureWidth, int pictureHeight, int x, int y, int width,
                int height);

// Whole frames of the same size. False when the formats or sizes do not fit.
bool convertBgraToNv12(const VideoFrame& source, VideoFrame& destination);
// A rectangle (even x, y) of one NV12 frame into the same place of another of the same size.
bool copyNv12Rect(const VideoFrame& source, VideoFrame& destination, int x, int y, int width, int height);
enum class YuvMatrix : uint8_t { bt601, bt709 };

// Packed YUYV 4:2:2 (Y0 U Y1 V) into BGRA (alpha 255), in limited or full
// range: R = clamp((y·c + rv·e + 128) >> 8) and likewise G and B, with
// c = Y − 16 (limited) or Y, d = U − 128, e = V − 128 and the matrix's
// coefficients in 1/256 steps (BT.709 limited: 298, 459, −55, −136, 541).
// False on unusable sizes.
bool yuyvToBgra(const uint8_t* yuyv, int yuyvStride, uint8_t* bgra, int bgraStride, int width, int height,
                YuvMatrix matrix, bool fullRange);
bool yuyvToBgra(ConversionKernel kernel, const uint8_t* yuyv, int yuyvStride, uint8_t* bgra, int bgraStride, int width,
                int height, YuvMatrix matrix, bool fullRange);

// Packed YUYV 4:2:2 into an NV12 frame of the same size: the luma as it
// stands, each chroma sample the rounded mean of the two rows' (libyuv).
// The camera's one conversion when the recording takes its picture as it
// comes. False on unusable sizes or another destination format.
bool yuyvToNv12(const uint8_t* yuyv, int yuyvStride, VideoFrame& destination);

// The rectangle (x, y, width, height; x even) of an NV12 picture (BT.709,
// limited range) into the same rectangle of a BGRA frame of the same size,
// alpha 255: yuyvToBgra's arithmetic and kernels, each pixel with the
// chroma of its 2 × 2 block. The rectangle is clipped to the picture; false
// when the formats or sizes do not fit.
bool nv12ToBgra(const VideoFrame& source, VideoFrame& destination, int x, int y, int width, int height);
bool nv12ToBgra(const VideoFrame& source, VideoFrame& destination);
// The same on raw planes of one size.
bool nv12ToBgra(const uint8_t* luma, int lumaStride, const uint8_t* chroma, int chromaStride, uint8_t* bgra,
                int bgraStride, int width, int height);

// The planes of an NV12 picture, read in place.
struct Nv12Planes {
    const uint8_t* luma = nullptr;
    int lumaStride = 0;
    const uint8_t* chroma = nullptr;  // interleaved
    int chromaStride = 0;
    int width = 0;
    int height = 0;
};
Nv12Planes nv12Planes(const VideoFrame& frame);  // empty unless an NV12 frame
// An NV12 picture of another size, packed tight: the luma (stride = width)
// and then the interleaved chroma (stride = width rounded up to even).
// Kept by its user, so scaling into it allocates nothing once it is large
// enough.
struct Nv12Scaled {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bytes;
    // A plane's tables, kept with the picture and made again only when a
    // size or the kernel changes.
    struct PlaneTables {
        int sourceWidth = 0, sourceHeight = 0, width = 0, height = 0;
        ConversionKernel kernel = ConversionKernel::scalar;
        bool oneStep = false;  // the kernel that blends and filters at once
        int blocks = 0, tailBlocks = 0, tailStart = 0;
        std::vector<int32_t> columns, columnWeights, rows, rowWeights, laneBases;
        std::vector<int16_t> tapWeights;
        std::vector<uint8_t> laneMasks, row, edges, tail, halvedRows;
    };
    PlaneTables tables[2];  // luma, chroma
    Nv12Planes planes() const;
};
// An NV12 frame scaled in NV12 into `destination`: bilinear with the
// samples' centres kept and 8-bit weights (a flat picture stays exact); a
// frame at least twice the size is first halved with a 2 × 2 box.
// The kernels give the same bytes. False on unusable sizes.
bool scaleNv12(const VideoFrame& source, int width, int height, Nv12Scaled& destination);
bool scaleNv12(ConversionKernel kernel, const VideoFrame& source, int width, int height, Nv12Scaled& destination);
// The rectangle (x, y, width, height; clipped to the picture) of an NV12
// picture into the same place of a BGRA picture of its size whose pixel
// (0, 0) is at `destination`, alpha 255 (nv12ToBgra's arithmetic); no pixel
// outside the rectangle is written.
void nv12RectToBgra(const Nv12Planes& source, uint8_t* destination, int destinationStride, int x, int y, int width,
                    int height);
// Both: the frame scaled into `scratch`, then converted at the
// destination's size only.
bool scaleNv12ToBgra(const VideoFrame& source, uint8_t* destination, int destinationStride, int destinationWidth,
                     int destinationHeight, Nv12Scaled& scratch);

// A BGRA picture scaled into another (box filter down, bilinear up, where
// flat colours may lose a level), the alpha channel along. False on unusable
// sizes.
bool scaleBgra(const uint8_t* source, int sourceStride, int sourceWidth, int sourceHeight, uint8_t* destination,
               int destinationStride, int destinationWidth, int destinationHeight);

// NV12 into planar 4:2:0.
bool nv12ToI420(const uint8_t* y, int yStride, const uint8_t* uv, int uvStride, uint8_t* dy, int dyStride, uint8_t* du,
                int duStride, uint8_t* dv, int dvStride, int width, int height);

}  // namespace tolvek::media
