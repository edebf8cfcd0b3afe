/*
 * Turns a start request into one reception. The previous receiver is cancelled and its lease
 * released, then a new lease and a new NDIReceiver are made and joined by callbacks that each hold
 * that lease. Frames and audio go from the capture thread to the sink, while connection reports
 * are posted to the main thread, where the lease gains or loses its token.
 */
#include "inputs/NDIInputController.h"

namespace tolvek::inputs {

NDIInputController::NDIInputController(std::weak_ptr<ExternalVideoSink> sink, CurrentTime currentTime, QObject* parent)
    : QObject(parent), sink_(std::move(sink)), currentTime_(std::move(currentTime)) {}

NDIInputController::~NDIInputController() {
    // The receiver ends by itself; the lease is left as it is.
    if (receiver_) receiver_->cancel();
}

void NDIInputController::setState(State state) {
    if (state_ == state) return;
    state_ = state;
    emit stateChanged();
}

// cancel() does not wait for the capture thread, so a last frame may still arrive; emptying the
// lease which that thread shares is what cuts it off from the sink.
void NDIInputController::releaseCurrent() {
    if (receiver_) {
        receiver_->cancel();
        receiver_.reset();
    }
    if (sourceLease_) releaseLease(*sourceLease_, sink_);
    sourceLease_.reset();
}

void NDIInputController::startReceiving(const std::string& sourceName, bool useInternalMic) {
    // A change of microphone alone restarts the reception, because the audio callback is wired
    // only here.
    if (activeSourceName_ == sourceName && receiver_ && usingInternalMic_ == useInternalMic) return;
    releaseCurrent();
    if (sink_.expired()) {
        setState(State::sourceLost);
        return;
    }
    activeSourceName_ = sourceName;
    usingInternalMic_ = useInternalMic;
    setState(State::connecting);
    auto lease = std::make_shared<ExternalVideoSourceLease>();
    sourceLease_ = lease;

    auto receiver = std::make_shared<NDIReceiver>(sourceName, currentTime_);
    receiver->onVideoFrame = [lease, sink = sink_, preview = onPreviewFrame_](const media::VideoFrame& frame,
                                                                              MediaTime time) {
        forwardVideo(*lease, sink, preview, frame, time);
    };
    if (!useInternalMic)
        receiver->onAudioFrame = [lease, sink = sink_](const media::AudioBuffer& audio) {
            forwardAudio(*lease, sink, audio);
        };
    // The capture thread can outlive this object, so `this` is used only after alive_ is checked
    // on the main thread.
    receiver->onConnectionStateChange = [this, alive = std::weak_ptr<int>(alive_), lease](bool connected) {
        postToMainThread([this, alive, lease, connected] {
            if (alive.lock()) handleConnectionStateChange(connected, lease);
        });
    };
    receiver_ = receiver;
    receiver->start();
}

void NDIInputController::stopReceiving() {
    releaseCurrent();
    activeSourceName_.reset();
    usingInternalMic_ = false;
    setState(State::inactive);
}

void NDIInputController::handleConnectionStateChange(bool connected,
                                                     const std::shared_ptr<ExternalVideoSourceLease>& lease) {
    // A report queued by a replaced receiver carries its old lease, fails this comparison and
    // cannot alter the new reception's state.
    if (!receiver_ || sourceLease_ != lease) return;
    if (connected) {
        if (std::shared_ptr<ExternalVideoSink> sink = sink_.lock()) takeTokenIfEmpty(*lease, *sink, usingInternalMic_);
        setState(State::connected);
    } else {
        releaseLease(*lease, sink_);
        setState(State::sourceLost);
    }
}

}  // namespace tolvek::inputs
