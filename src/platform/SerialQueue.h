#pragma once
// A serial queue: one worker thread running tasks one at a time, in the order
// they were posted. Delayed tasks run no earlier than their delay and, among
// tasks due at the same moment, in posting order.
//
// Destroying the queue runs no further delayed task; tasks already due are
// finished first, then the thread ends.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace tolvek {

class SerialQueue {
public:
    using Task = std::function<void()>;

    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }

    // Queues the task and returns at once. Any thread.
    void post(Task task);

    // Runs the task on the queue and returns when it has run. Called on the
    // queue itself it runs the task directly (no deadlock).
    void postSync(const Task& task);

    // Queues the task to run after the delay.
    void postAfter(std::chrono::milliseconds delay, Task task);

    // True when the calling thread is this queue's worker.
    bool isCurrent() const;

private:
    void run();

    std::string label_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> ready_;
    std::multimap<std::pair<std::chrono::steady_clock::time_point, uint64_t>, Task> delayed_;
    uint64_t sequence_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tolvek
