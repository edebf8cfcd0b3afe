#pragma once
// The bounded hand-over queue and worker thread shared by the encoders.
//
// Producers call `offer` from any thread; one worker thread takes items in
// order and runs the handler on them. `offer` refuses items while the queue
// holds `capacity` items not yet taken, after `close`/`cancel`, or after the
// handler reported a failure. `close` lets the worker finish the queue and
// then run the drain handler; `cancel` drops the queue. Both wait for the
// worker thread to end and must not be called from the handler.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <pthread.h>

namespace tolvek::media {

template <typename Item>
class EncoderWorker {
public:
    // The handler returns false on a failure; the worker then stops taking items.
    using Handler = std::function<bool(Item&)>;
    using Drain = std::function<void()>;

    EncoderWorker(std::string threadName, int capacity, Handler handler, Drain drain)
        : capacity_(capacity < 1 ? 1 : capacity), handler_(std::move(handler)), drain_(std::move(drain)) {
        thread_ = std::thread([this, name = std::move(threadName)] {
            pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
            run();
        });
    }

    ~EncoderWorker() { cancel(); }

    bool ready() const {
        std::lock_guard lock(mutex_);
        return !closed_ && !failed_ && static_cast<int>(queue_.size()) < capacity_;
    }

    bool offer(Item item) {
        {
            std::lock_guard lock(mutex_);
            if (closed_ || failed_ || static_cast<int>(queue_.size()) >= capacity_) return false;
            queue_.push_back(std::move(item));
        }
        wake_.notify_one();
        return true;
    }

    void close() { stop(false); }
    void cancel() { stop(true); }

    bool failed() const {
        std::lock_guard lock(mutex_);
        return failed_;
    }

    // Items waiting, not counting the one the worker is handling.
    int queuedCount() const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(queue_.size());
    }

private:
    void stop(bool dropQueue) {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            if (dropQueue) {
                cancelled_ = true;
                queue_.clear();
            }
        }
        wake_.notify_one();
        std::lock_guard joinLock(joinMutex_);
        if (thread_.joinable()) thread_.join();
    }

    void run() {
        while (true) {
            Item item;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return !queue_.empty() || closed_; });
                if (queue_.empty() || failed_) break;
                item = std::move(queue_.front());
                queue_.pop_front();
            }
            if (!handler_(item)) {
                std::lock_guard lock(mutex_);
                failed_ = true;
                queue_.clear();
            }
        }
        bool drain;
        {
            std::lock_guard lock(mutex_);
            drain = !cancelled_ && !failed_;
        }
        if (drain && drain_) drain_();
    }

    const int capacity_;
    Handler handler_;
    Drain drain_;
    mutable std::mutex mutex_;
    std::mutex joinMutex_;
    std::condition_variable wake_;
    std::deque<Item> queue_;
    bool closed_ = false;
    bool cancelled_ = false;
    bool failed_ = false;
    std::thread thread_;
};

}  // namespace tolvek::media
