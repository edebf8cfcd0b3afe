// Feeds arbitrary datagrams to the gateway's SLP readers: a header that is
// accepted lies within the datagram, and the request readers never read past it.
#include "timecode/ETCResponseGWSLPMessages.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView datagram(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto header = tolvek::slp::parseSLPHeader(datagram);
    if (!header) return 0;
    if (header->headerLength < 14 || header->headerLength > datagram.size()) std::abort();
    const auto service = tolvek::slp::parseServiceRequest(datagram, header->headerLength);
    const auto attribute = tolvek::slp::parseAttributeRequest(datagram, header->headerLength);
    if (service && service->predicate.size() > datagram.size()) std::abort();
    if (attribute && attribute->url.size() > datagram.size()) std::abort();
    return 0;
}
