/*
 * Turns the PDUs of one gateway packet into at most one timecode. setPropertyPayloads peels off
 * the nested layers; a SMPTE payload is then searched for a whole full-frame message, while a MIDI
 * payload gives one quarter-frame byte for the caller's assembler. Nothing is kept here between
 * calls: a MIDI value spread over several packets builds up in the assembler, so the same one must
 * be passed for the whole stream.
 */
#include "timecode/ETCResponseGWTimecodeDecoding.h"

#include "platform/Scheduler.h"

namespace tolvek {
namespace {

// Does no bounds check, so callers test the size first. The cast to uint8_t keeps bytes from 0x80
// up from sign-extending over the higher bits. The bytes 70 2A give 0x702A.
uint32_t readBigEndian(QByteArrayView bytes, qsizetype offset, int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | static_cast<uint8_t>(bytes[offset + i]);
    return value;
}

bool isWrapper(uint8_t vector) {
    return vector == static_cast<uint8_t>(acn::SDTVector::reliableWrapper) ||
           vector == static_cast<uint8_t>(acn::SDTVector::unreliableWrapper);
}

// The upper bound (exclusive) of a quarter-frame piece's value.
int pieceValueLimit(int piece) {
    // The limits follow the largest fields: 29 frames is 0x1D (high part 1), 59 seconds is 0x3B
    // (high part 3), and 23 hours is 0x17 (high bit 1, below two rate bits).
    switch (piece) {
        case 1:
            return 2;  // frames, high bit
        case 3:
        case 5:
            return 4;  // seconds and minutes, high bits
        case 7:
            return 8;  // hours high bit and rate
        default:
            return 16;  // low nibbles
    }
}

struct QuarterFrame {
    uint32_t mask;
    uint8_t status;
    uint8_t data;
};

std::optional<QuarterFrame> readQuarterFrame(QByteArrayView payload) {
    if (payload.isEmpty() || payload[0] != '\0') return std::nullopt;
    // The second byte, 02 or 08, tells the two forms apart, so no payload fits both. The minimum
    // sizes 10 and 8 are one more than the last index read.
    if (payload.size() >= 10 && payload[1] == '\x02' && payload[2] == '\0' && payload[3] == '\x08')
        return QuarterFrame{readBigEndian(payload, 4, 4), static_cast<uint8_t>(payload[8]),
                            static_cast<uint8_t>(payload[9])};
    if (payload.size() >= 8 && payload[1] == '\x08')
        return QuarterFrame{readBigEndian(payload, 2, 4), static_cast<uint8_t>(payload[6]),
                            static_cast<uint8_t>(payload[7])};
    return std::nullopt;
}

}  // namespace

std::vector<ACNClientBlock> parseClientBlocks(QByteArrayView bytes) {
    std::vector<ACNClientBlock> blocks;
    qsizetype offset = 0;
    while (bytes.size() - offset >= 10) {
        // The low 12 bits are the length, header included: 70 2A gives 0x02A, or 42 bytes, of
        // which 32 are data.
        const qsizetype length = readBigEndian(bytes, offset, 2) & 0x0FFF;
        // A length of 0 would keep the loop in place, and one below 10 would make the data size
        // negative. Blocks read before the bad one are still returned.
        if (length < 10 || offset + length > bytes.size()) break;
        blocks.push_back(ACNClientBlock{static_cast<uint16_t>(readBigEndian(bytes, offset + 2, 2)),
                                        readBigEndian(bytes, offset + 4, 4),
                                        static_cast<uint16_t>(readBigEndian(bytes, offset + 8, 2)),
                                        bytes.sliced(offset + 10, length - 10).toByteArray()});
        offset += length;
    }
    return blocks;
}

std::optional<FullFrameTimecode> findFullFrameTimecode(QByteArrayView payload) {
    if (payload.size() < 9) return std::nullopt;
    const qsizetype first = payload.indexOf('\xF0');
    if (first < 0) return std::nullopt;
    static constexpr char kHeader[] = {'\xF0', 0x7F, 0x7F, 0x01, 0x01};
    for (qsizetype q = first; q + 5 <= payload.size(); ++q) {
        if (payload.sliced(q, 5) != QByteArrayView(kHeader, 5)) continue;
        // Any later match would have even fewer bytes behind it, so the search ends here.
        if (q + 9 > payload.size()) return std::nullopt;
        const auto hourByte = static_cast<uint8_t>(payload[q + 5]);
        FullFrameTimecode found;
        // An hours byte of 0x61 gives hour 1; its bits 5 and 6 are left to frameRateOfHoursByte.
        found.timecode.hours = hourByte & 0x1F;
        found.timecode.minutes = static_cast<uint8_t>(payload[q + 6]);
        found.timecode.seconds = static_cast<uint8_t>(payload[q + 7]);
        found.timecode.frames = static_cast<uint8_t>(payload[q + 8]);
        found.timecode.frameRate = frameRateOfHoursByte(hourByte);
        // A message starting at offset 0 to 3 has no room for a mask; rxMask then stays empty and
        // decodeTimecode skips the message.
        if (q >= 4) found.rxMask = readBigEndian(payload, q - 4, 4);
        return found;
    }
    return std::nullopt;
}

bool rxMaskAddresses(uint32_t mask, int rxID) {
    // Also guards the shift below, which is undefined for a negative count or one of 32 and more.
    // RX ID 3 tests bit value 0x4.
    if (rxID < 1 || rxID > 32) return false;
    return mask == 0 || (mask & (uint32_t{1} << (rxID - 1))) != 0;
}

bool isPossibleTimecode(const MIDITimecode& timecode) {
    return timecode.hours < 24 && timecode.minutes < 60 && timecode.seconds < 60 &&
           timecode.frames < frameCountPerSecond(timecode.frameRate);
}

std::vector<QByteArray> setPropertyPayloads(const std::vector<acn::PDU>& pdus) {
    std::vector<QByteArray> payloads;
    for (const acn::PDU& pdu : pdus) {
        // The size test is needed because sliced() must not start beyond the end of the data.
        if (!isWrapper(pdu.vector) || pdu.data.size() < acn::kWrapperHeaderBytes) continue;
        for (const ACNClientBlock& block :
             parseClientBlocks(QByteArrayView(pdu.data).sliced(acn::kWrapperHeaderBytes))) {
            if (block.protocol != acn::kProtocolDMP) continue;
            // The loop variable is not const so that the payload can be moved out instead of
            // copied.
            for (acn::PDU& dmp : acn::parseVectorPDUs(block.data)) {
                if (dmp.vector == acn::kDMPSetProperty) payloads.push_back(std::move(dmp.data));
            }
        }
    }
    return payloads;
}

std::vector<uint8_t> extractQuarterFrames(const std::vector<acn::PDU>& pdus, int rxID) {
    std::vector<uint8_t> accepted;
    for (const QByteArray& payload : setPropertyPayloads(pdus)) {
        const auto frame = readQuarterFrame(payload);
        if (!frame || frame->status != 0xF1) continue;
        // The data byte holds the piece number in bits 4 to 6 and its value in bits 0 to 3. For
        // example, 0x35 is piece 3 with value 5, which is not below that piece's limit of 4, so it
        // is skipped and never reaches the assembler.
        const uint8_t data = frame->data & 0x7F;
        const int piece = (data >> 4) & 7;
        if ((data & 0x0F) >= pieceValueLimit(piece)) continue;
        if (!rxMaskAddresses(frame->mask, rxID)) continue;
        accepted.push_back(data);
    }
    return accepted;
}

std::optional<MIDITimecode> decodeTimecode(const std::vector<acn::PDU>& pdus, ETCResponseGatewayType type, int rxID,
                                           MIDIQuarterFrameAssembler& assembler, const Clock& clock) {
    std::optional<MIDITimecode> result;
    if (type == ETCResponseGatewayType::smpte) {
        for (const QByteArray& payload : setPropertyPayloads(pdus)) {
            const auto found = findFullFrameTimecode(payload);
            if (!found || !found->rxMask || !rxMaskAddresses(*found->rxMask, rxID)) continue;
            // An impossible value leaves an earlier good one from the same packet in place.
            if (isPossibleTimecode(found->timecode)) result = found->timecode;
        }
        return result;
    }
    for (uint8_t data : extractQuarterFrames(pdus, rxID)) {
        // Each accepted byte is fed even after a value has completed, since it may belong to the
        // next one. The range check is still needed: pieces 2 and 3 can pass their limits with 15
        // and 3 and yet give 63 seconds.
        const auto completed = assembler.ingest(data, clock);
        if (completed && isPossibleTimecode(*completed)) result = completed;
    }
    return result;
}

}  // namespace tolvek
