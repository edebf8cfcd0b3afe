/*
 * Keeps at most one external video session active by means of numbered tokens. The gate issues and
 * clears the active token, while a lease holds the token of one receiver. beginIfEmpty opens a
 * session and fills the lease, the deliver methods pass input on while the sink reports that token
 * active, and release empties the lease and ends the session.
 */
#include "model/ExternalVideoSink.h"

#include <limits>

namespace tolvek {

ExternalVideoSourceToken ExternalVideoSourceGate::begin() {
    std::lock_guard lock(externalVideoSourceLock_);
    // nextToken_ holds the last issued value, so a start of 0 issues 1 first.
    nextToken_ = nextToken_ == std::numeric_limits<uint64_t>::max() ? 1 : nextToken_ + 1;
    activeToken_ = ExternalVideoSourceToken{nextToken_};
    isUsingExternalVideoCaptureSource_ = true;
    return *activeToken_;
}

bool ExternalVideoSourceGate::end(ExternalVideoSourceToken token) {
    std::lock_guard lock(externalVideoSourceLock_);
    if (!activeToken_ || *activeToken_ != token) return false;
    activeToken_.reset();
    isUsingExternalVideoCaptureSource_ = false;
    return true;
}

void ExternalVideoSourceGate::cancel() {
    std::lock_guard lock(externalVideoSourceLock_);
    activeToken_.reset();
    isUsingExternalVideoCaptureSource_ = false;
}

bool ExternalVideoSourceGate::isActive(ExternalVideoSourceToken token) const {
    std::lock_guard lock(externalVideoSourceLock_);
    return isActiveLocked(token);
}

std::optional<ExternalVideoSourceToken> ExternalVideoSourceGate::activeToken() const {
    std::lock_guard lock(externalVideoSourceLock_);
    return activeToken_;
}

std::optional<ExternalVideoSourceToken> ExternalVideoSourceLease::token() const {
    std::lock_guard lock(lock_);
    return token_;
}

void ExternalVideoSourceLease::setToken(ExternalVideoSourceToken token) {
    std::lock_guard lock(lock_);
    token_ = token;
}

std::optional<ExternalVideoSourceToken> ExternalVideoSourceLease::takeToken() {
    std::lock_guard lock(lock_);
    // Reading and clearing share one lock, so a second call gets nothing and the same stored token
    // is not released twice.
    return std::exchange(token_, std::nullopt);
}

bool ExternalVideoSourceLease::beginIfEmpty(ExternalVideoSink& sink, NetworkInputAudio audio) {
    if (token()) return false;
    const ExternalVideoSourceToken issued = sink.beginExternalVideoSource();
    if (audio == NetworkInputAudio::embeddedAudio) sink.setUsesExternalAudio(true);
    // Stored last: until then the capture thread finds the lease empty and drops its input, so
    // nothing is delivered before the audio choice is made.
    setToken(issued);
    return true;
}

bool ExternalVideoSourceLease::deliverVideoFrame(ExternalVideoSink& sink, const media::VideoFrame& frame,
                                                 MediaTime time) const {
    const std::optional<ExternalVideoSourceToken> current = token();
    if (!current || !sink.isActiveExternalVideoSource(*current)) return false;
    // The token goes along because the session may end after the check above. True means handed to
    // the sink, not recorded.
    sink.appendExternalVideoFrame(frame, time, *current);
    return true;
}

bool ExternalVideoSourceLease::deliverAudio(ExternalVideoSink& sink, const media::AudioBuffer& audio) const {
    const std::optional<ExternalVideoSourceToken> current = token();
    if (!current || !sink.isActiveExternalVideoSource(*current)) return false;
    sink.appendExternalAudio(audio, *current);
    return true;
}

void ExternalVideoSourceLease::release(ExternalVideoSink* sink) {
    const std::optional<ExternalVideoSourceToken> held = takeToken();
    if (!held || !sink) return;
    if (sink->endExternalVideoSource(*held)) sink->cancelExternalVideoSource();
}

}  // namespace tolvek
