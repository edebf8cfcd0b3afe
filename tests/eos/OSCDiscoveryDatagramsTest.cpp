// Discovery datagrams: the request bytes, both reply parsers, broadcast targets.
#include "eos/OSCDiscoveryDatagrams.h"

#include "platform/osc/OscCodec.h"

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::eos;

namespace {

// Hex text can hold zero bytes, whereas a QByteArray built from a plain C string stops at the
// first zero.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// Encodes an OSC string: one zero byte at least, then more up to a multiple of four. "Eos" takes 4
// bytes, while the 20 characters of "/etc/discovery/reply" take 24, because the terminator is
// added even when the length already fits.
QByteArray padded(const QByteArray& text) {
    QByteArray out = text;
    out.append('\0');
    while (out.size() % 4) out.append('\0');
    return out;
}

// Writes the most significant byte first, so 3037 becomes 00 00 0b dd. The cast to unsigned makes
// the shift well defined for negative input: -4 gives ff ff ff fc.
QByteArray be32(int32_t v) {
    QByteArray out;
    for (int shift = 24; shift >= 0; shift -= 8) out.append(char((uint32_t(v) >> shift) & 0xFF));
    return out;
}

}  // namespace

TEST(OSCDiscoveryDatagrams, RequestIsTheFortyBytesOfTheLayout) {
    const Result<QByteArray, osc::OscError> encoded = osc::encodeMessage(discoveryRequestMessage());
    ASSERT_TRUE(encoded);
    // Spelling out the bytes, rather than using padded() and be32(), keeps the expected value
    // independent of those helpers. The 22 address bytes need two zeros to reach 24, and the 6
    // name bytes need two to reach 8.
    const QByteArray expected = QByteArray("/etc/discovery/request")  // 0..21: address
                                + hex("0000")                         // 22..23: terminator and padding
                                + hex("2c697300")                     // 24..27: ",is" and its terminator
                                + hex("00000bdb")                     // 28..31: 3035, big-endian
                                + QByteArray("Tolvek")                // 32..37: client name
                                + hex("0000");                        // 38..39: terminator and padding
    EXPECT_EQ(encoded.value(), expected);
    EXPECT_EQ(encoded->size(), 40);
}

TEST(OSCDiscoveryDatagrams, SplitServerName) {
    // An empty type means that the text was not split and the name holds all of it.
    struct Case {
        const char* text;
        const char* name;
        const char* type;
    };
    // A split needs ")" at the end once outer blanks are gone, and text on both sides of the last
    // "(". Both parts are trimmed. "A (b) (c)" therefore splits before "(c)" and keeps "(b)" in
    // the name.
    const Case cases[] = {
        {"Main Console (Eos)", "Main Console", "Eos"},
        {"  Main Console  (  Ion Xe )  ", "Main Console", "Ion Xe"},
        {"Main Console", "Main Console", ""},
        {"Main (Eos) Console", "Main (Eos) Console", ""},  // ")" not last
        {"(Eos)", "(Eos)", ""},                            // empty name
        {"Main ()", "Main ()", ""},                        // empty type
        {"Main )Eos(", "Main )Eos(", ""},
        {"A (b) (c)", "A (b)", "c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto [name, type] = splitServerName(QString::fromUtf8(c.text));
        EXPECT_EQ(name, QString::fromUtf8(c.name));
        // Qt treats a null and an empty QString as equal, so either one passes for a missing type.
        EXPECT_EQ(type, QString::fromUtf8(c.type));
    }
}

TEST(OSCDiscoveryDatagrams, ReplyFromDecodedMessage) {
    // An empty port stands for a message that must be refused as a whole, not for a reply without
    // a port.
    struct Case {
        const char* name;
        std::vector<osc::OscArgument> arguments;
        std::optional<uint16_t> port;
        std::optional<QString> version;
    };
    // The port may be an int32, an int64 or decimal text, within 1 to 65535; a float is refused
    // even when its value is whole. 65536 matters because narrowing it to 16 bits would give 0.
    // The third argument is passed over, and a fourth that is not a string just leaves the version
    // empty.
    const QList<Case> cases = {
        {"integer and name", {int32_t(3037), "Eos (Eos)"}, 3037, std::nullopt},
        {"64-bit port", {int64_t(3032), "Eos"}, 3032, std::nullopt},
        {"port text between blanks", {" 3037 ", "Eos"}, 3037, std::nullopt},
        {"port text with sign", {"+3037", "Eos"}, 3037, std::nullopt},
        {"port 0", {int32_t(0), "Eos"}, std::nullopt, std::nullopt},
        {"port 65536", {int32_t(65536), "Eos"}, std::nullopt, std::nullopt},
        {"port letters", {"abc", "Eos"}, std::nullopt, std::nullopt},
        {"float port", {3037.0f, "Eos"}, std::nullopt, std::nullopt},
        {"blank name", {int32_t(3037), "   "}, std::nullopt, std::nullopt},
        {"name not a string", {int32_t(3037), int32_t(1)}, std::nullopt, std::nullopt},
        {"one argument", {int32_t(3037)}, std::nullopt, std::nullopt},
        {"version in the fourth", {int32_t(3037), "Eos", "ignored", " 3.2.1 "}, 3037, QStringLiteral(" 3.2.1 ")},
        {"fourth not a string", {int32_t(3037), "Eos", "x", int32_t(3)}, 3037, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = replyFromDecodedMessage({"/etc/discovery/reply", c.arguments}, "10.0.0.5");
        // This checks acceptance and refusal alike. For a refused case both sides are false, and
        // the loop goes on without touching the empty reply.
        ASSERT_EQ(reply.has_value(), c.port.has_value());
        if (!reply) continue;
        EXPECT_EQ(reply->serverPort, *c.port);
        // The version is kept as received: " 3.2.1 " keeps its blanks, although blanks around a
        // port text are dropped.
        EXPECT_EQ(reply->eosVersionRaw, c.version);
        EXPECT_EQ(reply->responderIP, "10.0.0.5");
    }
    // The arguments would make a valid reply, so the address alone causes the refusal. It has to
    // match in full.
    EXPECT_FALSE(replyFromDecodedMessage({"/etc/discovery/replies", {int32_t(3037), "Eos"}}, "10.0.0.5"));
}

TEST(OSCDiscoveryDatagrams, StrictReplyParser) {
    const QByteArray address = padded("/etc/discovery/reply");
    // As in the table above, an empty port means refusal; serverName and version are then not
    // compared.
    struct Case {
        const char* name;
        QByteArray bytes;
        std::optional<uint16_t> port;
        QString serverName;
        std::optional<QString> version;
    };
    // These datagrams are built by hand because many of them break the encoding. An 'h' port takes
    // eight bytes, hence be32(0) before be32(3032). In ",isbfTN" the blob is a size of 3, three
    // bytes and one of padding, 'f' takes four bytes, and 'T' and 'N' take none. A tag of unknown
    // size cannot be stepped over, so 'x' refuses the datagram, as does a byte left over at the
    // end.
    const QList<Case> cases = {
        {"i s", address + padded(",is") + be32(3037) + padded("Eos (Eos)"), 3037, "Eos", std::nullopt},
        {"h port", address + padded(",hs") + be32(0) + be32(3032) + padded("Eos"), 3032, "Eos", std::nullopt},
        {"s port", address + padded(",ss") + padded(" 3037 ") + padded("Eos"), 3037, "Eos", std::nullopt},
        {"third skipped, fourth is the version",
         address + padded(",isss") + be32(3037) + padded("Eos") + padded("xyz") + padded("3.3.9"), 3037, "Eos",
         QStringLiteral("3.3.9")},
        {"other tags skipped by size",
         address + padded(",isbfTN") + be32(3037) + padded("Eos") + be32(3) + hex("01020300") + be32(0), 3037, "Eos",
         std::nullopt},
        {"one extra byte",
         address + padded(",is") + be32(3037) + padded("Eos") + hex("00"),
         std::nullopt,
         {},
         std::nullopt},
        {"non-zero padding",
         address + padded(",is") + be32(3037) + QByteArray("Eos\0\0\0\1\0", 8),
         std::nullopt,
         {},
         std::nullopt},
        {"non-ASCII name",
         address + padded(",is") + be32(3037) + padded("Eos\xc3\xa9"),
         std::nullopt,
         {},
         std::nullopt},
        {"non-ASCII version",
         address + padded(",isss") + be32(3037) + padded("Eos") + padded("x") + padded("3\xff"),
         std::nullopt,
         {},
         std::nullopt},
        {"unknown skipped tag", address + padded(",isx") + be32(3037) + padded("Eos"), std::nullopt, {}, std::nullopt},
        {"negative blob size",
         address + padded(",isb") + be32(3037) + padded("Eos") + be32(-4),
         std::nullopt,
         {},
         std::nullopt},
        {"port 0", address + padded(",is") + be32(0) + padded("Eos"), std::nullopt, {}, std::nullopt},
        {"one tag", address + padded(",i") + be32(3037), std::nullopt, {}, std::nullopt},
        {"second not s", address + padded(",ii") + be32(3037) + be32(1), std::nullopt, {}, std::nullopt},
        {"wrong address",
         padded("/etc/discovery/request") + padded(",is") + be32(3037) + padded("Eos"),
         std::nullopt,
         {},
         std::nullopt},
        {"truncated", address + padded(",is") + be32(3037), std::nullopt, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = parseDiscoveryReply(c.bytes, "10.0.0.5");
        // An ASSERT stops at the first mismatch, since reading an empty reply below would be
        // undefined; SCOPED_TRACE names the case that failed.
        ASSERT_EQ(reply.has_value(), c.port.has_value());
        if (!reply) continue;
        EXPECT_EQ(reply->serverPort, *c.port);
        // The name is compared after splitting, so "Eos (Eos)" on the wire is expected as "Eos".
        EXPECT_EQ(reply->serverName, c.serverName);
        EXPECT_EQ(reply->eosVersionRaw, c.version);
    }
}

TEST(OSCDiscoveryDatagrams, HandleDatagramUsesTheStrictParserWhenTheDecoderFails) {
    const QByteArray address = padded("/etc/discovery/reply");
    // A decodable reply goes through the decoded-message path.
    const auto decoded = handleDiscoveryDatagram(
        osc::encodeMessage({"/etc/discovery/reply", {int32_t(3037), "Desk (Ion)", "", "3.2.0"}}).value(), "10.0.0.7",
        3034);
    ASSERT_TRUE(decoded);
    // The port comes from the message, 3037, and the 3034 passed as the last argument does not
    // appear in the reply. The empty third argument is no obstacle to reading the version from the
    // fourth.
    EXPECT_EQ(*decoded, (OSCDiscoveryReply{"10.0.0.7", 3037, "Desk", "Ion", QStringLiteral("3.2.0")}));
    // A skipped 'r' tag: the OSC decoder refuses it, the strict parser reads it.
    const auto parsed =
        handleDiscoveryDatagram(address + padded(",isr") + be32(3037) + padded("Desk") + be32(0), "10.0.0.7", 3034);
    ASSERT_TRUE(parsed);
    // Getting the name shows that the parser stepped over the four bytes of 'r' and still found
    // the datagram complete.
    EXPECT_EQ(parsed->serverName, "Desk");
    // These four bytes do not start with "/", so neither path can read them and the result is
    // empty.
    EXPECT_FALSE(handleDiscoveryDatagram(hex("00010203"), "10.0.0.7", 3034));
}

TEST(OSCDiscoveryDatagrams, BroadcastTargets) {
    using Snapshot = OSCDiscoveryInterfaceSnapshot;
    // The targets are listed in the exact order expected, because the lists are compared as a
    // whole.
    struct Case {
        const char* name;
        QList<Snapshot> snapshots;
        QStringList targets;
    };
    // The flags are up, loopback and a last one that must also be true: tun0 below is up and not
    // loopback, yet adds no target.
    const Snapshot lan{"en0", "192.168.1.20", "255.255.255.0", true, false, true};
    const QList<Case> cases = {
        {"one LAN interface", {lan}, {"255.255.255.255", "192.168.1.255"}},
        {"loopback and down interfaces add nothing",
         {{"lo", "127.0.0.1", "255.0.0.0", true, true, false},
          {"en1", "10.1.2.3", "255.255.0.0", false, false, true},
          {"tun0", "10.8.0.2", "255.255.255.0", true, false, false}},
         {"255.255.255.255"}},
        {"two interfaces on one subnet add one target",
         {lan, {"en1", "192.168.1.21", "255.255.255.0", true, false, true}},
         {"255.255.255.255", "192.168.1.255"}},
        {"targets sorted as strings",
         {{"b", "192.168.1.2", "255.255.255.0", true, false, true}, {"a", "10.0.0.2", "255.0.0.0", true, false, true}},
         {"255.255.255.255", "10.255.255.255", "192.168.1.255"}},
        {"a /0 mask is the limited broadcast, listed once",
         {{"x", "10.0.0.2", "0.0.0.0", true, false, true}},
         {"255.255.255.255"}},
        {"unparseable entries are skipped", {{"x", "10.0.0", "255.0.0.0", true, false, true}}, {"255.255.255.255"}},
        {"no interface at all", {}, {"255.255.255.255"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two stages run here: snapshots become one entry per usable interface, then the entries
        // are reduced to distinct target addresses.
        EXPECT_EQ(broadcastTargets(broadcastAddresses(c.snapshots)), c.targets);
    }
    // Checks the first stage alone. Its entries still carry the interface name and local address,
    // and the limited broadcast is not among them.
    const auto entries = broadcastAddresses({lan, lan, {"a0", "10.0.0.2", "255.0.0.0", true, false, true}});
    ASSERT_EQ(entries.size(), 2);  // repeats dropped, sorted by interface name
    EXPECT_EQ(entries[0], (OSCDiscoveryInterfaceBroadcast{"a0", "10.0.0.2", "10.255.255.255"}));
    EXPECT_EQ(entries[1], (OSCDiscoveryInterfaceBroadcast{"en0", "192.168.1.20", "192.168.1.255"}));
}

TEST(OSCDiscoveryDatagrams, InterfaceSnapshotSeesLoopback) {
    const QList<OSCDiscoveryInterfaceSnapshot> snapshots = snapshotInterfaces();
    const auto lo =
        std::find_if(snapshots.begin(), snapshots.end(), [](const auto& s) { return s.interfaceName == "lo"; });
    // Without a match the iterator is the end of the list, which must not be dereferenced, so the
    // test stops here.
    ASSERT_NE(lo, snapshots.end());
    EXPECT_EQ(lo->ipv4Address, "127.0.0.1");
    EXPECT_EQ(lo->netmask, "255.0.0.0");
    EXPECT_TRUE(lo->isUp);
    EXPECT_TRUE(lo->isLoopback);
}
