/*
 * Cuts frames out of a byte stream that arrives in arbitrary pieces, and builds the framed bytes
 * for the opposite direction. push appends to buffer_, and the cutters move consumed_ forward over
 * each finished frame; the cut bytes are removed once at the end of the push. An incomplete frame
 * stays at the front for the next push. Any breach of the size limit goes through fail, after
 * which only reset makes the framer usable again.
 */
#include "eos/OSCStreamFramer.h"

namespace tolvek::eos {
namespace {

// Each byte passes through uint8_t because char may be signed: 0xC0 would otherwise widen to
// 0xFFFFFFC0 and spoil the higher bytes. The bytes 00 00 01 04 give 260.
uint32_t readBigEndian32(const char* p) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(p[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(p[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(p[2])) << 8) | static_cast<uint32_t>(static_cast<uint8_t>(p[3]));
}

}  // namespace

QString FramerError::description() const {
    switch (kind) {
        case Kind::lengthPrefixTooLarge:
            return QStringLiteral("length prefix of %1 bytes exceeds the limit of %2 bytes").arg(size).arg(limit);
        case Kind::frameTooLarge:
            return QStringLiteral("%1 bytes without a frame boundary exceed the limit of %2 bytes")
                .arg(size)
                .arg(limit);
    }
    return {};
}

QByteArray slipEncode(QByteArrayView packet) {
    QByteArray out;
    // Room for both END bytes and one escape per 16 bytes: 160 bytes reserve 172. More escapes
    // only make the array grow.
    out.reserve(packet.size() + 2 + packet.size() / 16);
    out.append(kSlipEnd);
    for (char c : packet) {
        if (c == kSlipEnd) {
            out.append(kSlipEsc);
            out.append(kSlipEscEnd);
        } else if (c == kSlipEsc) {
            out.append(kSlipEsc);
            out.append(kSlipEscEsc);
        } else {
            out.append(c);
        }
    }
    out.append(kSlipEnd);
    return out;
}

std::optional<QByteArray> slipDecode(QByteArrayView chunk) {
    QByteArray out;
    out.reserve(chunk.size());
    for (qsizetype i = 0; i < chunk.size(); ++i) {
        const char c = chunk[i];
        if (c != kSlipEsc) {
            out.append(c);
            continue;
        }
        if (i + 1 >= chunk.size()) return std::nullopt;
        // Steps over the second byte of the pair, so the loop does not take it as data as well.
        const char next = chunk[++i];
        if (next == kSlipEscEnd) {
            out.append(kSlipEnd);
        } else if (next == kSlipEscEsc) {
            out.append(kSlipEsc);
        } else {
            return std::nullopt;
        }
    }
    return out;
}

QByteArray framePacket(QByteArrayView packet, OSCFramingMode mode) {
    switch (mode) {
        case OSCFramingMode::lengthPrefixed: {
            QByteArray out;
            // The prefix counts the packet alone, not its own four bytes: a packet of 260 bytes
            // starts with 00 00 01 04.
            const auto size = static_cast<uint32_t>(packet.size());
            out.append(static_cast<char>(size >> 24));
            out.append(static_cast<char>(size >> 16));
            out.append(static_cast<char>(size >> 8));
            out.append(static_cast<char>(size));
            out.append(packet.data(), packet.size());
            return out;
        }
        case OSCFramingMode::slip:
            return slipEncode(packet);
        case OSCFramingMode::unframed:
            return packet.toByteArray();
    }
    return {};
}

OSCStreamFramer::OSCStreamFramer(OSCFramingMode mode, qsizetype maxFrameBytes)
    : mode_(mode), maxFrameBytes_(maxFrameBytes) {}

void OSCStreamFramer::reset() {
    buffer_.clear();
    consumed_ = 0;
    error_.reset();
    lengthPrefixedPeer_ = false;
}

// Frames already in out are kept, so the caller still receives what was cut before the error.
void OSCStreamFramer::fail(FramerOutput& out, FramerError error) {
    error_ = error;
    out.error = error;
    buffer_.clear();
    consumed_ = 0;
}

FramerOutput OSCStreamFramer::push(QByteArrayView bytes) {
    FramerOutput out;
    if (error_) {
        out.error = error_;
        return out;
    }
    if (mode_ == OSCFramingMode::unframed) {
        if (bytes.size() > maxFrameBytes_) {
            fail(out, {FramerError::Kind::frameTooLarge, static_cast<uint64_t>(bytes.size()), maxFrameBytes_});
        } else if (!bytes.isEmpty()) {
            out.frames.append(bytes.toByteArray());
        }
        return out;
    }
    buffer_.append(bytes.data(), bytes.size());
    if (mode_ == OSCFramingMode::lengthPrefixed) {
        cutLengthPrefixed(out, false);
    } else {
        cutSlip(out);
        // The fallback starts at consumed_, behind any END bytes this pass has already taken.
        if (out.frames.isEmpty() && !out.error) cutLengthPrefixed(out, true);
    }
    if (out.error) return out;
    if (consumed_ > 0) {
        buffer_.remove(0, consumed_);
        consumed_ = 0;
    }
    // Checked after cutting, so one push may carry several frames that together exceed the limit;
    // only the uncut remainder counts.
    if (buffer_.size() > maxFrameBytes_) {
        fail(out, {FramerError::Kind::frameTooLarge, static_cast<uint64_t>(buffer_.size()), maxFrameBytes_});
    }
    return out;
}

void OSCStreamFramer::cutLengthPrefixed(FramerOutput& out, bool fallback) {
    if (fallback) {
        // Only a buffer that starts with a plausible, complete length-prefixed
        // packet switches the pass to the length-prefix cutter.
        const qsizetype available = buffer_.size() - consumed_;
        if (available < 4) return;
        const uint32_t length = readBigEndian32(buffer_.constData() + consumed_);
        // Before the peer is known to send length prefixes, a huge value here may just be SLIP
        // data waiting for its END byte, so it is no error then.
        if (lengthPrefixedPeer_ && static_cast<uint64_t>(length) > static_cast<uint64_t>(maxFrameBytes_)) {
            fail(out, {FramerError::Kind::lengthPrefixTooLarge, length, maxFrameBytes_});
            return;
        }
        if (length < 1 || length > kSlipFallbackMaxLength) return;
        // The sum is made in 64 bits, so a length near the 32-bit maximum cannot wrap round to a
        // small number.
        if (static_cast<uint64_t>(available) < static_cast<uint64_t>(length) + 4) return;
    }
    // With 00 00 00 04 and four more bytes, the loop cuts a four-byte frame and moves consumed_ by
    // 8. After the fallback's test of the first prefix, later ones in the same pass are held to
    // maxFrameBytes_ only.
    while (buffer_.size() - consumed_ >= 4) {
        const uint32_t length = readBigEndian32(buffer_.constData() + consumed_);
        if (static_cast<uint64_t>(length) > static_cast<uint64_t>(maxFrameBytes_)) {
            fail(out, {FramerError::Kind::lengthPrefixTooLarge, length, maxFrameBytes_});
            return;
        }
        if (static_cast<uint64_t>(buffer_.size() - consumed_) < static_cast<uint64_t>(length) + 4) return;
        out.frames.append(buffer_.mid(consumed_ + 4, length));
        consumed_ += 4 + static_cast<qsizetype>(length);
        if (fallback) lengthPrefixedPeer_ = true;
    }
}

void OSCStreamFramer::cutSlip(FramerOutput& out) {
    while (true) {
        const qsizetype end = buffer_.indexOf(kSlipEnd, consumed_);
        if (end < 0) return;
        const QByteArrayView chunk(buffer_.constData() + consumed_, end - consumed_);
        // Moves on before the chunk is examined, so an empty or undecodable chunk is passed over
        // and not met again. The chunk is a view into buffer_, which stays unchanged while the
        // view is read.
        consumed_ = end + 1;
        lengthPrefixedPeer_ = false;  // the peer frames with SLIP again
        // Two END bytes in a row, as between frames that each begin and end with one, enclose
        // nothing.
        if (chunk.isEmpty()) continue;
        if (chunk.size() > maxFrameBytes_) {
            fail(out, {FramerError::Kind::frameTooLarge, static_cast<uint64_t>(chunk.size()), maxFrameBytes_});
            return;
        }
        // A chunk with a broken escape is dropped without an error, and cutting resumes after its
        // END byte.
        if (auto decoded = slipDecode(chunk)) out.frames.append(std::move(*decoded));
    }
}

}  // namespace tolvek::eos
