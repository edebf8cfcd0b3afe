// Feeds arbitrary datagrams to the RTP-MIDI and AppleMIDI session parsers; the
// MIDI bytes they yield are then run through the stream parser.
#include "timecode/AppleMIDIPackets.h"
#include "timecode/MIDITimecodeStreamParser.h"
#include "timecode/RTPMIDIPayload.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView datagram(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (const auto packet = tolvek::applemidi::parsePacket(datagram)) {
        const QByteArray encoded = std::visit([](const auto& p) { return tolvek::applemidi::encode(p); }, *packet);
        if (encoded.size() > 16 + tolvek::applemidi::kMaximumNameBytes + 1 + 20) std::abort();
    }
    const auto parsed = tolvek::parseRTPMIDIPacket(datagram);
    if (const auto* packet = std::get_if<tolvek::RTPMIDIPacket>(&parsed)) {
        qsizetype total = 0;
        tolvek::MIDITimecodeStreamParser parser;
        for (const QByteArray& midi : packet->midiPackets) {
            if (midi.isEmpty()) std::abort();
            total += midi.size();
            parser.decodePacket(midi, 1.0);
        }
        // Running status adds at most one status byte per data byte.
        if (total > 2 * static_cast<qsizetype>(size)) std::abort();
    }
    return 0;
}
