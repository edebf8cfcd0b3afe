// The video frame pool: a released frame's storage is handed out again
// (nothing is allocated per frame once warm), never while a copy of the frame
// lives, not more than the capacity stays free after a burst and nothing of
// the burst once steady use has gone on without it, and frames from many
// threads keep their own pixels.
#include "media/VideoFrame.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <deque>
#include <set>
#include <thread>
#include <vector>

using namespace tolvek::media;

TEST(VideoFramePool, ReusesReleasedStorageOnly) {
    auto pool = VideoFramePool::create(64, 16, PixelFormat::bgra, 2);
    const uint8_t* first = nullptr;
    {
        VideoFrame frame = pool->acquire();
        ASSERT_FALSE(frame.isNull());
        EXPECT_EQ(frame.width(), 64);
        EXPECT_GE(frame.stride(0), 64 * 4);
        first = frame.plane(0);
        VideoFrame copy = frame;  // a second holder of the same storage
        frame = {};
        const VideoFrame other = pool->acquire();
        EXPECT_NE(other.plane(0), first) << "handed out while a copy was alive";
    }
    const VideoFrame again = pool->acquire();
    EXPECT_EQ(again.plane(0), first) << "a released buffer was not reused";

    // A burst of eight held at once, then released: the next round reuses
    // them, and only the capacity (two) plus the one in hand stay pooled.
    std::set<const uint8_t*> burst;
    {
        std::vector<VideoFrame> held;
        for (int i = 0; i < 8; ++i) held.push_back(pool->acquire());
        for (const auto& f : held) burst.insert(f.plane(0));
        EXPECT_EQ(burst.size(), 8u);
    }
    std::set<const uint8_t*> after;
    for (int i = 0; i < 20; ++i) {
        const VideoFrame f = pool->acquire();
        after.insert(f.plane(0));
        EXPECT_TRUE(burst.count(f.plane(0)) || f.plane(0) == again.plane(0)) << "a new buffer while old ones were free";
    }
    EXPECT_LE(after.size(), 2u);  // one frame at a time goes round one or two buffers
}

// A consumer that falls behind for a moment makes the pool grow; once the
// path runs steadily again, what the burst added goes, and steady use
// allocates nothing (the pool does not let go of what it still uses).
TEST(VideoFramePool, ABurstLeavesNothingBehindOnceSteadyUseGoesOn) {
    auto pool = VideoFramePool::create(64, 16, PixelFormat::nv12);  // keeps up to 8 free
    // Two to four frames at a time (a jittery consumer), the oldest released first.
    std::deque<VideoFrame> inFlight;
    auto steady = [&](uint64_t acquires) {
        for (uint64_t i = 0; i < acquires; ++i) {
            inFlight.push_back(pool->acquire());
            ASSERT_FALSE(inFlight.back().isNull());
            const size_t keep = std::array<size_t, 4>{2, 3, 4, 3}[i % 4];
            while (inFlight.size() > keep) inFlight.pop_front();
        }
    };
    steady(50);
    const int64_t warm = pool->allocationCount();
    EXPECT_LE(pool->storageCount(), 5);
    {
        std::vector<VideoFrame> backlog;
        for (int i = 0; i < 10; ++i) backlog.push_back(pool->acquire());
        EXPECT_GE(pool->storageCount(), 13);
    }
    steady(VideoFramePool::kIdleAcquires + 20);
    EXPECT_LE(pool->storageCount(), 5) << "storages the burst added are still held";
    const int64_t settled = pool->allocationCount();
    steady(1000);
    EXPECT_EQ(pool->allocationCount(), settled) << "steady use allocates";
    EXPECT_LE(settled, warm + 10) << "new storages while the burst's were free";
}

TEST(VideoFramePool, FramesOutliveThePoolAndKeepTheirPixelsAcrossThreads) {
    VideoFrame survivor;
    {
        auto pool = VideoFramePool::create(32, 8, PixelFormat::bgra, 4);
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < 2000; ++i) {
                    VideoFrame frame = pool->acquire();
                    const uint8_t mark = static_cast<uint8_t>(t * 50 + i % 50);
                    std::fill(frame.plane(0), frame.plane(0) + frame.stride(0) * frame.height(), mark);
                    std::this_thread::yield();
                    for (int b = 0; b < frame.stride(0) * frame.height(); b += 97)
                        if (frame.plane(0)[b] != mark) ++wrong;
                }
            });
        for (auto& thread : threads) thread.join();
        EXPECT_EQ(wrong, 0) << "two frames shared one buffer";
        survivor = pool->acquire();
        survivor.plane(0)[0] = 7;
    }
    EXPECT_EQ(survivor.plane(0)[0], 7);
    EXPECT_EQ(survivor.width(), 32);
}
