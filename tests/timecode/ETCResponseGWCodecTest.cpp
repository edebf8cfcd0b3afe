// The pure pieces of the ETC Response gateway: SLP messages, ACN packets,
// timecode decoding, the debug switches and the address rules. Every built
// packet also goes into a pcap that tshark decodes without a malformed mark.

#include "timecode/ETCResponseGWACNPackets.h"
#include "timecode/ETCResponseGWLog.h"
#include "timecode/ETCResponseGWNetwork.h"
#include "timecode/ETCResponseGWSLPMessages.h"
#include "timecode/ETCResponseGWTimecodeDecoding.h"

#include "support/ETCConsolePackets.h"
#include "support/ManualScheduler.h"
#include "support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

using namespace tolvek;
namespace console = tolvek::test::console;

namespace {

using R = MIDITimecodeFrameRate;

// Adjacent string literals are joined before the call, so an expected packet can be written one
// field per source line. fromHex skips characters that are not hex digits, so a typing slip shifts
// the bytes instead of raising an error.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// The SLP test spells this identifier out again in its expected URL and attribute list, in upper
// case and without braces. A new value has to be entered there too.
const QUuid kGatewayCID = QUuid::fromString(QStringLiteral("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"));
const QUuid kConsoleCID = QUuid::fromString(QStringLiteral("{11223344-5566-7788-99AA-BBCCDDEEFF00}"));

// Every packet the tests build, for the tshark check at the end.
struct BuiltPacket {
    // The whole UDP payload, without IP or UDP headers; those are added when the pcap is written.
    QByteArray bytes;
    uint16_t port;  // 427 SLP, else ACN
};
// The static local is created on first use and lives until the process ends, so all tests of one
// run fill the same list. The tshark test at the end depends on that.
std::vector<BuiltPacket>& builtPackets() {
    static std::vector<BuiltPacket> packets;
    return packets;
}
// Hands the bytes back unchanged, so a call can wrap the builder inside an EXPECT_EQ. The port
// becomes the destination port in the pcap and decides whether the last test counts the packet as
// SLP or as ACN, so an SLP message must be kept with 427.
QByteArray keep(QByteArray bytes, uint16_t port) {
    builtPackets().push_back({bytes, port});
    return bytes;
}

// --- SLP ----------------------------------------------------------------

TEST(ETCResponseGWSLP, BuildsRepliesAndRegistrationsByteForByte) {
    const QString url = QStringLiteral("service:acn.esta:///A");
    // The 31 body bytes are error code 2, entry count 2, reserved 1, lifetime 2, URL length 2, the
    // 21 bytes of the URL and 1 for the authentication count. With the 16 header bytes that makes
    // 47, or 2f.
    EXPECT_EQ(keep(slp::buildServiceReply(0x1234, {url}), 427),
              hex("02"      // version
                  "02"      // SrvRply
                  "00002f"  // length: 16 + 31
                  "0000"    // flags
                  "000000"  // next extension offset
                  "1234"    // XID
                  "0002"
                  "656e"  // language tag "en"
                  "0000"  // error code
                  "0001"  // one URL entry
                  "00"
                  "0078"     // reserved, lifetime 120
                  "0015") +  // URL length 21
                  url.toLatin1() +
                  hex("00"));  // no URL authentication blocks
    // Length 1a is 26: 16 header bytes, error code 2, list length 2, the 5 characters of the list
    // and 1 authentication count.
    EXPECT_EQ(keep(slp::buildAttributeReply(7, QStringLiteral("(a=1)")), 427),
              hex("02"
                  "07"
                  "00001a"
                  "0000"
                  "000000"
                  "0007"
                  "0002"
                  "656e"
                  "0000"  // error code
                  "0005") +
                  "(a=1)" + hex("00"));  // list, no authentication blocks
    // 65535 is the largest transaction identifier the two-byte field can hold. Length 52 is 82:
    // header 16, URL entry 27, service type 2 + 16, scope list 2 + 11, attributes 2 + 5 and the
    // last authentication count 1.
    const QByteArray registration = keep(slp::buildServiceRegistration(65535, url, QStringLiteral("(x=y)")), 427);
    EXPECT_EQ(registration,
              hex("02"
                  "03"
                  "000052"
                  "4000"  // FRESH
                  "000000"
                  "ffff"
                  "0002"
                  "656e"
                  "00"
                  "0078"
                  "0015") +
                  url.toLatin1() + hex("00") +         // URL entry
                  hex("0010") + "service:acn.esta" +   // service type
                  hex("000b") + "ACN-DEFAULT" +        // scope list
                  hex("0005") + "(x=y)" + hex("00"));  // attributes, no authentication blocks
    // Reading the message back with the test support's parser checks that the length fields lead a
    // reader to the right places. The ASSERT protects the dereferences below.
    const auto read = console::readServiceRegistration(registration);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->entry.url, url);
    EXPECT_EQ(read->attributes, QStringLiteral("(x=y)"));
    // Two URLs in one reply. The bytes are not compared here; the message is only kept for the
    // tshark check.
    keep(slp::buildServiceReply(1, {slp::serviceURL(kGatewayCID), slp::valuesServiceURL()}), 427);
}

TEST(ETCResponseGWSLP, ReadsHeadersAndRequestsWithinTheirBounds) {
    const QByteArray request = keep(console::serviceRequest(0xBEEF, "service:acn.esta", "(cd=X)"), 427);
    const auto header = slp::parseSLPHeader(request);
    ASSERT_TRUE(header);
    // Function 1, the XID from the request, and a header length of 16: 14 fixed bytes plus the
    // two-letter language tag. The length depends on the tag, which is why parseServiceRequest
    // takes it as an argument to find the start of the body.
    EXPECT_EQ(*header, (slp::Header{1, 0xBEEF, 16}));
    const auto parsed = slp::parseServiceRequest(request, header->headerLength);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, (slp::ServiceRequest{QStringLiteral("service:acn.esta"), QStringLiteral("ACN-DEFAULT"),
                                            QStringLiteral("(cd=X)")}));

    QByteArray longLength = request;
    // Offset 4 is the low byte of the three-byte length that starts at offset 2. Writing only this
    // byte works because the request is far shorter than 255 bytes, so the upper two bytes stay
    // zero.
    longLength[4] = static_cast<char>(request.size() + 1);
    QByteArray shortLength = request;
    shortLength[4] = 15;  // below 14 + language tag
    QByteArray version1 = request;
    version1[0] = 1;
    struct Row {
        const char* name;
        QByteArray datagram;
        bool valid;
    };
    // The declared length may be smaller than the datagram but not larger, and it must cover the
    // fixed header and the tag. The 15-byte row is one byte short of the smallest header with a
    // two-letter tag.
    const Row headers[] = {
        {"15 bytes", request.left(15), false},
        {"version 1", version1, false},
        {"length past the datagram", longLength, false},
        {"length below the header", shortLength, false},
        {"trailing bytes beyond the length", request + "xx", true},
        {"another language tag", console::slpMessage(1, 1, QByteArray(10, '\0'), "de-CH"), true},
    };
    // Only acceptance is compared, because the exact header fields were checked above. The row
    // name is printed so that a failure can be told apart inside the loop.
    for (const Row& row : headers) EXPECT_EQ(slp::parseSLPHeader(row.datagram).has_value(), row.valid) << row.name;

    // A predicate whose length runs past the datagram.
    EXPECT_FALSE(slp::parseServiceRequest(request.left(request.size() - 3), 16));
    // An item with invalid UTF-8 is read with a replacement character.
    const QByteArray invalid = console::serviceRequest(1, "service:acn.esta", "\xff(cd)");
    // The byte ff can never occur in valid UTF-8, so it alone is replaced and the text after it
    // survives. In the literal, the opening parenthesis also ends the hex escape, which would
    // otherwise go on swallowing hex digits.
    EXPECT_EQ(slp::parseServiceRequest(invalid, 16)->predicate, QStringLiteral("\uFFFD(cd)"));

    const QByteArray attribute = keep(console::attributeRequest(9, "service:acn.esta:///X"), 427);
    const auto attributeRequest = slp::parseAttributeRequest(attribute, 16);
    ASSERT_TRUE(attributeRequest);
    EXPECT_EQ(attributeRequest->url, QStringLiteral("service:acn.esta:///X"));
    // 20 bytes leave just four after the header, which cannot hold the URL, so the parser has to
    // refuse instead of returning a shortened one.
    EXPECT_FALSE(slp::parseAttributeRequest(attribute.left(20), 16));
    keep(console::directoryAgentAdvert(3, "service:directory-agent://192.0.2.2"), 427);
}

TEST(ETCResponseGWSLP, MaskTextAttributeListAndTransactionIdentifiers) {
    // The mask is 2 to the power of the RX ID minus 1: RX ID 3 gives 4 and 32 gives 2147483648.
    // Zero and negative IDs give "0". RX ID 33 gives 4294967296, which no longer fits 32 bits, so
    // the calculation must be done in a wider type.
    const std::pair<int, const char*> masks[] = {{1, "1"}, {2, "2"},  {3, "4"},          {32, "2147483648"},
                                                 {0, "0"}, {-5, "0"}, {33, "4294967296"}};
    for (const auto& [rxID, text] : masks) EXPECT_EQ(slp::rxMaskText(rxID), QLatin1String(text)) << rxID;

    EXPECT_EQ(slp::serviceURL(kGatewayCID), QStringLiteral("service:acn.esta:///0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"));
    // The whole text is compared, so the order of the attributes matters as well as their values.
    // The mask goes into acn-uacn as given, and the address appears twice: in the esta.sdt entry
    // with port 63284 and in the tftp description.
    EXPECT_EQ(slp::attributeList(kGatewayCID, ETCResponseGatewayType::smpte, QStringLiteral("4"),
                                 QStringLiteral("192.0.2.1")),
              QStringLiteral("(cid=0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9),(acn-fctn=Mac SMPTE Interface),(acn-uacn=4),"
                             "(acn-services=esta.dmp),(csl-esta.dmp=esta.sdt/192.0.2.1:63284;esta.dmp/"
                             "cd:6D00FEE5-4E35-8899-F0C5-B0ADA0222F65),(device-description=$:tftp://192.0.2.1/$.ddl),"
                             "(csl-esta.dmp.values=0:4,1:6E35147F-0FAF-47D4-919C-6C2C2B05FDFF),(version=3.3.5.69)"));
    // The gateway type selects the acn-fctn text. This call passes an empty address and looks at
    // that one attribute only.
    EXPECT_TRUE(slp::attributeList(kGatewayCID, ETCResponseGatewayType::midi, QStringLiteral("1"), {})
                    .contains(QStringLiteral("(acn-fctn=Midi Sink Interface)")));

    EXPECT_EQ(slp::nextXID(1), 2);
    EXPECT_EQ(slp::nextXID(65535), 1);  // 0 is never used
}

// --- ACN ----------------------------------------------------------------

TEST(ETCResponseGWACN, ReadsRootLayersAndStopsTheWalkAtABrokenPDU) {
    // The second PDU has no data, so its length is the minimum of 3: two bytes of flags and length
    // and one vector byte. It must be returned as an empty PDU and not be taken for the end of the
    // list.
    const QByteArray pdus = console::vectorPDU(4, "abcd") + console::vectorPDU(6, "");
    const QByteArray packet = console::rootLayer(kConsoleCID, pdus);
    const auto root = acn::parseRootLayer(packet);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->senderCID, kConsoleCID);
    ASSERT_EQ(root->pdus.size(), 2u);
    EXPECT_EQ(root->pdus[0], (acn::PDU{4, "abcd"}));
    EXPECT_EQ(root->pdus[1], (acn::PDU{6, {}}));

    QByteArray otherPreamble = packet;
    // Offset 5 lies inside the "ASC-E1.17" identifier, which starts after the first four bytes of
    // the packet.
    otherPreamble[5] = 'x';
    QByteArray wrongLength = packet;
    // Offset 17 is the low byte of the root layer's flags and length, right after the 16 preamble
    // bytes. The row below still expects both PDUs, so the walk is bounded by the datagram's size
    // and not by this field.
    wrongLength[17] = 0x01;
    struct Row {
        const char* name;
        QByteArray datagram;
        // Empty means that the datagram is no root layer at all. 0 means a valid root layer in
        // which no complete PDU was found.
        std::optional<size_t> pduCount;
    };
    // The root layer takes 38 bytes up to the end of the CID, so 41 is the first size with room
    // for a PDU header. In that row "xyz" reads as 78 79, a length of 0x879, far past the end.
    // Lengths 0 and 2 are below the 3-byte minimum; a length of 0 would also never move the walk
    // forward. PDUs read before the broken one are kept.
    const Row rows[] = {
        {"40 bytes", console::rootLayer(kConsoleCID, "xx"), std::nullopt},
        {"41 bytes, a stray byte after the CID", console::rootLayer(kConsoleCID, "xyz"), 0u},
        {"another preamble", otherPreamble, std::nullopt},
        {"root vector 2", console::rootLayer(kConsoleCID, pdus, 2), std::nullopt},
        {"sACN (root vector 4)", console::sacnDataPacket(kConsoleCID, 1, 0), std::nullopt},
        {"wrong root length: accepted", wrongLength, 2u},
        {"a PDU of length 2 ends the walk", console::rootLayer(kConsoleCID, pdus + hex("7002") + pdus), 2u},
        {"a PDU past the end ends the walk",
         console::rootLayer(kConsoleCID, pdus + hex("7010"
                                                    "04"
                                                    "00")),
         2u},
        {"no SDT PDU", console::rootLayer(kConsoleCID, hex("000000")), 0u},
    };
    for (const Row& row : rows) {
        const auto parsed = acn::parseRootLayer(row.datagram);
        EXPECT_EQ(parsed.has_value(), row.pduCount.has_value()) << row.name;
        // The guard keeps a failed acceptance check from turning into a dereference of an empty
        // optional.
        if (parsed && row.pduCount) EXPECT_EQ(parsed->pdus.size(), *row.pduCount) << row.name;
    }
}

TEST(ETCResponseGWACN, ReadsJoinsWithAndWithoutADestination) {
    // The two sequence numbers and all identifiers differ, so a parser that swaps two fields
    // cannot pass the comparison below.
    const QByteArray withGroup =
        console::joinData(kGatewayCID, 7, 0x0102, 0x11111111, 0x22222222, std::make_pair("239.192.10.20", 5568));
    keep(console::rootLayer(kConsoleCID, console::vectorPDU(4, withGroup)), 5568);
    const auto join = acn::parseJoin(withGroup);
    ASSERT_TRUE(join);
    EXPECT_EQ(*join, (acn::ETCResponseGWParsedJoin{kGatewayCID, 7, 0x0102, 0, 0x11111111, 0x22222222,
                                                   QStringLiteral("239.192.10.20"), 5568}));
    // 37 is 30 bytes of fixed fields, one address type byte, two for the port and four for the
    // IPv4 address. The channel parameters that follow in a full Join are not needed for parsing.
    EXPECT_TRUE(acn::parseJoin(withGroup.left(37)));   // address complete
    EXPECT_FALSE(acn::parseJoin(withGroup.left(36)));  // one address byte short

    const QByteArray noGroup = console::joinData(kGatewayCID, 1, 9, 1, 1, std::nullopt);
    // 31 bytes end right after the address type, which is enough when the type says that no
    // address follows.
    const auto plain = acn::parseJoin(noGroup.left(31));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->multicastIP);
    EXPECT_FALSE(plain->multicastPort);
    EXPECT_FALSE(acn::parseJoin(noGroup.left(30)));
    QByteArray ipv6 = noGroup;
    // Offset 30 is the address type. An address of another type makes the whole Join fail, so it
    // is not mistaken for a Join without a destination.
    ipv6[30] = 2;
    EXPECT_FALSE(acn::parseJoin(ipv6));

    // The two bytes after the 16-byte CID are the channel: 1141 is 4417, the gateway's own. The
    // second case differs only in this field, with 4418.
    EXPECT_TRUE(
        acn::isJoinAcceptOfGatewayChannel(hex("00000000000000000000000000000000"
                                              "1141"
                                              "0001"
                                              "00000000"
                                              "0001")));
    EXPECT_FALSE(
        acn::isJoinAcceptOfGatewayChannel(hex("00000000000000000000000000000000"
                                              "1142"
                                              "0001"
                                              "00000000"
                                              "0001")));
    // The channel matches here, but the last two bytes are absent: 24 bytes instead of 26. A
    // truncated message is refused even though the field that decides is present.
    EXPECT_FALSE(
        acn::isJoinAcceptOfGatewayChannel(hex("00000000000000000000000000000000"
                                              "1141"
                                              "0001"
                                              "00000000")));
}

TEST(ETCResponseGWACN, BuildsTheGatewaysPacketsByteForByte) {
    // The upper four bits are the flags, 7, and the lower twelve the length: 0x7000 | 17 = 0x7011.
    EXPECT_EQ(acn::pduFlagsAndLength(17), 0x7011);
    // Each length counts its own two length bytes. The inner 7 is 2 + 1 vector byte + 4 data
    // bytes, and the outer 17 is 2 + 2 + 4 + 2 around those 7.
    EXPECT_EQ(acn::buildClientBlock(0x0007, 0x0102, 0x2A, acn::SDTVector::ack),
              hex("7011"      // flags and length 17
                  "0007"      // member ID
                  "00000001"  // client protocol SDT
                  "0102"      // association: the console's channel
                  "7007"
                  "0e"           // SDT PDU: length 7, ACK
                  "0000002a"));  // reliable sequence acknowledged
    // The root length 0x33 is 51: 2 length bytes, 4 vector bytes and 16 CID bytes, then the 29
    // bytes of the SDT PDU. The 16 preamble bytes are not counted. The 29 is a 3-byte PDU header
    // plus 26 bytes of JOIN_ACCEPT data.
    EXPECT_EQ(keep(acn::buildRootLayer(kGatewayCID, acn::SDTVector::joinAccept,
                                       acn::buildJoinAccept(kConsoleCID, 0x0102, 7, 0x22222222)),
                   63284),
              hex("00100000") + "ASC-E1.17" + hex("000000") +
                  hex("7033"       // root flags and length: 22 + 29
                      "00000001")  // root vector SDT
                  + kGatewayCID.toRfc4122() +
                  hex("701d"
                      "06")                    // SDT PDU length 29, JOIN_ACCEPT
                  + kConsoleCID.toRfc4122() +  // leader CID
                  hex("0102"                   // the console's channel
                      "0007"                   // member ID
                      "22222222"               // reliable sequence
                      "1141"));                // reciprocal channel 4417
    // This mirrors the console's Join: the gateway's channel 4417 is now the channel, and the
    // console's 0x0102 moves to the reciprocal field. Both sequences start at 4417, so the
    // wrappers built below go on with total sequence 4418.
    EXPECT_EQ(acn::buildReciprocalJoin(kConsoleCID, 7, 0x0102),
              kConsoleCID.toRfc4122() + hex("0007"  // member ID of the console in the gateway's channel
                                            "1141"  // channel 4417
                                            "0102"  // reciprocal channel
                                            "00001141"
                                            "00001141"  // total and reliable sequence 4417
                                            "00"        // no destination address
                                            "1e000002"
                                            "00320014"  // expiry 30, NAK flag 0, holdoff 2, modulus 50, max wait 20
                                            "ff"));     // ad-hoc expiry
    keep(acn::buildRootLayer(kGatewayCID, acn::SDTVector::join, acn::buildReciprocalJoin(kConsoleCID, 7, 0x0102)),
         63284);
    const QByteArray ack = acn::buildClientBlock(7, 0x0102, 0x2A, acn::SDTVector::ack);
    // The channel is not an argument; the builder puts in 4417 itself. The single member argument
    // fills both the first and the last member to ACK. The fixed part is 2 + 4 + 4 + 4 + 2 + 2 + 2
    // = 20 bytes, and the client block follows directly.
    EXPECT_EQ(acn::buildWrapper(4418, 4417, 4417, 0xFFFF, ack),
              hex("1141"      // channel 4417
                  "00001142"  // total sequence 4418
                  "00001141"  // reliable sequence 4417
                  "00001141"  // oldest available 4417
                  "ffff"
                  "ffff"  // first and last member to ACK
                  "0000") +
                  ack);  // MAK threshold, the client block
    keep(acn::buildRootLayer(kGatewayCID, acn::SDTVector::unreliableWrapper,
                             acn::buildWrapper(4418, 4417, 4417, 0xFFFF, ack)),
         63284);
    // A wrapper without a client block, addressed to member 7 alone. The total sequence moves on
    // to 4419 while the reliable and the oldest sequence stay at 4417, since an unreliable wrapper
    // adds nothing to the reliable stream.
    keep(
        acn::buildRootLayer(kGatewayCID, acn::SDTVector::unreliableWrapper, acn::buildWrapper(4419, 4417, 4417, 7, {})),
        63284);
    // The third argument of buildClientBlock is the message's four-byte data, so its meaning
    // follows the vector: for ack it was the acknowledged sequence, for connectAccept it is the
    // protocol being accepted.
    keep(acn::buildRootLayer(kGatewayCID, acn::SDTVector::unreliableWrapper,
                             acn::buildWrapper(4420, 4417, 4417, 0xFFFF,
                                               acn::buildClientBlock(7, 0x0102, 2, acn::SDTVector::connectAccept))),
         63284);
    // The oldest sequence is 4416 here, unlike the calls above, so that an exchange with the
    // reliable sequence would show.
    const auto header = acn::parseWrapperHeader(acn::buildWrapper(4418, 4417, 4416, 7, {}));
    ASSERT_TRUE(header);
    EXPECT_EQ(*header, (acn::WrapperHeader{4417, 4418, 4417, 4416, 7, 7, 0}));
    // One byte less than the fixed part of a wrapper.
    EXPECT_FALSE(acn::parseWrapperHeader(QByteArray(19, '\0')));
}

// --- Timecode -----------------------------------------------------------

std::vector<acn::PDU> pdusOf(const QByteArray& packet) { return acn::parseRootLayer(packet).value().pdus; }

TEST(ETCResponseGWTimecode, FindsTheFullFrameMessageAndItsMask) {
    // The first four bytes are the mask. In the hours byte 21, bits 5 and 6 hold the frame rate
    // and the low five bits the hours: 0x21 gives rate 1, which is 25 fps, and hour 1. Minutes,
    // seconds and frames follow as plain bytes.
    const QByteArray tail =
        hex("00000004"
            "f07f7f0101"
            "21020304"
            "f7");
    struct Row {
        const char* name;
        QByteArray payload;
        std::optional<FullFrameTimecode> expected;
    };
    // The mask is read from the four bytes before the F0 of the message found, so at offset 2
    // there is no room for one. In the row with an earlier F0 the search must go on past the first
    // F0, and the mask is 1, taken just before the second. The hours byte 7f gives rate 3 and hour
    // 31: this function checks no ranges, that is left to decodeTimecode.
    const Row rows[] = {
        {"mask 4, 25 fps", hex("0000") + tail, FullFrameTimecode{{1, 2, 3, 4, R::mtc25}, 4}},
        {"no closing F7", hex("0000") + tail.chopped(1), FullFrameTimecode{{1, 2, 3, 4, R::mtc25}, 4}},
        {"message at offset 2: no mask",
         hex("0000"
             "f07f7f0101"
             "21020304"
             "f7"),
         FullFrameTimecode{{1, 2, 3, 4, R::mtc25}, std::nullopt}},
        {"device 00 is not a full frame",
         hex("000000000004"
             "f07f000101"
             "21020304"
             "f7"),
         std::nullopt},
        {"three timecode bytes",
         hex("00000004"
             "f07f7f0101"
             "210203"),
         std::nullopt},
        {"8 bytes", hex("f07f7f0101210203"), std::nullopt},
        {"an earlier F0 of something else",
         hex("00000000"
             "f000"
             "00000001"
             "f07f7f0101"
             "61020304"),
         FullFrameTimecode{{1, 2, 3, 4, R::mtc30}, 1}},
        {"hours taken as they stand",
         hex("00000000"
             "f07f7f0101"
             "7f3b3b1d"),
         FullFrameTimecode{{31, 59, 59, 29, R::mtc30}, 0}},
    };
    for (const Row& row : rows) EXPECT_EQ(findFullFrameTimecode(row.payload), row.expected) << row.name;
}

TEST(ETCResponseGWTimecode, SMPTEPacketsPassTheRxFilterAndTheRangeCheck) {
    tolvek::test::ManualScheduler clock;
    MIDIQuarterFrameAssembler assembler;
    // Sends a payload through the full path of root layer, wrapper and client block. Each call
    // also adds its packet to the tshark list, the rejected ones too, since they are well formed
    // as ACN.
    const auto decode = [&](const QByteArray& payload, int rxID) {
        const QByteArray packet = keep(console::timecodePacket(kConsoleCID, 9, 1, payload), 5568);
        return decodeTimecode(pdusOf(packet), ETCResponseGatewayType::smpte, rxID, assembler, clock);
    };
    const MIDITimecode expected{1, 2, 3, 4, R::mtc25};
    // The payload arguments are mask, rate code, hours, minutes, seconds and frames. Mask 4 has
    // bit 2 set, which is the bit of RX ID 3.
    EXPECT_EQ(decode(console::smptePayload(4, 1, 1, 2, 3, 4), 3), expected);
    EXPECT_EQ(decode(console::smptePayload(2, 1, 1, 2, 3, 4), 3), std::nullopt);  // mask for RX ID 2
    EXPECT_EQ(decode(console::smptePayload(0, 1, 1, 2, 3, 4), 3), expected);      // mask 0: every RX ID
    // The top bit of the mask belongs to RX ID 32. It must be treated as unsigned, or this value
    // would be negative.
    EXPECT_EQ(decode(console::smptePayload(0x80000000, 1, 1, 2, 3, 4), 32), expected);
    // An RX ID above 32 has no bit in the mask and gets nothing, even from a message with mask 0.
    EXPECT_EQ(decode(console::smptePayload(0, 1, 1, 2, 3, 4), 33), std::nullopt);
    // Impossible values never reach the overlay or the clock.
    EXPECT_EQ(decode(console::smptePayload(0, 1, 24, 2, 3, 4), 1), std::nullopt);
    EXPECT_EQ(decode(console::smptePayload(0, 1, 1, 60, 3, 4), 1), std::nullopt);
    EXPECT_EQ(decode(console::smptePayload(0, 1, 1, 2, 60, 4), 1), std::nullopt);
    EXPECT_EQ(decode(console::smptePayload(0, 1, 1, 2, 3, 25), 1), std::nullopt);  // frame 25 at 25 fps
    // The last valid timecode at 24 fps. With the rejections above it fixes the limits at 23
    // hours, 59 minutes, 59 seconds and one frame less than the rate.
    EXPECT_EQ(decode(console::smptePayload(0, 0, 23, 59, 59, 23), 1), (MIDITimecode{23, 59, 59, 23, R::mtc24}));

    // Two accepted messages in one packet: the second wins; a DMP block of
    // another protocol and a non-SET_PROPERTY PDU are skipped.
    const QByteArray blocks =
        console::clientBlock(1, 2, 9, console::dmpSetProperty(console::smptePayload(0, 3, 1, 0, 0, 0))) +
        console::clientBlock(1, 1, 9, console::dmpSetProperty(console::smptePayload(0, 3, 2, 0, 0, 0))) +
        console::clientBlock(1, 2, 9,
                             console::vectorPDU(3, console::smptePayload(0, 3, 3, 0, 0, 0)) +
                                 console::dmpSetProperty(console::smptePayload(0, 3, 4, 0, 0, 0)));
    // The four payloads differ only in the hours, 1 to 4, so the result shows which one was used.
    // Hour 2 sits in a block of protocol 1 and hour 3 in a PDU with vector 3; of the remaining 1
    // and 4 the later one counts.
    const QByteArray two =
        keep(console::rootLayer(kConsoleCID, console::vectorPDU(1, console::wrapperData(9, 1, 1, blocks))), 5568);
    EXPECT_EQ(decodeTimecode(pdusOf(two), ETCResponseGatewayType::smpte, 1, assembler, clock),
              (MIDITimecode{4, 0, 0, 0, R::mtc30}));
    // A wrapper shorter than 20 bytes holds nothing.
    const QByteArray shortWrapper = console::rootLayer(kConsoleCID, console::vectorPDU(2, QByteArray(19, '\0')));
    EXPECT_EQ(decodeTimecode(pdusOf(shortWrapper), ETCResponseGatewayType::smpte, 1, assembler, clock), std::nullopt);
}

TEST(ETCResponseGWTimecode, MIDIQuarterFramesAssembleAcrossPackets) {
    tolvek::test::ManualScheduler clock;
    MIDIQuarterFrameAssembler assembler;
    // All calls share one assembler, so pieces from separate packets add up and the order of the
    // calls matters. The clock supplies the time between them.
    const auto feed = [&](const QByteArray& payload, int rxID) {
        const QByteArray packet = console::timecodePacket(kConsoleCID, 9, 1, payload);
        return decodeTimecode(pdusOf(packet), ETCResponseGatewayType::midi, rxID, assembler, clock);
    };
    // In each byte the high four bits number the piece and the low four carry its value. For
    // 01:02:03:04 at 25 fps that is 04 10 23 30 42 50 61 72, where the last byte holds rate 1 in
    // bits 1 and 2 and the top bit of the hours in bit 0.
    const auto frames = console::quarterFrames(1, 1, 2, 3, 4);
    std::optional<MIDITimecode> result;
    for (size_t i = 0; i < frames.size(); ++i) {
        // Even pieces use payload form A and odd ones form B, so one timecode is put together from
        // both forms.
        result = feed(console::quarterFramePayload(i % 2 == 0, 0, frames[i]), 1);
        if (i < 7) EXPECT_EQ(result, std::nullopt) << i;
        // 0.1 s is below the limit of 0.25 s. From the first to the last piece 0.7 s pass, so the
        // limit applies between neighbouring pieces and not to the whole set.
        clock.advance(0.1);
    }
    EXPECT_EQ(result, (MIDITimecode{1, 2, 3, 4, R::mtc25}));
    keep(console::timecodePacket(kConsoleCID, 9, 1, console::quarterFramePayload(true, 0, frames[0])), 5568);
    keep(console::timecodePacket(kConsoleCID, 9, 1, console::quarterFramePayload(false, 1, frames[0])), 5568);

    // A gap above 0.25 s starts over.
    for (size_t i = 0; i < 4; ++i) feed(console::quarterFramePayload(false, 0, frames[i]), 1);
    clock.advance(0.3);
    // The four pieces from before the gap no longer count, so even piece 7 completes nothing.
    for (size_t i = 4; i < 8; ++i) EXPECT_EQ(feed(console::quarterFramePayload(false, 0, frames[i]), 1), std::nullopt);

    // The mask of RX ID 1 serves RX ID 1 only.
    std::vector<acn::PDU> packet;
    // decodeTimecode works on a list of PDUs and does not see where a datagram ends, so collecting
    // the PDUs of eight packets stands for one packet with all the pieces.
    for (uint8_t byte : frames) {
        for (const acn::PDU& pdu :
             pdusOf(console::timecodePacket(kConsoleCID, 9, 1, console::quarterFramePayload(false, 1, byte))))
            packet.push_back(pdu);
    }
    EXPECT_EQ(extractQuarterFrames(packet, 1), frames);
    EXPECT_TRUE(extractQuarterFrames(packet, 2).empty());
    // One packet with all eight pieces gives the timecode.
    EXPECT_EQ(decodeTimecode(packet, ETCResponseGatewayType::midi, 1, assembler, clock),
              (MIDITimecode{1, 2, 3, 4, R::mtc25}));

    struct Row {
        const char* name;
        QByteArray payload;
        bool accepted;
    };
    // The limits come from the high digits of a valid time: 59 seconds is 0x3B, so piece 3 goes up
    // to 3; frame 29 is 0x1D, so piece 1 goes up to 1. Piece 7 has two rate bits and one hour bit,
    // at most 7, while piece 6, the low digit of the hours, may take all 16 values.
    const Row pieces[] = {
        {"piece 3 value 5", console::quarterFramePayload(false, 0, 0x35), false},
        {"piece 3 value 3", console::quarterFramePayload(false, 0, 0x33), true},
        {"piece 1 value 2", console::quarterFramePayload(false, 0, 0x12), false},
        {"piece 7 value 8", console::quarterFramePayload(false, 0, 0x78), false},
        {"piece 6 value 15", console::quarterFramePayload(false, 0, 0x6F), true},
        {"status F2",
         QByteArray::fromHex("0008"
                             "00000000"
                             "f2"
                             "60"),
         false},
        {"not starting 00",
         QByteArray::fromHex("0108"
                             "00000000"
                             "f1"
                             "60"),
         false},
        {"form A bytes 1-3 differ: read as form B",
         QByteArray::fromHex("0008"
                             "00000000"
                             "f1"
                             "60"
                             "0000"),
         true},
        {"bit 7 cleared", console::quarterFramePayload(true, 0, 0xE1), true},
    };
    for (const Row& row : pieces) {
        // extractQuarterFrames needs no assembler, so each row is judged alone, without pieces
        // left from the row before.
        const auto bytes = extractQuarterFrames(pdusOf(console::timecodePacket(kConsoleCID, 9, 1, row.payload)), 1);
        EXPECT_EQ(bytes.size(), row.accepted ? 1u : 0u) << row.name;
        // A MIDI data byte has bit 7 clear. The row with E1 must therefore come out as 61, piece 6
        // with value 1.
        for (uint8_t byte : bytes) EXPECT_LT(byte, 0x80) << row.name;
    }

    // An impossible assembled value (hours 25) is dropped.
    MIDIQuarterFrameAssembler fresh;
    std::optional<MIDITimecode> impossible;
    // Hour 25 is 0x19, which splits into value 9 in piece 6 and a set hour bit in piece 7. Each
    // piece is valid by itself, so only the range check on the assembled time can reject it.
    for (uint8_t byte : console::quarterFrames(1, 25, 0, 0, 0)) {
        const auto pdus =
            pdusOf(console::timecodePacket(kConsoleCID, 9, 1, console::quarterFramePayload(false, 0, byte)));
        // A timecode returned after any of the pieces is remembered, so one that came out too
        // early would fail the test as well.
        if (auto value = decodeTimecode(pdus, ETCResponseGatewayType::midi, 1, fresh, clock)) impossible = value;
    }
    EXPECT_EQ(impossible, std::nullopt);
}

TEST(ETCResponseGWTimecode, ClientBlocksStopAtABrokenBlock) {
    // 12 bytes long: length 2, member 2, protocol 4 and association 2 make a 10-byte header, then
    // "xy".
    const QByteArray good = console::clientBlock(3, 2, 4, "xy");
    // 7009 announces 9 bytes, less than the header needs. The walk ends there, and the good block
    // behind it is not read, because nothing tells where it would start.
    const auto blocks = parseClientBlocks(good + hex("7009") + good);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0], (ACNClientBlock{3, 2, 4, "xy"}));
    // First a second block that lacks its last byte, then a single one that is too short even for
    // the header.
    EXPECT_EQ(parseClientBlocks(good + good.left(11)).size(), 1u);
    EXPECT_EQ(parseClientBlocks(good.left(9)).size(), 0u);
}

// --- Debug switches and addresses ---------------------------------------

TEST(ETCResponseGWDebugSwitches, AnySourceTurnsASwitchOnAndVerboseImpliesDebug) {
    using S = ETCResponseGWDebugSwitches;
    struct Row {
        const char* name;
        ETCResponseGWDebugSources sources;
        S expected;
    };
    // The sources are, in order, the arguments, the debug and verbose variables, and the debug and
    // verbose defaults; those left out count as not set. An argument must match exactly, and of
    // the values tried for a variable only "1" turns the switch on.
    const Row rows[] = {
        {"nothing", {}, S{false, false}},
        {"debug argument", {{"tolvek", "--etc-response-gw-debug"}}, S{true, false}},
        {"verbose argument", {{"--etc-response-gw-verbose"}}, S{true, true}},
        {"argument with a value is another argument", {{"--etc-response-gw-debug=1"}}, S{false, false}},
        {"debug variable 1", {{}, QByteArray("1")}, S{true, false}},
        {"debug variable true", {{}, QByteArray("true")}, S{false, false}},
        {"debug variable empty", {{}, QByteArray("")}, S{false, false}},
        {"verbose variable 1", {{}, std::nullopt, QByteArray("1")}, S{true, true}},
        {"debug default", {{}, std::nullopt, std::nullopt, true}, S{true, false}},
        {"verbose default", {{}, std::nullopt, std::nullopt, std::nullopt, true}, S{true, true}},
        {"a false default turns nothing off",
         {{"--etc-response-gw-debug"}, std::nullopt, std::nullopt, false, false},
         S{true, false}},
    };
    for (const Row& row : rows) EXPECT_EQ(resolveETCResponseGWDebugSwitches(row.sources), row.expected) << row.name;

    QStringList lines;
    const ETCResponseGWLog off({false, false}, [&](const QString& line) { lines.append(line); });
    int built = 0;
    // debug also takes a function that builds the text, so costly log lines cost nothing while the
    // switch is off. The counter shows whether the function ran.
    off.debug([&] {
        ++built;
        return QStringLiteral("x");
    });
    EXPECT_EQ(built, 0);  // never built when it is not printed
    // The sink receives the finished line. The prefix is added when it is absent and not doubled
    // when the text already has it, and the verbose line is dropped.
    const ETCResponseGWLog debug({true, false}, [&](const QString& line) { lines.append(line); });
    debug.debug(QStringLiteral("one"));
    debug.debug(QStringLiteral("[ETCResponseGW] two"));
    debug.verbose(QStringLiteral("three"));
    // Debug is false here and still "four" must be printed: the log itself lets verbose imply
    // debug and does not rely on resolveETCResponseGWDebugSwitches having set both.
    const ETCResponseGWLog verbose({false, true}, [&](const QString& line) { lines.append(line); });
    verbose.debug(QStringLiteral("four"));
    verbose.verbose(QStringLiteral("five"));
    EXPECT_EQ(lines, (QStringList{"[ETCResponseGW] one", "[ETCResponseGW] two", "[ETCResponseGW] four",
                                  "[ETCResponseGW] five"}));
}

// Builds an entry by hand, so that the address rules can be tested without regard to the
// interfaces of the host.
InterfaceAddress ipv4(const char* name, const char* address, bool up = true, bool loopback = false) {
    InterfaceAddress entry;
    entry.name = QString::fromLatin1(name);
    entry.family = AF_INET;
    entry.address = QString::fromLatin1(address);
    entry.isUp = up;
    entry.isLoopback = loopback;
    return entry;
}

TEST(ETCResponseGWAddresses, PrivateRangesAndTheInterfaceChoice) {
    const std::pair<const char*, bool> rows[] = {
        {"10.0.0.1", true},    {"172.16.0.1", true},   {"172.31.255.255", true}, {"172.32.0.1", false},
        {"192.168.0.1", true}, {"192.169.0.1", false}, {"11.0.0.1", false},      {"10..0.1", false},
        {"10.1.2", false},     {"ten.0.0.1", false},   {"..10.0.0.1..", true},
    };
    for (const auto& [text, isPrivate] : rows) EXPECT_EQ(isPrivateIPv4(QString::fromLatin1(text)), isPrivate) << text;

    // Turns "no interface" into an empty string, so that each case below is a plain text
    // comparison.
    const auto choice = [](QList<InterfaceAddress> list) {
        const auto chosen = chooseInterfaceIPv4(list);
        return chosen ? chosen->address : QString();
    };
    // The private address wins although another usable one stands before it in the list; loopback
    // is passed over.
    EXPECT_EQ(choice({ipv4("lo", "127.0.0.1", true, true), ipv4("wan", "100.64.0.7"), ipv4("lan", "172.20.1.5")}),
              QStringLiteral("172.20.1.5"));
    EXPECT_EQ(choice({ipv4("wan", "100.64.0.7")}), QStringLiteral("100.64.0.7"));
    EXPECT_EQ(choice({ipv4("down", "192.168.5.5", false)}), QStringLiteral("192.168.5.5"));  // up is not looked at
    EXPECT_EQ(choice({ipv4("lo", "127.0.0.1", true, true)}), QString());

    QStringList lines;
    const ETCResponseGWLog log({true, false}, [&](const QString& line) { lines.append(line); });
    // The interface list comes from a function, so the test can replace the real one of the host.
    ETCResponseGWNetwork network(log, [] {
        return QList<InterfaceAddress>{ipv4("lo", "127.0.0.1", true, true), ipv4("a", "192.0.2.9"),
                                       ipv4("b", "192.0.2.9"), ipv4("c", "192.0.2.10", false), ipv4("d", "127.0.0.2")};
    });
    // One address is left: "lo" is loopback, "b" repeats the address of "a" and "c" is down. "d"
    // is not flagged as loopback, so it must be dropped for its 127.x address. Unlike
    // chooseInterfaceIPv4, this call does look at the up flag.
    EXPECT_EQ(network.localIPv4Addresses(), QStringList{QStringLiteral("192.0.2.9")});
    // A host name is no destination: nothing is sent, nothing logged.
    network.sendDatagram(-1, "x", QStringLiteral("localhost"), 9);
    // Had a send been tried on descriptor -1, it would have been logged, as the next call shows.
    // An empty log therefore proves that the name was turned away before that.
    EXPECT_TRUE(lines.isEmpty());
    network.sendDatagram(-1, "x", QStringLiteral("127.0.0.1"), 9);
    EXPECT_EQ(lines, QStringList{QStringLiteral("[ETCResponseGW] sendDatagram failed fd=-1 destination=127.0.0.1:9 "
                                                "errno=9 Bad file descriptor")});
}

TEST(ETCResponseGWAddresses, LocalAddressFallsBackToLoopbackWithoutRoutes) {
    // The exit status of the pipe is that of grep: 0 if at least one default route was printed.
    // With such a route the fallbacks tested here would not be reached.
    if (tolvek::test::runCommand(QStringLiteral("ip -4 route show default | grep -q .")) == 0)
        GTEST_SKIP() << "a default route exists (run inside scripts/in-netns.sh)";
    QStringList lines;
    const ETCResponseGWLog log({true, false}, [&](const QString& line) { lines.append(line); });
    ETCResponseGWNetwork onlyLoopback(log, [] { return QList<InterfaceAddress>{ipv4("lo", "127.0.0.1", true, true)}; });
    EXPECT_EQ(onlyLoopback.detectLocalIP(), QStringLiteral("127.0.0.1"));
    // Only the last line is compared, so earlier steps of the detection may log as well.
    EXPECT_EQ(lines.last(), QStringLiteral("[ETCResponseGW] detectLocalIP fell back to loopback 127.0.0.1"));
    ETCResponseGWNetwork withLAN(log, [] { return QList<InterfaceAddress>{ipv4("wan", "100.64.0.7")}; });
    // A usable interface address comes before the loopback fallback, even when it is not private.
    EXPECT_EQ(withLAN.detectLocalIP(), QStringLiteral("100.64.0.7"));
    EXPECT_EQ(lines.last(), QStringLiteral("[ETCResponseGW] detectLocalIP interface fallback selected 100.64.0.7"));
}

TEST(ETCResponseGWAddresses, JoinCountsAnExistingMembershipAsJoined) {
    QStringList lines;
    const ETCResponseGWLog log({true, false}, [&](const QString& line) { lines.append(line); });
    // The test host's only interface is loopback (never a candidate itself);
    // the any-address join lands on it.
    ETCResponseGWNetwork network(log, [] { return QList<InterfaceAddress>{ipv4("lo", "127.0.0.1", true, true)}; });
    // Port 0 lets the kernel pick a free one, so the test does not collide with other programs.
    FileDescriptor socket = network.openUDPListenerSocket(0);
    ASSERT_TRUE(socket);
    const uint32_t group = parseIPv4Address(u"239.193.151.163").value();
    // The first join makes the membership that the second one runs into. What it logs is cleared
    // before the comparison.
    EXPECT_TRUE(network.joinMulticast(socket.get(), group, std::nullopt));
    lines.clear();
    // The given interface is asked first, then the any-address. Both lead to loopback, where the
    // group is already joined, so neither request adds anything and the result must still be true.
    EXPECT_TRUE(network.joinMulticast(socket.get(), group, QStringLiteral("127.0.0.1")));
    const QString fd = QString::number(socket.get());
    EXPECT_EQ(
        lines,
        (QStringList{
            "[ETCResponseGW] joinMulticast already joined fd=" + fd + " group=239.193.151.163 iface=127.0.0.1",
            "[ETCResponseGW] joinMulticast already joined fd=" + fd + " group=239.193.151.163 iface=INADDR_ANY"}));
    // A unicast address is no group: the request fails with its errno (127.x
    // is never a candidate interface, so only the any-address is asked).
    lines.clear();
    EXPECT_FALSE(network.joinMulticast(socket.get(), 0x7F000001, std::nullopt));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("iface=INADDR_ANY errno=22 Invalid argument")))
        << lines[0].toStdString();
}

// --- tshark ---------------------------------------------------------------

// Last in the file: every packet the tests above built.
TEST(ETCResponseGWZZTshark, DecodesEveryBuiltPacketWithoutAMalformedMark) {
    if (!tolvek::test::haveProgram(QStringLiteral("tshark"))) GTEST_SKIP() << "tshark is not installed";
    // Running this test alone through a filter would leave the list nearly empty and the checks
    // below would pass without meaning. It needs the other tests to have run before it in the same
    // process.
    ASSERT_GT(builtPackets().size(), 20u) << "run the whole test program";
    QTemporaryDir dir;
    console::PcapWriter pcap(dir.filePath(QStringLiteral("built.pcap")));
    int slpCount = 0;
    for (const BuiltPacket& packet : builtPackets()) {
        // SLP packets use port 427 on both sides; the others get a fixed source port and keep
        // their own destination port.
        ASSERT_TRUE(pcap.add(packet.bytes, "192.0.2.1", packet.port == 427 ? 427 : 49154, "192.0.2.2", packet.port));
        if (packet.port == 427) ++slpCount;
    }
    // -n turns off name lookups. ACN is found by its content through the heuristic dissector,
    // since the packets use more than one port, while port 427 is bound to the SLP dissector by
    // hand.
    const QString base = QStringLiteral("tshark -n -r ") + pcap.path() +
                         QStringLiteral(" --enable-heuristic acn -d udp.port==427,srvloc ");
    QByteArray out;
    // The filter prints the numbers of the frames marked as malformed. The exit status has to be
    // checked first, because a tshark that failed to run would also print nothing.
    ASSERT_EQ(
        tolvek::test::runCommand(base + QStringLiteral("-Y _ws.malformed -T fields -e frame.number 2>/dev/null"), &out),
        0);
    EXPECT_TRUE(out.trimmed().isEmpty()) << "malformed frames: " << out.toStdString();
    ASSERT_EQ(tolvek::test::runCommand(
                  base + QStringLiteral("-Y srvloc -T fields -e srvloc.function -e srvloc.xid 2>/dev/null"), &out),
              0);
    // One line is printed for each frame that matches the filter, so an equal count means that
    // every SLP packet was recognised as such.
    EXPECT_EQ(out.count('\n'), slpCount) << out.toStdString();
    ASSERT_EQ(tolvek::test::runCommand(
                  base + QStringLiteral(
                             "-Y acn -T fields -e acn.sdt_vector -e acn.channel_number -e acn.member_id 2>/dev/null"),
                  &out),
              0);
    // All packets not kept with port 427 must be recognised as ACN. Without this count, a packet
    // the heuristic did not take for ACN would simply pass the malformed check.
    EXPECT_EQ(out.count('\n'), static_cast<qsizetype>(builtPackets().size()) - slpCount) << out.toStdString();
    // The gateway's channel number in the output shows that tshark decoded the fields inside the
    // SDT layer and did not stop at the root layer.
    EXPECT_TRUE(out.contains("4417")) << out.toStdString();
}

}  // namespace
