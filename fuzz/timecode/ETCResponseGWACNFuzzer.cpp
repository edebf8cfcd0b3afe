// Feeds arbitrary datagrams through the gateway's ACN path: the root layer,
// JOINs, wrapper headers and the timecode of both gateway types. Every
// timecode that comes out is one a clock can show.
#include "platform/Scheduler.h"
#include "timecode/ETCResponseGWACNPackets.h"
#include "timecode/ETCResponseGWTimecodeDecoding.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Stands still, so quarter frames of one run always assemble.
class StillClock final : public tolvek::Clock {
public:
    double monotonicSeconds() const override { return 1.0; }
    double wallClockSeconds() const override { return 0.0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the RX ID.
    const int rxID = data[0] % 34;
    const QByteArrayView datagram(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const auto root = tolvek::acn::parseRootLayer(datagram);
    if (!root) return 0;
    qsizetype total = 0;
    for (const tolvek::acn::PDU& pdu : root->pdus) {
        total += 3 + pdu.data.size();
        (void)tolvek::acn::parseJoin(pdu.data);
        (void)tolvek::acn::parseWrapperHeader(pdu.data);
    }
    if (total > datagram.size()) std::abort();
    static StillClock clock;
    static tolvek::MIDIQuarterFrameAssembler assembler;
    for (auto type : {tolvek::ETCResponseGatewayType::smpte, tolvek::ETCResponseGatewayType::midi}) {
        const auto timecode = tolvek::decodeTimecode(root->pdus, type, rxID, assembler, clock);
        if (timecode && !tolvek::isPossibleTimecode(*timecode)) std::abort();
        if (timecode && (rxID < 1 || rxID > 32)) std::abort();
    }
    return 0;
}
