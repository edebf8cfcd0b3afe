#pragma once
// The two-step decoding of received OSC packets: the strict OSC decoder
// first; when it yields no message, a lenient decoder that also accepts
// strings that are not UTF-8 (they decode with replacement characters),
// bundle elements whose sizes are not multiples of 4, and bytes after the
// last argument.
//
// Pure functions over bytes; any thread. Nothing is logged here.

#include "eos/LenientOSCTCPClientError.h"
#include "platform/Result.h"
#include "platform/osc/OscTypes.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>
#include <vector>

namespace tolvek::eos {

// Decoded messages, each with the time tag that applies to it (the immediate
// tag 1 outside any bundle, else its innermost bundle's tag).
using TimedOSCMessage = osc::OscTimedMessage;
using TimedOSCMessages = std::vector<osc::OscTimedMessage>;

// Bundles nested deeper than this (the outermost is depth 1) are not read:
// such an element is skipped like any element that fails to decode.
inline constexpr int kLenientMaxBundleDepth = osc::kMaxBundleDepth;

// Strict decoder first (its packet flattened by osc::flattenPacket), then the
// lenient one when the strict decoder yields no message. Fails with the
// lenient decoder's error when both fail; a bundle without messages gives an
// empty list.
Result<TimedOSCMessages, LenientOSCTCPClientError> decodeDatagram(QByteArrayView bytes);

// Lenient bundle: fails with malformedPacket when shorter than 16 bytes, not
// "#bundle\0", or when an element size is 0 or runs past the end. Elements
// that fail to decode are skipped.
Result<TimedOSCMessages, LenientOSCTCPClientError> decodeLenientBundle(QByteArrayView bytes);

// Lenient message: fails with malformedPacket or unsupportedTypeTag.
Result<osc::OscMessage, LenientOSCTCPClientError> decodeLenientMessage(QByteArrayView bytes);

// Readers: each reads at the offset and advances it; none when the bytes run out.
std::optional<uint32_t> readUInt32(QByteArrayView bytes, qsizetype& offset);
std::optional<uint64_t> readUInt64(QByteArrayView bytes, qsizetype& offset);
std::optional<QString> readPaddedString(QByteArrayView bytes, qsizetype& offset);
std::optional<QByteArray> readBlob(QByteArrayView bytes, qsizetype& offset);
std::optional<osc::OscMidi> readMIDIBytes(QByteArrayView bytes, qsizetype& offset);

}  // namespace tolvek::eos
