/*
 * Keeps at most one OMT receiver current and turns its capture-thread reports into main-thread
 * state changes. Switching sources first stops the old receiver; its completion comes back through
 * receiverDidStop(), which starts whichever address is wanted by then. Each started receiver gets
 * its own lease and the generation of its request, and connection reports that no longer match
 * both are dropped. Work posted to the main thread tests alive_ before touching the pool, which
 * may be gone by then.
 */
#include "inputs/OMTReceiverPool.h"

#include "inputs/OMTRuntime.h"

namespace tolvek::inputs {

using Kind = OMTReceiverPool::State::Kind;

OMTReceiverPool::OMTReceiverPool(std::weak_ptr<ExternalVideoSink> sink, CurrentTime currentTime, QObject* parent)
    : QObject(parent), sink_(std::move(sink)), currentTime_(std::move(currentTime)) {}

// Does not wait for the capture thread, which keeps the receiver alive by itself until its loop
// ends.
OMTReceiverPool::~OMTReceiverPool() {
    if (receiver_) receiver_->stop();
}

void OMTReceiverPool::setState(State state) {
    if (state_ == state) return;
    state_ = std::move(state);
    emit stateChanged();
}

void OMTReceiverPool::releaseCurrentLease() {
    if (sourceLease_) releaseLease(*sourceLease_, sink_);
    sourceLease_.reset();
}

// isStoppingReceiver_ stays true until the old thread's completion has reached the main thread.
// With no receiver the flag is left as it is, since an earlier one may still be ending.
void OMTReceiverPool::stopCurrentReceiver() {
    std::shared_ptr<OMTReceiver> old = std::move(receiver_);
    receiver_.reset();
    if (!old) return;
    isStoppingReceiver_ = true;
    old->stop([this, alive = std::weak_ptr<int>(alive_)] {
        postToMainThread([this, alive] {
            if (alive.lock()) receiverDidStop();
        });
    });
}

// Example: A runs, then B and C are requested before A's thread has ended. B's call stops A; C's
// call finds no receiver but a stop under way, so it only records the address. receiverDidStop()
// then starts C, and B is never opened.
void OMTReceiverPool::startReceiving(const std::string& address, bool useInternalMic) {
    if (address.empty()) {
        stopReceiving();
        return;
    }
    if (activeAddress_ == address && usingInternalMic_ == useInternalMic) return;
    usingInternalMic_ = useInternalMic;
    // Generation and address change before setState(), so a slot on stateChanged() already reads
    // the new ones.
    ++generation_;
    activeAddress_ = address;
    setState({Kind::connecting, {}});
    releaseCurrentLease();
    const bool hadReceiver = receiver_ != nullptr;
    stopCurrentReceiver();
    if (!hadReceiver && !isStoppingReceiver_) startNewReceiver(address, generation_);
}

void OMTReceiverPool::stopReceiving() {
    if (!activeAddress_ && !receiver_ && !isStoppingReceiver_) return;
    ++generation_;
    stopCurrentReceiver();
    releaseCurrentLease();
    // With no address left, a receiverDidStop() still to come starts nothing.
    activeAddress_.reset();
    usingInternalMic_ = false;
    setState({Kind::inactive, {}});
}

void OMTReceiverPool::receiverDidStop() {
    isStoppingReceiver_ = false;
    if (!receiver_ && activeAddress_) startNewReceiver(*activeAddress_, generation_);
}

void OMTReceiverPool::startNewReceiver(const std::string& address, uint64_t generation) {
    if (generation != generation_ || !activeAddress_ || *activeAddress_ != address) return;
    // The first call may load the libraries, here on the calling thread.
    if (!OMTRuntime::loadResult().ok()) {
        setState({Kind::unavailable, OMTRuntime::loadError().value_or("")});
        releaseCurrentLease();
        return;
    }
    if (sink_.expired()) {
        setState({Kind::sourceLost, {}});
        return;
    }
    // A fresh lease for each receiver, so frames still arriving from an old one are forwarded
    // under the old lease.
    auto lease = std::make_shared<ExternalVideoSourceLease>();
    sourceLease_ = lease;
    auto receiver = std::make_shared<OMTReceiver>(address, currentTime_);
    // The preview callback is copied here; a later setOnPreviewFrame() takes effect with the next
    // receiver.
    receiver->onVideoFrame = [lease, sink = sink_, preview = onPreviewFrame_](const media::VideoFrame& frame,
                                                                              MediaTime time) {
        forwardVideo(*lease, sink, preview, frame, time);
    };
    // With the internal microphone in use the callback stays empty, and the receiver drops its
    // audio.
    if (!usingInternalMic_)
        receiver->onAudioFrame = [lease, sink = sink_](const media::AudioBuffer& audio) {
            forwardAudio(*lease, sink, audio);
        };
    receiver->onConnectionStateChange = [this, alive = std::weak_ptr<int>(alive_), generation, lease](bool connected) {
        postToMainThread([this, alive, generation, lease, connected] {
            if (alive.lock()) handleConnectionStateChange(connected, generation, lease);
        });
    };
    receiver_ = receiver;
    receiver->start();
}

void OMTReceiverPool::handleConnectionStateChange(bool connected, uint64_t generation,
                                                  const std::shared_ptr<ExternalVideoSourceLease>& lease) {
    // Drops a report that was queued before a switch or a stop.
    if (generation != generation_ || sourceLease_ != lease) return;
    if (connected) {
        if (std::shared_ptr<ExternalVideoSink> sink = sink_.lock()) takeTokenIfEmpty(*lease, *sink, usingInternalMic_);
        setState({Kind::connected, {}});
    } else {
        // The receiver goes on polling after a loss, so a later connected report can take the
        // token again.
        releaseLease(*lease, sink_);
        setState({Kind::sourceLost, {}});
    }
}

}  // namespace tolvek::inputs
