#pragma once
// SMPTE 12M linear timecode: the 80-bit codeword of one timecode frame and
// its biphase-mark rendering as 16-bit mono samples.
//
// LTCGenerator is a mutable value owned by one LTC stream (the track writer
// uses it on its own queue). The signal level and the fractional sample carry
// from frame to frame, so consecutive frames form one continuous signal and
// 29.97 fps frames average 1601.6 samples at 48 kHz.

#include "timecode/SMPTETimecode.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tolvek {

struct LTCGenerator {
    static constexpr int kBitsPerFrame = 80;
    static constexpr int16_t kDefaultAmplitude = 29491;  // 0x7333, about 90 % of full scale

    int sampleRate = 48000;
    int16_t amplitude = kDefaultAmplitude;
    // Always +amplitude or −amplitude.
    int16_t level = kDefaultAmplitude;
    // The fraction of a sample carried into the next frame, in [0, 1).
    double sampleRemainder = 0;

    // Back to the start of a stream: level +amplitude, remainder 0.
    void reset();

    // The codeword, bit 0 first: BCD time fields, the drop-frame flag, zero
    // user bits, the sync word in bits 64-79 and the polarity correction bit
    // (27, or 59 at 25 fps) that makes the number of ones even.
    static std::array<uint8_t, kBitsPerFrame> frameBits(const SMPTETimecode& timecode);

    // How long one frame of the timecode's rate lasts: 1/fps, or 1001/30000
    // at drop-frame.
    static double frameDurationSeconds(const SMPTETimecode& timecode);

    // Appends the samples of one codeword to `into` (reserving room once)
    // and returns how many it appended.
    int renderFrame(const SMPTETimecode& timecode, std::vector<int16_t>& into);
};

}  // namespace tolvek
