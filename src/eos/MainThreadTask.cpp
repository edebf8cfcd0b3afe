/*
 * Runs a delayed task on the thread of a context object in two steps: a scheduler timer fires on
 * the timer queue, then a queued call hops to the context's thread. Both steps hold the shared
 * State weakly and check it again, so a cancel takes effect at either stage.
 */
#include "eos/MainThreadTask.h"

#include "platform/NumberParse.h"

#include <QPointer>

#include <cmath>

namespace tolvek::eos {

MainThreadTask MainThreadTask::schedule(Scheduler& scheduler, EventQueue& timerQueue, QObject* context,
                                        double delaySeconds, std::function<void()> task) {
    MainThreadTask handle;
    auto state = std::make_shared<State>();
    handle.state_ = state;
    const double seconds = std::isfinite(delaySeconds) ? std::max(0.0, delaySeconds) : 0.0;
    // 0.25 s becomes 250 ms; negative, non-finite or unconvertible delays become 0.
    const int64_t milliseconds = checkedInt64(std::round(seconds * 1000.0)).value_or(0);
    QPointer<QObject> guard(context);
    // Weak because State owns the timer, whose callback would otherwise keep State alive in a
    // cycle.
    std::weak_ptr<State> weakState = state;
    state->timer = scheduler.schedule(timerQueue, std::chrono::milliseconds(milliseconds),
                                      [guard, weakState, task = std::move(task)]() mutable {
                                          auto alive = weakState.lock();
                                          if (!alive || !alive->pending.load() || !guard) return;
                                          QMetaObject::invokeMethod(
                                              guard.data(),
                                              [guard, weakState, task = std::move(task)] {
                                                  auto current = weakState.lock();
                                                  if (!current || !guard) return;
                                                  // exchange: a cancel between the hop and here wins.
                                                  if (!current->pending.exchange(false)) return;
                                                  // pending is already false here, so isPending()
                                                  // reports false inside the task.
                                                  task();
                                              },
                                              Qt::QueuedConnection);
                                      });
    return handle;
}

void MainThreadTask::cancel() {
    if (!state_) return;
    // Cleared before the timer is cancelled, so a callback already under way or a queued hop finds
    // it false.
    state_->pending.store(false);
    state_->timer.cancel();
    state_.reset();
}

}  // namespace tolvek::eos
