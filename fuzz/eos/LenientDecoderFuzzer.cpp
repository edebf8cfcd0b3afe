// The two-step decoding of one received packet.
#include "eos/LenientOSCDecoder.h"

#include <cstddef>
#include <cstdint>

// Gives the same bytes to the combined datagram decoder and then directly to the message and
// bundle decoders, whatever the first call returned; the only demand is a normal return.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    auto decoded = tolvek::eos::decodeDatagram(bytes);
    if (decoded) {
        for (const auto& pair : decoded.value()) (void)pair.message.address.size();
    }
    (void)tolvek::eos::decodeLenientMessage(bytes);
    (void)tolvek::eos::decodeLenientBundle(bytes);
    return 0;
}
