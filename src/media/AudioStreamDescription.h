#pragma once
// The layout of linear-PCM audio data, as a capture format describes it.

namespace tolvek::media {

// A linear-PCM stream description (interleaved).
struct AudioStreamDescription {
    double sampleRate = 0;
    bool isFloat = false;
    int bytesPerFrame = 0;
    int channelsPerFrame = 0;
    int bitsPerChannel = 0;
};

}  // namespace tolvek::media
