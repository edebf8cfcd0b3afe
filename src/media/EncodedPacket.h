#pragma once
// One compressed access unit as an encoder hands it to the movie writer.

#include "platform/MediaTime.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tolvek::media {

enum class CodecKind : uint8_t { h264, hevc, aac, lpcmS16, metadata, text };

// What a writer needs to describe a track's samples: the codec, the picture or
// audio geometry, and the codec's configuration record (avcC / hvcC payload,
// AAC AudioSpecificConfig).
struct StreamConfig {
    CodecKind codec = CodecKind::h264;
    int width = 0;
    int height = 0;
    int sampleRate = 0;
    int channels = 0;
    int32_t timescale = 0;             // track media timescale
    std::vector<uint8_t> codecConfig;  // avcC/hvcC record or AudioSpecificConfig
};

struct EncodedPacket {
    std::vector<uint8_t> data;  // length-prefixed NAL units (4-byte) for video; raw AAC frames
    MediaTime pts;
    MediaTime dts;
    MediaTime duration;
    bool keyframe = false;
};

}  // namespace tolvek::media
