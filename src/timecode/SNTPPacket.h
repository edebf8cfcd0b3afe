#pragma once
// The SNTP exchange as bytes: the 48-byte client request and the checks and
// timestamp of a server reply. Pure functions; any thread.
//
// Timestamps are 32.32 fixed-point seconds since 1900-01-01 00:00 UTC. The
// 32-bit seconds field wraps every 2^32 s (2036-02-07 06:28:16 UTC first):
// the request carries the seconds modulo 2^32, and a reply is read in the
// era nearest to a reference time (the local clock), so the exchange keeps
// working across the wrap.

#include "platform/Result.h"

#include <QByteArrayView>

#include <array>
#include <cstdint>
#include <optional>

namespace tolvek {

inline constexpr int64_t kNTPUnixEpochOffsetSeconds = 2208988800;  // 1900 → 1970
inline constexpr int kSNTPPacketBytes = 48;

struct NTPTimestamp {
    uint32_t seconds = 0;
    uint32_t fraction = 0;  // units of 2^-32 s
    bool isZero() const { return seconds == 0 && fraction == 0; }
    friend bool operator==(const NTPTimestamp&, const NTPTimestamp&) = default;
};

// References beyond ±2^53 s, where a double no longer holds whole seconds,
// place no timestamp in an era.
inline constexpr double kMaxReferenceUnixSeconds = 9007199254740992.0;

// Unix seconds as an NTP timestamp: seconds since 1900 modulo 2^32, the
// fraction truncated. Any finite time has one; NaN and infinities give the
// zero timestamp.
NTPTimestamp ntpTimestampFromUnixSeconds(double unixSeconds);

// The Unix seconds of a timestamp, in the era nearest to the reference
// (both in Unix seconds). Nothing when the reference is NaN, infinite or
// beyond kMaxReferenceUnixSeconds.
std::optional<double> unixSecondsFromNTPTimestamp(NTPTimestamp timestamp, double referenceUnixSeconds);

// The client request: byte 0 = 0x1B (leap 0, version 3, mode 3), the transmit
// timestamp at bytes 40-47, every other byte 0.
std::array<uint8_t, kSNTPPacketBytes> buildSNTPRequest(NTPTimestamp transmit);

enum class SNTPReplyError : uint8_t {
    tooShort,            // no data or fewer than 48 bytes
    notServerReply,      // mode is not 4 (server)
    originateMismatch,   // originate timestamp is not our transmit timestamp
    zeroTransmit,        // the server's transmit timestamp is 0
    unspecifiedStratum,  // stratum 0 (unsynchronised, or a kiss-of-death)
};

// The server's transmit timestamp (bytes 40-47) of a reply to the request
// that carried `requestTransmit`. A reply is accepted only when it is at least
// 48 bytes, in server mode, echoes our transmit timestamp as its originate
// timestamp, has a non-zero transmit timestamp and a stratum other than 0.
Result<NTPTimestamp, SNTPReplyError> parseSNTPReply(QByteArrayView reply, NTPTimestamp requestTransmit);

}  // namespace tolvek
