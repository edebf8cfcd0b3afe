#include "SerialQueue.h"

#include <pthread.h>

namespace tolvek {
namespace {

// The queue whose destructor ran on its own worker, inside a task: after that
// task returns, the worker must not touch the queue's (freed) members.
thread_local const SerialQueue* destroyedFromOwnTask = nullptr;

}  // namespace

SerialQueue::SerialQueue(std::string label) : label_(std::move(label)) {
    thread_ = std::thread([this] { run(); });
    // Linux limits thread names to 15 characters.
    pthread_setname_np(thread_.native_handle(), label_.substr(label_.size() > 15 ? label_.size() - 15 : 0).c_str());
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        delayed_.clear();
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        if (isCurrent()) {
            // Destroyed from its own task: the worker leaves run() as soon as
            // that task returns, and the thread ends by itself.
            destroyedFromOwnTask = this;
            thread_.detach();
        } else {
            thread_.join();
        }
    }
}

// post, postSync and postAfter wake the worker while they hold the lock: the
// posted task may lead its owner to destroy the queue, and the destructor
// takes the lock before it frees the condition variable.
void SerialQueue::post(Task task) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    ready_.push_back(std::move(task));
    wake_.notify_one();
}

void SerialQueue::postSync(const Task& task) {
    if (isCurrent()) {
        task();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        ready_.push_back([&] {
            task();
            std::lock_guard doneLock(doneMutex);
            done = true;
            doneSignal.notify_one();
        });
        wake_.notify_one();
    }
    std::unique_lock doneLock(doneMutex);
    doneSignal.wait(doneLock, [&] { return done; });
}

void SerialQueue::postAfter(std::chrono::milliseconds delay, Task task) {
    const auto due = std::chrono::steady_clock::now() + delay;
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    delayed_.emplace(std::make_pair(due, sequence_++), std::move(task));
    wake_.notify_one();
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

void SerialQueue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // Delayed tasks that are due join the ready queue in due order.
        while (!delayed_.empty() && delayed_.begin()->first.first <= now) {
            ready_.push_back(std::move(delayed_.begin()->second));
            delayed_.erase(delayed_.begin());
        }
        if (!ready_.empty()) {
            Task task = std::move(ready_.front());
            ready_.pop_front();
            lock.unlock();
            task();
            if (destroyedFromOwnTask == this) return;  // members are gone; the lock is not held
            lock.lock();
            continue;
        }
        if (stopping_) return;
        if (delayed_.empty()) {
            wake_.wait(lock);
        } else {
            wake_.wait_until(lock, delayed_.begin()->first.first);
        }
    }
}

}  // namespace tolvek
