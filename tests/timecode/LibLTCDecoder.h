#pragma once
// Decodes LTC audio with libltc (an independent decoder), for the LTC tests.
// Kept apart from the timecode headers: libltc declares its own global
// SMPTETimecode type.

#include <cstdint>
#include <vector>

namespace tolvek::test {

struct DecodedLTCFrame {
    int hours = 0, minutes = 0, seconds = 0, frames = 0;
    bool dropFrame = false;
    bool reverse = false;
    int64_t offStart = 0;  // first sample of the frame in the stream
    int64_t offEnd = 0;    // last sample of the frame
};

// Every frame libltc finds in the 16-bit mono samples, in stream order.
// `samplesPerFrame` is the decoder's first guess of the frame length.
std::vector<DecodedLTCFrame> decodeLTC(const std::vector<int16_t>& samples, int samplesPerFrame);

}  // namespace tolvek::test
