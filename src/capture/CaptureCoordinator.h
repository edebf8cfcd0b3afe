#pragma once
// The recording engine: a thin owner of the capture session, the video frame
// path, the writers of the running recording and their finalization, on
// three serial queues (session, video writing, audio writing). It starts and
// stops recordings, keeps the pending-recording list, and reports to its
// owner through CaptureCoordinatorCallbacks.
//
// While a recording writes, a video source that delivers no frame for 2 s
// is reported as stalled (onVideoStallChanged), and again when frames return.
//
// A stop fixes a cut-off on the session clock; frames captured up to it are
// still written; finalization begins at the first later frame, when the last
// written frame reached the cut-off, or 1.0 s after the stop (through the
// injected Scheduler). A main writer that fails while recording (disk full)
// ends the recording on its own, with its error.
//
// Threads: the public operations run on the main thread unless they say
// otherwise; reports arrive as CaptureCoordinatorCallbacks says.

#include "capture/CaptureDiagnostics.h"
#include "media/CaptureDevices.h"
#include "capture/CaptureSession.h"
#include "capture/CaptureTypes.h"
#include "capture/FrameStallWatch.h"
#include "capture/RecordingFinalizer.h"
#include "capture/RecordingFormat.h"
#include "capture/RecordingStopState.h"
#include "capture/RecordingTracks.h"
#include "capture/RecordingWriterPair.h"
#include "capture/RTSPStreamHookup.h"
#include "capture/VideoFramePath.h"
#include "model/ExternalVideoSink.h"
#include "model/OverlaySnapshotStore.h"
#include "model/RecordingSettings.h"
#include "platform/Result.h"
#include "platform/Scheduler.h"
#include "platform/SerialQueue.h"

#include <QObject>

#include <chrono>
#include <functional>
#include <deque>
#include <memory>
#include <mutex>

namespace tolvek::capture {

struct RecordingStartRequest;

// What the engine needs from around it. What is left empty takes the
// production form: the system scheduler, the synthetic tone as audio input,
// the media folders' "Videos" folder, and the pending list in the standard
// defaults store.
struct CaptureEnvironment {
    Scheduler* scheduler = nullptr;
    AudioCaptureDeviceFactory audioDevices;
    // The id of the audio input the factory opens (reported as selected).
    std::optional<QString> audioDeviceID;
    // The cameras and microphones of the machine (the input-device refresh).
    std::shared_ptr<const media::CaptureDeviceProbe> deviceProbe;
    // The session microphone for a device id (switchAudioInput); empty: the
    // ALSA/Pulse input or the synthetic tone of that id.
    std::function<AudioCaptureDeviceFactory(const QString& uniqueID)> audioDeviceForID;
    // The folder a recording's files go into (created); an error text when
    // it cannot be made.
    std::function<Result<QString, QString>(const QString& title, const QDateTime& startDate)> recordingFolder;
    // The pending-recording list: replaced at a start, emptied of finished files.
    std::function<void(const QStringList& paths)> storePendingRecordingPaths;
    std::function<void(const QStringList& paths)> removePendingRecordingPaths;
};

class CaptureCoordinator : public QObject {
public:
    static constexpr std::chrono::milliseconds kStopTimeout{1000};

    CaptureCoordinator(OverlaySnapshotStore& overlayStore, CaptureEnvironment environment, QObject* parent = nullptr);
    ~CaptureCoordinator() override;

    CaptureCoordinatorCallbacks callbacks() const;
    void setCallbacks(CaptureCoordinatorCallbacks callbacks);

    // Post to the session queue and return at once. A configuration is
    // followed by a start and an input-device refresh.
    void configureSession();
    void startSession();
    void stopSession();
    // Reports the cameras and microphones (onCaptureInputOptionsUpdated).
    void refreshInputDevices();

    void setRecordingFormat(RecordingVideoCodecSetting codec, int64_t averageBitRate,
                            RecordingVideoResolutionSetting resolution);
    void setLocationMetadata(bool enabled, std::optional<std::pair<double, double>> location);
    void setVenue(const QString& name, const QString& town, const QString& country);

    bool startRecording(const RecordingStartRequest& request);
    void stopRecording(std::function<void()> completion = {});
    bool isRecording() const { return isRecording_; }
    bool isFinalizing() const { return isFinalizing_; }
    // Why the last start failed (empty after a successful one).
    QString lastStartError() const { return lastStartError_; }

    // Queues an event for the recording's timed-metadata track, its trigger
    // time replaced by `time`; in time order or at the end.
    void recordTimelineEvent(const RecordingTimelineMetadataEvent& event, MediaTime time, bool inTimeOrder);
    // Queues a chapter marker (a blank title is ignored); placed at the next
    // written frame while the recording collects chapters.
    void addChapterMarker(const QString& title, MediaTime triggerClockTime, ChapterMarkerPlacement placement,
                          ChapterMarkerSource source);

    // Any thread: the picture entry point.
    void appendExternalVideoFrame(const media::VideoFrame& frame, MediaTime time,
                                  std::optional<ExternalVideoSourceToken> token = std::nullopt);
    // Any thread: the queue and the writers can take a frame now.
    bool isReadyForMoreVideo() const { return framePath_->isReadyForMoreFrames(); }

    // ---- Sound from outside the session and the session microphone ----
    // (CaptureCoordinatorExternalAudio.cpp)

    // Any thread. Audio for the recording from outside the session: a
    // network source's (with its token; taken only while that source is the
    // active one and external audio is on) or the front end's own microphone
    // (no token). Written only while a recording writes and its first frame
    // is in; every buffer is placed on the recording's timeline (its audio
    // delay added).
    void appendExternalAudio(const media::AudioBuffer& buffer, std::optional<ExternalVideoSourceToken> token);
    // Main thread. While on, the session microphone's buffers are ignored;
    // switching off also forgets the external audio timeline.
    void setUsesExternalAudio(bool usesExternalAudio);
    bool isUsingExternalAudio() const;
    // Main thread; run on the session queue, synchronously. Switches the
    // session microphone to the input with this id; false (no session
    // microphone left) when it cannot be opened.
    bool switchAudioInput(const QString& uniqueID);
    // Removes the session microphone (sound is captured elsewhere).
    void removeAudioDeviceInput();
    // The session microphone's id once the session work posted so far is
    // done (waits for it); absent when the session has none.
    std::optional<QString> currentAudioDeviceID() const;
    const CaptureSession& session() const { return *session_; }

    // The location and venue the media of this moment carry.
    struct LocationMetadata {
        std::optional<std::pair<double, double>> location;  // only while location data is on
        QString venueName, venueTown, venueCountry;
    };
    LocationMetadata locationMetadata() const;

    VideoFramePath& framePath() { return *framePath_; }
    CaptureSession& session() { return *session_; }
    ExternalVideoSourceGate& externalSources() { return externalSources_; }
    CaptureDiagnosticsSnapshot diagnostics() const { return diagnostics_.snapshot(); }
    int64_t writingInjectProbeCount() const { return framePath_->writingInjectProbeCount(); }
    SerialQueue& videoQueue() { return *videoQueue_; }
    const Clock& clock() const { return scheduler_; }

    // The RTSP status stream (reported through onRTSPStreamingStateChanged).
    RTSPStreamHookup& rtspStream() { return *rtspStream_; }
    void setRTSPStreamingEnabled(bool enabled) { rtspStream_->setRTSPStreamingEnabled(enabled); }
    void setRTSPOverlayEnabled(bool enabled) { rtspStream_->setRTSPOverlayEnabled(enabled); }
    void setRTSPStatusProvider(CaptureRTSPStatusProvider provider) {
        rtspStream_->setRTSPStatusProvider(std::move(provider));
    }
    void setRTSPAddressSelectionContext(const RTSPAddressSelectionContext& context) {
        rtspStream_->setRTSPAddressSelectionContext(context);
    }
    void handleAppDidBecomeActive() { rtspStream_->handleAppDidBecomeActive(); }
    void handleAppWillResignActive() { rtspStream_->handleAppWillResignActive(); }
    QString rtspStreamURL() const { return rtspStream_->rtspStreamURL(); }
    int64_t rtspConnectionCount() const { return rtspStream_->rtspConnectionCount(); }

private:
    void refreshInputDeviceOptions();
    void beginStopFinalizationIfNeeded();
    void checkStopCutoffReached();
    void finalizeRecording();
    void completeRecording(RecordingEnd end);
    void resetRecordingState();
    void handleMainWriterFailure(const QString& error);
    void reportVideoStall(bool stalled, double seconds);
    void handleAudio(const media::AudioBuffer& buffer);
    // Audio queue: one buffer for the recording; `sourceClock` when its times
    // are a network source's rather than the host clock.
    void appendRecordedAudio(const media::AudioBuffer& buffer, bool sourceClock);
    // Audio queue, at the stop: the session sound still held goes in, waiting
    // (a bounded time) for the writer to take it.
    void flushHeldSessionAudio();
    // True for session sound captured after the pending stop's cut-off.
    bool isPastStopCutoff(const media::AudioBuffer& buffer) const;
    template <typename F>
    void onMainThread(F&& f);
    std::vector<media::MetadataItem> fileMetadataItems(const RecordingStartRequest& request,
                                                       const QString& contentIdentifier, bool encodedBy) const;

    OverlaySnapshotStore& overlayStore_;
    CaptureEnvironment environment_;
    Scheduler& scheduler_;

    mutable std::mutex callbacksLock_;
    CaptureCoordinatorCallbacks callbacks_;  // guarded by callbacksLock_
    RecordingTracks tracks_;                 // video writing queue

    CaptureDiagnostics diagnostics_;
    RecordingStopState stopState_;
    ExternalVideoSourceGate externalSources_;

    RecordingFormat recordingFormat_;

    mutable std::mutex locationMetadataLock_;
    bool addLocationDataToMedia_ = false;                // guarded
    std::optional<std::pair<double, double>> location_;  // guarded
    QString venueName_, venueTown_, venueCountry_;       // guarded

    mutable std::mutex externalAudioSourceLock_;
    bool isUsingExternalAudioCaptureSource_ = false;  // guarded
    std::mutex externalAudioTimelineLock_;
    media::CatalystExternalAudioTimelineMapper externalAudioTimelineMapper_;  // guarded
    std::optional<ExternalVideoSourceToken> mappedSourceToken_;               // guarded: the source it maps
    std::weak_ptr<RecordingWriterPair> mappedWriters_;                        // guarded: the recording it maps
    mutable std::mutex sessionAudioLock_;
    std::optional<QString> sessionAudioDeviceID_;  // guarded

    // Main thread.
    bool isRecording_ = false;
    bool isFinalizing_ = false;
    QString lastStartError_;
    QDateTime currentRecordingStartedAt_;
    std::shared_ptr<RecordingWriterPair> writers_;
    ScheduledTask stopTimeout_;

    mutable std::mutex audioLock_;
    std::shared_ptr<RecordingWriterPair> audioWriters_;  // guarded by audioLock_
    MediaTime recordingAudioDelay_ = MediaTime::zero();  // guarded by audioLock_
    // Audio queue only: the newest session sound before a recording's first
    // picture was written (the picture path runs behind the microphone, and
    // that picture may have been captured before the start); appended once
    // the session has its start, as fast as the writer takes them, bounded.
    std::deque<media::AudioBuffer> heldSessionAudio_;
    static constexpr size_t kMaxHeldSessionAudioBuffers = 256;
    static constexpr std::chrono::seconds kHeldAudioFlushTimeout{2};

    std::unique_ptr<RTSPStreamHookup> rtspStream_;
    std::unique_ptr<CaptureSession> session_;
    std::unique_ptr<VideoFramePath> framePath_;
    std::unique_ptr<FrameStallWatch> stallWatch_;  // main thread, but for noteFrame

    // Last, so they are joined first: work still queued finds every other member alive.
    std::unique_ptr<SerialQueue> sessionQueue_;
    std::unique_ptr<SerialQueue> videoQueue_;
    std::unique_ptr<SerialQueue> audioQueue_;
};

}  // namespace tolvek::capture
