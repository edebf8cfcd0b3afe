/*
 * Turns chapter requests into the text samples of a movie's chapter track. A request moves from
 * the pending queue into the list of placed chapters at a placement run; later that list is
 * sorted, thinned and cut into ranges, and each range is encoded as one sample. reset() begins a
 * recording, flush() runs during it, and closeAtStop() must come after the last flush(), which
 * overwrites the end time instead of extending it. Public methods that use this state lock one
 * non-recursive mutex, so none may call another while holding it.
 */
#include "ChapterMarkers.h"

#include "CaptureLog.h"
#include "FrameDurationEstimate.h"
#include "TimelineMetadataTrack.h"

#include <algorithm>
#include <cmath>

namespace tolvek::capture {
namespace {

// Placed times are whole milliseconds. kChapterMarkerOrderingStep is exactly one such unit, so a
// `beforeCue` chapter is ahead by the smallest difference this timescale can hold.
constexpr int32_t kChapterTimescale = 1000;

}  // namespace

std::optional<PendingChapterMarker> ChapterMarkers::request(const QString& title, const MediaTime& triggerClockTime,
                                                            ChapterMarkerPlacement placement,
                                                            ChapterMarkerSource source) {
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return PendingChapterMarker{trimmed, triggerClockTime, placement, source};
}

void ChapterMarkers::reset(bool writeChapterMarkers) {
    std::lock_guard lock(mutex_);
    write_ = writeChapterMarkers;
    pending_.clear();
    placed_.clear();
    titles_.clear();
    recordingEndTime_.reset();
    lastFrameDuration_ = kDefaultChapterFrameDuration;
}

bool ChapterMarkers::writesChapterMarkers() const {
    std::lock_guard lock(mutex_);
    return write_;
}

void ChapterMarkers::enqueue(PendingChapterMarker marker) {
    std::lock_guard lock(mutex_);
    if (!write_) return;
    // When the queue is full the new request is refused; those already waiting keep their order.
    if (pending_.size() >= kMaximumPendingChapterMarkers) {
        printCaptureLine(QStringLiteral("Chapter markers: request queue full, marker dropped"));
        return;
    }
    pending_.push_back(std::move(marker));
}

void ChapterMarkers::flush(const MediaTime& frameTime, const MediaTime& cutoff,
                           const std::optional<MediaTime>& sessionStart, const MediaTime& frameDuration,
                           const std::optional<MediaTime>& clockOrigin) {
    std::lock_guard lock(mutex_);
    // With nothing pending the end time is not moved either; closeAtStop() brings it up to the
    // stop frame.
    if (!write_ || pending_.empty()) return;
    const std::optional<MediaTime> base = timelineMediaTime(frameTime, sessionStart);
    if (!base) return;
    const MediaTime duration =
        frameDuration.isNumeric() && frameDuration > MediaTime(0, 1) ? frameDuration : kDefaultChapterFrameDuration;
    // For a frame at movie time 10 s and 1/30 s per frame, the offset is 2/30 s, so the end
    // candidate and the fallback place are both about 10.067 s.
    const MediaTime offset = duration.multiplied(2);
    const MediaTime endCandidate = *base + offset;
    const MediaTime zero(0, kChapterTimescale);
    const MediaTime atFrame =
        (base->convertScale(kChapterTimescale) + offset).convertScale(kChapterMarkerOrderingStep.timescale());

    size_t placed = 0;
    for (; placed < pending_.size(); ++placed) {
        const PendingChapterMarker& marker = pending_[placed];
        // Stops at the first request after the cutoff, even if a later one in the queue would be
        // due. The placed requests are thus the front part of the queue, which the single erase
        // after the loop relies on.
        if (cutoff.isValid() && marker.triggerClockTime.isValid() && marker.triggerClockTime > cutoff) break;
        // The trigger's own moment on the movie timeline; before movie time 0
        // (a cue read while the first frame was on its way) it is 0.
        std::optional<MediaTime> moment;
        if (clockOrigin && marker.triggerClockTime.isNumeric()) {
            // With movie time 0 at clock 98 s, a trigger at 100.250 s gives 2.250 s; one at 97.9 s
            // gives -0.1 s and is placed at 0.
            const MediaTime since = marker.triggerClockTime - *clockOrigin;
            if (since.isNumeric() && std::isfinite(since.seconds()))
                moment = since < zero ? zero : since.convertScale(kChapterTimescale);
        }
        MediaTime time = moment.value_or(atFrame);
        if (marker.placement == ChapterMarkerPlacement::beforeCue) {
            // A moment of 2.250 s becomes 2.249 s. At movie time 0 there is no room ahead, so the
            // chapter stays at 0.
            time = time - kChapterMarkerOrderingStep;
            if (time < zero) time = zero;
        } else if (!moment && !placed_.empty() && time < placed_.back().time) {
            // Only a request without a moment of its own is held to the last placed time. One with
            // a moment may land before chapters placed earlier, which is why chapterSampleRanges()
            // has to sort.
            time = placed_.back().time;
        }
        const auto* units = reinterpret_cast<const char16_t*>(marker.title.constData());
        // The record must be added before the title's units: titles_.size() is the title's start
        // only until they are appended.
        placed_.push_back({time, titles_.size(), static_cast<uint32_t>(marker.title.size()), marker.source});
        titles_.insert(titles_.end(), units, units + marker.title.size());
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(placed));
    recordingEndTime_ = endCandidate;
    lastFrameDuration_ = duration;
}

void ChapterMarkers::closeAtStop(const MediaTime& stopFrameTime, const std::optional<MediaTime>& sessionStart) {
    std::lock_guard lock(mutex_);
    const std::optional<MediaTime> stop = timelineMediaTime(stopFrameTime, sessionStart);
    if (!stop) return;
    // After a flush that set 10.067 s, a stop at 10.033 s keeps 10.067 s, while a stop at 60 s
    // moves the end to 60 s.
    if (!recordingEndTime_ || *stop > *recordingEndTime_) recordingEndTime_ = *stop;
}

// The caller holds mutex_. The string starts uninitialized at its exact length, and the copy fills
// every unit of it.
QString ChapterMarkers::titleOf(const Placed& placed) const {
    QString title(static_cast<qsizetype>(placed.titleLength), Qt::Uninitialized);
    const auto from = titles_.begin() + static_cast<std::ptrdiff_t>(placed.titleStart);
    std::copy(from, from + placed.titleLength, reinterpret_cast<char16_t*>(title.data()));
    return title;
}

std::vector<ChapterMarkerEvent> ChapterMarkers::events() const {
    std::lock_guard lock(mutex_);
    std::vector<ChapterMarkerEvent> events;
    events.reserve(placed_.size());
    for (size_t i = 0; i < placed_.size(); ++i)
        events.push_back({titleOf(placed_[i]), placed_[i].time, placed_[i].source, static_cast<int64_t>(i)});
    return events;
}

bool ChapterMarkers::hasPendingRequests() const {
    std::lock_guard lock(mutex_);
    return !pending_.empty();
}

std::vector<ChapterRange> ChapterMarkers::chapterSampleRanges() const {
    std::lock_guard lock(mutex_);
    if (placed_.empty()) return {};
    // By time, then placement order.
    std::vector<const Placed*> sorted;
    sorted.reserve(placed_.size());
    for (const Placed& placed : placed_) sorted.push_back(&placed);
    // The pointers refer into placed_, which cannot change while the lock is held. The stable sort
    // keeps placement order among equal times, so the replacement below keeps the later title.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Placed* a, const Placed* b) { return a->time < b->time; });
    std::vector<const Placed*> kept;
    for (const Placed* placed : sorted) {
        // Two cues at 5.000 s leave only the second. A scene and a cue both at 5.000 s are kept
        // here, but the first of them then ends where it starts and is left out below.
        if (!kept.empty() && kept.back()->time == placed->time && kept.back()->source == placed->source)
            kept.back() = placed;
        else
            kept.push_back(placed);
    }
    const MediaTime endTime = recordingEndTime_.value_or(kept.back()->time);
    std::vector<ChapterRange> ranges;
    for (size_t i = 0; i < kept.size(); ++i) {
        const MediaTime start = kept[i]->time;
        MediaTime end = i + 1 < kept.size() ? kept[i + 1]->time : endTime;
        // A chapter placed by the last frame's run starts at the end it set:
        // it keeps one frame of its own rather than vanish from the file.
        if (i + 1 == kept.size() && !(end > start)) end = start + lastFrameDuration_;
        if (end > start) ranges.push_back({titleOf(*kept[i]), start, end});
    }
    return ranges;
}

std::optional<std::vector<uint8_t>> ChapterMarkers::chapterSampleData(const QString& title) {
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    const QByteArray utf8 = trimmed.toUtf8();
    // A title that is not valid UTF-16 (a lone surrogate) has no exact UTF-8 form.
    if (utf8.isEmpty() || QString::fromUtf8(utf8) != trimmed || utf8.size() > kMaximumChapterTitleBytes)
        return std::nullopt;
    std::vector<uint8_t> bytes;
    bytes.reserve(static_cast<size_t>(utf8.size()) + 2);
    // A title of 300 bytes gets the prefix 0x01 0x2C. The size limit checked above keeps the count
    // within 16 bits.
    bytes.push_back(static_cast<uint8_t>((utf8.size() >> 8) & 0xFF));
    bytes.push_back(static_cast<uint8_t>(utf8.size() & 0xFF));
    bytes.insert(bytes.end(), utf8.begin(), utf8.end());
    return bytes;
}

std::vector<media::TextSample> ChapterMarkers::chapterSamples() const {
    // This call and the next each take the lock themselves, so this method must not hold it.
    if (!writesChapterMarkers()) return {};
    const std::vector<ChapterRange> ranges = chapterSampleRanges();
    if (ranges.empty()) return {};
    const std::optional<media::TextFormatDescription> format = media::makeChapterTextFormatDescription();
    if (!format) {
        printCaptureLine(QStringLiteral("Chapter post-process failed: could not create text format description"));
        return {};
    }
    std::vector<media::TextSample> samples;
    for (const ChapterRange& range : ranges) {
        if (!(range.end > range.start)) continue;
        const std::optional<std::vector<uint8_t>> data = chapterSampleData(range.title);
        std::optional<media::TextSample> sample;
        if (data) sample = media::makeTextSampleBuffer(*data, *format, range.start, range.end);
        if (!sample) {
            printCaptureLine(QStringLiteral("Chapter post-process: failed to build sample '") + range.title +
                             QStringLiteral("'"));
            // A skipped title leaves its range without a sample; the neighbouring samples keep
            // their own start and end.
            continue;
        }
        samples.push_back(std::move(*sample));
    }
    if (samples.empty())
        printCaptureLine(QStringLiteral("Chapter post-process skipped: no chapter samples were appended"));
    return samples;
}

}  // namespace tolvek::capture
