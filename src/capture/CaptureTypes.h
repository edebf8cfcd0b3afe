#pragma once
// The values the recording engine and its owner exchange: where a chapter
// marker came from and where it goes, the records of a finished movie file
// and of a saved photo, the engine's error report, the callback set through
// which it reports, and its own bookkeeping records for chapters, photos and
// the sync-latency probe.
//
// On Linux there is one capture front end, so the interface level and the
// engine level share these types: the engine's `RecordingOutput`,
// `PhotoOutput` and `Callbacks` are these records (the engine leaves the two
// preview callbacks to the camera front end).
//
// Plain values: copying copies every field (closures with their captured
// context); nothing is shared or locked. Any thread.

#include "media/AudioBuffer.h"
#include "media/VideoFrame.h"
#include "model/CameraValues.h"
#include "platform/MediaTime.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>

namespace tolvek {
class Clock;
}

namespace tolvek::capture {

// What caused a chapter marker.
enum class ChapterMarkerSource : uint8_t { cueFire, sceneChange, markerPlaced, unknown };

// Where a chapter goes relative to its trigger: at it, or just ahead of it
// (a scene's chapter sorts before the cue's chapter of the same moment).
enum class ChapterMarkerPlacement : uint8_t { normal, beforeCue };

// One finished movie file, reported once per file (main, and clean when written).
struct CaptureRecordingOutput {
    QUrl url;                        // file URL of the finished movie
    QDateTime recordingStartedAt;    // wall clock, when the recording was started
    std::optional<double> duration;  // seconds; absent when unknown

    friend bool operator==(const CaptureRecordingOutput&, const CaptureRecordingOutput&) = default;
};

// One saved photo or cue snap.
struct CapturePhotoOutput {
    QUrl url;              // file URL of the photo handed on for upload
    QDateTime capturedAt;  // wall clock
    QString originalFileName;

    friend bool operator==(const CapturePhotoOutput&, const CapturePhotoOutput&) = default;
};

// Why a recording ended without a finished main file.
enum class CaptureErrorKind : uint8_t {
    writerFailed,     // the movie writer failed (disk full, folder unwritable...); `message` is its error
    finalizeAborted,  // the recording was never finished: the stop found no writer writing
};

struct CaptureError {
    CaptureErrorKind kind = CaptureErrorKind::writerFailed;
    QString message;  // a clear sentence for the user

    friend bool operator==(const CaptureError&, const CaptureError&) = default;
};

// The engine's reports, in this order. An absent closure is skipped. Threads:
// onAudioSampleBuffer on the audio writing queue, onRecordingOutputReady on
// the writer's completion thread (once per finished file), onPhotoOutputReady
// on the photo write task's thread, every other one on the main thread.
struct CaptureCoordinatorCallbacks {
    // The capture session's clock (the monotonic host clock); null when the
    // session has none.
    std::function<void(const Clock* synchronizationClock)> onSessionReady;
    std::function<void()> onPrewarmStarted;  // never reported by the engine
    std::function<void()> onPrewarmComplete;
    std::function<void()> onRecordingConfirmed;
    // Finalization ended; an error when the main file was not finished.
    std::function<void(const std::optional<CaptureError>& error)> onRecordingFinished;
    std::function<void(const CaptureRecordingOutput& output)> onRecordingOutputReady;
    std::function<void(const CapturePhotoOutput& output)> onPhotoOutputReady;
    std::function<void(const QList<AvailableCameraLens>& lenses, const std::optional<AvailableCameraLens>& selected)>
        onCameraLensesUpdated;
    std::function<void(const QList<CaptureInputDeviceOption>& videoOptions, const std::optional<QString>& activeVideoID,
                       const QList<CaptureInputDeviceOption>& audioOptions,
                       const std::optional<QString>& selectedAudioID)>
        onCaptureInputOptionsUpdated;
    std::function<void(bool isStreaming, const std::optional<QString>& error)> onRTSPStreamingStateChanged;
    std::function<void(const media::AudioBuffer& buffer)> onAudioSampleBuffer;
    // The camera preview (camera front end only).
    std::function<void(const media::VideoFrame& frame)> onVirtualPreviewSampleBuffer;
    std::function<void(bool isActive)> onVirtualPreviewActiveChanged;
    // While recording: the video source delivered no frame for a while
    // (true), or frames came back or the recording ended (false).
    std::function<void(bool stalled)> onVideoStallChanged;
};

// A chapter marker placed in the current recording.
struct ChapterMarkerEvent {
    QString title;
    MediaTime time;  // start of the chapter in the movie, timescale 1000
    ChapterMarkerSource source = ChapterMarkerSource::unknown;
    int64_t insertionIndex = 0;  // order of placement within one recording, from 0

    friend bool operator==(const ChapterMarkerEvent&, const ChapterMarkerEvent&) = default;
};

// A requested chapter marker that still waits for its place.
struct PendingChapterMarker {
    QString title;               // trimmed, never empty
    MediaTime triggerClockTime;  // on the capture session's clock
    ChapterMarkerPlacement placement = ChapterMarkerPlacement::normal;
    ChapterMarkerSource source = ChapterMarkerSource::unknown;

    friend bool operator==(const PendingChapterMarker&, const PendingChapterMarker&) = default;
};

// One pending photo: asked for by the user rather than by a cue.
struct PhotoCaptureContext {
    bool isManual = false;
};

// State of the sync-latency probe.
struct SyncLatencyState {
    enum class Phase : uint8_t {
        armed,            // baseline measured, waiting for the trigger
        triggered,        // counting frames until the change is seen
        idle,             // probe off (initial state)
        waitingBaseline,  // the next frame sets the baseline
    };
    Phase phase = Phase::idle;
    double baseline = 0;  // armed, triggered
    int64_t frames = 0;   // triggered

    static SyncLatencyState armed(double baseline) { return {Phase::armed, baseline, 0}; }
    static SyncLatencyState triggered(double baseline, int64_t frames) { return {Phase::triggered, baseline, frames}; }
    static SyncLatencyState idle() { return {}; }
    static SyncLatencyState waitingBaseline() { return {Phase::waitingBaseline, 0, 0}; }

    friend bool operator==(const SyncLatencyState&, const SyncLatencyState&) = default;
};

}  // namespace tolvek::capture
