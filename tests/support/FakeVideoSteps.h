#pragma once
// The step queues shared by the fake NDI and OMT libraries.

#include "FakeNetworkVideo.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace fakevideo {

struct Steps {
    using Clock = std::chrono::steady_clock;
    std::mutex lock;
    std::condition_variable pushed;
    std::map<std::string, std::deque<FakeVideoStep>> queues;
    // When each source's last step fell due; none while its queue is empty.
    // A sender keeps its pace whatever the receiver does: after a step that
    // came late (a busy machine) the next ones follow at once until the
    // schedule is caught up, so the steps keep to real time instead of
    // drifting behind it. The schedule runs at most a second late.
    std::map<std::string, Clock::time_point> lastDue;
    static constexpr std::chrono::seconds kMaxBacklog{1};

    void push(const char* source, const FakeVideoStep& step) {
        {
            std::lock_guard guard(lock);
            queues[source ? source : ""].push_back(step);
        }
        pushed.notify_all();
    }
    void clear() {
        std::lock_guard guard(lock);
        queues.clear();
        lastDue.clear();
    }
    // The next step for the source, once its delay after the one before has
    // passed; with none queued, as a receiver's capture call does, it waits
    // up to the timeout for one to be pushed, and returns none after it.
    std::optional<FakeVideoStep> next(const std::string& source, uint32_t timeoutMs) {
        std::optional<FakeVideoStep> step;
        Clock::time_point due;
        {
            std::unique_lock guard(lock);
            pushed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
                const auto it = queues.find(source);
                return it != queues.end() && !it->second.empty();
            });
            auto& queue = queues[source];
            if (queue.empty()) {
                lastDue.erase(source);
            } else {
                step = queue.front();
                if (queue.front().repeat > 1)
                    --queue.front().repeat;
                else
                    queue.pop_front();
                const auto now = Clock::now();
                const auto last = lastDue.find(source);
                const auto from = last != lastDue.end() ? std::max(last->second, now - kMaxBacklog) : now;
                due = from + std::chrono::milliseconds(std::max(0, step->delayMs));
                lastDue[source] = due;
            }
        }
        if (!step) return step;
        std::this_thread::sleep_until(due);
        return step;
    }
};

}  // namespace fakevideo
