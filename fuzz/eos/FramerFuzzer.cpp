// The stream framer in every mode, fed in reads of fuzzer-chosen sizes.
#include "eos/OSCStreamFramer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace tolvek::eos;

// Uses the first two bytes as mode and read size, then pushes the rest through one framer and
// aborts when a frame or the unfinished remainder exceeds the framer's own limit. Afterwards the
// input, control bytes included, serves as a packet that must survive SLIP encoding and framing
// unchanged.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const auto mode = static_cast<OSCFramingMode>(data[0] % 3);
    // Reads are 1 to 64 bytes long: a second byte of 130 gives 1 + 130 % 64 = 3.
    const size_t chunk = 1 + data[1] % 64;
    OSCStreamFramer framer(mode, 4096);
    for (size_t offset = 2; offset < size; offset += chunk) {
        const size_t length = std::min(chunk, size - offset);
        FramerOutput out = framer.push(QByteArrayView(reinterpret_cast<const char*>(data + offset), qsizetype(length)));
        for (const QByteArray& frame : out.frames) {
            if (frame.size() > framer.maxFrameBytes()) std::abort();
        }
        if (framer.bufferedBytes() > framer.maxFrameBytes()) std::abort();
        if (out.error) break;
    }
    // A frame round-trips through SLIP.
    const QByteArray packet(reinterpret_cast<const char*>(data), qsizetype(std::min<size_t>(size, 2048)));
    OSCStreamFramer slip(OSCFramingMode::slip);
    FramerOutput out = slip.push(slipEncode(packet));
    if (!packet.isEmpty() && (out.frames.size() != 1 || out.frames[0] != packet)) std::abort();
    return 0;
}
