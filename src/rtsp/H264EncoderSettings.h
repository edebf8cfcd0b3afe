#pragma once
// The fixed figures of the status encoder: 640 x 480, 500 kbit/s, 15 frames
// a second, at most two frames in flight.

namespace tolvek::rtsp {

struct H264EncoderSettings {
    int width = 640;
    int height = 480;
    int bitrate = 500'000;
    int fps = 15;
    int maxPendingFrameCount = 2;
};

}  // namespace tolvek::rtsp
