/*
 * Builds RTP packets from H.264 access units and hands them to the client's transport.
 * sendAccessUnit() sends a small NAL unit as one packet and cuts a larger one into FU-A fragments;
 * for each packet it calls writeHeader() and then send(). The two share packets_, from which the
 * sequence number is derived, so a header has to be followed by exactly one send().
 * makeInterleavedFrame() wraps a finished packet for transport inside the RTSP connection.
 */
#include "rtsp/RTPPacketiser.h"

#include "rtsp/RTSPLog.h"

#include <QRandomGenerator>

#include <cmath>
#include <cstring>

namespace tolvek::rtsp {

RTPSession::RTPSession(std::unique_ptr<RTPSessionTransport> transport)
    : ssrc_(QRandomGenerator::system()->generate()),
      sequenceNumber_(static_cast<uint16_t>(QRandomGenerator::system()->generate())),
      transport_(std::move(transport)) {}

RTPSession::RTPSession(std::unique_ptr<RTPSessionTransport> transport, uint32_t ssrc, uint16_t sequenceNumber,
                       uint32_t rtpBase)
    : ssrc_(ssrc), sequenceNumber_(sequenceNumber), fixedRtpBase_(rtpBase), transport_(std::move(transport)) {}

void RTPSession::writeHeader(uint8_t* packet, bool marker, uint8_t payloadType, int clockRate,
                             double presentationTime) {
    // Version 2, with no padding, extension or contributing sources, which keeps the header at 12
    // bytes.
    packet[0] = 0x80;
    packet[1] = static_cast<uint8_t>(payloadType | (marker ? 0x80 : 0));
    // Wraps at 16 bits as RTP expects: from a start of 65535, the second packet gets 0.
    const uint16_t sequence = static_cast<uint16_t>(sequenceNumber_ + static_cast<uint64_t>(packets_));
    packet[2] = static_cast<uint8_t>(sequence >> 8);
    packet[3] = static_cast<uint8_t>(sequence);
    // Zero stands for "not set yet", so the random base is drawn from 1 to 0xFFFFFFFF and the
    // branch runs once per session.
    if (rtpBase_ == 0) {
        rtpBase_ = fixedRtpBase_ != 0 ? fixedRtpBase_ : uint64_t{QRandomGenerator::system()->bounded(0xFFFFFFFFu)} + 1;
        ptsBase_ = presentationTime;
    }
    // Ticks since the base, truncated toward zero; held within 0 ... 2^32 - 1.
    const double ticks = (presentationTime - ptsBase_) * clockRate;
    uint64_t offset = 0;
    // Half a second after the base gives 45000 ticks at 90 kHz. A time that is not finite leaves
    // the offset at 0, because casting it to an integer would be undefined.
    if (std::isfinite(ticks) && ticks > 0) offset = ticks >= 4294967295.0 ? 4294967295u : static_cast<uint64_t>(ticks);
    // The 64-bit sum is cut to its low 32 bits, so the timestamp wraps round past 2^32 - 1.
    const uint32_t timestamp = static_cast<uint32_t>(rtpBase_ + offset);
    packet[4] = static_cast<uint8_t>(timestamp >> 24);
    packet[5] = static_cast<uint8_t>(timestamp >> 16);
    packet[6] = static_cast<uint8_t>(timestamp >> 8);
    packet[7] = static_cast<uint8_t>(timestamp);
    packet[8] = static_cast<uint8_t>(ssrc_ >> 24);
    packet[9] = static_cast<uint8_t>(ssrc_ >> 16);
    packet[10] = static_cast<uint8_t>(ssrc_ >> 8);
    packet[11] = static_cast<uint8_t>(ssrc_);
}

void RTPSession::send(const uint8_t* packet, int size) {
    transport_->sendPacket(QByteArrayView(reinterpret_cast<const char*>(packet), size));
    ++packets_;
}

int RTPSession::sendAccessUnit(const QList<QByteArray>& nalUnits, double presentationTime, bool& waitingForIDR) {
    if (!transport_->canTakeAccessUnit()) {
        // A client that cannot keep up loses whole access units and starts
        // again at the next key frame, so its picture never shows half frames.
        waitingForIDR = true;
        return 0;
    }
    uint8_t packet[kPacketBufferSize];
    int sent = 0;
    for (qsizetype i = 0; i < nalUnits.size(); ++i) {
        const QByteArray& unit = nalUnits[i];
        if (unit.isEmpty()) continue;
        const uint8_t header = static_cast<uint8_t>(unit[0]);
        if (waitingForIDR) {
            // The low five bits of the header byte are the NAL unit type; 5 is an IDR slice. The
            // flag belongs to the caller, so the wait carries on across access units.
            if ((header & 0x1F) != 5) continue;
            waitingForIDR = false;
            printLine(QStringLiteral("[RTSP] Playback starting at first IDR"));
        }
        const bool lastUnit = i == nalUnits.size() - 1;
        if (unit.size() <= kMaxSingleNALSize) {
            writeHeader(packet, lastUnit, kPayloadType, kClockRate, presentationTime);
            std::memcpy(packet + kHeaderSize, unit.constData(), static_cast<size_t>(unit.size()));
            send(packet, kHeaderSize + static_cast<int>(unit.size()));
            ++sent;
            continue;
        }
        // The unit's header byte is not copied: its bits travel in the two FU bytes of each
        // fragment, from which the receiver rebuilds it.
        const uint8_t* rest = reinterpret_cast<const uint8_t*>(unit.constData()) + 1;
        qsizetype remaining = unit.size() - 1;
        bool first = true;
        while (remaining > 0) {
            // A unit of 1188 bytes leaves 1187 after its header and goes out as 1186 + 1. Units
            // that get here have at least that many, so the first fragment is never also the last,
            // a combination FU-A forbids.
            const bool lastFragment = remaining < kMaxSingleNALSize;
            const int take = lastFragment ? static_cast<int>(remaining) : kMaxFragmentSize;
            writeHeader(packet, lastFragment && lastUnit, kPayloadType, kClockRate, presentationTime);
            // For an IDR header of 0x65 the indicator is 0x7C, and the FU header is 0x85 on the
            // first fragment, 0x05 in the middle and 0x45 on the last.
            packet[kHeaderSize] = static_cast<uint8_t>((header & 0xE0) | 28);
            packet[kHeaderSize + 1] =
                static_cast<uint8_t>((header & 0x1F) | (first ? 0x80 : 0) | (lastFragment ? 0x40 : 0));
            std::memcpy(packet + kHeaderSize + 2, rest, static_cast<size_t>(take));
            send(packet, kHeaderSize + 2 + take);
            ++sent;
            rest += take;
            remaining -= take;
            first = false;
        }
    }
    return sent;
}

QByteArray makeInterleavedFrame(QByteArrayView packet, uint8_t channel) {
    if (packet.size() > 0xFFFF) return {};
    QByteArray frame;
    frame.reserve(packet.size() + 4);
    frame.append('$');
    frame.append(static_cast<char>(channel));
    // High byte first: a packet of 1200 bytes gives 0x04, 0xB0.
    frame.append(static_cast<char>(packet.size() >> 8));
    frame.append(static_cast<char>(packet.size() & 0xFF));
    frame.append(packet);
    return frame;
}

}  // namespace tolvek::rtsp
