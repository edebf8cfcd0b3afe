#pragma once
// The strict OSC 1.0 codec: pure functions over bytes, safe on any thread.
//
// Encoding: address and type-tag string NUL-terminated and padded with NULs
// to a multiple of 4; numbers big-endian; strings UTF-8, NUL-terminated and
// padded; blobs as a 32-bit size, the bytes and NUL padding; bundles as
// "#bundle\0", the 64-bit time tag and each element preceded by its 32-bit
// size. Every message carries a type-tag string (",", then one tag per
// argument).
//
// Decoding accepts exactly that encoding and refuses anything else with an
// OscError naming the fault and its byte offset: sizes and padding must be
// multiples of 4 with zero padding bytes, strings must be well-formed UTF-8,
// no bytes may follow the last argument or the last bundle element, and
// bundles nest at most kMaxBundleDepth deep. Tags: i f h d t s S T F N I b m c;
// any other tag (the array brackets '[' ']' included) is unknownTypeTag.
//
// A message without a type-tag string (from OSC senders older than 1.0) is
// accepted as a message without arguments only when the packet ends right
// after the address; any bytes after the address that do not begin with ','
// are missingTypeTags, since they cannot be read without tags.
//
// The Eos link's lenient decoder is a separate layer that runs when this one
// refuses a packet.

#include "platform/Result.h"
#include "platform/osc/OscTypes.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <span>
#include <vector>

namespace tolvek::osc {

// Fails with badAddress (address empty, not beginning with '/', or holding
// U+0000) or stringHasNul (a string or symbol argument holding U+0000).
Result<QByteArray, OscError> encodeMessage(const OscMessage& message);

// Fails as encodeMessage for any message inside, with nestingTooDeep beyond
// kMaxBundleDepth, and with tooLarge when an element exceeds 2^31 - 1 bytes.
Result<QByteArray, OscError> encodeBundle(const OscBundle& bundle);

Result<QByteArray, OscError> encodePacket(const OscPacket& packet);

// A message or a bundle, by the first byte ('/' or '#').
Result<OscPacket, OscError> decodePacket(QByteArrayView bytes);
Result<OscPacket, OscError> decodePacket(std::span<const std::byte> bytes);

// Only a message; a bundle is notAPacket here.
Result<OscMessage, OscError> decodeMessage(QByteArrayView bytes);

// Only a bundle (the outermost has depth 1).
Result<OscBundle, OscError> decodeBundle(QByteArrayView bytes);

// The messages of a packet in order, each with its time tag: a message alone
// gets `timeTag`, the elements of a bundle get that bundle's own time tag
// (nested bundles likewise).
std::vector<OscTimedMessage> flattenPacket(const OscPacket& packet, uint64_t timeTag = kImmediateTimeTag);

// True when the bytes begin with "#bundle\0".
bool startsWithBundleTag(QByteArrayView bytes);

}  // namespace tolvek::osc
