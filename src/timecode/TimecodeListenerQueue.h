#pragma once
// A serial queue with a Qt event loop for a receiver's socket reads: one
// thread of its own that runs posted tasks in posting order and on which the
// receiver's socket notifier lives.
//
// The owner keeps the queue alive longer than everything that posts to it or
// parents objects to context().

#include <QString>

#include <functional>

class QObject;
class QThread;

namespace tolvek {

class TimecodeListenerQueue {
public:
    using Task = std::function<void()>;

    explicit TimecodeListenerQueue(const QString& label);
    // Runs the tasks already posted, deletes every object parented to
    // context(), then ends the thread. Must not be called on the queue itself.
    ~TimecodeListenerQueue();
    TimecodeListenerQueue(const TimecodeListenerQueue&) = delete;
    TimecodeListenerQueue& operator=(const TimecodeListenerQueue&) = delete;

    const QString& label() const { return label_; }

    // Queues the task and returns at once. Any thread.
    void post(Task task);
    // Runs the task on the queue and returns when it has run; runs it directly
    // when called on the queue itself.
    void postSync(const Task& task);
    bool isCurrent() const;

    // Lives on the queue's thread: parent of the notifiers made for it.
    QObject* context() const { return context_; }

private:
    QString label_;
    QThread* thread_ = nullptr;
    QObject* context_ = nullptr;
};

}  // namespace tolvek
