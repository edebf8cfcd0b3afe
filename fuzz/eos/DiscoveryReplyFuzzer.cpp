// The discovery reply parsers, the session-role reader and the row built from a reply.
#include "eos/EosDiscoveredHost.h"
#include "eos/LenientOSCDecoder.h"
#include "eos/OSCDiscoveryDatagrams.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace tolvek::eos;

// Tries the input first as a complete discovery reply, then as an OSC datagram whose messages are
// each offered to the reply and session readers. An accepted reply must have a nonzero port and a
// name that is not blank, or the run aborts; most other calls only have to return.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString sender = QStringLiteral("10.0.0.5");
    if (auto reply = parseDiscoveryReply(bytes, sender)) {
        if (reply->serverPort == 0 || reply->serverName.trimmed().isEmpty()) std::abort();
        const EosDiscoveredHost host = discoveredHost(*reply, nullptr);
        // The id made for the row must lead back to the sender address, here 10.0.0.5.
        if (parseHostID(host.id) != sender) std::abort();
        (void)connectionTarget(host, QStringLiteral("3037"));
    }
    if (auto decoded = decodeDatagram(bytes)) {
        for (const auto& pair : decoded.value()) {
            (void)replyFromDecodedMessage(pair.message, sender);
            (void)sessionState(pair.message.arguments);
        }
    }
    (void)splitServerName(QString::fromUtf8(bytes));
    (void)parseHostID(QString::fromUtf8(bytes));
    return 0;
}
