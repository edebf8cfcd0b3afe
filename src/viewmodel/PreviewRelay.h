#pragma once
// Hands preview frames to the closure the main window installs, from the
// capture queue (at once) and from a network receiver's thread (the newest
// frame waits for the main thread, where the preview surface draws: a burst
// of frames between two turns of the main loop costs one hand-over and holds
// one frame). Reaches the view model until it detaches, never after.
//
// Thread: any thread; the closure is called on the capture queue (deliver)
// or on the main thread (post).

#include "media/VideoFrame.h"

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

namespace tolvek::viewmodel {

class PreviewRelay : public std::enable_shared_from_this<PreviewRelay> {
public:
    using Closure = std::function<void(const media::VideoFrame&)>;

    // `closure` is read at every call; `context` is the main-thread object
    // that owns it. Both must stay until detach().
    void attach(QObject* context, const Closure* closure);
    void detach();
    // Calls the closure now, under the lock that detach() waits for.
    void deliver(const media::VideoFrame& frame);
    // Keeps the frame as the newest and calls the closure with the newest
    // frame on the main thread.
    void post(const media::VideoFrame& frame);

private:
    std::mutex lock_;
    QObject* context_ = nullptr;         // guarded by lock_
    const Closure* closure_ = nullptr;   // guarded by lock_
    media::VideoFrame pending_;          // guarded by lock_
    bool posted_ = false;                // guarded by lock_
};

}  // namespace tolvek::viewmodel
