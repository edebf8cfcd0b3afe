#pragma once
// The Art-Net ArtTimeCode packet (OpTimeCode 0x9700) and the update the
// Art-Net receiver keeps for each valid one.
//
// Pure functions over bytes and plain values; any thread.

#include "model/MIDITimecode.h"
#include "timecode/TimecodeSample.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <optional>

namespace tolvek {

// Reads one ArtTimeCode datagram: ID "Art-Net\0", OpCode 0x9700 little-endian,
// protocol version 14 or later, StreamId 0, frames 0 to 29 (any type),
// seconds and minutes 0 to 59, hours 0 to 23, type 0 to 3 (24, 25, 29.97 drop,
// 30 fps). At least 19 bytes; later bytes are ignored. Nothing for any
// datagram that breaks a rule.
std::optional<MIDITimecode> parseArtTimeCode(QByteArrayView datagram);

struct ArtNetTimecodeUpdate {
    // Always set by make(); optional so readers treat every receiver alike.
    std::optional<TimecodeSample> sample;
    // The timecode's display text ("hh:mm:ss:ff", ";" before frames at drop).
    QString value;
    // Wall-clock time of reception.
    QDateTime receivedAt;

    // Source artNet, no transport compensation.
    static ArtNetTimecodeUpdate make(const MIDITimecode& timecode, const QDateTime& receivedAt,
                                     double monotonicReceiptSeconds);

    friend bool operator==(const ArtNetTimecodeUpdate&, const ArtNetTimecodeUpdate&) = default;
};

// parseArtTimeCode, then make().
std::optional<ArtNetTimecodeUpdate> parseArtTimeCodePacket(QByteArrayView datagram, const QDateTime& receivedAt,
                                                           double monotonicReceiptSeconds);

}  // namespace tolvek
