// Feeds arbitrary bytes to the MIDI timecode stream parser, cut into packets
// at the positions the input chooses, with the clock advanced between them;
// every value it yields must be a valid timecode and its buffers stay bounded.
#include "timecode/MIDITimecodeStreamParser.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tolvek::MIDITimecodeStreamParser parser;
    double now = 100.0;
    size_t offset = 0;
    while (offset < size) {
        // One control byte: packet length (low 6 bits + 1) and a clock step.
        const uint8_t control = data[offset++];
        const size_t length = std::min<size_t>((control & 0x3F) + 1, size - offset);
        now += (control >> 6) * 0.1;
        const QByteArrayView packet(reinterpret_cast<const char*>(data + offset), static_cast<qsizetype>(length));
        offset += length;
        for (const auto& value : parser.decodePacket(packet, now)) {
            const auto& tc = value.timecode;
            if (tc.hours > 23 || tc.minutes > 59 || tc.seconds > 59 || tc.frames > 29) std::abort();
        }
        if (parser.activeSysExBuffer.size() > tolvek::MIDITimecodeStreamParser::kMaximumSysExBytes) std::abort();
    }
    return 0;
}
