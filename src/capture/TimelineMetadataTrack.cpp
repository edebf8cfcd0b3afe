/*
 * Turns queued recording events into timed JSON samples for the main and clean movie files.
 * configureInput() attaches an input to a writer, enqueue() collects events, and flush() writes
 * the version entries and then drains the queue from the front, giving both files the same group.
 * Both files share one queue and one last timestamp, which keeps successive events apart; whether
 * a track is on, its version flag and its failure count are held per file. markInputsFinished()
 * comes after the last flush.
 */
#include "TimelineMetadataTrack.h"

#include "capture/FrameDurationEstimate.h"
#include "CaptureLog.h"
#include "media/TrackFormats.h"
#include "overlay/MarkerChapterText.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

namespace tolvek::capture {
namespace {

constexpr int32_t kMillisecondTimescale = 1000;

bool finite(const MediaTime& t) { return t.isNumeric() && std::isfinite(t.seconds()); }

media::TimedMetadataGroup groupOf(const QString& json, const MediaTime& start) {
    media::TimedMetadataGroup group;
    group.items.push_back({media::timelineMetadataIdentifier(), media::MetadataDataType::utf8, json});
    group.start = start;
    group.duration = kTimelineMetadataStep.convertScale(kMillisecondTimescale);
    return group;
}

// "Timeline metadata" or "Clean timeline metadata".
QString label(RecordingFile file) {
    return file == RecordingFile::main ? QStringLiteral("Timeline metadata")
                                       : QStringLiteral("Clean timeline metadata");
}

}  // namespace

// Gives nothing for a time before the session start, while the start itself gives 0. A time of
// 12.5 s with a session start of 10 s gives 2500/1000.
std::optional<MediaTime> timelineMediaTime(const MediaTime& time, const std::optional<MediaTime>& sessionStart) {
    if (!finite(time) || !sessionStart) return std::nullopt;
    const MediaTime difference = time - *sessionStart;
    if (!finite(difference) || difference < MediaTime(0, 1)) return std::nullopt;
    return difference.convertScale(kMillisecondTimescale);
}

TimelineMetadataTrack::TimelineMetadataTrack(QString appVersion)
    : appVersion_(appVersion.isEmpty() ? QStringLiteral("0") : std::move(appVersion)) {}

void TimelineMetadataTrack::reset() {
    main_ = File();
    clean_ = File();
    pending_.clear();
    // The last timestamp must go too: left from a longer recording, it would push the first events
    // of the next one past its old end.
    lastTimestamp_.reset();
}

bool TimelineMetadataTrack::configureInput(RecordingFile which, media::MovieWriter& writer, bool wanted) {
    // Cleared before any early return, so an unwanted or refused input leaves the track off
    // instead of keeping an earlier recording's state.
    file(which) = File();
    if (which == RecordingFile::clean && !wanted) return false;
    const std::optional<media::MetadataFormatDescription> hint = media::makeTimelineMetadataFormatDescription();
    // A missing format description is no reason to give up: the input is then made without a hint,
    // and only a refusal by the writer turns the track off.
    if (!hint) printCaptureLine(label(which) + QStringLiteral(": falling back to metadata input without format hint"));
    auto input = media::MovieWriterInput::makeMetadata(hint);
    input->setExpectsMediaDataInRealTime(true);
    if (!writer.canAdd(*input) || !writer.add(input)) {
        printCaptureLine(label(which) + QStringLiteral(" disabled: writer cannot add metadata input"));
        return false;
    }
    enable(which, std::make_unique<MovieWriterTimelineInput>(writer, std::move(input)));
    if (which == RecordingFile::main)
        printCaptureLine(QStringLiteral("Timeline metadata: enabled with ") +
                         (hint ? QStringLiteral("format hint") : QStringLiteral("no format hint")));
    return true;
}

void TimelineMetadataTrack::enable(RecordingFile which, std::unique_ptr<TimelineMetadataInput> input) {
    File& f = file(which);
    // A fresh File also clears the version flag and failure count, so the next flush writes a
    // version entry for this input. A null input leaves the track off.
    f = File();
    f.input = std::move(input);
    f.enabled = f.input != nullptr;
}

bool TimelineMetadataTrack::isEnabled(RecordingFile which) const { return takesPart(file(which)); }

void TimelineMetadataTrack::enqueue(RecordingTimelineMetadataEvent event, const MediaTime& at, bool inTimeOrder) {
    if (!main_.enabled) return;
    if (pending_.size() >= kMaximumPendingTimelineEvents) {
        printCaptureLine(QStringLiteral("Timeline metadata: event queue full, event dropped"));
        return;
    }
    event.triggerClockTime = at;
    if (!inTimeOrder) {
        pending_.push_back(std::move(event));
        return;
    }
    // Searches from the back for an event with an earlier valid time and inserts behind it. With
    // 5, 7 and 7 s queued, a new event at 7 s goes right after the 5, ahead of its equals. Queued
    // events without a valid time are passed over, and an invalid `at` goes to the front.
    auto position = pending_.begin();
    if (at.isValid()) {
        for (auto it = pending_.end(); it != pending_.begin();) {
            --it;
            if (it->triggerClockTime.isValid() && it->triggerClockTime < at) {
                position = it + 1;
                break;
            }
        }
    }
    pending_.insert(position, std::move(event));
}

bool TimelineMetadataTrack::writeVersionEntry(RecordingFile which, const MediaTime& sessionStart) {
    File& f = file(which);
    const QJsonArray values{kTimelineMetadataVersionCode, appVersion_, QString(), QString()};
    const QByteArray json = QJsonDocument(values).toJson(QJsonDocument::Compact);
    if (json.isEmpty()) {
        printCaptureLine(QStringLiteral("Timeline metadata: failed to encode version payload"));
        return false;
    }
    // A false return leaves the file's version flag unset, so flush() tries again at the next
    // frame. Failures here do not add to the count that turns a track off.
    if (!f.input->isReadyForMoreMediaData()) {
        printCaptureLine(QStringLiteral("Timeline metadata: writer not ready for version entry"));
        return false;
    }
    if (!f.input->appendMetadataGroup(groupOf(QString::fromUtf8(json), sessionStart))) {
        printCaptureLine(QStringLiteral("Timeline metadata version entry append failed: ") +
                         f.input->writerError().value_or(QStringLiteral("unknown writer error")));
        return false;
    }
    // Movie time 0 is now taken, so an event that also falls on 0 is moved to 1 ms.
    lastTimestamp_ = MediaTime(0, kMillisecondTimescale);
    printCaptureLine(QStringLiteral("Timeline metadata: version entry written successfully"));
    return true;
}

bool TimelineMetadataTrack::appendEvent(RecordingFile which, const media::TimedMetadataGroup& group) {
    File& f = file(which);
    if (f.input->appendMetadataGroup(group)) {
        // Only failures in a row count: two failures, a success and two more failures leave the
        // track on.
        f.failureCount = 0;
        return true;
    }
    printCaptureLine(label(which) + QStringLiteral(" append failed: ") +
                     f.input->writerError().value_or(QStringLiteral("unknown writer error")));
    if (++f.failureCount >= kTimelineMetadataFailureLimit) {
        printCaptureLine(label(which) + QStringLiteral(": disabled after %1 consecutive failures").arg(f.failureCount));
        // The input is kept although the track goes off, because markInputsFinished() still has to
        // finish it.
        f.enabled = false;
    }
    return false;
}

void TimelineMetadataTrack::flush(const MediaTime& frameTime, const MediaTime& cutoff,
                                  const std::optional<MediaTime>& sessionStart, const MediaTime& frameDuration,
                                  const std::optional<MediaTime>& clockOrigin) {
    if (!takesPart(main_) && !takesPart(clean_)) return;
    // Also gives nothing for a frame before the session start; the queue then waits for a later
    // frame.
    std::optional<MediaTime> base = timelineMediaTime(frameTime, sessionStart);
    if (!base) return;
    const MediaTime duration =
        finite(frameDuration) && frameDuration > MediaTime(0, 1) ? frameDuration : kDefaultChapterFrameDuration;
    *base = *base + duration.multiplied(2);

    for (RecordingFile which : {RecordingFile::main, RecordingFile::clean}) {
        File& f = file(which);
        if (takesPart(f) && !f.wroteVersion && writeVersionEntry(which, *sessionStart)) f.wroteVersion = true;
    }

    while (!pending_.empty()) {
        // Both files must be ready before an event is taken. An event leaves the queue once either
        // file has it, so going ahead with one would lose it for the other.
        for (const File* f : {&main_, &clean_})
            if (takesPart(*f) && !f->input->isReadyForMoreMediaData()) return;
        RecordingTimelineMetadataEvent& event = pending_.front();
        // Ends the whole flush, so events behind this one wait too, even if their own times are
        // within the cutoff.
        if (cutoff.isValid() && event.triggerClockTime.isValid() && event.triggerClockTime > cutoff) return;

        MediaTime t = base->convertScale(kMillisecondTimescale);
        // A trigger at 12.25 s with the origin at 10 s gives 2250/1000; one from before the origin
        // is placed at 0.
        if (clockOrigin && finite(event.triggerClockTime)) {
            const MediaTime since = event.triggerClockTime - *clockOrigin;
            if (finite(since))
                t = since < MediaTime(0, 1) ? MediaTime(0, kMillisecondTimescale)
                                            : since.convertScale(kMillisecondTimescale);
        }
        // Keeps times strictly rising: two events both triggered at 3200 ms are written at 3200
        // and 3201.
        if (lastTimestamp_ && !(t > *lastTimestamp_)) t = *lastTimestamp_ + kTimelineMetadataStep;
        // Set once t is final and before the JSON is built. An event that stays queued gets a new
        // value on its next try.
        event.fileTimecode = formatChapterTime(t);
        const std::optional<QByteArray> json = jsonData(event);
        if (!json) {
            printCaptureLine(QStringLiteral("Timeline metadata: failed to build metadata sample for event"));
            // Left in place, an event that cannot be encoded would block every event behind it.
            pending_.pop_front();
            continue;
        }
        // The writers take source times: the movie time t lies at session start + t.
        const media::TimedMetadataGroup group = groupOf(QString::fromUtf8(*json), *sessionStart + t);
        bool reached = false;
        for (RecordingFile which : {RecordingFile::main, RecordingFile::clean})
            if (takesPart(file(which)) && appendEvent(which, group)) reached = true;
        // One file is enough. The last timestamp moves only on success, so a failed try uses up no
        // time slot.
        if (reached) {
            pending_.pop_front();
            lastTimestamp_ = t;
            continue;
        }
        // Neither file took it: keep it (and those behind it) for the next
        // frame while a file can still take events; drop them only when none can.
        if (!takesPart(main_) && !takesPart(clean_)) pending_.clear();
        // Going round again would retry the same event at once and could use up all three allowed
        // failures within a single frame.
        return;
    }
}

bool TimelineMetadataTrack::inputsReady() const {
    // A track that is off is skipped, so with both off the result is true and a wait on it can
    // end.
    for (const File* f : {&main_, &clean_})
        if (takesPart(*f) && !f->input->isReadyForMoreMediaData()) return false;
    return true;
}

void TimelineMetadataTrack::markInputsFinished() {
    // Tests the input rather than takesPart(), which is false for a track turned off by failures.
    for (File* f : {&main_, &clean_})
        if (f->input) f->input->markAsFinished();
}

}  // namespace tolvek::capture
