#pragma once
// The per-frame path of the recording engine. Every picture (camera frames
// with no token, network sources with theirs) enters through appendFrame();
// admission is cheap and never waits; the frame is then processed on the
// video writing queue, where it is placed on the recording timeline, checked
// against the stop cut-off, opens the writers' sessions, goes untouched to
// the clean file, gets the overlay of the snapshot in force burnt in
// (rendered by the frame cache, laid over by the compositor, or painted by
// the full-frame painter when the compositor cannot take the frame) and is
// appended to the main file, followed by its LTC event and the counters.
//
// A frame belongs to the recording only when it was admitted while writing
// was on and captured at or after the start request (its time and the
// request's on the one host clock): frames admitted before (for the
// sync-latency probe) that still wait on a loaded queue when a recording
// starts, and frames captured before the request that reach the path only
// after it (a busy capture thread), are dropped, so the recording opens on a
// fresh picture, not on a stale one followed by a jump.
//
// Bounded: at most kMaxQueuedFrames frames wait for the video writing queue;
// later ones are dropped at admission, and a frame whose writer input is not
// ready (slow encoder) is dropped there; both are counted in the diagnostics.
// The capture thread and the main thread never wait for the encoders.
//
// Each picture is converted once into the encoders' format (NV12): by the
// camera (a YUV camera delivers NV12) or here (a BGRA picture). The clean
// file gets that NV12 frame itself, and the main file a copy of it (made at
// admission, on the thread that delivered the picture, while it is still in
// that core's caches; a 4K picture, too large for them, by the compositor) in which only the tiles the overlay covers are blended
// in NV12 under the overlay's YUV layer (OverlayCompositor::compositeToNv12).
// Without a clean file the
// main frame's other tiles are converted from a BGRA camera frame directly;
// without an overlay both files share one frame. The overlay itself is
// painted only when its snapshot changes (OverlayFrameCache::renderIfChanged).
//
// Threads: appendFrame() on any thread; beginRecording(), endRecording() and
// setWriting() on the main thread; everything else on the video writing queue.

#include "capture/CaptureDiagnostics.h"
#include "capture/CaptureSession.h"
#include "media/ExternalTimestampMapping.h"
#include "capture/RecordingStopState.h"
#include "capture/RecordingWriterPair.h"
#include "media/VideoFrame.h"
#include "model/ExternalVideoSink.h"
#include "model/FontCache.h"
#include "model/OverlaySnapshotStore.h"
#include "overlay/OverlayCoverage.h"
#include "platform/Scheduler.h"
#include "platform/SerialQueue.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tolvek {
class OverlayCompositor;
class OverlayFrameCache;
namespace overlay {
class RenderResources;
}
}  // namespace tolvek

namespace tolvek::capture {

// What the rest of the recording does around each frame (video queue).
struct FramePathHooks {
    // Before the main append of each frame that will be written: the frame
    // duration estimate and the chapter and timed-metadata flushes.
    std::function<void(MediaTime pts)> beforeMainAppend;
    // The first frame of the recording was written.
    std::function<void()> onRecordingConfirmed;
    // A frame later than the stop cut-off arrived.
    std::function<void()> onCutoffPassed;
    // The main writer failed while recording (once per recording).
    std::function<void(const QString& error)> onMainWriterFailed;
};

struct FrameRecordingOptions {
    std::shared_ptr<RecordingWriterPair> writers;
    int width = 1920;
    int height = 1080;
    int dataTimeOffsetFrames = 0;  // 0 to 30
    // The session-clock time of the start request: no frame captured before
    // it is written (none: every frame admitted while writing is).
    std::optional<MediaTime> startRequestTime;
    FramePathHooks hooks;
    uint64_t generation = 0;  // set by beginRecording: one per recording
};

class VideoFramePath {
public:
    static constexpr int kMaxQueuedFrames = 4;

    VideoFramePath(SerialQueue& videoQueue, const OverlaySnapshotStore& overlayStore, const Clock& clock,
                   CaptureDiagnostics& diagnostics, PhotoOutput& photoOutput, RecordingStopState& stopState,
                   ExternalVideoSourceGate& externalSources);
    ~VideoFramePath();
    VideoFramePath(const VideoFramePath&) = delete;
    VideoFramePath& operator=(const VideoFramePath&) = delete;

    // Any thread. A frame with a token is taken only while that token is the
    // active external source.
    void appendFrame(const media::VideoFrame& frame, MediaTime sourceTime,
                     std::optional<ExternalVideoSourceToken> token = std::nullopt);

    // Main thread, before writing is switched on: the writers and options of
    // a new recording; resets the timeline and the overlay cache.
    void beginRecording(FrameRecordingOptions options);
    // Video queue or main thread, after finalization: lets go of the writers.
    void endRecording();
    // Any thread. Paints a sample show once at this size on the video queue,
    // so that the fonts, glyphs and sprites are ready before a recording's
    // first frame (a cold first paint takes about half a second; the first
    // frames would wait for it and the queue would drop those behind them).
    // The constructor prepares the default 1920 × 1080.
    void prepareOverlay(int width, int height);
    // Any thread. Runs `then` on the video queue once every preparation asked
    // for so far is done (at once on a quiet machine, seconds on a busy one).
    void whenOverlayPrepared(std::function<void()> then);

    // Any thread. Switches writing on or off and prints the state lines;
    // switching on resets the count of frames admitted while writing.
    void setWriting(bool writing);
    bool isWriting() const { return writing_.load(); }
    int64_t writingInjectProbeCount() const { return writingInjectProbeCount_.load(); }

    // Frames while not writing go to this handler (the sync-latency probe),
    // on the video queue; without one they are not dispatched.
    void setIdleFrameHandler(std::function<void(const media::VideoFrame&)> handler);

    // Called on the video queue after each frame appended to the main file,
    // with the snapshot burnt into it (null without one): the latency
    // measurement of the benchmarks and diagnostics.
    void setWrittenFrameObserver(std::function<void(const OverlaySnapshot* snapshot, MediaTime pts)> observer);

    // Session-clock time of the last frame written to the main file.
    std::optional<MediaTime> lastFrameClockTime() const;
    // True while the queue has room and the writers' video inputs are ready
    // (a producer faster than real time may pace itself on it).
    bool isReadyForMoreFrames() const;

private:
    void process(const media::VideoFrame& frame, MediaTime sourceTime, std::optional<ExternalVideoSourceToken> token,
                 bool admittedWhileWriting, const media::VideoFrame& mainCopy);
    // At admission (the caller's thread): a copy of an NV12 picture of the
    // recording's size, small enough to be still in the caches, for the main
    // file to be blended into, while an overlay may be burnt in; null
    // otherwise.
    media::VideoFrame copyForMainFile(const media::VideoFrame& frame);
    // The clean file's append; returns the NV12 conversion it appended (null
    // when it appended none or another picture).
    media::VideoFrame appendClean(RecordingWriterPair& writers, const media::VideoFrame& frame, MediaTime pts);
    media::VideoFrame composeMainFrame(const FrameRecordingOptions& options, const media::VideoFrame& frame,
                                       const media::VideoFrame& frameNv12, const SharedOverlaySnapshot& snapshot,
                                       const media::VideoFrame& mainCopy);
    const FontCache& fontCache(OverlayFontScalePreset preset);

    SerialQueue& videoQueue_;
    const OverlaySnapshotStore& overlayStore_;
    const Clock& clock_;
    CaptureDiagnostics& diagnostics_;
    PhotoOutput& photoOutput_;
    RecordingStopState& stopState_;
    ExternalVideoSourceGate& externalSources_;

    std::atomic<bool> writing_{false};
    std::atomic<int64_t> writingInjectProbeCount_{0};
    std::atomic<int> queuedFrames_{0};
    std::mutex writingStateLock_;  // serialises setWriting's switch and its lines

    mutable std::mutex recordingLock_;
    std::shared_ptr<const FrameRecordingOptions> recording_;                  // guarded by recordingLock_
    std::function<void(const media::VideoFrame&)> idleHandler_;               // guarded by recordingLock_
    std::optional<MediaTime> lastFrameClockTime_;                             // guarded by recordingLock_
    std::function<void(const OverlaySnapshot*, MediaTime)> writtenObserver_;  // guarded by recordingLock_

    std::mutex timestampLock_;
    media::FrameTimestampNormalizer normalizer_;  // guarded by timestampLock_

    std::mutex mainCopyLock_;
    std::shared_ptr<media::VideoFramePool> mainCopyPool_;  // guarded by mainCopyLock_

    // Video queue only.
    std::unique_ptr<OverlayFrameCache> frameCache_;
    std::unique_ptr<OverlayCompositor> compositor_;
    std::unique_ptr<overlay::RenderResources> fallbackResources_;
    std::shared_ptr<media::VideoFramePool> outputPool_, cleanPool_;
    std::shared_ptr<media::VideoFramePool> outputNv12Pool_, cleanNv12Pool_;
    std::shared_ptr<media::VideoFramePool> scaledSourcePool_;  // NV12 pictures of another size, as BGRA
    OverlayCoverage coverage_;
    QHash<OverlayFontScalePreset, FontCache> fonts_;  // of fontHeight_, one per preset
    int fontHeight_ = 0;
    QSize warmedSize_;
    bool reportedWriterFailure_ = false;
    uint64_t reportedGeneration_ = 0;
    std::atomic<uint64_t> generation_{0};
};

}  // namespace tolvek::capture
