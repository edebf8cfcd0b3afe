/*
 * Unpacks one RTP-MIDI datagram into plain MIDI byte packets. parseRTPMIDIPacket first walks the
 * RTP header, narrowing the range between a start offset and an end, until it has located the
 * command list. CommandListReader then goes through that list once with a single index, gathering
 * bytes until time moves on. Errors are returned as values from every level, and the first one
 * ends the parse.
 */
#include "timecode/RTPMIDIPayload.h"

#include <optional>

namespace tolvek {
namespace {

constexpr qsizetype kRTPHeaderBytes = 12;

RTPMIDIParseError fail(const char* message) { return RTPMIDIParseError{QString::fromLatin1(message)}; }

// The view yields char, which may be signed. Without the cast a byte such as 0x90 could compare as
// −112 and fail every status test.
uint8_t at(QByteArrayView bytes, qsizetype index) { return static_cast<uint8_t>(bytes[index]); }

// Data bytes after a status byte; -1: any number of data bytes (the undefined
// system common commands 0xF4 and 0xF5).
int dataLength(uint8_t status) {
    if (status < 0xC0) return 2;  // note off/on, poly pressure, control change
    if (status < 0xE0) return 1;  // program change, channel pressure
    if (status < 0xF0) return 2;  // pitch bend
    switch (status) {
        case 0xF1:
            return 1;  // MTC quarter frame
        case 0xF2:
            return 2;  // song position
        case 0xF3:
            return 1;  // song select
        case 0xF4:
        case 0xF5:
            return -1;
        default:
            return 0;  // tune request and the real-time bytes
    }
}

// Holds a view, not a copy, so the datagram must outlive the reader. index_ marks the next unread
// byte and only moves forward, which makes a reader good for one pass.
class CommandListReader {
public:
    explicit CommandListReader(QByteArrayView list) : list_(list) {}

    // Collects the bytes of one moment in `current`. The list 90 3C 40 10 3E 40 without a first
    // delta gives two packets: 90 3C 40, then, after the delta 0x10, 90 3E 40 with the status
    // filled in from running status. On an error, `packets` may already hold earlier commands.
    std::optional<RTPMIDIParseError> read(bool firstHasDelta, std::vector<QByteArray>& packets) {
        QByteArray current;
        bool first = true;
        std::optional<uint8_t> runningStatus;
        while (index_ < list_.size()) {
            // The first command carries a delta time only when the header flag says so; each later
            // command has one.
            if (!first || firstHasDelta) {
                uint32_t delta = 0;
                if (auto error = readDelta(delta)) return error;
                // Only whether time has moved matters; the amount is dropped. A zero delta keeps
                // the command in the same packet, and the empty check avoids an empty packet when
                // the list opens with a delta.
                if (delta != 0 && !current.isEmpty()) {
                    packets.push_back(current);
                    current.clear();
                }
                // A trailing delta time without its command is tolerated.
                if (index_ >= list_.size()) break;
            }
            first = false;
            const uint8_t lead = at(list_, index_);
            if (lead >= 0xF8) {  // real time: no effect on running status
                current.append(char(lead));
                ++index_;
                continue;
            }
            // 0xF7 at the start of a command continues an earlier SysEx message, so it is read as
            // a segment and not as a lone status byte.
            if (lead == 0xF0 || lead == 0xF7) {
                if (auto error = readSysExSegment(current)) return error;
                runningStatus.reset();
                continue;
            }
            uint8_t status;
            if (lead >= 0x80) {
                status = lead;
                ++index_;
                if (status < 0xF0)
                    runningStatus = status;
                else
                    runningStatus.reset();
            } else {
                // The index stays put, since this byte is already the first data byte. Running
                // status holds only values below 0xF0, so one or two bytes are consumed next and
                // the loop still advances.
                if (!runningStatus) return fail("data byte without running status");
                status = *runningStatus;
            }
            current.append(char(status));
            const int length = dataLength(status);
            if (length < 0) {
                while (index_ < list_.size() && at(list_, index_) < 0x80) current.append(list_[index_++]);
                continue;
            }
            for (int i = 0; i < length; ++i) {
                // A status byte in a data position is an error rather than the start of a new
                // command: 90 3C 90 is refused.
                if (index_ >= list_.size() || at(list_, index_) >= 0x80) return fail("MIDI command without its data");
                current.append(list_[index_++]);
            }
        }
        if (!current.isEmpty()) packets.push_back(current);
        return std::nullopt;
    }

private:
    // Adds seven bits per byte, highest first, until a byte has its top bit clear: 81 48 gives 1 ×
    // 128 + 72 = 200. The caller must pass zero, because earlier bits are shifted along. Four
    // bytes make 28 bits, which fit in the result.
    std::optional<RTPMIDIParseError> readDelta(uint32_t& delta) {
        for (int octet = 0; octet < 4; ++octet) {
            if (index_ >= list_.size()) return fail("delta time cut short");
            const uint8_t byte = at(list_, index_++);
            delta = (delta << 7) | (byte & 0x7F);
            if ((byte & 0x80) == 0) return std::nullopt;
        }
        return fail("delta time longer than four bytes");
    }

    // One SysEx command: F0 … F7 (whole), F0 … F0 (first segment), F7 … F0
    // (middle), F7 … F7 (last) or … F4 (cancelled). Real-time bytes may sit
    // inside it.
    std::optional<RTPMIDIParseError> readSysExSegment(QByteArray& out) {
        const uint8_t start = at(list_, index_);
        // Bytes gather here first, so a cancelled or malformed segment adds nothing to `out`.
        QByteArray body;
        qsizetype i = index_ + 1;
        for (; i < list_.size(); ++i) {
            const uint8_t byte = at(list_, i);
            // The end markers must be tested before the general status check, which would
            // otherwise reject them. Real-time bytes pass both tests and stay in the body.
            if (byte == 0xF7 || byte == 0xF0 || byte == 0xF4) break;
            if (byte >= 0x80 && byte < 0xF8) return fail("status byte inside a SysEx command");
            body.append(char(byte));
        }
        if (i >= list_.size()) return fail("SysEx command without its end");
        const uint8_t end = at(list_, i);
        index_ = i + 1;
        if (end == 0xF4) return std::nullopt;  // cancelled: nothing reaches the stream
        // Segment markers are left out of the stream: F0 7F 01 F0 followed by F7 02 F7 adds F0 7F
        // 01 and then 02 F7, which join into one message.
        if (start == 0xF0) out.append(char(0xF0));
        out.append(body);
        if (end == 0xF7) out.append(char(0xF7));
        return std::nullopt;
    }

    QByteArrayView list_;
    qsizetype index_ = 0;
};

}  // namespace

std::variant<RTPMIDIPacket, RTPMIDIParseError> parseRTPMIDIPacket(QByteArrayView datagram) {
    // The minimum is the fixed header plus one byte of command section, so the fixed-position
    // reads below stay in range.
    if (datagram.size() < kRTPHeaderBytes + 1) return fail("datagram shorter than an RTP-MIDI packet");
    const uint8_t first = at(datagram, 0);
    if ((first >> 6) != 2) return fail("not RTP version 2");
    RTPMIDIPacket packet;
    packet.payloadType = at(datagram, 1) & 0x7F;
    packet.sequenceNumber = static_cast<uint16_t>((at(datagram, 2) << 8) | at(datagram, 3));
    // Each byte is widened before shifting; a plain byte would become a signed int, and 0x80 or
    // more shifted by 24 would not fit.
    packet.timestamp = (uint32_t(at(datagram, 4)) << 24) | (uint32_t(at(datagram, 5)) << 16) |
                       (uint32_t(at(datagram, 6)) << 8) | at(datagram, 7);
    packet.ssrc = (uint32_t(at(datagram, 8)) << 24) | (uint32_t(at(datagram, 9)) << 16) |
                  (uint32_t(at(datagram, 10)) << 8) | at(datagram, 11);

    qsizetype end = datagram.size();
    if (first & 0x20) {  // padding: the last byte counts the padding bytes
        // The count includes itself. An oversized count can push `end` below the header, and the
        // comparisons with `offset` below then reject the datagram.
        end -= at(datagram, end - 1);
    }
    // The low four bits count entries of four bytes: 3 entries put the offset at 12 + 12 = 24.
    qsizetype offset = kRTPHeaderBytes + 4 * (first & 0x0F);  // CSRC list
    if (first & 0x10) {                                       // header extension
        if (offset + 4 > end) return fail("RTP header extension cut short");
        // The extension length counts 32-bit words after its own four-byte header, so a length of
        // 2 skips 12 bytes. An offset beyond the end is caught by the next check.
        offset += 4 + 4 * ((at(datagram, offset + 2) << 8) | at(datagram, offset + 3));
    }
    if (offset >= end) return fail("RTP-MIDI command section missing");

    const uint8_t flags = at(datagram, offset);
    qsizetype length = flags & 0x0F;
    if (flags & 0x80) {  // B: a 12-bit length
        if (offset + 1 >= end) return fail("RTP-MIDI command section header cut short");
        // The low four flag bits become the high bits of the length: flags 0x81 followed by 0x2C
        // give 0x12C, or 300 bytes.
        length = (length << 8) | at(datagram, offset + 1);
        offset += 2;
    } else {
        offset += 1;
    }
    // Only a list that overruns is an error; bytes left after it are ignored.
    if (offset + length > end) return fail("RTP-MIDI command list cut short");
    const bool firstHasDelta = (flags & 0x20) != 0;  // Z
    CommandListReader reader(datagram.sliced(offset, length));
    if (auto error = reader.read(firstHasDelta, packet.midiPackets)) return *error;
    return packet;
}

}  // namespace tolvek
