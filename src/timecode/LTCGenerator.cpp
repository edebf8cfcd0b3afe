/*
 * Builds the codeword of a timecode and draws it as a square wave: the level flips at the start of
 * each bit and once more in the middle of a one. Level and sample remainder persist in the object,
 * so the frames of a stream must be rendered in order on one generator.
 */
#include "timecode/LTCGenerator.h"

#include <cmath>

namespace tolvek {
namespace {

using Bits = std::array<uint8_t, LTCGenerator::kBitsPerFrame>;

// Writes `width` bits of `value`, least significant first, from `first`.
void putField(Bits& bits, int first, int width, int value) {
    // Value 5 in a width of 4 is written as 1 0 1 0.
    for (int i = 0; i < width; ++i) bits[first + i] = static_cast<uint8_t>((value >> i) & 1);
}

// 0 0 1 1 1 1 1 1 1 1 1 1 1 1 0 1, bit 64 first.
constexpr std::array<uint8_t, 16> kSyncWord{0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1};

}  // namespace

double LTCGenerator::frameDurationSeconds(const SMPTETimecode& timecode) {
    if (timecode.dropFrame) return 1001.0 / 30000.0;
    // A rate of 0 gives a duration of 0, which makes renderFrame append nothing.
    return timecode.fps > 0 ? 1.0 / timecode.fps : 0.0;
}

void LTCGenerator::reset() {
    level = amplitude;
    sampleRemainder = 0;
}

Bits LTCGenerator::frameBits(const SMPTETimecode& timecode) {
    Bits bits{};
    putField(bits, 0, 4, timecode.frames % 10);
    putField(bits, 8, 2, timecode.frames / 10);
    bits[10] = timecode.dropFrame ? 1 : 0;
    putField(bits, 16, 4, timecode.seconds % 10);
    putField(bits, 24, 3, timecode.seconds / 10);
    putField(bits, 32, 4, timecode.minutes % 10);
    putField(bits, 40, 3, timecode.minutes / 10);
    putField(bits, 48, 4, timecode.hours % 10);
    putField(bits, 56, 2, timecode.hours / 10);
    for (size_t i = 0; i < kSyncWord.size(); ++i) bits[64 + i] = kSyncWord[i];

    // The correction bit is still 0 while the ones are counted. An even total means an even number
    // of level flips per frame, so each codeword starts from the same level.
    int ones = 0;
    for (uint8_t bit : bits) ones += bit;
    const int correctionBit = timecode.fps == 25 ? 59 : 27;
    bits[correctionBit] = static_cast<uint8_t>(ones % 2);
    return bits;
}

int LTCGenerator::renderFrame(const SMPTETimecode& timecode, std::vector<int16_t>& into) {
    // At 48 kHz drop-frame, the first frame is 1601.6 samples long: 1601 are written and 0.6 is
    // carried. The second comes to 1602.2, so 1602 are written.
    const double exact = frameDurationSeconds(timecode) * sampleRate + sampleRemainder;
    const int count = static_cast<int>(exact);
    sampleRemainder = exact - count;

    const Bits bits = frameBits(timecode);
    into.reserve(into.size() + static_cast<size_t>(count));
    for (int i = 0; i < kBitsPerFrame; ++i) {
        // Scaling the bit index by the whole count makes the bits add up to exactly count. With
        // 1601 samples, the first 79 bits get 20 each and the last gets 21.
        const int start = (i * count) / kBitsPerFrame;
        const int end = ((i + 1) * count) / kBitsPerFrame;
        level = static_cast<int16_t>(-level);
        if (bits[i] == 0) {
            into.insert(into.end(), static_cast<size_t>(end - start), level);
        } else {
            // An odd width gives its extra sample to the second half: 21 samples split into 10 and
            // 11.
            const int mid = (start + end) / 2;
            into.insert(into.end(), static_cast<size_t>(mid - start), level);
            level = static_cast<int16_t>(-level);
            into.insert(into.end(), static_cast<size_t>(end - mid), level);
        }
    }
    return count;
}

}  // namespace tolvek
