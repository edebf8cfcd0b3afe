#pragma once
// A buffer of audio samples: interleaved frames of one sample format, with the
// presentation time of its first frame.

#include "platform/MediaTime.h"

#include <cstdint>
#include <vector>

namespace tolvek::media {

enum class SampleFormat : uint8_t { float32, int16 };

struct AudioBuffer {
    SampleFormat format = SampleFormat::float32;
    int sampleRate = 48000;
    int channels = 1;
    MediaTime pts;               // time of the first frame
    std::vector<uint8_t> bytes;  // interleaved samples

    int bytesPerSample() const { return format == SampleFormat::float32 ? 4 : 2; }
    int frameCount() const {
        const int perFrame = bytesPerSample() * channels;
        return perFrame > 0 ? static_cast<int>(bytes.size()) / perFrame : 0;
    }
    MediaTime duration() const { return MediaTime(frameCount(), sampleRate); }
    const float* floats() const { return reinterpret_cast<const float*>(bytes.data()); }
    const int16_t* int16s() const { return reinterpret_cast<const int16_t*>(bytes.data()); }
};

}  // namespace tolvek::media
