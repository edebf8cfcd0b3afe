#pragma once
// A serial queue with a Qt event loop: one thread of its own that runs posted
// tasks one at a time, in posting order, and on which socket notifiers and
// timers of the network endpoints live (they need an event loop, which
// SerialQueue does not have).
//
// The owner keeps the queue alive longer than everything that posts to it or
// parents objects to context().

#include <QString>

#include <functional>

class QObject;
class QThread;

namespace tolvek {

class EventQueue {
public:
    using Task = std::function<void()>;

    // The thread is named after the label's last 15 characters.
    explicit EventQueue(const QString& label);
    // Runs the tasks already posted, deletes every object parented to
    // context(), then ends the thread. Must not be called on the queue itself.
    ~EventQueue();
    EventQueue(const EventQueue&) = delete;
    EventQueue& operator=(const EventQueue&) = delete;

    const QString& label() const { return label_; }

    // Queues the task and returns at once. Any thread.
    void post(Task task);

    // Runs the task on the queue and returns when it has run; runs it directly
    // when called on the queue itself.
    void postSync(const Task& task);

    // True when the calling thread is this queue's thread.
    bool isCurrent() const;

    // An object living on the queue's thread: the parent and context of the
    // notifiers and timers made for work on this queue.
    QObject* context() const { return context_; }

private:
    QString label_;
    QThread* thread_ = nullptr;
    QObject* context_ = nullptr;
};

}  // namespace tolvek
