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
    std::map<std::string, std::deque<FakeVideoStep>> queues;
    // When each source's last step fell due: a sender keeps its own pace, so
    // a step's delay counts from there, not from when the receiver took it.
    std::map<std::string, Clock::time_point> due;
    static constexpr std::chrono::seconds kCatchUp{1};

    void push(const char* source, const FakeVideoStep& step) {
        std::lock_guard guard(lock);
        queues[source ? source : ""].push_back(step);
    }
    void clear() {
        std::lock_guard guard(lock);
        queues.clear();
        due.clear();
    }
    // The next step for the source, or none after waiting out the timeout.
    // A step is handed over once its delay has passed since the step before
    // it fell due: a receiver that takes long over a step gets the next ones
    // at once until it has caught up, as from a live sender, so a source of
    // timed steps keeps real time beside a slow receiver (a busy machine, a
    // sanitizer build). A source that ran dry starts its next steps afresh.
    std::optional<FakeVideoStep> next(const std::string& source, uint32_t timeoutMs) {
        std::optional<FakeVideoStep> step;
        Clock::time_point wakeAt;
        {
            std::lock_guard guard(lock);
            const Clock::time_point now = Clock::now();
            auto& queue = queues[source];
            if (queue.empty()) {
                due.erase(source);
                wakeAt = now + std::chrono::milliseconds(timeoutMs);
            } else {
                step = queue.front();
                if (queue.front().repeat > 1)
                    --queue.front().repeat;
                else
                    queue.pop_front();
                // A receiver far behind, or a new one after a pause, starts
                // from now: a sender's queue holds only the newest second.
                const auto last = due.find(source);
                const Clock::time_point from =
                    last == due.end() || last->second < now - kCatchUp ? now : last->second;
                wakeAt = from + std::chrono::milliseconds(std::max(0, step->delayMs));
                due[source] = wakeAt;
            }
        }
        std::this_thread::sleep_until(wakeAt);
        return step;
    }
};

}  // namespace fakevideo
