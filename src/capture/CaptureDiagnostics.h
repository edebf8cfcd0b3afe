#pragma once
// The recording path's diagnostics: the counters every drop and failure of
// the frame and audio paths is counted in, the writer status names of the
// log lines, the append-failure lines of video and audio, and two small
// helpers beside them (the render frame factory and the brightness measure of
// the sync-latency probe).
//
// The counters are atomics: any thread adds to them, any thread reads a
// snapshot. Lines go to standard output, one per event.

#include "capture/CaptureLog.h"
#include "media/AudioBuffer.h"
#include "media/MovieWriter.h"
#include "media/VideoFrame.h"
#include "platform/MediaTime.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <optional>

namespace tolvek::capture {

// A copy of the counters at one moment.
struct CaptureDiagnosticsSnapshot {
    int64_t framesAdmitted = 0;            // dispatched to the video writing queue
    int64_t framesDroppedQueueFull = 0;    // the video writing queue was full at admission
    int64_t framesDroppedNotReady = 0;     // the main video input was not ready (slow encoder)
    int64_t framesDroppedAfterCutoff = 0;  // later than the stop cut-off
    int64_t framesDroppedBeforeStart = 0;  // queued or captured before the start request
    int64_t framesDroppedOther = 0;        // no writer, writer not writing, no buffer
    int64_t framesWritten = 0;             // appended to the main file
    int64_t framesAppendFailed = 0;        // refused by the main writer
    int64_t cleanFramesWritten = 0;
    int64_t cleanFramesDroppedNotReady = 0;
    int64_t cleanFramesAppendFailed = 0;
    int64_t overlayFallbackFrames = 0;  // overlay painted by the full-frame painter
    int64_t audioBuffersWritten = 0;
    int64_t audioBuffersDroppedQueueFull = 0;
    int64_t audioBuffersDroppedNotReady = 0;
    int64_t audioBuffersAppendFailed = 0;
    int64_t audioBuffersRetimeFailed = 0;
    int64_t audioBuffersDroppedAfterCutoff = 0;  // session sound later than the stop cut-off
};

class CaptureDiagnostics {
public:
    std::atomic<int64_t> framesAdmitted{0};
    std::atomic<int64_t> framesDroppedQueueFull{0};
    std::atomic<int64_t> framesDroppedNotReady{0};
    std::atomic<int64_t> framesDroppedAfterCutoff{0};
    std::atomic<int64_t> framesDroppedBeforeStart{0};
    std::atomic<int64_t> framesDroppedOther{0};
    std::atomic<int64_t> framesWritten{0};
    std::atomic<int64_t> framesAppendFailed{0};
    std::atomic<int64_t> cleanFramesWritten{0};
    std::atomic<int64_t> cleanFramesDroppedNotReady{0};
    std::atomic<int64_t> cleanFramesAppendFailed{0};
    std::atomic<int64_t> overlayFallbackFrames{0};
    std::atomic<int64_t> audioBuffersWritten{0};
    std::atomic<int64_t> audioBuffersDroppedQueueFull{0};
    std::atomic<int64_t> audioBuffersDroppedNotReady{0};
    std::atomic<int64_t> audioBuffersAppendFailed{0};
    std::atomic<int64_t> audioBuffersRetimeFailed{0};
    std::atomic<int64_t> audioBuffersDroppedAfterCutoff{0};

    CaptureDiagnosticsSnapshot snapshot() const;
};

// "unknown", "writing", "completed", "failed", "cancelled"; "missing-writer"
// without a writer.
QString writerStatusName(const media::MovieWriter* writer);

// "[CaptureCoordinator][Catalyst] <label> append failed at <t>s, status=<s>,
// frame=<w>x<h>, pixelFormat=<code>, error=<e or none>". The pixel format
// code is the frame format's four-character code ('BGRA', 'NV12') as an
// unsigned decimal number.
QString videoAppendFailureLine(const QString& label, const media::MovieWriter* writer, MediaTime presentationTime,
                               const media::VideoFrame& frame);

enum class AudioAppendProblem { appendFailed, inputNotReady, retimeFailed };

// "[CaptureCoordinator][Catalyst][Audio] <kind> context=<c>, status=<s>,
// sourcePTS=<t>, mappedPTS=<t>, samples=<n>, timingEntries=1, error=<e or none>".
QString audioAppendLine(AudioAppendProblem problem, const QString& context, const media::MovieWriter* writer,
                        MediaTime sourceTime, MediaTime mappedTime, const media::AudioBuffer& buffer);

// A copy of the buffer placed at `start`; nothing when it holds no sample or
// the time is not a number.
std::optional<media::AudioBuffer> retimedAudioBuffer(const media::AudioBuffer& buffer, MediaTime start);

// A BGRA frame of that size (null when a side is below 1).
media::VideoFrame makeRenderPixelBuffer(int width, int height);

// The mean of the blue, green and red bytes of every step-th pixel of every
// step-th row (from the top-left); 0 for an NV12 or empty frame.
double averageBrightness(const media::VideoFrame& frame, int step);

// Seconds as the log lines print them ("12.345").
QString secondsText(MediaTime time);

}  // namespace tolvek::capture
