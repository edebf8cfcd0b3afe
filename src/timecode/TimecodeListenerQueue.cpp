/*
 * Runs tasks one after another on a thread of its own, by queueing calls to a context object that
 * lives there.
 */
#include "timecode/TimecodeListenerQueue.h"

#include <QObject>
#include <QThread>

namespace tolvek {

TimecodeListenerQueue::TimecodeListenerQueue(const QString& label) : label_(label) {
    thread_ = new QThread;
    thread_->setObjectName(label.right(15));
    context_ = new QObject;
    context_->moveToThread(thread_);
    thread_->start();
}

TimecodeListenerQueue::~TimecodeListenerQueue() {
    QObject* context = context_;
    // The context is deleted on its own thread, after the tasks already queued. Destroying the
    // queue from that thread would deadlock in this blocking call.
    QMetaObject::invokeMethod(context, [context] { delete context; }, Qt::BlockingQueuedConnection);
    context_ = nullptr;
    thread_->quit();
    thread_->wait();
    delete thread_;
}

void TimecodeListenerQueue::post(Task task) {
    QMetaObject::invokeMethod(context_, std::move(task), Qt::QueuedConnection);
}

void TimecodeListenerQueue::postSync(const Task& task) {
    // A blocking call to the current thread would wait for itself forever, so the task runs
    // directly.
    if (isCurrent()) {
        task();
        return;
    }
    QMetaObject::invokeMethod(context_, [&task] { task(); }, Qt::BlockingQueuedConnection);
}

bool TimecodeListenerQueue::isCurrent() const { return QThread::currentThread() == thread_; }

}  // namespace tolvek
