#pragma once
// The step queues shared by the fake NDI and OMT libraries.

#include "FakeNetworkVideo.h"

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
    std::mutex lock;
    std::map<std::string, std::deque<FakeVideoStep>> queues;

    void push(const char* source, const FakeVideoStep& step) {
        std::lock_guard guard(lock);
        queues[source ? source : ""].push_back(step);
    }
    void clear() {
        std::lock_guard guard(lock);
        queues.clear();
    }
    // The next step for the source at once, if there is one.
    std::optional<FakeVideoStep> take(const std::string& source) {
        std::lock_guard guard(lock);
        auto& queue = queues[source];
        if (queue.empty()) return std::nullopt;
        std::optional<FakeVideoStep> step = queue.front();
        if (queue.front().repeat > 1)
            --queue.front().repeat;
        else
            queue.pop_front();
        return step;
    }
    // The next step for the source, or none after waiting out the timeout.
    std::optional<FakeVideoStep> next(const std::string& source, uint32_t timeoutMs) {
        std::optional<FakeVideoStep> step = take(source);
        const int delay = step ? step->delayMs : static_cast<int>(timeoutMs);
        if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        return step;
    }
};

}  // namespace fakevideo
