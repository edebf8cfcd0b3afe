/*
 * Checks a queue that runs posted closures one after another on its own worker thread: the order
 * of plain, delayed and synchronous tasks, how a task can tell which queue it runs on, and what
 * becomes of pending work on destruction. The closures write to locals of the test by reference,
 * so a test waits through postSync, a promise, an atomic flag or the queue's destructor before it
 * reads them. The last two tests destroy a queue while its worker or a poster may still be using
 * it.
 */
#include "platform/SerialQueue.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>

#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

using namespace tolvek;
using namespace std::chrono_literals;

namespace {

// Linux keeps one directory per live thread of the process under /proc/self/task, so the number of
// entries is the number of threads, the caller included.
int threadCount() {
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

}  // namespace

TEST(SerialQueue, RunsTasksInPostingOrderFromEachThread) {
    std::mutex mutex;
    std::vector<std::pair<int, int>> seen;  // (poster, sequence)
    {
        SerialQueue queue("test.order");
        std::vector<std::thread> posters;
        for (int poster = 0; poster < 4; ++poster) {
            posters.emplace_back([&, poster] {
                for (int i = 0; i < 500; ++i) {
                    queue.post([&, poster, i] {
                        std::lock_guard lock(mutex);
                        seen.emplace_back(poster, i);
                    });
                }
            });
        }
        // Joining first puts all 4 * 500 posts ahead of the empty postSync, which then returns
        // after they have run.
        for (auto& t : posters) t.join();
        queue.postSync([] {});
    }
    ASSERT_EQ(seen.size(), 2000u);
    // next[p] is the sequence number due from poster p. Posters may interleave freely: (0,0),
    // (2,0), (0,1) passes, but (0,1) ahead of (0,0) fails.
    int next[4] = {0, 0, 0, 0};
    for (auto [poster, i] : seen) {
        ASSERT_EQ(i, next[poster]) << "poster " << poster;
        ++next[poster];
    }
}

TEST(SerialQueue, DelayedTasksRunByDueTimeThenPostingOrder) {
    SerialQueue queue("test.after");
    std::mutex mutex;
    std::vector<std::string> order;
    auto record = [&](std::string name) {
        return [&, name] {
            std::lock_guard lock(mutex);
            order.push_back(name);
        };
    };
    const auto start = std::chrono::steady_clock::now();
    std::promise<std::chrono::steady_clock::duration> lastRan;
    // The longest delay is posted first, so running in plain posting order would fail. The extra
    // () runs the recorder at once, so "late" is in the list before the promise wakes the test.
    queue.postAfter(60ms, [&] {
        record("late")();
        lastRan.set_value(std::chrono::steady_clock::now() - start);
    });
    queue.postAfter(20ms, record("soon-1"));
    queue.postAfter(20ms, record("soon-2"));
    queue.post(record("now"));
    queue.postAfter(0ms, record("zero"));
    auto ran = lastRan.get_future();
    ASSERT_EQ(ran.wait_for(5s), std::future_status::ready);
    EXPECT_GE(ran.get(), 60ms);
    queue.postSync([] {});
    const std::vector<std::string> expected = {"now", "zero", "soon-1", "soon-2", "late"};
    EXPECT_EQ(order, expected);
}

TEST(SerialQueue, PostSyncRunsDirectlyOnItsOwnQueue) {
    SerialQueue queue("test.sync");
    std::vector<std::string> order;
    std::promise<void> done;
    queue.post([&] {
        order.push_back("outer-start");
        queue.postSync([&] { order.push_back("inner"); });  // would deadlock if queued
        order.push_back("outer-end");
        done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
    const std::vector<std::string> expected = {"outer-start", "inner", "outer-end"};
    EXPECT_EQ(order, expected);

    // From another thread postSync returns only after the task has run.
    int value = 0;
    // Keeps the worker busy, so that a postSync that returned early would leave value at 0.
    queue.post([] { std::this_thread::sleep_for(5ms); });
    queue.postSync([&] { value = 42; });
    EXPECT_EQ(value, 42);
}

TEST(SerialQueue, IsCurrentOnlyOnItsWorker) {
    SerialQueue queue("test.current");
    SerialQueue other("test.other");
    EXPECT_FALSE(queue.isCurrent());
    bool onQueue = false, otherOnQueue = true;
    queue.postSync([&] {
        onQueue = queue.isCurrent();
        otherOnQueue = other.isCurrent();
    });
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(otherOnQueue);
    EXPECT_EQ(queue.label(), "test.current");
}

TEST(SerialQueue, DestructionFinishesDueTasksAndDropsDelayedOnes) {
    std::atomic<int> ran{0};
    std::atomic<bool> delayedRan{false};
    {
        SerialQueue queue("test.dtor");
        queue.post([] { std::this_thread::sleep_for(10ms); });
        for (int i = 0; i < 100; ++i) queue.post([&] { ++ran; });
        // Waiting for this one would hold the destructor for an hour.
        queue.postAfter(1h, [&] { delayedRan = true; });
    }
    EXPECT_EQ(ran.load(), 100);
    EXPECT_FALSE(delayedRan.load());
}

TEST(SerialQueue, DestroyedFromItsOwnTaskTouchesNoFreedMemory) {
    const int before = threadCount();
    // Static storage stays mapped after the queue is destroyed, and placement new lets the task
    // call the destructor without freeing anything.
    alignas(SerialQueue) static unsigned char storage[sizeof(SerialQueue)];
    auto* queue = new (storage) SerialQueue("test.selfdtor");
    std::atomic<bool> destroyed{false};
    queue->post([queue, &destroyed] {
        queue->~SerialQueue();
        // The memory is gone once the destructor returns: scribble over it so
        // that any later use of it by the worker shows.
        std::memset(storage, 0xA5, sizeof storage);
        destroyed = true;
    });
    ASSERT_TRUE(test::waitUntil([&] { return destroyed.load(); }));
    // The worker thread ends by itself.
    EXPECT_TRUE(test::waitUntil([&] { return threadCount() <= before; })) << threadCount() << " threads";
}

TEST(SerialQueue, PostOverlappingDestructionTouchesNoFreedMemory) {
    // The posted task makes its owner destroy the queue, so the destruction
    // can start while the poster is still inside post(). post() must be done
    // with the queue's members before the destructor can free them
    // (ThreadSanitizer reports a post that wakes the worker too late).
    for (int i = 0; i < 50; ++i) {
        auto queue = std::make_unique<SerialQueue>("test.postdtor");
        SerialQueue* target = queue.get();
        std::promise<void> ran;
        std::thread poster([target, &ran] { target->post([&ran] { ran.set_value(); }); });
        // Kept until the thread is joined: a failing ASSERT returns from the test, and destroying
        // a joinable std::thread ends the process.
        const bool taskRan = ran.get_future().wait_for(5s) == std::future_status::ready;
        queue.reset();
        poster.join();
        ASSERT_TRUE(taskRan);
    }
}
