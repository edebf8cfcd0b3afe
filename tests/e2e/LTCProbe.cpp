// tolvek-ltc-probe: reads a movie's LTC track with libltc (an independent
// decoder).
//
//   tolvek-ltc-probe SAMPLES.s16 SAMPLES_PER_FRAME
//       SAMPLES.s16 holds signed 16-bit little-endian mono samples at 48 kHz
//       (as ffmpeg extracts the track). Prints one line per codeword found:
//       "FIRST LAST HH:MM:SS:FF D": its first and last sample and its value,
//       D 1 when the drop-frame flag is set, else 0.

#include "../timecode/LibLTCDecoder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tolvek-ltc-probe SAMPLES.s16 SAMPLES_PER_FRAME\n");
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "rb");
    if (!file) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<int16_t> samples;
    unsigned char pair[2];
    while (std::fread(pair, 1, 2, file) == 2) samples.push_back(static_cast<int16_t>(pair[0] | (pair[1] << 8)));
    std::fclose(file);
    for (const auto& frame : tolvek::test::decodeLTC(samples, std::atoi(argv[2])))
        std::printf("%lld %lld %02d:%02d:%02d:%02d %d\n", static_cast<long long>(frame.offStart),
                    static_cast<long long>(frame.offEnd), frame.hours, frame.minutes, frame.seconds, frame.frames,
                    frame.dropFrame ? 1 : 0);
    return 0;
}
