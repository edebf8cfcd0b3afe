#pragma once
// The packets an Eos console sends to an ETC Response gateway, built byte by
// byte from RFC 2608 (SLPv2) and ANSI E1.17 (ACN root layer, SDT, DMP), and
// readers of what the gateway sends back. Written apart from the program's own
// codecs so that tests check one against the other. Also a writer of pcap
// files (raw IPv4 link type) for tshark.

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

namespace tolvek::test::console {

// --- SLP -------------------------------------------------------------------

// Header: version 2, the function, the 24-bit length, flags, no extension,
// the XID, the language tag.
QByteArray slpMessage(uint8_t function, uint16_t xid, const QByteArray& body, const QByteArray& languageTag = "en",
                      uint16_t flags = 0);
// A 16-bit length and the bytes.
QByteArray slpString(const QByteArray& text);
// SrvRqst: previous responders, service type, scope list, predicate, no SPI.
QByteArray serviceRequest(uint16_t xid, const QByteArray& serviceType, const QByteArray& predicate,
                          const QByteArray& scopes = "ACN-DEFAULT", const QByteArray& previousResponders = {});
// AttrRqst: previous responders, the URL, scope list, tag list, no SPI.
QByteArray attributeRequest(uint16_t xid, const QByteArray& url, const QByteArray& scopes = "ACN-DEFAULT");
// DAAdvert: error 0, boot timestamp, the DA URL, scopes, no attributes, no SPI, no auths.
QByteArray directoryAgentAdvert(uint16_t xid, const QByteArray& url);
// SrvAck with error 0.
QByteArray serviceAcknowledge(uint16_t xid);

struct SLPHeader {
    uint8_t function = 0;
    uint16_t flags = 0;
    uint16_t xid = 0;
    QByteArray languageTag;
    qsizetype bodyOffset = 0;
};
std::optional<SLPHeader> readSLPHeader(const QByteArray& message);
// The URLs of a SrvRply (or the one URL of a SrvReg) with their lifetimes.
struct URLEntry {
    uint16_t lifetime = 0;
    QString url;
};
std::vector<URLEntry> readServiceReplyURLs(const QByteArray& message);
struct Registration {
    URLEntry entry;
    QString serviceType;
    QString scopes;
    QString attributes;
};
std::optional<Registration> readServiceRegistration(const QByteArray& message);
// The attribute list of an AttrRply.
std::optional<QString> readAttributeReply(const QByteArray& message);

// --- ACN -------------------------------------------------------------------

// Flags (V, H, D) and the 12-bit length.
QByteArray flagsAndLength(qsizetype length);
// The ACN preamble, root PDU with vector 1 (or another), the CID and the SDT PDUs.
QByteArray rootLayer(const QUuid& cid, const QByteArray& sdtPDUs, uint32_t rootVector = 1);
// One PDU with a one-byte vector.
QByteArray vectorPDU(uint8_t vector, const QByteArray& data);
// JOIN data: the gateway's CID, member ID, the console's channel, reciprocal
// channel 0, sequences, a destination address (IPv4 group and port, or none),
// parameters and ad-hoc expiry.
QByteArray joinData(const QUuid& targetCID, uint16_t memberID, uint16_t channel, uint32_t totalSequence,
                    uint32_t reliableSequence, std::optional<std::pair<QByteArray, uint16_t>> multicast);
// Wrapper data: the channel, sequences, MAK fields, then client blocks.
QByteArray wrapperData(uint16_t channel, uint32_t totalSequence, uint32_t reliableSequence,
                       const QByteArray& clientBlocks, uint16_t firstMemberToAck = 0xFFFF,
                       uint16_t lastMemberToAck = 0xFFFF);
// A client block: member ID, protocol, association, data.
QByteArray clientBlock(uint16_t memberID, uint32_t protocol, uint16_t association, const QByteArray& data);
// A DMP SET_PROPERTY PDU (vector 2) with the payload.
QByteArray dmpSetProperty(const QByteArray& payload);
// A SMPTE payload: DMP address header 0x00 and padding, the 32-bit RX mask,
// then F0 7F 7F 01 01 hh mm ss ff F7 (hh carries the rate in bits 5-6).
QByteArray smptePayload(uint32_t rxMask, uint8_t rate, uint8_t hours, uint8_t minutes, uint8_t seconds, uint8_t frames);
// A MIDI payload of form A (00 02 00 08, mask, F1, data) or B (00 08, mask, F1, data).
QByteArray quarterFramePayload(bool formA, uint32_t rxMask, uint8_t dataByte);
// The eight quarter-frame data bytes of a timecode (rate 0 to 3).
std::vector<uint8_t> quarterFrames(uint8_t rate, uint8_t hours, uint8_t minutes, uint8_t seconds, uint8_t frames);
// A whole timecode packet: root layer, one UNREL_WRAP on the channel with one
// DMP client block carrying the payload.
QByteArray timecodePacket(const QUuid& cid, uint16_t channel, uint32_t sequence, const QByteArray& payload);
// The sACN (E1.31) data packet of a universe: root vector 4.
QByteArray sacnDataPacket(const QUuid& cid, uint16_t universe, uint8_t sequence);

// A gateway packet as read back: sender CID and SDT PDUs (nothing when the
// preamble or root vector is wrong).
struct ReadRoot {
    QUuid cid;
    std::vector<std::pair<uint8_t, QByteArray>> pdus;
};
std::optional<ReadRoot> readRootLayer(const QByteArray& packet);
uint32_t bigEndian(const QByteArray& bytes, qsizetype offset, int count);

// --- pcap ------------------------------------------------------------------

// Appends UDP datagrams in IPv4 headers to a pcap file (link type 101, raw IP).
class PcapWriter {
public:
    explicit PcapWriter(QString path);
    bool add(const QByteArray& payload, const QByteArray& sourceIP, uint16_t sourcePort,
             const QByteArray& destinationIP, uint16_t destinationPort);
    const QString& path() const { return path_; }

private:
    QString path_;
    uint32_t count_ = 0;
};

}  // namespace tolvek::test::console
