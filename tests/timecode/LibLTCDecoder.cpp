/*
 * Feeds samples to a libltc decoder block by block and, after each block, copies the frames it
 * reports into plain structs, so callers need no libltc types.
 */
#include "LibLTCDecoder.h"

#include <ltc.h>

#include <algorithm>

namespace tolvek::test {

std::vector<DecodedLTCFrame> decodeLTC(const std::vector<int16_t>& samples, int samplesPerFrame) {
    std::vector<DecodedLTCFrame> frames;
    LTCDecoder* decoder = ltc_decoder_create(samplesPerFrame, 64);
    std::vector<short> chunk;
    constexpr size_t kChunk = 1024;
    for (size_t at = 0; at < samples.size(); at += kChunk) {
        const size_t n = std::min(kChunk, samples.size() - at);
        chunk.assign(samples.begin() + static_cast<std::ptrdiff_t>(at),
                     samples.begin() + static_cast<std::ptrdiff_t>(at + n));
        // Passing the block's offset makes offStart and offEnd count from the start of all
        // samples: 2500 samples go in at 0, 1024 and 2048, the last block with 452.
        ltc_decoder_write_s16(decoder, chunk.data(), n, static_cast<ltc_off_t>(at));
        LTCFrameExt frame;
        // Emptied before the next write, as the decoder queues at most 64 frames.
        while (ltc_decoder_read(decoder, &frame)) {
            SMPTETimecode time;
            ltc_frame_to_time(&time, &frame.ltc, 0);
            DecodedLTCFrame decoded;
            decoded.hours = time.hours;
            decoded.minutes = time.mins;
            decoded.seconds = time.secs;
            decoded.frames = time.frame;
            decoded.dropFrame = frame.ltc.dfbit != 0;
            decoded.reverse = frame.reverse != 0;
            decoded.offStart = frame.off_start;
            decoded.offEnd = frame.off_end;
            frames.push_back(decoded);
        }
    }
    ltc_decoder_free(decoder);
    return frames;
}

}  // namespace tolvek::test
