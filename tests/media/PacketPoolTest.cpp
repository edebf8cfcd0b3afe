// The encoded-packet pool: buffers are reused, but none keeps the size of
// the largest packet it ever held.
#include "media/Encoders.h"

#include <gtest/gtest.h>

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
