#pragma once
// What the NDI and OMT inputs share: the run token of a receiver, the capture
// threads, the hand-off of frames and audio under a lease, and the main-thread
// post of connection reports.

#include "media/AudioBuffer.h"
#include "media/VideoFrame.h"
#include "model/ExternalVideoSink.h"
#include "platform/MediaTime.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace tolvek::inputs {

using CurrentTime = std::function<MediaTime()>;
// Called on the capture thread with each frame that was handed to the sink.
using PreviewCallback = std::function<void(const media::VideoFrame&)>;

// Connection states the view model mirrors.
enum class NetworkInputState { inactive, connecting, connected, sourceLost };

// The cancellation of one receiver: set once by its owner, polled by the
// capture thread, which can also sleep on it.
class RunToken {
public:
    void cancel();
    bool cancelled() const;
    // Sleeps up to `duration`; returns early when cancelled.
    void waitFor(std::chrono::nanoseconds duration);

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool cancelled_ = false;
};

// Starts a capture thread named `name` (the kernel keeps its first 15 bytes);
// `cancel` asks its loop to end. Main thread.
void startCaptureThread(const QString& name, std::function<void()> body, std::function<void()> cancel);
// Cancels every capture thread started so far and waits for them (each ends
// within one capture timeout). Main thread, before exit.
void waitForCaptureThreads();

// Runs `task` on the main thread's event loop.
void postToMainThread(std::function<void()> task);

// Empties the lease; ends its session on the sink and, when that was the
// active one, gives the sink its own camera back.
void releaseLease(ExternalVideoSourceLease& lease, const std::weak_ptr<ExternalVideoSink>& sink);
// Main thread, on a connected report: takes a token for an empty lease and
// switches the sink's audio. True when a token was taken.
bool takeTokenIfEmpty(ExternalVideoSourceLease& lease, ExternalVideoSink& sink, bool usingInternalMic);

// Capture thread: hands a frame to the sink under the lease's token and, only
// when it was handed on, to the preview.
void forwardVideo(const ExternalVideoSourceLease& lease, const std::weak_ptr<ExternalVideoSink>& sink,
                  const PreviewCallback& preview, const media::VideoFrame& frame, MediaTime time);
void forwardAudio(const ExternalVideoSourceLease& lease, const std::weak_ptr<ExternalVideoSink>& sink,
                  const media::AudioBuffer& audio);

// Fills `out` with interleaved float audio; false (and `out` unchanged) when a
// rate, count or size is below 1 or the total overflows.
bool makeInterleavedAudio(const float* interleaved, int sampleRate, int channels, int samplesPerChannel, MediaTime time,
                          media::AudioBuffer& out);

}  // namespace tolvek::inputs
