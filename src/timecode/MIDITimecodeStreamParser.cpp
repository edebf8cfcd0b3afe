/*
 * Extracts timecodes from MIDI packets by scanning the same bytes twice, once for SysEx messages
 * and once for quarter frames. Each scan keeps its own progress between calls, so a message split
 * over packets still completes, provided the packets of one source arrive in order. Both kinds end
 * up as full-frame hex text read by the same MIDITimecode parser.
 */
#include "timecode/MIDITimecodeStreamParser.h"

namespace tolvek {

QString parsePathName(CoreMIDIParsePath path) {
    switch (path) {
        case CoreMIDIParsePath::raw_sysex:
            return QStringLiteral("raw_sysex");
        case CoreMIDIParsePath::midi_quarter_frame:
            return QStringLiteral("midi_quarter_frame");
    }
    return {};
}

// A quarter-frame value takes two frames to send, so it is already two frames old when its last
// piece arrives in forward play.
int transportCompensationFrames(CoreMIDIParsePath path) {
    return path == CoreMIDIParsePath::midi_quarter_frame ? 2 : 0;
}

QString fullFrameHexText(QByteArrayView bytes) {
    QString text;
    text.reserve(bytes.size() * 3);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (i > 0) text += u' ';
        // Bytes are not zero-padded: 0x01 becomes "1". The cast keeps 0xF0 from turning negative
        // where char is signed.
        text += QString::number(static_cast<uint8_t>(bytes[i]), 16);
    }
    return text;
}

std::vector<QByteArray> MIDITimecodeStreamParser::assembleSysExMessages(QByteArrayView bytes) {
    std::vector<QByteArray> messages;
    for (const char ch : bytes) {
        const auto byte = static_cast<uint8_t>(ch);
        if (!isAssemblingSysEx) {
            if (byte == 0xF0) {
                activeSysExBuffer = QByteArray(1, char(0xF0));
                isAssemblingSysEx = true;
            }
            continue;
        }
        if (byte >= 0xF8) continue;  // real-time messages may interleave
        // A new start byte abandons the unfinished message and begins again.
        if (byte == 0xF0) {
            activeSysExBuffer = QByteArray(1, char(0xF0));
            continue;
        }
        activeSysExBuffer.append(ch);
        // Bounds the buffer when no end byte comes. The rest of an oversized message is then
        // skipped until the next 0xF0.
        if (activeSysExBuffer.size() > kMaximumSysExBytes) {
            activeSysExBuffer.clear();
            isAssemblingSysEx = false;
            continue;
        }
        if (byte == 0xF7) {
            messages.push_back(activeSysExBuffer);
            activeSysExBuffer.clear();
            isAssemblingSysEx = false;
        }
    }
    return messages;
}

std::optional<MIDIQuarterFrameScanResult> MIDITimecodeStreamParser::parseQuarterFrames(QByteArrayView bytes,
                                                                                       double nowSeconds) {
    std::optional<MIDIQuarterFrameScanResult> last;
    for (const char ch : bytes) {
        const auto byte = static_cast<uint8_t>(ch);
        // The flag outlives the call, so 0xF1 may end one packet and its data byte open the next.
        if (byte == 0xF1) {
            isAwaitingQuarterFrameDataByte = true;
            continue;
        }
        if (byte >= 0x80) {
            isAwaitingQuarterFrameDataByte = false;
            continue;
        }
        if (!isAwaitingQuarterFrameDataByte) continue;
        isAwaitingQuarterFrameDataByte = false;
        // The pieces in one packet share a receipt time, so the gap rule acts only between
        // packets.
        const auto value = quarterFrameAssembler.ingest(byte, nowSeconds);
        if (!value) continue;
        // The rate sits above the five hour bits: rate 1 at 23 hours gives 32 + 23 = 55, written
        // as 37 in hex.
        const unsigned hoursByte = static_cast<unsigned>(value->frameRate) * 32 + value->hours;
        // When several sequences complete in one call, the latest replaces those before it.
        last = MIDIQuarterFrameScanResult{
            CoreMIDIParsePath::midi_quarter_frame,
            QString::asprintf("f0 7f 7f 1 1 %x %x %x %x f7", hoursByte, unsigned{value->minutes},
                              unsigned{value->seconds}, unsigned{value->frames}),
            value->stringValue()};
    }
    return last;
}

std::vector<MIDIStreamTimecode> MIDITimecodeStreamParser::decodePacket(QByteArrayView bytes, double nowSeconds) {
    std::vector<MIDIStreamTimecode> values;
    const auto messages = assembleSysExMessages(bytes);
    const auto quarterFrame = parseQuarterFrames(bytes, nowSeconds);
    for (const QByteArray& message : messages) {
        if (message.size() < 2 || static_cast<uint8_t>(message.front()) != 0xF0 ||
            static_cast<uint8_t>(message.back()) != 0xF7)
            continue;
        const QString hex = fullFrameHexText(message);
        if (const auto timecode = MIDITimecode::fromFullFrame(hex))
            values.push_back({CoreMIDIParsePath::raw_sysex, *timecode, hex});
    }
    // The quarter-frame value comes after the SysEx ones, wherever its bytes stood in the packet.
    if (quarterFrame) {
        if (const auto timecode = MIDITimecode::fromFullFrame(quarterFrame->fullFrameHex))
            values.push_back({CoreMIDIParsePath::midi_quarter_frame, *timecode, quarterFrame->fullFrameHex});
    }
    return values;
}

// Drops a partial SysEx message, an awaited data byte and the collected pieces together, so
// nothing from before the reset can complete a later value.
void MIDITimecodeStreamParser::reset() { *this = MIDITimecodeStreamParser{}; }

}  // namespace tolvek
