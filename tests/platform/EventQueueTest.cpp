/*
 * Runs tasks on a queue's own thread and checks their order and the cleanup at its end. Both tests
 * use postSync as a barrier: once it returns, the test thread reads what the queue wrote without a
 * lock.
 */
#include "platform/EventQueue.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace tolvek;

TEST(EventQueue, RunsTasksInOrderOnItsThreadAndSyncCallsFromItselfDirectly) {
    EventQueue queue(QStringLiteral("com.tolvek.test.eventqueue"));
    EXPECT_FALSE(queue.isCurrent());
    std::vector<int> order;  // written on the queue only
    for (int i = 0; i < 100; ++i) queue.post([&order, i] { order.push_back(i); });

    bool onQueue = false;
    bool nestedRanFirst = false;
    queue.postSync([&] {
        // The thread's name is the label without its "com.tolvek." prefix.
        onQueue = queue.isCurrent() && QThread::currentThread()->objectName() == QStringLiteral("test.eventqueue");
        bool nested = false;
        queue.postSync([&] { nested = true; });  // would deadlock if it were queued
        nestedRanFirst = nested;
    });
    EXPECT_TRUE(onQueue);
    EXPECT_TRUE(nestedRanFirst);
    // Stops the test on a wrong size, since the loop below indexes up to 99.
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(EventQueue, TimersOnTheContextRunAndEndWithTheQueue) {
    // Declared before the queue, so the counter outlives any late timeout.
    std::atomic<int> fired{0};
    QPointer<QTimer> timer;
    {
        EventQueue queue(QStringLiteral("test.timers"));
        queue.postSync([&] {
            // Made inside the queue because a QObject must share its parent's thread and a QTimer
            // must be started from its own.
            timer = new QTimer(queue.context());
            QObject::connect(timer, &QTimer::timeout, timer, [&fired] { ++fired; });
            timer->start(1);
        });
        // Bounds the wait, so a timer that never fires fails the test instead of hanging it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (fired.load() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        EXPECT_GE(fired.load(), 3);
        EXPECT_EQ(queue.label(), QStringLiteral("test.timers"));
    }
    // The destructor deleted the context and its children on the queue's thread.
    EXPECT_TRUE(timer.isNull());
}
