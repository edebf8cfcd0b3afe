// The encoded-packet pool: buffers are reused, but none keeps the size of
// the largest packet it ever held.
#include "media/Encoders.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace tolvek::media;

TEST(EncodedPacketPool, ReusesBuffersButLetsGoOfOversizedOnes) {
    auto pool = EncodedPacketPool::create(4);
    // One packet going round: the bytes it holds each time it comes back,
    // and whether its buffer is still there when it is handed out again.
    struct Row {
        size_t held;
        bool keepsBuffer;
    } rows[] = {
        {300'000, true},  // a key frame: the buffer fits what it held
        {20'000, false},  // a small frame in the key frame's buffer
        {20'000, true},   // the same size again
        {12'000, true},   // a little smaller: within the spare room
        {100, false},     // far smaller
    };
    auto packet = pool->acquire();
    const EncodedPacket* same = packet.get();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.held);
        packet->data.resize(row.held, 0x5A);
        const size_t buffer = packet->data.capacity();
        packet.reset();
        packet = pool->acquire();
        ASSERT_EQ(packet.get(), same) << "the last packet back is the next one out";
        EXPECT_TRUE(packet->data.empty());
        EXPECT_EQ(packet->data.capacity() == buffer, row.keepsBuffer) << packet->data.capacity();
    }
}

// A movie writer hands a fragment's packets back all at once, round after
// round, and the packets it gets grow: the spare buffers stay within the
// pool's byte bound every round, and the pool still has spares to give.
TEST(EncodedPacketPool, SpareBuffersStayWithinTheByteBound) {
    constexpr size_t kBound = 100'000;
    auto pool = EncodedPacketPool::create(64, kBound);
    for (size_t bytes : {20'000, 30'000, 45'000, 45'000}) {
        SCOPED_TRACE(bytes);
        std::vector<std::shared_ptr<EncodedPacket>> fragment;
        size_t spare = 0;
        int reused = 0;
        for (int i = 0; i < 300; ++i) {
            fragment.push_back(pool->acquire());
            spare += fragment.back()->data.capacity();
            reused += fragment.back()->data.capacity() > 0;
            fragment.back()->data.resize(bytes, 0x5A);
        }
        EXPECT_LE(spare, kBound);
        if (bytes != 20'000) EXPECT_GT(reused, 0) << "the pool kept no spare buffer";
        fragment.clear();
    }
}
