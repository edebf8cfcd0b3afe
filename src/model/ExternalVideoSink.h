#pragma once
// The external video sink: how a network video input (NDI, OMT) replaces the
// camera and, optionally, the microphone as what the capture side records.
//
// Only one external source is active at a time; each activation gets a fresh
// token, and frames or audio carrying any other token are dropped. Together
// with the locked hand-off of ExternalVideoSourceGate, a receiver that is
// being torn down or was replaced never writes into a recording once the end
// or cancel of its session has returned.

#include "platform/MediaTime.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

namespace tolvek::media {
class VideoFrame;
struct AudioBuffer;
}  // namespace tolvek::media

namespace tolvek {

// Identifies one source session. An issued token is never 0.
struct ExternalVideoSourceToken {
    uint64_t rawValue = 0;
    bool operator==(const ExternalVideoSourceToken&) const = default;
};

// Implemented by the capture front ends, owned through std::shared_ptr so that
// callers (the network-video controllers) hold it as std::weak_ptr.
class ExternalVideoSink {
public:
    virtual ~ExternalVideoSink() = default;
    ExternalVideoSink(const ExternalVideoSink&) = delete;
    ExternalVideoSink& operator=(const ExternalVideoSink&) = delete;

    // Main thread. Issues a new token, makes it the active one and switches
    // capture to the external picture.
    virtual ExternalVideoSourceToken beginExternalVideoSource() = 0;
    // Main thread. When the token is the active one: clears it, switches the
    // external picture and external audio off and returns true. Any other
    // token changes nothing and gives false. Once this returns true, no frame
    // or audio of that token is handed to the pipeline any more.
    virtual bool endExternalVideoSource(ExternalVideoSourceToken token) = 0;
    // Any thread. True while the external picture is in use and the token is
    // the active one.
    virtual bool isActiveExternalVideoSource(ExternalVideoSourceToken token) const = 0;
    // Main thread. Unconditionally clears the active token and switches the
    // external picture and external audio off; same guarantee as end.
    virtual void cancelExternalVideoSource() = 0;
    // Receiver's capture thread, at frame rate. Hands the frame to the capture
    // pipeline (overlay, recording, streaming) only when the token is the
    // active one; any other frame is dropped without a message. The sink
    // keeps its own reference to what it queues.
    virtual void appendExternalVideoFrame(const media::VideoFrame& frame, MediaTime time,
                                          ExternalVideoSourceToken token) = 0;
    // Receiver's capture thread. Hands the audio to the recording under the
    // same token check; the sink copies what it keeps.
    virtual void appendExternalAudio(const media::AudioBuffer& audio, ExternalVideoSourceToken token) = 0;
    // Main thread. Whether recordings take the network source's embedded audio
    // instead of the microphone.
    virtual void setUsesExternalAudio(bool usesExternalAudio) = 0;

protected:
    ExternalVideoSink() = default;
};

// The token state an ExternalVideoSink implementation keeps: the next and the
// active token and whether the external picture is in use, guarded together by
// one lock (externalVideoSourceLock). Thread-safe.
//
// Frames and audio pass through deliverIfActive(), which checks the token and
// runs the hand-off while still holding the lock, so a frame checked before an
// end or cancel cannot reach the pipeline after that end or cancel returned.
//
// Hand-off contract: it runs on the calling capture thread with the lock held,
// so it must be short and must not block — queue the frame (or drop it when
// the queue is full), never wait for another thread, never call back into this
// gate or into the sink's begin, end or cancel, and never take a lock that
// anyone holds while calling them. end() and cancel() wait for a hand-off in
// progress to finish.
class ExternalVideoSourceGate {
public:
    // `lastIssuedToken` is the value the next token is counted from (0 for a
    // fresh process).
    explicit ExternalVideoSourceGate(uint64_t lastIssuedToken = 0) : nextToken_(lastIssuedToken) {}
    ExternalVideoSourceGate(const ExternalVideoSourceGate&) = delete;
    ExternalVideoSourceGate& operator=(const ExternalVideoSourceGate&) = delete;

    // Issues the next token (1 after the largest 64-bit value, never 0), makes
    // it active and marks the external picture in use.
    ExternalVideoSourceToken begin();
    // Clears the active token and the in-use mark when `token` is the active
    // one; false and no change otherwise.
    bool end(ExternalVideoSourceToken token);
    // Clears the active token and the in-use mark unconditionally.
    void cancel();
    bool isActive(ExternalVideoSourceToken token) const;
    std::optional<ExternalVideoSourceToken> activeToken() const;

    // Runs `handOff()` under the lock when `token` is active and the picture is
    // in use; returns whether it ran.
    template <typename HandOff>
    bool deliverIfActive(ExternalVideoSourceToken token, HandOff&& handOff) {
        std::lock_guard lock(externalVideoSourceLock_);
        if (!isActiveLocked(token)) return false;
        std::forward<HandOff>(handOff)();
        return true;
    }

private:
    bool isActiveLocked(ExternalVideoSourceToken token) const {
        return isUsingExternalVideoCaptureSource_ && activeToken_ && *activeToken_ == token;
    }

    mutable std::mutex externalVideoSourceLock_;
    uint64_t nextToken_;
    std::optional<ExternalVideoSourceToken> activeToken_;
    bool isUsingExternalVideoCaptureSource_ = false;
};

// Whether a network input's embedded audio replaces the microphone.
enum class NetworkInputAudio { embeddedAudio, internalMicrophone };

// The token of one network-video receiver. Created and released on the main
// thread; its token is read by the receiver's capture thread. The lock is held
// only around reading or changing the token, never while the sink is called.
class ExternalVideoSourceLease final {
public:
    ExternalVideoSourceLease() = default;
    ExternalVideoSourceLease(const ExternalVideoSourceLease&) = delete;
    ExternalVideoSourceLease& operator=(const ExternalVideoSourceLease&) = delete;

    std::optional<ExternalVideoSourceToken> token() const;
    void setToken(ExternalVideoSourceToken token);
    // Leaves the lease empty and gives the token it held.
    std::optional<ExternalVideoSourceToken> takeToken();

    // Main thread, on the receiver's connected report. When the lease is
    // empty: begins a session on the sink, switches the sink to external audio
    // unless the internal microphone is chosen, stores the token and returns
    // true. A lease that already holds a token does nothing and gives false.
    bool beginIfEmpty(ExternalVideoSink& sink, NetworkInputAudio audio);

    // Receiver's capture thread. Drops the frame when the lease is empty or its
    // token is not active; otherwise appends it to the sink and returns true
    // (the caller then hands its preview copy on).
    bool deliverVideoFrame(ExternalVideoSink& sink, const media::VideoFrame& frame, MediaTime time) const;
    bool deliverAudio(ExternalVideoSink& sink, const media::AudioBuffer& audio) const;

    // Main thread, on disconnection or stop. Empties the lease; when it held a
    // token, ends that session on the sink (when the sink still exists) and
    // cancels only when the end succeeded, so a stale lease never stops a
    // newer source.
    void release(ExternalVideoSink* sink);

private:
    mutable std::mutex lock_;
    std::optional<ExternalVideoSourceToken> token_;
};

}  // namespace tolvek
