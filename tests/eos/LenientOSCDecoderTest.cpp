// The two-step decoding: strict decoder first, the lenient one when it
// yields no message.
#include "eos/LenientOSCDecoder.h"

#include "platform/osc/OscCodec.h"

#include <gtest/gtest.h>

#include <QList>

using namespace tolvek;
using namespace tolvek::eos;

namespace {

// fromHex() skips the spaces, which the test data uses to group bytes by field.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// Big-endian, as OSC numbers are: 5 becomes 00 00 00 05.
QByteArray be32(uint32_t v) {
    QByteArray out;
    for (int shift = 24; shift >= 0; shift -= 8) out.append(char((v >> shift) & 0xFF));
    return out;
}

QByteArray bundle(uint64_t timeTag, const QList<QByteArray>& elements) {
    // The length of 8 takes in the literal's closing zero byte, which belongs to the padded OSC
    // string. Elements are written with their true size and without a check, so tests can build
    // malformed bundles with this helper.
    QByteArray out("#bundle", 8);
    out += be32(uint32_t(timeTag >> 32)) + be32(uint32_t(timeTag));
    for (const QByteArray& element : elements) out += be32(uint32_t(element.size())) + element;
    return out;
}

// "/a" followed by the type tags "," + tag (padded) and the argument bytes.
QByteArray messageA(const char* tagsHex, const char* argumentsHex) {
    return hex("2f610000") + hex(tagsHex) + hex(argumentsHex);
}

}  // namespace

TEST(LenientOSCDecoder, ArgumentsByTag) {
    struct Case {
        const char* name;
        QByteArray bytes;
        osc::OscArgument expected;
    };
    // The bytes are big-endian: 3fc00000 is the float 1.5, and 3c 7f in the MIDI case are 60 and
    // 127. The blob starts with its length, 3, and is padded from three bytes to four.
    const QList<Case> cases = {
        {"i FF FF FF FE is -2", messageA("2c690000", "fffffffe"), osc::OscArgument(int32_t(-2))},
        {"f bits", messageA("2c660000", "3fc00000"), osc::OscArgument(1.5f)},
        {"h", messageA("2c680000", "fffffffffffffffe"), osc::OscArgument(int64_t(-2))},
        {"d", messageA("2c640000", "3ff8000000000000"), osc::OscArgument(1.5)},
        {"t", messageA("2c740000", "0000000100000002"), osc::OscArgument(osc::OscTimeTag{0x100000002ull})},
        {"S kept apart from s", messageA("2c530000", "78000000"), osc::OscArgument(osc::OscSymbol{"x"})},
        {"T", messageA("2c540000", ""), osc::OscArgument(true)},
        {"N", messageA("2c4e0000", ""), osc::OscArgument(osc::OscNil{})},
        {"I", messageA("2c490000", ""), osc::OscArgument(osc::OscImpulse{})},
        {"b", messageA("2c620000", "00000003 010203 00"), osc::OscArgument(hex("010203"))},
        {"m 01 90 3C 7F", messageA("2c6d0000", "01903c7f"), osc::OscArgument(osc::OscMidi{1, 0x90, 60, 127})},
        {"c U+1F600", messageA("2c630000", "0001f600"), osc::OscArgument(osc::OscChar{0x1F600})},
        {"c surrogate gives the string ?", messageA("2c630000", "0000d800"), osc::OscArgument("?")},
        {"c above U+10FFFF gives the string ?", messageA("2c630000", "00110000"), osc::OscArgument("?")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decodeLenientMessage(c.bytes);
        ASSERT_TRUE(decoded) << decoded.error().description().toStdString();
        ASSERT_EQ(decoded->arguments.size(), 1u);
        EXPECT_EQ(decoded->arguments[0], c.expected);
        // The same bytes through the full path: a message outside a bundle has no time tag of its
        // own and comes back as immediate.
        auto datagram = decodeDatagram(c.bytes);
        ASSERT_TRUE(datagram);
        ASSERT_EQ(datagram->size(), 1u);
        EXPECT_EQ(datagram->front().timeTag, osc::kImmediateTimeTag);
    }
}

TEST(LenientOSCDecoder, RefusedMessages) {
    using Kind = LenientOSCTCPClientError::Kind;
    struct Case {
        const char* name;
        QByteArray bytes;
        Kind kind;
        // Carries the refused tag for unsupportedTypeTag; the malformed cases leave it a null
        // QChar.
        QChar tag;
    };
    const QList<Case> cases = {
        {"tag r", messageA("2c720000", "00000000"), Kind::unsupportedTypeTag, QLatin1Char('r')},
        {"array opens", messageA("2c5b695d", "00000000 00000001"), Kind::unsupportedTypeTag, QLatin1Char('[')},
        {"i with two bytes", messageA("2c690000", "0001"), Kind::malformedPacket, {}},
        {"address without slash", hex("61000000 2c000000"), Kind::malformedPacket, {}},
        {"no type tags", hex("2f610000 69000000"), Kind::malformedPacket, {}},
        {"unterminated address", hex("2f616263"), Kind::malformedPacket, {}},
        {"string padding past the end", hex("2f610000 2c730000 414243"), Kind::malformedPacket, {}},
        {"blob longer than the bytes", messageA("2c620000", "00000010 0102"), Kind::malformedPacket, {}},
        {"empty", QByteArray(), Kind::malformedPacket, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decodeLenientMessage(c.bytes);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().kind, c.kind);
        EXPECT_EQ(decoded.error().tag, c.tag);
        // A failure of the strict decoder is not final, so this holds just when the lenient one
        // refuses the bytes too.
        EXPECT_FALSE(decodeDatagram(c.bytes));
    }
}

TEST(LenientOSCDecoder, AcceptsWhatTheStrictDecoderRefuses) {
    {
        SCOPED_TRACE("invalid UTF-8 address 2F C3 28");
        // C3 opens a two-byte sequence that 28 does not continue. C3 alone is replaced by U+FFFD
        // and 28 stays as "(".
        const QByteArray bytes = hex("2fc32800 2c000000");
        EXPECT_FALSE(osc::decodePacket(bytes));
        auto decoded = decodeDatagram(bytes);
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->size(), 1u);
        EXPECT_EQ(decoded->front().message.address, QStringLiteral("/\uFFFD("));
    }
    {
        SCOPED_TRACE("bytes after the last argument");
        // The tag i takes the four bytes 00000007; the four behind them are ignored.
        auto decoded = decodeDatagram(messageA("2c690000", "00000007 deadbeef"));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->front().message.arguments.at(0), osc::OscArgument(int32_t(7)));
    }
    {
        SCOPED_TRACE("type tags ',' alone");
        auto decoded = decodeDatagram(hex("2f610000 2c000000"));
        ASSERT_TRUE(decoded);
        EXPECT_TRUE(decoded->front().message.arguments.empty());
    }
}

TEST(LenientOSCDecoder, Bundles) {
    const QByteArray a = hex("2f610000 2c000000");
    const QByteArray b = hex("2f620000 2c690000 00000005");
    const uint64_t tag = 0x0000000200000003ull;
    {
        SCOPED_TRACE("empty bundle gives nothing");
        // An empty list counts as success, distinct from the refusals further down.
        auto decoded = decodeDatagram(bundle(tag, {}));
        ASSERT_TRUE(decoded);
        EXPECT_TRUE(decoded->empty());
    }
    {
        SCOPED_TRACE("strictly valid bundle: library result, bundle tag on every message");
        auto decoded = decodeDatagram(bundle(tag, {a, b}));
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->size(), 2u);
        EXPECT_EQ((*decoded)[0].message.address, "/a");
        EXPECT_EQ((*decoded)[1].message.address, "/b");
        EXPECT_EQ((*decoded)[0].timeTag, tag);
        EXPECT_EQ((*decoded)[1].timeTag, tag);
    }
    {
        SCOPED_TRACE("element of 10 bytes, next element read right after it");
        // The 8 bytes of a and two more make 10. The size field of b follows directly, without
        // rounding up to 12.
        auto decoded = decodeDatagram(bundle(tag, {a + hex("0000"), b}));
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->size(), 2u);
        EXPECT_EQ((*decoded)[1].message.arguments.at(0), osc::OscArgument(int32_t(5)));
    }
    {
        SCOPED_TRACE("second element of size 0 refuses the whole bundle");
        QByteArray bytes = bundle(tag, {a});
        // The valid first element does not save the packet: the caller gets an error and no
        // message.
        bytes += be32(0);
        auto decoded = decodeDatagram(bytes);
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().kind, LenientOSCTCPClientError::Kind::malformedPacket);
    }
    {
        SCOPED_TRACE("element running past the end refuses the bundle");
        QByteArray bytes = bundle(tag, {a});
        // The size claims 100 bytes where 8 follow.
        bytes += be32(100) + a;
        EXPECT_FALSE(decodeDatagram(bytes));
    }
    {
        SCOPED_TRACE("a bad element costs only itself; nested bundle keeps its own tag");
        const uint64_t inner = 0x0000000900000000ull;
        // Three elements go in and two messages come out. "/x" has the unsupported tag r and is
        // dropped, the nested "/b" takes the inner tag, and the 9-byte "/a" is accepted with the
        // outer one.
        auto decoded = decodeDatagram(bundle(tag, {hex("2f780000 2c720000"), bundle(inner, {b}), a + hex("00")}));
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->size(), 2u);
        EXPECT_EQ((*decoded)[0].message.address, "/b");
        EXPECT_EQ((*decoded)[0].timeTag, inner);
        EXPECT_EQ((*decoded)[1].message.address, "/a");
        EXPECT_EQ((*decoded)[1].timeTag, tag);
    }
}

TEST(LenientOSCDecoder, NestingDepthIsBounded) {
    // The odd length matters: a packet that the strict decoder accepted would not exercise the
    // lenient depth limit.
    const QByteArray message = hex("2f610000 2c000000 00");  // 9 bytes: strict decoder refuses
    auto nest = [&](int depth) {
        // The innermost bundle is tagged with the depth and each wrapper with one less: nest(3) is
        // bundle 1 around 2 around 3 around the message.
        QByteArray packet = bundle(uint64_t(depth), {message});
        for (int d = depth - 1; d >= 1; --d) packet = bundle(uint64_t(d), {packet});
        return packet;
    };
    auto atLimit = decodeDatagram(nest(kLenientMaxBundleDepth));
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(atLimit->size(), 1u);
    auto beyond = decodeDatagram(nest(kLenientMaxBundleDepth + 1));
    // One level too many is no error: the call succeeds and the message is missing.
    ASSERT_TRUE(beyond);
    EXPECT_TRUE(beyond->empty());
    // Very deep nesting neither recurses without bound nor crashes.
    auto deep = decodeDatagram(nest(300));
    ASSERT_TRUE(deep);
    EXPECT_TRUE(deep->empty());
}

TEST(LenientOSCDecoder, Readers) {
    // Field sizes are 4, 8, 4 ("AB" and two zeros), 4 for the blob length, 2 data and 2 padding
    // bytes, and 4 for MIDI: 28 in all. Each reader moves offset past its own field, so the calls
    // must follow this order.
    const QByteArray bytes = hex("00000001 0000000000000002 41420000 00000002 0102 0000 01903c7f");
    qsizetype offset = 0;
    EXPECT_EQ(readUInt32(bytes, offset), 1u);
    EXPECT_EQ(readUInt64(bytes, offset), 2u);
    EXPECT_EQ(readPaddedString(bytes, offset), QStringLiteral("AB"));
    EXPECT_EQ(readBlob(bytes, offset), hex("0102"));
    EXPECT_EQ(readMIDIBytes(bytes, offset), (osc::OscMidi{1, 0x90, 0x3c, 0x7f}));
    EXPECT_EQ(offset, bytes.size());
    EXPECT_FALSE(readUInt32(bytes, offset));
    EXPECT_FALSE(readPaddedString(bytes, offset));
    EXPECT_EQ(offset, bytes.size());  // a failed read leaves the offset
}
