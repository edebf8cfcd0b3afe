#pragma once
// The parse stage of the MIDI timecode receiver: turns the bytes of each MIDI
// packet, in delivery order, into timecode values by two paths — MTC Full
// Frame SysEx messages (which may span packets) and MTC quarter frames.
// Both paths meet in the full-frame hex text, which MIDITimecode::fromFullFrame
// reads.
//
// A plain value owned by one receiver and used on its thread; it never fails
// and keeps every buffer bounded.

#include "model/MIDITimecode.h"
#include "timecode/MIDIQuarterFrameAssembler.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

namespace tolvek {

// How a value was found. The names are the texts "raw_sysex" and
// "midi_quarter_frame".
enum class CoreMIDIParsePath { raw_sysex, midi_quarter_frame };

QString parsePathName(CoreMIDIParsePath path);
// Frames a clock advances a value of this path: 2 for quarter frames, 0 for
// Full Frame messages.
int transportCompensationFrames(CoreMIDIParsePath path);

// The bytes as lower-case hexadecimal numbers without leading zeros, joined by
// single blanks: F0 7F 7F 01 01 21 02 03 04 F7 gives "f0 7f 7f 1 1 21 2 3 4 f7".
QString fullFrameHexText(QByteArrayView bytes);

struct MIDIQuarterFrameScanResult {
    CoreMIDIParsePath parsePath = CoreMIDIParsePath::midi_quarter_frame;
    // "f0 7f 7f 1 1 <rate×32+hours> <minutes> <seconds> <frames> f7".
    QString fullFrameHex;
    // The assembled value's display text (not range-checked).
    QString displayValue;

    friend bool operator==(const MIDIQuarterFrameScanResult&, const MIDIQuarterFrameScanResult&) = default;
};

// One value that the full-frame parser accepted.
struct MIDIStreamTimecode {
    CoreMIDIParsePath parsePath = CoreMIDIParsePath::raw_sysex;
    MIDITimecode timecode;
    QString fullFrameHex;

    friend bool operator==(const MIDIStreamTimecode&, const MIDIStreamTimecode&) = default;
};

struct MIDITimecodeStreamParser {
    // The largest SysEx message kept, 0xF0 and 0xF7 included.
    static constexpr qsizetype kMaximumSysExBytes = 2048;

    // The SysEx message being assembled, starting with 0xF0.
    QByteArray activeSysExBuffer;
    bool isAssemblingSysEx = false;
    MIDIQuarterFrameAssembler quarterFrameAssembler;
    // The last status byte seen was 0xF1.
    bool isAwaitingQuarterFrameDataByte = false;

    // The SysEx messages (0xF0 through 0xF7) that ended in these bytes, in
    // order. Real-time bytes inside a message are skipped, 0xF0 restarts it,
    // a message longer than kMaximumSysExBytes is dropped.
    std::vector<QByteArray> assembleSysExMessages(QByteArrayView bytes);

    // Feeds every quarter-frame data byte to the assembler with the time
    // `nowSeconds` (monotonic); returns the last value completed in these
    // bytes, or nothing.
    std::optional<MIDIQuarterFrameScanResult> parseQuarterFrames(QByteArrayView bytes, double nowSeconds);

    // One packet through both scans: the Full Frame values that parse, in
    // order, then the quarter-frame value when it parses. Values the
    // full-frame parser refuses (hours above 23, say) are left out.
    std::vector<MIDIStreamTimecode> decodePacket(QByteArrayView bytes, double nowSeconds);

    // Back to the empty state.
    void reset();
};

}  // namespace tolvek
