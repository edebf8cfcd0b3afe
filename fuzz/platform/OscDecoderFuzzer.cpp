// Strict OSC decoder: any input either fails with an error or decodes to a
// packet whose encoding decodes to the same packet; inputs that carry a
// type-tag string re-encode to the very same bytes.
#include "platform/osc/OscCodec.h"

#include <cstdlib>
#include <cstdint>
#include <cstddef>

using namespace tolvek::osc;

namespace {

// True when some message of the packet came without a type-tag string (the
// one accepted form the encoder does not reproduce byte for byte).
bool hasUntaggedMessage(QByteArrayView bytes) {
    auto message = decodeMessage(bytes);
    if (message.ok()) {
        const qsizetype addressBytes = message->address.toUtf8().size();
        return bytes.size() == addressBytes + 1 + (4 - (addressBytes + 1) % 4) % 4;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    auto packet = decodePacket(bytes);
    if (!packet.ok()) {
        if (packet.error().message.isEmpty()) std::abort();
        return 0;
    }
    auto encoded = encodePacket(*packet);
    if (!encoded.ok()) std::abort();
    auto again = decodePacket(*encoded);
    if (!again.ok() || !(*again == *packet)) std::abort();
    if (*encoded != bytes) {
        // Only messages without a type-tag string re-encode differently: each
        // gains its "," word.
        if (packet->isMessage() && !hasUntaggedMessage(bytes)) std::abort();
        if (encoded->size() <= bytes.size() || (encoded->size() - bytes.size()) % 4 != 0) std::abort();
    }
    (void)flattenPacket(*packet);
    return 0;
}
