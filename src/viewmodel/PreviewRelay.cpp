/*
 * Passes frames to an installed closure, either directly on the calling thread or through the
 * context's event loop. Posted frames share one slot and one queued call, so a newer frame
 * replaces one still waiting.
 */
#include "viewmodel/PreviewRelay.h"

#include <QMetaObject>

namespace tolvek::viewmodel {

void PreviewRelay::attach(QObject* context, const Closure* closure) {
    std::lock_guard lock(lock_);
    context_ = context;
    closure_ = closure;
}

void PreviewRelay::detach() {
    std::lock_guard lock(lock_);
    context_ = nullptr;
    closure_ = nullptr;
    pending_ = {};
}

void PreviewRelay::deliver(const media::VideoFrame& frame) {
    // Capture queue: only the installed closure is touched, never state; the
    // lock keeps the view model from going away during the call.
    std::lock_guard lock(lock_);
    if (closure_ && *closure_) (*closure_)(frame);
}

void PreviewRelay::post(const media::VideoFrame& frame) {
    std::lock_guard lock(lock_);
    if (!context_) return;
    pending_ = frame;
    // A call is already queued and will pick up the frame just stored.
    if (posted_) return;
    posted_ = true;
    // The lambda holds a shared pointer, so the relay outlives the queued call; it must therefore
    // be owned by a shared_ptr.
    QMetaObject::invokeMethod(
        context_,
        [relay = shared_from_this()] {
            media::VideoFrame newest;
            const Closure* closure = nullptr;
            {
                // The lock covers only the take-over, so post() is not held up while the closure
                // draws. Clearing posted_ here lets a frame arriving meanwhile queue its own call.
                std::lock_guard lock(relay->lock_);
                newest = std::move(relay->pending_);
                relay->pending_ = {};
                relay->posted_ = false;
                closure = relay->closure_;
            }
            // After a detach both the closure and the frame are empty, and nothing is called.
            if (closure && *closure && !newest.isNull()) (*closure)(newest);
        },
        Qt::QueuedConnection);
}

}  // namespace tolvek::viewmodel
