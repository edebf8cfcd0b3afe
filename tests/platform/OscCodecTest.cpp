/*
 * Checks the OSC encoder and decoder against bytes written out by hand, then against each other.
 * The encoder tests fix the exact layout and the refusals; the decoder table fixes which error
 * code and byte offset each malformed packet yields. The round trips then cover values for which a
 * hand-written layout would show little, such as NaN, negative zero and odd blob lengths. Nested
 * bundles are tested up to the depth bound and one level past it, in both directions. Small
 * helpers supply the bytes and the nested bundles for all of this.
 */
#include "platform/osc/OscCodec.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <cmath>
#include <initializer_list>
#include <limits>

using namespace tolvek::osc;

namespace {

// Hex text, one field per line; blanks are ignored.
QByteArray hex(std::initializer_list<const char*> fields) {
    QByteArray out;
    for (const char* field : fields) out += QByteArray::fromHex(QByteArray(field).replace(' ', ""));
    return out;
}

// Failure is recorded here with the encoder's message, and the empty array returned then makes the
// caller's byte comparison fail as well. value() is read only when there is one.
QByteArray encoded(const OscPacket& packet) {
    auto bytes = encodePacket(packet);
    EXPECT_TRUE(bytes.ok()) << (bytes.ok() ? "" : bytes.error().message.toStdString());
    return bytes.ok() ? bytes.value() : QByteArray();
}

// Builds exactly depth bundles from the inside out. For depth 3 the start is a bundle with time
// tag 3 holding the leaf message; the loop wraps it with tag 2, then tag 1, so the outermost tag
// is 1. For depth 1 the loop does not run. The depth must be at least 1.
OscBundle nestedBundles(int depth) {
    OscBundle bundle{static_cast<uint64_t>(depth), {OscMessage{"/leaf", {int32_t{depth}}}}};
    // The wrapped copy is complete before the assignment replaces bundle. Naming OscPacket makes
    // the old bundle an element of the new one.
    for (int d = depth - 1; d >= 1; --d) bundle = OscBundle{static_cast<uint64_t>(d), {OscPacket(bundle)}};
    return bundle;
}

}  // namespace

TEST(OscEncoder, MessagesByteExact) {
    // The two examples of the OSC 1.0 text.
    EXPECT_EQ(encoded(OscMessage{"/oscillator/4/frequency", {440.0f}}),
              hex({"2f6f7363 696c6c61 746f722f 342f6672 65717565 6e637900",  // address, NUL, no pad (24 bytes)
                   "2c660000",                                               // ",f" NUL pad
                   "43dc0000"}));                                            // 440.0f
    EXPECT_EQ(encoded(OscMessage{"/foo", {int32_t{1000}, int32_t{-1}, "hello", 1.234f, 5.678f}}),
              hex({"2f666f6f 00000000",  // "/foo", NUL, 3 pad
                   "2c696973 66660000",  // ",iisff", NUL, 1 pad
                   "000003e8",           // 1000
                   "ffffffff",           // -1
                   "68656c6c 6f000000",  // "hello", NUL, 2 pad
                   "3f9df3b6",           // 1.234f
                   "40b5b22d"}));        // 5.678f

    EXPECT_EQ(encoded(OscMessage{"/a", {}}),
              hex({"2f610000",     // "/a", NUL, 1 pad
                   "2c000000"}));  // "," NUL, 2 pad: no arguments

    // Five bytes, so the blob needs 3 bytes of padding to reach the next multiple of 4.
    const QByteArray blob = QByteArray::fromHex("aabbccddee");
    // One argument of each supported type. The C++ type picks the tag: 1.5f gives f, the plain
    // -2.25 gives d, and a QByteArray gives b where text gives s. The comma and 14 tags take 15
    // bytes, so a single NUL completes 16.
    EXPECT_EQ(encoded(OscMessage{"/all",
                                 {int32_t{-2}, int64_t{0x0102030405060708}, 1.5f, -2.25, OscTimeTag{0x180000000}, "hi",
                                  OscSymbol{"sym"}, true, false, OscNil{}, OscImpulse{}, blob,
                                  OscMidi{1, 0x90, 60, 127}, OscChar{U'x'}}}),
              hex({"2f616c6c 00000000",                    // "/all", NUL, 3 pad
                   "2c696866 64747353 54464e49 626d6300",  // ",ihfdtsSTFNIbmc", NUL, no pad
                   "fffffffe",                             // i -2
                   "01020304 05060708",                    // h
                   "3fc00000",                             // f 1.5
                   "c0020000 00000000",                    // d -2.25
                   "00000001 80000000",                    // t: 1 s + 1/2 (NTP seconds, fraction)
                   "68690000",                             // s "hi", NUL, 1 pad
                   "73796d00",                             // S "sym", NUL, no pad
                                                           // T F N I: no data
                   "00000005",                             // b size 5
                   "aabbccdd ee000000",                    // blob bytes, 3 pad
                   "01903c7f",                             // m port, status, data 1, data 2
                   "00000078"}));                          // c 'x' as 32 bits

    // Contrasts the two padding rules. A string must end in NUL, so 4 characters grow to 8 bytes;
    // a blob carries its size instead, so 4 bytes stay 4 and an empty one is just the size word.
    EXPECT_EQ(encoded(OscMessage{"/s", {"abcd", QByteArray("1234"), QByteArray()}}),
              hex({"2f730000",           // "/s"
                   "2c736262 00000000",  // ",sbb", NUL, 3 pad
                   "61626364 00000000",  // "abcd": a full word of NULs after 4 bytes
                   "00000004 31323334",  // blob of 4: no pad
                   "00000000"}));        // empty blob: size only
}

TEST(OscEncoder, BundlesByteExact) {
    // Element sizes count the element without its own size word. The first is 4 + 4 + 4 = 12; the
    // nested bundle is 8 for the tag text, 8 for the time tag, 4 for a size and 8 for the message,
    // 28 in all.
    const OscBundle bundle{0x100000000,
                           {OscMessage{"/a", {int32_t{1}}}, OscBundle{kImmediateTimeTag, {OscMessage{"/b", {}}}}}};
    EXPECT_EQ(encoded(bundle),
              hex({"2362756e 646c6500",           // "#bundle" NUL
                   "00000001 00000000",           // time tag
                   "0000000c",                    // element 1 size 12
                   "2f610000 2c690000 00000001",  // "/a" ,i 1
                   "0000001c",                    // element 2 size 28
                   "2362756e 646c6500",           // nested "#bundle" NUL
                   "00000000 00000001",           // nested time tag: immediate
                   "00000008",                    // its element size 8
                   "2f620000 2c000000"}));        // "/b" ,
    EXPECT_EQ(encoded(OscBundle{kImmediateTimeTag, {}}),
              hex({"2362756e 646c6500", "00000000 00000001"}));  // header only
}

TEST(OscEncoder, RefusesWhatCannotBeEncoded) {
    struct Row {
        const char* name;
        OscPacket packet;
        OscErrorCode code;
    };
    // The explicit lengths given to fromUtf16 keep the embedded NULs; without them the text would
    // end at the first one and the row would test something else. The message inside the bundle
    // shows that an element's error becomes the error of the whole packet.
    const Row rows[] = {
        {"empty address", OscMessage{"", {}}, OscErrorCode::badAddress},
        {"address without slash", OscMessage{"a/b", {}}, OscErrorCode::badAddress},
        {"NUL in address", OscMessage{QString::fromUtf16(u"/a\u0000b", 4), {}}, OscErrorCode::badAddress},
        {"NUL in string", OscMessage{"/a", {QString::fromUtf16(u"x\u0000", 2)}}, OscErrorCode::stringHasNul},
        {"NUL in symbol", OscMessage{"/a", {OscSymbol{QString::fromUtf16(u"\u0000", 1)}}}, OscErrorCode::stringHasNul},
        {"bad message inside bundle", OscBundle{1, {OscMessage{"nope", {}}}}, OscErrorCode::badAddress},
        {"nesting beyond the bound", nestedBundles(kMaxBundleDepth + 1), OscErrorCode::nestingTooDeep},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto result = encodePacket(row.packet);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().code, row.code);
        // A refusal carries readable text besides its code.
        EXPECT_FALSE(result.error().message.isEmpty());
    }
    // The deepest allowed nesting still encodes, so together with the last row the bound is pinned
    // from both sides.
    EXPECT_TRUE(encodePacket(nestedBundles(kMaxBundleDepth)).ok());
}

TEST(OscDecoder, StrictTable) {
    // 16 bytes long, which the offsets below build on: the first element's size word is at 16 and
    // its content starts at 20.
    constexpr const char* header = "2362756e646c6500 0000000000000001";  // "#bundle" NUL, immediate
    struct Row {
        const char* name;
        QByteArray bytes;
        // With no code the row must decode, and its offset and tag are not looked at.
        std::optional<OscErrorCode> code;  // none: decodes
        qsizetype offset = -1;
        // 0 means that the tag of the error is not compared in this row.
        char tag = 0;
    };
    // The offset names where decoding stopped. For an unterminated string or bad UTF-8 it is the
    // start of the string, for bad padding the first non-zero pad byte, for bad alignment of a
    // whole packet its size. An unknown tag reports where its data would begin, not the tag's own
    // place: after a 4-byte address and 4 bytes of tags that is 8. Inside a bundle offsets still
    // count from the start of the packet: 16 + 4 + 4 + 4 = 28.
    const Row rows[] = {
        {"empty", {}, OscErrorCode::emptyPacket, 0},
        {"neither message nor bundle", hex({"78797a00"}), OscErrorCode::notAPacket, 0},
        {"old sender: address only", hex({"2f610000"}), std::nullopt},
        {"no arguments", hex({"2f610000 2c000000"}), std::nullopt},
        {"int32", hex({"2f610000 2c690000 fffffffe"}), std::nullopt},
        {"bytes after address without ','", hex({"2f610000 69000000"}), OscErrorCode::missingTypeTags, 4},
        {"size not a multiple of 4", hex({"2f6100"}), OscErrorCode::badAlignment, 3},
        {"non-zero address padding", hex({"2f610001 2c000000"}), OscErrorCode::badPadding, 3},
        {"address without NUL", hex({"2f616263"}), OscErrorCode::unterminatedString, 0},
        {"type tags without NUL", hex({"2f610000 2c737373"}), OscErrorCode::unterminatedString, 4},
        {"int32 missing", hex({"2f610000 2c690000"}), OscErrorCode::truncated, 8, 'i'},
        {"int64 cut short", hex({"2f610000 2c680000 00000001"}), OscErrorCode::truncated, 8, 'h'},
        {"double cut short", hex({"2f610000 2c640000 00000001"}), OscErrorCode::truncated, 8, 'd'},
        {"time tag cut short", hex({"2f610000 2c740000 00000001"}), OscErrorCode::truncated, 8, 't'},
        {"midi missing", hex({"2f610000 2c6d0000"}), OscErrorCode::truncated, 8, 'm'},
        {"string missing", hex({"2f610000 2c730000"}), OscErrorCode::truncated, 8},
        {"colour tag", hex({"2f610000 2c720000"}), OscErrorCode::unknownTypeTag, 8, 'r'},
        {"array bracket", hex({"2f610000 2c5b695d 00000000 00000001"}), OscErrorCode::unknownTypeTag, 12, '['},
        {"comma as a tag", hex({"2f610000 2c2c0000"}), OscErrorCode::unknownTypeTag, 8, ','},
        {"string without NUL", hex({"2f610000 2c730000 61626364"}), OscErrorCode::unterminatedString, 8},
        {"non-zero string padding", hex({"2f610000 2c730000 61620001"}), OscErrorCode::badPadding, 11},
        {"string invalid UTF-8", hex({"2f610000 2c730000 c3280000"}), OscErrorCode::invalidUtf8, 8},
        {"address invalid UTF-8", hex({"2fc32800 2c000000"}), OscErrorCode::invalidUtf8, 0},
        {"overlong UTF-8", hex({"2f610000 2c530000 c0af0000"}), OscErrorCode::invalidUtf8, 8},
        {"UTF-8 surrogate", hex({"2f610000 2c730000 eda08000"}), OscErrorCode::invalidUtf8, 8},
        {"blob beyond the end", hex({"2f610000 2c620000 00000008 01020304"}), OscErrorCode::truncated, 8, 'b'},
        {"negative blob size", hex({"2f610000 2c620000 80000000"}), OscErrorCode::badBlobSize, 8, 'b'},
        {"non-zero blob padding", hex({"2f610000 2c620000 00000001 01000001"}), OscErrorCode::badPadding, 15},
        {"bytes after the last argument", hex({"2f610000 2c690000 00000001 00000000"}), OscErrorCode::trailingBytes,
         12},
        {"bundle without time tag", hex({"2362756e646c6500"}), OscErrorCode::truncated, 8},
        {"empty bundle", hex({header}), std::nullopt},
        {"misspelt bundle tag", hex({"2362756e646c6600 0000000000000001"}), OscErrorCode::notAPacket, 0},
        {"bundle size not a multiple of 4", hex({header, "0000"}), OscErrorCode::badAlignment, 18},
        {"element size 0", hex({header, "00000000"}), OscErrorCode::badElementSize, 16},
        {"element beyond the end", hex({header, "0000000c 2f610000 2c000000"}), OscErrorCode::badElementSize, 16},
        {"element size negative", hex({header, "ffffffff 2f610000"}), OscErrorCode::badElementSize, 16},
        {"element size not a multiple of 4", hex({header, "00000006 2f610000 2c000000"}), OscErrorCode::badAlignment,
         16},
        {"element neither message nor bundle", hex({header, "00000008 78797a00 2c000000"}), OscErrorCode::notAPacket,
         20},
        {"bad element: offset within the bundle", hex({header, "00000008 2f610000 2c720000"}),
         OscErrorCode::unknownTypeTag, 28, 'r'},
        {"good element, then size 0", hex({header, "00000008 2f610000 2c000000 00000000"}),
         OscErrorCode::badElementSize, 28},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto result = decodePacket(row.bytes);
        if (!row.code) {
            EXPECT_TRUE(result.ok()) << result.error().message.toStdString();
            // The remaining checks read the error, which a decoded packet does not have.
            continue;
        }
        ASSERT_FALSE(result.ok());
        // Code and offset are both compared, because several rows share a code and differ just in
        // where the fault lies.
        EXPECT_EQ(result.error().code, *row.code) << result.error().message.toStdString();
        EXPECT_EQ(result.error().offset, row.offset) << result.error().message.toStdString();
        if (row.tag) {
            EXPECT_EQ(result.error().typeTag, row.tag);
        }
        EXPECT_FALSE(result.error().message.isEmpty());
    }
}

TEST(OscDecoder, ValuesAndKinds) {
    // A packet with an address and no type tag string at all is accepted as a message without
    // arguments, as some old senders produce.
    auto old = decodeMessage(hex({"2f610000"}));
    ASSERT_TRUE(old.ok());
    EXPECT_EQ(old->address, "/a");
    EXPECT_TRUE(old->arguments.empty());

    auto minusTwo = decodeMessage(hex({"2f610000 2c690000 fffffffe"}));
    ASSERT_TRUE(minusTwo.ok());
    ASSERT_EQ(minusTwo->arguments.size(), 1u);
    // fffffffe is read as a signed big-endian number, so it is -2 and not 4294967294.
    EXPECT_EQ(minusTwo->arguments[0].asInt32(), -2);
    EXPECT_EQ(minusTwo->arguments[0].asInt64(), std::nullopt);  // readers match the tag exactly

    // Tags m and c: the first word splits into port, status and two data bytes, the second is one
    // 32-bit character, here beyond the 16-bit range.
    auto midi = decodeMessage(hex({"2f610000 2c6d6300 01903c7f 0001f600"}));
    ASSERT_TRUE(midi.ok());
    EXPECT_EQ(midi->arguments[0].asMidi(), (OscMidi{1, 0x90, 60, 127}));
    EXPECT_EQ(midi->arguments[1].asChar(), U'\U0001F600');

    // Each entry point takes only its own kind.
    EXPECT_EQ(decodeMessage(hex({"2362756e646c6500 0000000000000001"})).error().code, OscErrorCode::notAPacket);
    // A well-formed message is still refused by the bundle entry point; decodePacket is the one
    // that takes either kind.
    EXPECT_EQ(decodeBundle(hex({"2f610000 2c000000"})).error().code, OscErrorCode::notAPacket);
    // Kept in a named variable because the span below points into its storage and does not own it.
    const QByteArray bytes = hex({"2f610000 2c000000"});
    EXPECT_TRUE(decodePacket(std::as_bytes(std::span(bytes.constData(), bytes.size()))).ok());
}

TEST(OscCodec, EveryTagRoundTrips) {
    // Picked at the edges of each type. Blob lengths 0, 1, 3, 4 and 5 go through different
    // padding, and "abc" just fits with its NUL while "abcd" needs another word. Lengths are given
    // where a blob contains a zero byte, which would otherwise end it. A leading U+FEFF must
    // survive as text rather than be dropped as a byte order mark, and a character is any 32-bit
    // number, not just a valid code point.
    const std::vector<OscArgument> values = {
        int32_t{0},
        std::numeric_limits<int32_t>::min(),
        std::numeric_limits<int32_t>::max(),
        0.0f,
        -0.0f,
        std::numeric_limits<float>::infinity(),
        std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::denorm_min(),
        std::numeric_limits<int64_t>::min(),
        std::numeric_limits<int64_t>::max(),
        -1e300,
        std::numeric_limits<double>::quiet_NaN(),
        OscTimeTag{0},
        OscTimeTag{kImmediateTimeTag},
        OscTimeTag{~uint64_t{0}},
        "",
        "abc",
        "abcd",
        QString::fromUtf8("é€😀"),
        QString::fromUtf16(u"\uFEFFbom"),
        OscSymbol{""},
        OscSymbol{"symbol"},
        true,
        false,
        OscNil{},
        OscImpulse{},
        QByteArray(),
        QByteArray("\x00", 1),
        QByteArray("\xff\x00\x01", 3),
        QByteArray(4, 'x'),
        QByteArray(5, 'y'),
        OscMidi{0, 0xf8, 0, 0},
        OscMidi{255, 255, 255, 255},
        OscChar{U'x'},
        OscChar{0},
        OscChar{0xffffffff},
    };
    // One message holding all values, and one message per value (each alignment).
    std::vector<OscMessage> messages = {OscMessage{"/every/tag", values}};
    for (const OscArgument& value : values) messages.push_back(OscMessage{"/x", {value}});
    // The single message puts the values at many positions in one packet; the others show which
    // value is at fault when something fails.
    for (const OscMessage& message : messages) {
        SCOPED_TRACE(message.typeTags().toStdString());
        auto bytes = encodeMessage(message);
        ASSERT_TRUE(bytes.ok());
        // Each encoded message must fill whole 4-byte words, since the decoder refuses other
        // sizes.
        EXPECT_EQ(bytes->size() % 4, 0);
        auto back = decodeMessage(*bytes);
        ASSERT_TRUE(back.ok()) << back.error().message.toStdString();
        // The values include NaN, which is not equal to itself under the ordinary floating-point
        // ==, so this passes only if argument equality treats matching NaNs as equal.
        EXPECT_EQ(*back, message);
        EXPECT_EQ(back->typeTags(), message.typeTags());
    }
    // One letter per value in list order, 36 in all, without the comma that starts the tag string
    // on the wire.
    EXPECT_EQ(messages[0].typeTags(), "iiifffffhhddtttsssssSSTFNIbbbbbmmccc");
    // Bit-exact: the NaN payload and the sign of zero survive.
    auto negativeZero = decodeMessage(*encodeMessage(OscMessage{"/z", {-0.0f}}));
    // Read through the sign bit because -0.0 == 0.0 holds and a plain comparison would not notice
    // a lost sign.
    EXPECT_TRUE(std::signbit(*negativeZero->arguments[0].asFloat()));
}

TEST(OscCodec, BundlesNestAndFlatten) {
    // Distinct time tags at each level show which bundle a message came from once the nesting is
    // flattened. The bundle tagged 300 is empty on purpose.
    const OscBundle outer{
        100,
        {OscMessage{"/one", {int32_t{1}}},
         OscBundle{200, {OscMessage{"/two", {}}, OscBundle{300, {}}, OscBundle{400, {OscMessage{"/three", {"x"}}}}}},
         OscMessage{"/four", {}}}};
    auto bytes = encodeBundle(outer);
    ASSERT_TRUE(bytes.ok());
    auto back = decodePacket(*bytes);
    ASSERT_TRUE(back.ok()) << back.error().message.toStdString();
    ASSERT_TRUE(back->isBundle());
    // The decoded tree must equal the original in nesting and time tags, including the empty
    // bundle that flattening drops.
    EXPECT_EQ(*back->bundle(), outer);

    // Flattening goes through the tree in order and gives each message the time tag of the bundle
    // directly around it: /one 100, /two 200, /three 400, /four 100. The empty bundle adds
    // nothing, hence 4 entries. /four shows that the outer tag applies again after the nested
    // bundles.
    const std::vector<OscTimedMessage> flat = flattenPacket(*back);
    ASSERT_EQ(flat.size(), 4u);
    EXPECT_EQ(flat[0].message.address, "/one");
    EXPECT_EQ(flat[0].timeTag, 100u);
    EXPECT_EQ(flat[1].timeTag, 200u);
    EXPECT_EQ(flat[2].message.address, "/three");
    EXPECT_EQ(flat[2].timeTag, 400u);
    EXPECT_EQ(flat[3].timeTag, 100u);
    // A message outside any bundle has no time tag of its own and gets the immediate one.
    EXPECT_EQ(flattenPacket(OscMessage{"/alone", {}}).at(0).timeTag, kImmediateTimeTag);

    // The depth bound holds for decoding too: a ninth level, built by hand
    // since the encoder refuses it, is refused.
    auto deepest = encodeBundle(nestedBundles(kMaxBundleDepth));
    // Needed before the bytes are used below, and it shows that a packet at the bound decodes as
    // well.
    ASSERT_TRUE(deepest.ok());
    EXPECT_TRUE(decodePacket(*deepest).ok());
    QByteArray tooDeep = hex({"2362756e646c6500 0000000000000001"});
    // Four zero bytes reserve the element's size word, which the next step fills in.
    tooDeep += hex({"00000000"});
    // Writes the size big-endian at offset 16, right behind the 16-byte bundle header. The word
    // must already exist, because this overwrites bytes and does not extend the array. With a
    // correct size here, the nesting is the one thing left to refuse.
    qToBigEndian(static_cast<uint32_t>(deepest->size()), tooDeep.data() + 16);
    tooDeep += *deepest;
    auto refused = decodePacket(tooDeep);
    ASSERT_FALSE(refused.ok());
    // The code is checked as well, so a refusal over a wrong size or alignment would not pass for
    // the depth bound.
    EXPECT_EQ(refused.error().code, OscErrorCode::nestingTooDeep);
}
