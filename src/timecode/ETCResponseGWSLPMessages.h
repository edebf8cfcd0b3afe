#pragma once
// The SLP version 2 messages (RFC 2608) of the emulated ETC Response gateway:
// the requests it reads (service and attribute requests), the replies and
// registrations it writes, and the text that describes the emulated device
// (service URLs, RX mask text, attribute list).
//
// Pure functions over bytes and plain values; any thread. Numbers on the wire
// are big-endian; every length field the writers fill is 16 bits, the
// message length 24 bits.

#include "model/SourceSettingTypes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <optional>

namespace tolvek::slp {

inline constexpr uint16_t kPort = 427;
inline constexpr char kMulticastGroup[] = "239.255.255.253";
inline constexpr char kServiceType[] = "service:acn.esta";
inline constexpr char kScope[] = "ACN-DEFAULT";
inline constexpr char kServiceURLPrefix[] = "service:acn.esta:///";
inline constexpr char kValuesCID[] = "6E35147F-0FAF-47D4-919C-6C2C2B05FDFF";
inline constexpr char kVersion[] = "3.3.5.69";
// The ACN session port the attribute list advertises.
inline constexpr uint16_t kSessionPort = 63284;
inline constexpr uint16_t kLifetimeSeconds = 120;
inline constexpr uint16_t kFreshFlag = 0x4000;

// Function IDs.
enum class Function : uint8_t {
    serviceRequest = 1,
    serviceReply = 2,
    serviceRegistration = 3,
    serviceAcknowledge = 5,
    attributeRequest = 6,
    attributeReply = 7,
    directoryAgentAdvertisement = 8,
};

struct Header {
    uint8_t functionID = 0;
    uint16_t xid = 0;
    // 14 + the language tag length: where the body starts.
    qsizetype headerLength = 0;
    friend bool operator==(const Header&, const Header&) = default;
};

// At least 16 bytes, version 2, a length field (24 bits) no larger than the
// datagram and at least the header length. Flags, extension offset and
// language tag are not examined.
std::optional<Header> parseSLPHeader(QByteArrayView datagram);

struct ServiceRequest {
    QString serviceType;
    QString scopeList;
    QString predicate;
    friend bool operator==(const ServiceRequest&, const ServiceRequest&) = default;
};

// From the header length on: the previous-responder list (skipped), the
// service type, the scope list and the predicate, each a 16-bit length and
// that many bytes of UTF-8 (invalid sequences replaced). Nothing when an item
// runs past the datagram. The SPI that follows is not read.
std::optional<ServiceRequest> parseServiceRequest(QByteArrayView datagram, qsizetype headerLength);

struct AttributeRequest {
    QString url;
    QString scopeList;
    friend bool operator==(const AttributeRequest&, const AttributeRequest&) = default;
};

// The previous-responder list (skipped), the URL and the scope list in the
// same form; the tag list and SPI are not read.
std::optional<AttributeRequest> parseAttributeRequest(QByteArrayView datagram, qsizetype headerLength);

// Version 2, the function, the length of the whole message, the flags, no
// extension, the XID and the language tag "en", then the body.
QByteArray buildSLPMessage(Function function, uint16_t flags, uint16_t xid, QByteArrayView body);
// Error 0 and one URL entry (lifetime 120 s) per URL.
QByteArray buildServiceReply(uint16_t xid, const QStringList& urls);
// Error 0 and the attribute list.
QByteArray buildAttributeReply(uint16_t xid, const QString& attributeList);
// FRESH; one URL entry (lifetime 120 s), the service type, the scope
// "ACN-DEFAULT" and the attribute list.
QByteArray buildServiceRegistration(uint16_t xid, const QString& url, const QString& attributeList);

// The XID that follows: 65535 is followed by 1, so 0 is never used.
constexpr uint16_t nextXID(uint16_t xid) { return xid >= 65535 ? 1 : static_cast<uint16_t>(xid + 1); }

// The decimal text of 2^(rxID − 1), the RX ID's bit of a 32-bit mask: 1 gives
// "1", 3 gives "4", 32 gives "2147483648"; below 1 gives "0".
QString rxMaskText(int rxID);

// "service:acn.esta:///" + the CID in upper case.
QString serviceURL(const QUuid& cid);
QString valuesServiceURL();
// The CID as upper-case 8-4-4-4-12 text.
QString cidText(const QUuid& cid);

// "Mac SMPTE Interface" / "Midi Sink Interface".
QString functionName(ETCResponseGatewayType type);
// The DMP device class of the gateway type.
QString deviceClass(ETCResponseGatewayType type);

// The attribute list of the emulated device.
QString attributeList(const QUuid& serviceCID, ETCResponseGatewayType type, const QString& rxMask,
                      const QString& localIP);

}  // namespace tolvek::slp
