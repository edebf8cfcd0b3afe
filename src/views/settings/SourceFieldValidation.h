#pragma once
// The checks and commit decisions of the source settings' text fields: each
// validator returns the message shown under its field (none when the text is
// valid) and changes nothing; the port decisions say whether a typed port is
// stored, cleared or left alone. Pure functions; any thread.

#include <QString>

#include <cstdint>
#include <optional>

namespace tolvek::views {

using FieldError = std::optional<QString>;

// The outcome of a typed port: store it, remove the stored port, or keep the
// setting as it is.
struct PortTextCommit {
    enum class Kind { set, clear, unchanged };
    Kind kind = Kind::unchanged;
    uint16_t port = 0;  // set only

    static PortTextCommit set(uint16_t port) { return {Kind::set, port}; }
    static PortTextCommit clear() { return {Kind::clear, 0}; }
    static PortTextCommit unchanged() { return {Kind::unchanged, 0}; }
    friend bool operator==(const PortTextCommit&, const PortTextCommit&) = default;
};

// unchanged while the field shows an error; blank text clears a stored port;
// otherwise set for a signed decimal 1024 to 65534, not 8554, that differs
// from the stored port.
PortTextCommit parsePortText(const QString& text, std::optional<uint16_t> currentPort, bool hasError);
// The OSC UDP control port: blank text puts 3087 back (unchanged only when
// 3087 is stored); never clear.
PortTextCommit commitOSCUdpPortText(const QString& text, std::optional<uint16_t> currentPort, bool hasError);

// The Eos host: empty, or exactly four pieces between dots (empty pieces
// dropped; the pieces are not examined). "Invalid IP address format".
FieldError validateEosHost(const QString& text);
// The Eos TCP port: empty, or a signed 64-bit decimal 1024 to 65535.
FieldError validateEosPort(const QString& text);
// The OSC UDP control port: empty, or 1024 to 65534 and not 8554.
FieldError validateOSCUdpPort(const QString& text);
// The network timecode, MIDI and Art-Net ports: empty, or an unsigned 16-bit
// decimal 1024 to 65534 and not 8554.
FieldError validateTimecodeReceiverPort(const QString& text);
// Empty, or a dotted IPv4 address (not trimmed).
FieldError validateTimecodeMulticastAddress(const QString& text);
// Required: a decimal 1 to 32 after trimming.
FieldError validateTimecodeRxID(const QString& text);
// Empty, or a dotted IPv4 address after trimming.
FieldError validateMIDIHost(const QString& text);

// Keeps, in order, the user-perceived characters whose first code point has a
// Unicode numeric type (the digits of every script, fractions, Roman
// numerals), with their combining marks, at most the first 4. The show number
// and the QLab passcode fields both filter through it.
QString sanitizedPasscodeInput(const QString& text);
// Empty, or exactly four user-perceived characters that are all numeric.
// "Passcode must be exactly 4 digits".
FieldError validateQLabPasscode(const QString& text);

// Integers as draft text: plain decimal digits; an unset optional is empty.
QString draftText(int64_t value);
QString draftText(std::optional<uint16_t> value);

// White space and line breaks removed at both ends.
QString trimmedText(const QString& text);

}  // namespace tolvek::views
