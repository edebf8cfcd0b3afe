#pragma once
// The network timecode datagram: the ASCII prefix "MIDI " and the MTC Full
// Frame message as hexadecimal text ("f0 7f 7f 1 1 hh mm ss ff f7"), with no
// terminator, CR, LF or CR LF.
//
// Stateless and thread-safe; the UDP receiver decodes every datagram with it
// on its listener queue.

#include "model/MIDITimecode.h"
#include "platform/Result.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>

namespace tolvek {

enum class SMPTEFramerError : uint8_t {
    unrecognisedData,             // shorter than 6 bytes, or no "MIDI " prefix
    unrecognisedTerminator,       // does not end in "f7", "7\r", "7\n" or "\r\n"
    invalidFullMessageHexString,  // the body is no valid full-frame text
};

// "Unrecognised SMPTE data", "Unrecognised SMPTE terminator",
// "Invalid MIDI Full Frame hex string".
QString description(SMPTEFramerError error);

namespace SMPTEProtocolFramer {

// The label the framer carries: "SMPTE Response UDP".
inline constexpr char kLabel[] = "SMPTE Response UDP";

// Decodes one datagram into its timecode, or the first check it fails
// (prefix, then terminator, then the full-frame text, case-sensitive).
Result<MIDITimecode, SMPTEFramerError> decodeMessage(QByteArrayView datagram);

}  // namespace SMPTEProtocolFramer

}  // namespace tolvek
