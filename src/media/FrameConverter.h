#pragma once
// Pixel-format conversion between VideoFrames and FFmpeg pictures: BGRA or
// NV12 in, the encoder's planar/semi-planar 4:2:0 out (BT.709, limited
// range), and any FFmpeg picture into a BGRA frame (camera capture).
// Same-size conversions into the encoders' formats (BGRA → NV12, NV12 →
// NV12 or planar), the camera's YUV pictures into NV12 and the camera's
// YUYV into BGRA take PixelConversion's
// kernels; scaling and every other camera format go through swscale. One
// converter per thread; it keeps its swscale context for as long as the
// geometry and formats stay the same, so it allocates nothing per frame.

#include "media/VideoFrame.h"

struct AVFrame;
struct SwsContext;

namespace tolvek::media {

class FrameConverter {
public:
    FrameConverter() = default;
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // Converts `source` into `destination`, whose format, size and buffers are
    // set (YUV420P or NV12). Scales when the sizes differ. False on failure.
    bool toYuv(const VideoFrame& source, AVFrame* destination);

    // Converts a decoded picture of any format into `destination` (BGRA),
    // scaling when the sizes differ. False on failure.
    bool toBgra(const AVFrame* source, VideoFrame& destination);

    // Whether a decoded picture is already in the recording's colours
    // (limited range, BT.709 or untagged, which reads as BT.709) and in a
    // layout toNv12 takes: YUYV 4:2:2, NV12 or planar 4:2:0.
    static bool takesAsNv12(const AVFrame* source);
    // Such a picture into `destination` (NV12, the picture's size), without
    // a colour conversion: chroma averaged (YUYV), interleaved (planar) or
    // copied. False for any other picture.
    static bool toNv12(const AVFrame* source, VideoFrame& destination);

private:
    SwsContext* context(int srcW, int srcH, int srcFormat, int dstW, int dstH, int dstFormat, bool toRgb,
                        int srcColorspace, bool srcFullRange);

    bool directToYuv(const VideoFrame& source, AVFrame* destination);

    SwsContext* context_ = nullptr;
    int key_[8] = {};
};

}  // namespace tolvek::media
