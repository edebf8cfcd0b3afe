/*
 * Converts between Unix time and NTP timestamps, writes the client request and validates the
 * server's reply. The timestamp given to buildSNTPRequest must also be given to parseSNTPReply,
 * which uses it to match the reply to the request.
 */
#include "timecode/SNTPPacket.h"

#include <algorithm>
#include <cmath>

namespace tolvek {
namespace {

constexpr double kTwoTo32 = 4294967296.0;

// Big-endian read without a bounds check, so the caller makes sure of the length. The uint8_t cast
// stops a signed char of 0x80 or more from spreading its sign into the higher bytes.
uint32_t readU32(QByteArrayView bytes, qsizetype at) {
    return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
           (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
}

void writeU32(uint8_t* out, uint32_t value) {
    out[0] = uint8_t(value >> 24);
    out[1] = uint8_t(value >> 16);
    out[2] = uint8_t(value >> 8);
    out[3] = uint8_t(value);
}

NTPTimestamp readTimestamp(QByteArrayView bytes, qsizetype at) {
    return NTPTimestamp{readU32(bytes, at), readU32(bytes, at + 4)};
}

}  // namespace

NTPTimestamp ntpTimestampFromUnixSeconds(double unixSeconds) {
    if (!std::isfinite(unixSeconds)) return {};
    const double whole = std::floor(unixSeconds);
    const double fraction = unixSeconds - whole;
    // Seconds modulo 2^32, taken on the double (fmod is exact), so that no
    // value of the clock, however far off, overflows an integer.
    double wrapped = std::fmod(whole, kTwoTo32);
    // fmod keeps the sign of its first argument, so times before 1970 come out negative and move
    // up by one era.
    if (wrapped < 0) wrapped += kTwoTo32;
    NTPTimestamp ts;
    // The sum is made in 64 bits and the cast drops the era: Unix second 2085978496 plus
    // 2208988800 is exactly 2^32 and becomes 0.
    ts.seconds = static_cast<uint32_t>(static_cast<uint64_t>(wrapped) + uint64_t(kNTPUnixEpochOffsetSeconds));
    // For a tiny negative time such as -1e-20 the subtraction rounds the fraction to 1.0; the
    // limit keeps the product within 32 bits.
    ts.fraction = static_cast<uint32_t>(std::min(fraction * kTwoTo32, kTwoTo32 - 1));
    return ts;
}

std::optional<double> unixSecondsFromNTPTimestamp(NTPTimestamp timestamp, double referenceUnixSeconds) {
    // Written as a negated comparison so that NaN is refused too.
    if (!(std::abs(referenceUnixSeconds) <= kMaxReferenceUnixSeconds)) return std::nullopt;
    const int64_t referenceNtp = static_cast<int64_t>(std::floor(referenceUnixSeconds)) + kNTPUnixEpochOffsetSeconds;
    // Signed distance modulo 2^32 from the reference's seconds field.
    const auto distance = static_cast<int32_t>(timestamp.seconds - static_cast<uint32_t>(referenceNtp));
    const int64_t ntpSeconds = referenceNtp + distance;
    return static_cast<double>(ntpSeconds - kNTPUnixEpochOffsetSeconds) + timestamp.fraction / kTwoTo32;
}

std::array<uint8_t, kSNTPPacketBytes> buildSNTPRequest(NTPTimestamp transmit) {
    std::array<uint8_t, kSNTPPacketBytes> packet{};
    packet[0] = 0x1B;
    writeU32(packet.data() + 40, transmit.seconds);
    writeU32(packet.data() + 44, transmit.fraction);
    return packet;
}

Result<NTPTimestamp, SNTPReplyError> parseSNTPReply(QByteArrayView reply, NTPTimestamp requestTransmit) {
    // The length comes first because the reads below do not check it. The order also picks the
    // error: a stratum 0 reply with a zero transmit time reports zeroTransmit.
    if (reply.size() < kSNTPPacketBytes) return SNTPReplyError::tooShort;
    const uint8_t mode = uint8_t(reply[0]) & 0x07;
    if (mode != 4) return SNTPReplyError::notServerReply;
    if (readTimestamp(reply, 24) != requestTransmit) return SNTPReplyError::originateMismatch;
    const NTPTimestamp transmit = readTimestamp(reply, 40);
    if (transmit.isZero()) return SNTPReplyError::zeroTransmit;
    if (uint8_t(reply[1]) == 0) return SNTPReplyError::unspecifiedStratum;
    return transmit;
}

}  // namespace tolvek
