/*
 * Copies the recording counters into a plain struct, builds the log text for failed video and
 * audio appends, and holds a few frame and buffer helpers. The line builders only return text;
 * printing it is left to the caller. They share the status, error and seconds formatters, which
 * accept a missing writer or a non-numeric time and put a fixed word or zero in its place, so a
 * failure can be described in whatever state it left things.
 */
#include "capture/CaptureDiagnostics.h"

#include <cstdio>
#include <cstring>

namespace tolvek::capture {

// Each counter is loaded on its own, so an event counted by another thread during the copy may
// show in one field and not yet in another. A new counter needs its line here, or its snapshot
// field stays 0.
CaptureDiagnosticsSnapshot CaptureDiagnostics::snapshot() const {
    CaptureDiagnosticsSnapshot s;
    s.framesAdmitted = framesAdmitted.load();
    s.framesDroppedQueueFull = framesDroppedQueueFull.load();
    s.framesDroppedNotReady = framesDroppedNotReady.load();
    s.framesDroppedAfterCutoff = framesDroppedAfterCutoff.load();
    s.framesDroppedBeforeStart = framesDroppedBeforeStart.load();
    s.framesDroppedOther = framesDroppedOther.load();
    s.framesWritten = framesWritten.load();
    s.framesAppendFailed = framesAppendFailed.load();
    s.cleanFramesWritten = cleanFramesWritten.load();
    s.cleanFramesDroppedNotReady = cleanFramesDroppedNotReady.load();
    s.cleanFramesAppendFailed = cleanFramesAppendFailed.load();
    s.overlayFallbackFrames = overlayFallbackFrames.load();
    s.audioBuffersWritten = audioBuffersWritten.load();
    s.audioBuffersDroppedQueueFull = audioBuffersDroppedQueueFull.load();
    s.audioBuffersDroppedNotReady = audioBuffersDroppedNotReady.load();
    s.audioBuffersAppendFailed = audioBuffersAppendFailed.load();
    s.audioBuffersRetimeFailed = audioBuffersRetimeFailed.load();
    s.audioBuffersDroppedAfterCutoff = audioBuffersDroppedAfterCutoff.load();
    return s;
}

QString writerStatusName(const media::MovieWriter* writer) {
    if (!writer) return QStringLiteral("missing-writer");
    return QString::fromLatin1(media::movieWriterStatusName(writer->status()));
}

namespace {

// A missing writer and a writer without an error both give "none"; the status field of the line
// tells them apart.
QString writerErrorText(const media::MovieWriter* writer) {
    if (!writer) return QStringLiteral("none");
    const auto error = writer->error();
    return error ? *error : QStringLiteral("none");
}

// Packs four characters with the first in the highest byte: "BGRA" is 0x42475241, printed as
// 1111970369. The inner cast to uint8_t keeps a character above 127 from being sign-extended over
// the other bytes. The code must have at least four characters.
uint32_t fourCharCode(const char* code) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(code[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(code[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(code[2])) << 8) | static_cast<uint8_t>(code[3]);
}

}  // namespace

QString secondsText(MediaTime time) {
    char text[48];
    // A time that is not numeric prints as "0.000", the same text as a true zero.
    std::snprintf(text, sizeof text, "%.3f", time.isNumeric() ? time.seconds() : 0.0);
    return QString::fromLatin1(text);
}

QString videoAppendFailureLine(const QString& label, const media::MovieWriter* writer, MediaTime presentationTime,
                               const media::VideoFrame& frame) {
    // A null frame gives format 0 and size 0x0, and its accessors are not called.
    const uint32_t format = frame.isNull()                               ? 0
                            : frame.format() == media::PixelFormat::bgra ? fourCharCode("BGRA")
                                                                         : fourCharCode("NV12");
    // Each chained arg call fills the lowest-numbered place left, so the calls must follow the
    // order of the numbers. The error text goes in last, so a percent sign followed by a digit in
    // it is not taken for a place to fill.
    return QStringLiteral(
               "[CaptureCoordinator][Catalyst] %1 append failed at %2s, status=%3, frame=%4x%5, "
               "pixelFormat=%6, error=%7")
        .arg(label, secondsText(presentationTime), writerStatusName(writer))
        .arg(frame.isNull() ? 0 : frame.width())
        .arg(frame.isNull() ? 0 : frame.height())
        .arg(format)
        .arg(writerErrorText(writer));
}

QString audioAppendLine(AudioAppendProblem problem, const QString& context, const media::MovieWriter* writer,
                        MediaTime sourceTime, MediaTime mappedTime, const media::AudioBuffer& buffer) {
    const char* kind = problem == AudioAppendProblem::appendFailed    ? "append-failed"
                       : problem == AudioAppendProblem::inputNotReady ? "input-not-ready"
                                                                      : "retime-failed";
    return QStringLiteral(
               "[CaptureCoordinator][Catalyst][Audio] %1 context=%2, status=%3, sourcePTS=%4, "
               "mappedPTS=%5, samples=%6, timingEntries=%7, error=%8")
        .arg(QLatin1String(kind), context, writerStatusName(writer), secondsText(sourceTime), secondsText(mappedTime))
        .arg(buffer.frameCount())
        .arg(buffer.frameCount() > 0 ? 1 : 0)
        .arg(writerErrorText(writer));
}

std::optional<media::AudioBuffer> retimedAudioBuffer(const media::AudioBuffer& buffer, MediaTime start) {
    // An empty buffer or a non-numeric start is refused here. Otherwise only the copy's time
    // changes and the caller's buffer keeps its own.
    if (buffer.frameCount() < 1 || !start.isNumeric()) return std::nullopt;
    media::AudioBuffer copy = buffer;
    copy.pts = start;
    return copy;
}

media::VideoFrame makeRenderPixelBuffer(int width, int height) {
    if (width < 1 || height < 1) return {};
    return media::VideoFrame::allocate(width, height, media::PixelFormat::bgra);
}

double averageBrightness(const media::VideoFrame& frame, int step) {
    // A step below 1 would never move the loops forward.
    if (frame.isNull() || frame.format() != media::PixelFormat::bgra || step < 1) return 0;
    const uint8_t* base = frame.plane(0);
    if (!base) return 0;
    double sum = 0;
    int64_t count = 0;
    for (int y = 0; y < frame.height(); y += step) {
        // The row offset is widened before the multiplication, so a large frame cannot overflow an
        // int.
        const uint8_t* row = base + static_cast<ptrdiff_t>(y) * frame.stride(0);
        for (int x = 0; x < frame.width(); x += step) {
            // Four bytes a pixel, of which the fourth, alpha, is left out. With step 2 a 4x4 frame
            // gives pixels 0 and 2 of rows 0 and 2: 4 pixels, 12 bytes summed, and a mean between
            // 0 and 255.
            sum += row[x * 4] + row[x * 4 + 1] + row[x * 4 + 2];
            count += 3;
        }
    }
    return count > 0 ? sum / static_cast<double>(count) : 0;
}

}  // namespace tolvek::capture
