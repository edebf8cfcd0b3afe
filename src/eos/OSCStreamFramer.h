#pragma once
// Cutting OSC packets out of a TCP byte stream, and framing packets for it.
// Bytes in, frames out: knows nothing of sockets.
//
// Framing modes:
// - lengthPrefixed (OSC 1.0 streams): a 4-byte big-endian length before each packet;
// - slip (OSC 1.1 streams): SLIP with an END byte (0xC0) before and after each packet;
//   when a pass cuts no SLIP frame, a buffer that starts with a plausible
//   length prefix (1 to 262,144) and holds that whole packet is cut as
//   length-prefixed instead, so OSC 1.0 peers on a SLIP link are understood;
// - unframed: every push is one packet.
//
// Every frame and the bytes waiting for a frame boundary are bounded by
// maxFrameBytes: a peer that exceeds it gets an error, and the caller closes
// the stream. A length prefix above the bound is such an error at once, also
// on a SLIP link whose peer the fallback has found to send length prefixes:
// waiting for that packet would stall the stream until the link times out.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace tolvek::eos {

enum class OSCFramingMode { lengthPrefixed, slip, unframed };

inline constexpr qsizetype kDefaultMaxFrameBytes = 1024 * 1024;
// The largest length prefix the SLIP fallback takes as one.
inline constexpr uint32_t kSlipFallbackMaxLength = 262144;

inline constexpr char kSlipEnd = static_cast<char>(0xC0);
inline constexpr char kSlipEsc = static_cast<char>(0xDB);
inline constexpr char kSlipEscEnd = static_cast<char>(0xDC);
inline constexpr char kSlipEscEsc = static_cast<char>(0xDD);

struct FramerError {
    enum class Kind {
        lengthPrefixTooLarge,  // a length prefix announced more than the maximum
        frameTooLarge,         // bytes without a frame boundary exceed the maximum
    };
    Kind kind;
    uint64_t size;  // the announced length or the bytes waiting
    qsizetype limit;

    QString description() const;
};

struct FramerOutput {
    QList<QByteArray> frames;          // in stream order; frames cut before an error included
    std::optional<FramerError> error;  // set: the stream cannot go on
};

// SLIP: END, the bytes with 0xDB as DB DD and 0xC0 as DB DC, END.
QByteArray slipEncode(QByteArrayView packet);
// One chunk between END bytes; none when an ESC is followed by anything but
// DC or DD, or ends the chunk.
std::optional<QByteArray> slipDecode(QByteArrayView chunk);

// The bytes to put on the stream for one packet in the given mode.
QByteArray framePacket(QByteArrayView packet, OSCFramingMode mode);

class OSCStreamFramer {
public:
    explicit OSCStreamFramer(OSCFramingMode mode, qsizetype maxFrameBytes = kDefaultMaxFrameBytes);

    OSCFramingMode mode() const { return mode_; }
    qsizetype maxFrameBytes() const { return maxFrameBytes_; }

    // Appends the bytes and cuts every complete frame. After an error the
    // framer holds no bytes and every further push reports the same error.
    FramerOutput push(QByteArrayView bytes);

    // Forgets buffered bytes and a past error.
    void reset();

    qsizetype bufferedBytes() const { return buffer_.size(); }

private:
    void cutLengthPrefixed(FramerOutput& out, bool fallback);
    void cutSlip(FramerOutput& out);
    void fail(FramerOutput& out, FramerError error);

    OSCFramingMode mode_;
    qsizetype maxFrameBytes_;
    QByteArray buffer_;
    qsizetype consumed_ = 0;  // bytes at the front of buffer_ already cut
    std::optional<FramerError> error_;
    // SLIP link: the last frames were cut by the length-prefix fallback and no
    // END byte came since, so the buffer starts with a length prefix.
    bool lengthPrefixedPeer_ = false;
};

}  // namespace tolvek::eos
