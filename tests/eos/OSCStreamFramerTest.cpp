// The stream framer: SLIP with the length-prefix fallback, length prefixes,
// unframed reads, bounds.
#include "eos/OSCStreamFramer.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>

using namespace tolvek::eos;

namespace {

// Feeds byte strings written as hex to an OSCStreamFramer and compares the frames, the count of
// bytes still buffered and the error with expected values. The table-driven tests give each row a
// fresh framer, because a framer carries unfinished bytes, a failed state and what it has learned
// of the peer's framing from one push to the next. The last test goes the other way, from packet
// to framed bytes, and then pushes encoded bytes back through a framer. QByteArray::fromHex skips
// characters that are not hex digits, so the spaces in the strings only group the bytes.
QByteArray hex(const char* text) { return QByteArray::fromHex(text); }

// "/a" with no arguments: 2F 61 00 00 (address) 2C 00 00 00 (type tags ",").
const QByteArray kMessageA = hex("2f6100002c000000");

// Joins the frames of successive pushes in order, so a row can compare the whole result whatever
// the cuts between reads. An error fails the test but does not stop the loop, so the later reads
// are still pushed.
QList<QByteArray> pushAll(OSCStreamFramer& framer, const QList<QByteArray>& reads) {
    QList<QByteArray> frames;
    for (const QByteArray& read : reads) {
        FramerOutput out = framer.push(read);
        // The streamed text is evaluated only when the expectation fails, so out.error is
        // dereferenced only when it holds a value.
        EXPECT_FALSE(out.error) << out.error->description().toStdString();
        frames.append(out.frames);
    }
    return frames;
}

}  // namespace

TEST(OSCStreamFramer, SlipReadsCutIntoFrames) {
    struct Case {
        const char* name;
        QList<QByteArray> reads;
        QList<QByteArray> frames;
        qsizetype leftOver;
    };
    // END, the 8 message bytes, END: 10 bytes. Cutting at 5 gives c0 2f 61 00 00 and then 2c 00 00
    // 00 c0, so neither half is a frame by itself.
    const QByteArray framed = hex("c0") + kMessageA + hex("c0");
    const QList<Case> cases = {
        {"one frame", {framed}, {kMessageA}, 0},
        {"leading and doubled END give no empty frame", {hex("c0c0") + kMessageA + hex("c0c0c0")}, {kMessageA}, 0},
        {"split over two reads waits for the second", {framed.left(5), framed.mid(5)}, {kMessageA}, 0},
        {"byte by byte",
         [&] {
             QList<QByteArray> reads;
             for (char c : framed) reads.append(QByteArray(1, c));
             return reads;
         }(),
         {kMessageA},
         0},
        {"several frames in one read", {framed + framed + framed}, {kMessageA, kMessageA, kMessageA}, 0},
        {"bytes after the last END wait", {framed + hex("2f62")}, {kMessageA}, 2},
        {"escapes decode", {hex("c0 01 dbdc 02 dbdd 03 c0")}, {hex("01c002db03")}, 0},
        {"bad escape drops only its chunk", {framed + hex("c0 2f dB41 c0") + framed}, {kMessageA, kMessageA}, 0},
        {"ESC as the last byte drops the chunk", {hex("c0 01 db c0") + framed}, {kMessageA}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OSCStreamFramer framer(OSCFramingMode::slip);
        EXPECT_EQ(pushAll(framer, c.reads), c.frames);
        // Checks that the bytes of finished and dropped chunks leave the buffer along with their
        // END bytes; in the "2f62" row just the 2 bytes after the last END remain.
        EXPECT_EQ(framer.bufferedBytes(), c.leftOver);
    }
}

TEST(OSCStreamFramer, SlipLinkFallsBackToLengthPrefix) {
    struct Case {
        const char* name;
        QByteArray read;
        QList<QByteArray> frames;
    };
    // 0x00040001 is 262145, one above the limit of 262144. 0x10 announces 16 bytes while 8 follow,
    // so that packet stays unfinished. The refused prefixes give no frame and no error either.
    const QList<Case> cases = {
        {"prefix 8 and the message", hex("00000008") + kMessageA, {kMessageA}},
        {"two length-prefixed packets in one read",
         hex("00000008") + kMessageA + hex("00000008") + kMessageA,
         {kMessageA, kMessageA}},
        {"prefix 0 is no frame", hex("00000000") + kMessageA, {}},
        {"prefix above 262144 is no frame", hex("00040001") + kMessageA, {}},
        {"incomplete packet waits", hex("00000010") + kMessageA, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OSCStreamFramer framer(OSCFramingMode::slip);
        FramerOutput out = framer.push(c.read);
        EXPECT_FALSE(out.error);
        EXPECT_EQ(out.frames, c.frames);
    }
}

TEST(OSCStreamFramer, FallbackRunsOnlyWhenSlipCutsNothing) {
    OSCStreamFramer framer(OSCFramingMode::slip);
    // The SLIP frame is cut; the length-prefixed bytes after it wait.
    FramerOutput out = framer.push(hex("c0") + kMessageA + hex("c0") + hex("00000008") + kMessageA);
    EXPECT_EQ(out.frames, QList<QByteArray>{kMessageA});
    // The next pass cuts no SLIP frame, so the fallback takes them.
    out = framer.push(QByteArray());
    // An empty read adds no bytes but still runs a pass over the 12 that were waiting: the 4-byte
    // prefix and the 8-byte message.
    EXPECT_EQ(out.frames, QList<QByteArray>{kMessageA});
    EXPECT_EQ(framer.bufferedBytes(), 0);
}

TEST(OSCStreamFramer, LengthPrefixedStream) {
    OSCStreamFramer framer(OSCFramingMode::lengthPrefixed);
    const QByteArray stream = hex("00000008") + kMessageA + hex("00000004") + hex("2f620000");
    QList<QByteArray> reads;
    // The stream has 12 + 8 = 20 bytes, so reads of 3 make seven, the last of 2 bytes since mid
    // stops at the end. Both prefixes, at offsets 0 and 12, are cut after their third byte, so a
    // prefix must be put together across reads too.
    for (qsizetype i = 0; i < stream.size(); i += 3) reads.append(stream.mid(i, 3));
    EXPECT_EQ(pushAll(framer, reads), (QList<QByteArray>{kMessageA, hex("2f620000")}));
    EXPECT_EQ(framer.bufferedBytes(), 0);
}

TEST(OSCStreamFramer, UnframedTakesEachReadWhole) {
    OSCStreamFramer framer(OSCFramingMode::unframed);
    // Two END bytes would give no frame under SLIP; here they come back untouched, as one frame.
    EXPECT_EQ(pushAll(framer, {kMessageA, hex("c0c0")}), (QList<QByteArray>{kMessageA, hex("c0c0")}));
}

TEST(OSCStreamFramer, PeersExceedingTheBoundGetAnError) {
    {
        SCOPED_TRACE("huge length prefix");
        OSCStreamFramer framer(OSCFramingMode::lengthPrefixed, 1024);
        FramerOutput out = framer.push(hex("00000008") + kMessageA + hex("7fffffff"));
        EXPECT_EQ(out.frames, QList<QByteArray>{kMessageA});  // frames before the fault still come
        // Fatal, because the next lines dereference the error.
        ASSERT_TRUE(out.error);
        EXPECT_EQ(out.error->kind, FramerError::Kind::lengthPrefixTooLarge);
        EXPECT_EQ(out.error->size, 0x7fffffffu);
        // The faulty prefix is discarded with the failure, not kept for another try.
        EXPECT_EQ(framer.bufferedBytes(), 0);
        EXPECT_TRUE(framer.push(kMessageA).error);  // stays failed until reset
        framer.reset();
        EXPECT_FALSE(framer.push(hex("00000008") + kMessageA).error);
    }
    {
        SCOPED_TRACE("SLIP without END");
        OSCStreamFramer framer(OSCFramingMode::slip, 1024);
        FramerOutput out;
        // Three reads make 900 bytes, under the bound of 1024; the fourth makes 1200. The loop
        // stops at the first error so that out still holds it.
        for (int i = 0; i < 4 && !out.error; ++i) out = framer.push(QByteArray(300, 'x'));
        ASSERT_TRUE(out.error);
        EXPECT_EQ(out.error->kind, FramerError::Kind::frameTooLarge);
    }
    {
        SCOPED_TRACE("SLIP chunk over the bound ending in one read");
        OSCStreamFramer framer(OSCFramingMode::slip, 1024);
        // The bound also applies to a chunk that its END completes within the same read, not just
        // to bytes left waiting.
        FramerOutput out = framer.push(hex("c0") + QByteArray(2000, 'x') + hex("c0"));
        EXPECT_TRUE(out.error);
    }
    {
        SCOPED_TRACE("frame of exactly the bound passes");
        OSCStreamFramer framer(OSCFramingMode::slip, 1024);
        // The bound counts the frame's content: 1024 bytes pass although the read with its two END
        // bytes has 1026.
        FramerOutput out = framer.push(hex("c0") + QByteArray(1024, 'x') + hex("c0"));
        EXPECT_FALSE(out.error);
        EXPECT_EQ(out.frames.size(), 1);
    }
}

TEST(OSCStreamFramer, HugePrefixFromALengthPrefixedPeerOnASlipLinkIsAnErrorAtOnce) {
    // Once the fallback has cut a packet, the peer is known to send length
    // prefixes: a prefix above the bound can never be completed, so waiting
    // for it would only stall the link until its liveness time-out.
    const QByteArray framed = hex("00000008") + kMessageA;
    // 0x80000000 has the top bit set. Taken as a signed 32-bit number it would be negative and
    // pass a check against the upper bound, so this row needs the prefix to be unsigned.
    const QByteArray huge = hex("80000000") + kMessageA;
    struct Case {
        const char* name;
        QList<QByteArray> reads;
        QList<QByteArray> frames;
        bool error;
    };
    // The bound is 1024: 0x401 is 1025 and fails at once, 0x400 is exactly 1024 and waits for its
    // bytes. In the byte-by-byte row the four prefix bytes are enough for the error, with no body
    // after them.
    const QList<Case> cases = {
        {"in the same read", {framed + huge}, {kMessageA}, true},
        {"in a later read", {framed, huge}, {kMessageA}, true},
        {"prefix alone, byte by byte", {framed, hex("80"), hex("00"), hex("00"), hex("00")}, {kMessageA}, true},
        {"prefix just above the bound", {framed + hex("00000401")}, {kMessageA}, true},
        {"prefix of the bound waits", {framed + hex("00000400") + kMessageA}, {kMessageA}, false},
        // Without a cut length-prefixed packet, or after an END byte, the bytes
        // may be the start of a SLIP frame ("/eos" read as a prefix is huge).
        {"no length-prefixed packet yet", {huge}, {}, false},
        {"SLIP again after it",
         {framed, hex("c0") + kMessageA + hex("c0") + hex("c0") + huge},
         {kMessageA, kMessageA},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OSCStreamFramer framer(OSCFramingMode::slip, 1024);
        QList<QByteArray> frames;
        std::optional<FramerError> error;
        for (const QByteArray& read : c.reads) {
            FramerOutput out = framer.push(read);
            frames.append(out.frames);
            // Kept once seen, so a later read without an error cannot hide it.
            if (out.error) error = out.error;
        }
        EXPECT_EQ(frames, c.frames);
        // Fatal, so past this line the row has an error exactly when it expects one, and a
        // mismatch ends the test before the remaining rows.
        ASSERT_EQ(error.has_value(), c.error);
        if (!error) continue;
        EXPECT_EQ(error->kind, FramerError::Kind::lengthPrefixTooLarge);
        EXPECT_EQ(framer.bufferedBytes(), 0);
    }
}

TEST(OSCStreamFramer, FramingOutgoingPackets) {
    // SLIP: END, 01, C0 as DB DC, DB as DB DD, 02, END.
    EXPECT_EQ(framePacket(hex("01c0db02"), OSCFramingMode::slip), hex("c0 01 dbdc dbdd 02 c0"));
    // Length prefix: 4-byte big-endian size, then the bytes.
    EXPECT_EQ(framePacket(kMessageA, OSCFramingMode::lengthPrefixed), hex("00000008") + kMessageA);
    EXPECT_EQ(framePacket(kMessageA, OSCFramingMode::unframed), kMessageA);
    // Round trip through the cutter.
    const QByteArray packet = hex("c0dbc0dbdbdcdd00ff");
    // The packet holds END and ESC as data, and also DB followed by DC. Unless that DB is escaped
    // to DB DD, the pair would decode to C0 and the round trip would differ.
    OSCStreamFramer framer(OSCFramingMode::slip);
    EXPECT_EQ(framer.push(slipEncode(packet)).frames, QList<QByteArray>{packet});
}
