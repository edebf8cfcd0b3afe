// Feeds arbitrary datagrams to the ArtTimeCode parser; every accepted value
// must be in range.
#include "timecode/ArtNetTimecodePacket.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView datagram(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto update = tolvek::parseArtTimeCodePacket(datagram, QDateTime(), 0.0);
    if (update) {
        const tolvek::MIDITimecode& tc = update->sample->timecode;
        if (tc.hours > 23 || tc.minutes > 59 || tc.seconds > 59 || tc.frames > 29) std::abort();
        if (update->value.size() != 11) std::abort();
    }
    return 0;
}
