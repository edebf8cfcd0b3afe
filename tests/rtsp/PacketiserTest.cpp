// The RTP packetiser against RFC 6184 (single NAL unit packets, FU-A) and
// RFC 3550 (header, sequence numbering, 90 kHz timestamps), and the
// interleaved framing of RFC 2326.

#include "rtsp/RTPPacketiser.h"

#include <gtest/gtest.h>

namespace tolvek::rtsp {
namespace {

// Stands in for a network transport and keeps a copy of each packet. The session owns the
// transport, so the results go to a list belonging to the test; both pointers are borrowed and
// must outlive the session.
class RecordingTransport final : public RTPSessionTransport {
public:
    explicit RecordingTransport(QList<QByteArray>* packets, bool* room = nullptr) : packets_(packets), room_(room) {}
    // The view does not own its bytes, so they are copied before the call returns.
    void sendPacket(QByteArrayView packet) override { packets_->append(packet.toByteArray()); }
    // Without a room flag there is room at every call. The flag is read through the pointer each
    // time, so a test can change it between access units.
    bool canTakeAccessUnit() const override { return !room_ || *room_; }
    void closeTransport() override {}
    QString transportHeader() const override { return {}; }

private:
    QList<QByteArray>* packets_;
    bool* room_;
};

// Builds a NAL unit whose byte i holds i & 0xFF after the header byte, so lost or reordered bytes
// show up in a comparison. The size must be at least 1.
QByteArray unit(uint8_t header, int size) {
    QByteArray u(size, '\x11');
    u[0] = static_cast<char>(header);
    for (int i = 1; i < size; ++i) u[i] = static_cast<char>(i & 0xFF);
    return u;
}

// Big-endian as in the RTP header. The uint8_t casts matter where char is signed: 0xFF would
// otherwise widen to -1 and spoil the upper bits.
uint16_t sequenceOf(const QByteArray& p) { return static_cast<uint16_t>((uint8_t(p[2]) << 8) | uint8_t(p[3])); }
uint32_t timestampOf(const QByteArray& p) {
    return (uint32_t(uint8_t(p[4])) << 24) | (uint32_t(uint8_t(p[5])) << 16) | (uint32_t(uint8_t(p[6])) << 8) |
           uint8_t(p[7]);
}

// The packets and room members come before the session because it is built with their addresses,
// and members are destroyed in reverse order. The fixed SSRC, sequence 100 and timestamp 5000 make
// the headers predictable.
struct Fixture {
    QList<QByteArray> packets;
    bool room = true;
    RTPSession session{std::make_unique<RecordingTransport>(&packets, &room), 0x11223344, 100, 5000};
    // Passed to sendAccessUnit, which both reads and changes it: while true, units are held back
    // until an IDR slice comes.
    bool waiting = false;
};

TEST(RTPPacketiserTest, SingleUnitPacketHeader) {
    Fixture f;
    f.session.sendAccessUnit({unit(0x65, 500)}, 10.0, f.waiting);
    ASSERT_EQ(f.packets.size(), 1);
    const QByteArray& p = f.packets[0];
    // 12 header bytes plus 500 of payload. The second byte, 0xE0, is the marker bit 0x80 with
    // payload type 96 (0x60). Time 10.0 still yields 5000, since ticks count from the first packet
    // sent.
    EXPECT_EQ(p.size(), 512);
    EXPECT_EQ(uint8_t(p[0]), 0x80);
    EXPECT_EQ(uint8_t(p[1]), 0xE0);
    EXPECT_EQ(sequenceOf(p), 100);
    EXPECT_EQ(timestampOf(p), 5000u);
    EXPECT_EQ(p.mid(8, 4), QByteArray::fromHex("11223344"));
    EXPECT_EQ(p.mid(12), unit(0x65, 500));
}

TEST(RTPPacketiserTest, TwoSlicesShareTheTimestampMarkerOnTheLast) {
    Fixture f;
    f.session.sendAccessUnit({unit(0x41, 500), unit(0x41, 500)}, 1.0, f.waiting);
    ASSERT_EQ(f.packets.size(), 2);
    EXPECT_EQ(uint8_t(f.packets[0][1]), 0x60);
    EXPECT_EQ(uint8_t(f.packets[1][1]), 0xE0);
    EXPECT_EQ(sequenceOf(f.packets[1]), sequenceOf(f.packets[0]) + 1);
    EXPECT_EQ(timestampOf(f.packets[0]), timestampOf(f.packets[1]));
}

TEST(RTPPacketiserTest, FuAFragmentationTable) {
    struct Case {
        int size;
        QList<int> packetSizes;
    };
    // A unit of 1187 bytes goes out whole as 1199. From 1188 on it is fragmented: its header byte
    // is dropped and each packet carries 12 + 2 header bytes and up to 1186 of payload. So 1188
    // leaves 1187 bytes, split 1186 + 1 (packets of 1200 and 15), and 3000 leaves 2999, split 1186
    // + 1186 + 627.
    for (const Case& c : {Case{1187, {1199}}, Case{1188, {1200, 15}}, Case{3000, {1200, 1200, 641}}}) {
        Fixture f;
        const QByteArray slice = unit(0x65, c.size);
        f.session.sendAccessUnit({slice}, 0, f.waiting);
        QList<int> sizes;
        for (const QByteArray& p : f.packets) sizes.append(static_cast<int>(p.size()));
        EXPECT_EQ(sizes, c.packetSizes) << c.size;
        if (c.packetSizes.size() < 2) continue;
        // The original header byte is not sent as such: its top three bits come from the FU
        // indicator (0x7C gives 0x60) and its type from the FU header (5), which together make
        // 0x65.
        QByteArray reassembled(
            1, static_cast<char>((uint8_t(f.packets[0][12]) & 0xE0) | (uint8_t(f.packets[0][13]) & 0x1F)));
        for (qsizetype i = 0; i < f.packets.size(); ++i) {
            const QByteArray& p = f.packets[i];
            const bool last = i == f.packets.size() - 1;
            EXPECT_EQ(uint8_t(p[12]), 0x7C);  // NRI of 0x65, type 28
            // The start bit is on the first fragment only and the end bit on the last only, so
            // three fragments carry 0x85, 0x05 and 0x45.
            EXPECT_EQ(uint8_t(p[13]), 0x05 | (i == 0 ? 0x80 : 0) | (last ? 0x40 : 0));
            EXPECT_EQ((uint8_t(p[1]) & 0x80) != 0, last);
            reassembled += p.mid(14);
        }
        EXPECT_EQ(reassembled, slice);
    }
}

TEST(RTPPacketiserTest, WaitsForTheFirstIdrSlice) {
    Fixture f;
    f.waiting = true;
    f.session.sendAccessUnit({unit(0x06, 20), unit(0x41, 300)}, 0, f.waiting);
    EXPECT_TRUE(f.packets.isEmpty());
    EXPECT_TRUE(f.waiting);
    // The unit in front of the IDR slice is dropped too, while the one after it is sent, so two of
    // the three go out.
    f.session.sendAccessUnit({unit(0x06, 20), unit(0x65, 300), unit(0x06, 10)}, 0.1, f.waiting);
    EXPECT_FALSE(f.waiting);
    ASSERT_EQ(f.packets.size(), 2);
    EXPECT_EQ(uint8_t(f.packets[0][12]), 0x65);
    EXPECT_EQ(uint8_t(f.packets[1][12]), 0x06);
}

TEST(RTPPacketiserTest, SequenceWrapsAndTimestampsCount90kHz) {
    QList<QByteArray> packets;
    // The timestamp starts 256 ticks below the 32-bit wrap, so 6000 ticks later it reads 5744. The
    // unsigned subtraction still gives 6000, or 5999 when the floating-point product falls just
    // short.
    RTPSession session(std::make_unique<RecordingTransport>(&packets), 1, 65535, 0xFFFFFF00u);
    bool waiting = false;
    session.sendAccessUnit({unit(0x65, 10)}, 100.0, waiting);
    session.sendAccessUnit({unit(0x41, 10)}, 100.0 + 1.0 / 15, waiting);
    ASSERT_EQ(packets.size(), 2);
    EXPECT_EQ(sequenceOf(packets[0]), 65535);
    EXPECT_EQ(sequenceOf(packets[1]), 0);
    const uint32_t delta = timestampOf(packets[1]) - timestampOf(packets[0]);
    EXPECT_TRUE(delta == 6000 || delta == 5999) << delta;
    EXPECT_LT(timestampOf(packets[1]), timestampOf(packets[0]));  // the 32-bit timestamp wraps as RTP does

    QList<QByteArray> random;
    RTPSession fresh(std::make_unique<RecordingTransport>(&random));
    fresh.sendAccessUnit({unit(0x65, 10)}, 0, waiting);
    EXPECT_EQ(random.size(), 1);
}

// A time before the first packet's, or absurdly far after it, is held at the
// ends of the 32-bit tick range instead of wrapping to an arbitrary value.
TEST(RTPPacketiserTest, TickOffsetsAreClampedNotWrapped) {
    Fixture f;
    f.session.sendAccessUnit({unit(0x65, 10)}, 50.0, f.waiting);
    f.session.sendAccessUnit({unit(0x41, 10)}, 49.0, f.waiting);
    f.session.sendAccessUnit({unit(0x41, 10)}, 50.0 + 1e9, f.waiting);
    f.session.sendAccessUnit({unit(0x41, 10)}, std::nan(""), f.waiting);
    ASSERT_EQ(f.packets.size(), 4);
    EXPECT_EQ(timestampOf(f.packets[1]), 5000u);
    // The offset is held at 4294967295, but adding it to the start value still wraps modulo 2^32,
    // which gives 4999.
    EXPECT_EQ(timestampOf(f.packets[2]), static_cast<uint32_t>(5000u + 4294967295u));
    EXPECT_EQ(timestampOf(f.packets[3]), 5000u);
}

TEST(RTPPacketiserTest, SlowTransportSkipsWholeUnitsAndResumesAtIdr) {
    Fixture f;
    // With no room the unit is skipped whole and waiting is set. The later 0x41 slice is held back
    // even though there is room again, because it may depend on the lost picture; sending resumes
    // with the next 0x65.
    f.room = false;
    f.session.sendAccessUnit({unit(0x65, 100)}, 0, f.waiting);
    EXPECT_TRUE(f.packets.isEmpty());
    EXPECT_TRUE(f.waiting);
    f.room = true;
    f.session.sendAccessUnit({unit(0x41, 100)}, 0.1, f.waiting);
    EXPECT_TRUE(f.packets.isEmpty());
    f.session.sendAccessUnit({unit(0x65, 100)}, 0.2, f.waiting);
    EXPECT_EQ(f.packets.size(), 1);
}

TEST(RTPPacketiserTest, InterleavedFrame) {
    const QByteArray packet(300, 'p');
    const QByteArray frame = makeInterleavedFrame(packet, 0);
    // '$' (0x24), channel 0, then 0x012C, which is 300. The length field has 16 bits, so a packet
    // of 70000 bytes cannot be framed and yields an empty result.
    EXPECT_EQ(frame.left(4), QByteArray::fromHex("2400012C"));
    EXPECT_EQ(frame.mid(4), packet);
    EXPECT_TRUE(makeInterleavedFrame(QByteArray(70000, 'x'), 0).isEmpty());
}

}  // namespace
}  // namespace tolvek::rtsp
