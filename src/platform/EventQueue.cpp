#include "platform/EventQueue.h"

#include <QObject>
#include <QThread>

namespace tolvek {

EventQueue::EventQueue(const QString& label) : label_(label) {
    thread_ = new QThread;
    thread_->setObjectName(label.right(15));
    context_ = new QObject;
    context_->moveToThread(thread_);
    thread_->start();
}

EventQueue::~EventQueue() {
    QObject* context = context_;
    // Deleting on the queue's own thread lets the notifiers and timers
    // parented to the context go away where they live.
    QMetaObject::invokeMethod(
        context, [context] { delete context; }, Qt::BlockingQueuedConnection);
    context_ = nullptr;
    thread_->quit();
    thread_->wait();
    delete thread_;
}

void EventQueue::post(Task task) { QMetaObject::invokeMethod(context_, std::move(task), Qt::QueuedConnection); }

void EventQueue::postSync(const Task& task) {
    if (isCurrent()) {
        task();
        return;
    }
    QMetaObject::invokeMethod(
        context_, [&task] { task(); }, Qt::BlockingQueuedConnection);
}

bool EventQueue::isCurrent() const { return QThread::currentThread() == thread_; }

}  // namespace tolvek
