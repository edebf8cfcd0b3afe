#pragma once
// The timed-metadata track of a recording: a JSON entry for each event the
// camera view model reports (cue fired, cue complete, marker, scene), written
// into the main file, and into the clean file when it is written with
// metadata, on the movie's own timeline.
//
// Each sample is one group of one item, identifier "mdta/com.tolvek.timeline.v1",
// UTF-8, value a compact JSON array, lasting 1 ms, at timescale 1000. The
// first sample of each file is the version entry [97, version, "", ""] at 0;
// each event becomes due at the next frame and is written at its trigger's
// own moment on the movie timeline (for a cue, when its message was read
// from the console's socket), however late it was queued; an event without
// a trigger time at that frame's movie time plus two frame durations. Every
// entry lies at least 1 ms after the previous one.
//
// An event that neither file could take stays queued and is tried again at
// the next frame, as long as either file's track is still on; a file's track
// goes off after 3 consecutive failed appends. Only when both are off are
// the queued events dropped. The queue holds at most
// kMaximumPendingTimelineEvents events.
//
// Groups are appended at source times (session start + movie time), as the
// movie writer's inputs take every sample; entries land at the movie times
// above whatever the session start is.
//
// Threads: confined to the engine's video writing queue (queueing, every
// flush, the last flush of the stop); no locks inside. The engine passes the
// session start time and the frame duration it reads under its own locks.
// Lines go to standard output ("Timeline metadata: ...").

#include "media/MovieWriter.h"
#include "model/RecordingTimelineEvent.h"
#include "platform/MediaTime.h"

#include <QString>

#include <deque>
#include <memory>
#include <optional>

namespace tolvek::capture {

// The version number of the first entry.
inline constexpr int kTimelineMetadataVersionCode = 97;
// 1 ms: the length of every sample and the least gap between two.
inline constexpr MediaTime kTimelineMetadataStep = MediaTime(1, 1000);
inline constexpr int kTimelineMetadataFailureLimit = 3;
inline constexpr size_t kMaximumPendingTimelineEvents = 4096;

enum class RecordingFile : uint8_t { main, clean };

// One file's timed-metadata input as the track writes it. The engine's files
// use MovieWriterTimelineInput; tests use their own.
class TimelineMetadataInput {
public:
    virtual ~TimelineMetadataInput() = default;
    virtual bool isReadyForMoreMediaData() const = 0;
    virtual bool appendMetadataGroup(const media::TimedMetadataGroup& group) = 0;
    // The error of the writer that owns the input; nothing when it has none.
    virtual std::optional<QString> writerError() const = 0;
    virtual void markAsFinished() = 0;
};

// The input of a media::MovieWriter. The writer must outlive it.
class MovieWriterTimelineInput final : public TimelineMetadataInput {
public:
    MovieWriterTimelineInput(media::MovieWriter& writer, std::shared_ptr<media::MovieWriterInput> input)
        : writer_(writer), input_(std::move(input)) {}
    bool isReadyForMoreMediaData() const override { return input_->isReadyForMoreMediaData(); }
    bool appendMetadataGroup(const media::TimedMetadataGroup& group) override {
        return input_->appendMetadataGroup(group);
    }
    std::optional<QString> writerError() const override { return writer_.error(); }
    void markAsFinished() override { input_->markAsFinished(); }

private:
    media::MovieWriter& writer_;
    std::shared_ptr<media::MovieWriterInput> input_;
};

// The movie time of a capture-clock time: time − session start at timescale
// 1000, when both are known, finite and the difference is not negative.
std::optional<MediaTime> timelineMediaTime(const MediaTime& time, const std::optional<MediaTime>& sessionStart);

class TimelineMetadataTrack {
public:
    // `appVersion`: the version entry's text ("0" when empty).
    explicit TimelineMetadataTrack(QString appVersion);

    // Recording start, before the writers are built: nothing enabled, queue
    // empty, counters and version flags cleared.
    void reset();

    // Adds a timed-metadata input to the writer (after its video and audio
    // inputs, before writing starts) and turns that file's track on. For the
    // clean file it does nothing unless `wanted` (write the clean file with
    // metadata). Prints the lines of each outcome; false when the writer
    // refused the input (the track stays off for this recording).
    bool configureInput(RecordingFile file, media::MovieWriter& writer, bool wanted = true);
    // Turns the file's track on with an input already added to its writer.
    void enable(RecordingFile file, std::unique_ptr<TimelineMetadataInput> input);
    bool isEnabled(RecordingFile file) const;

    // Queues an event with its trigger time replaced by `at`: at the end, or
    // with `inTimeOrder` after the last queued event with an earlier valid
    // time (at the front when none). Dropped while the main file's track is
    // off, and when the queue is full.
    void enqueue(RecordingTimelineMetadataEvent event, const MediaTime& at, bool inTimeOrder);

    // Before each main-file video append (after the clean file got the
    // frame): writes the pending version entries, then the queued events
    // whose trigger time is not after `cutoff` (all of them with an invalid
    // cutoff). `clockOrigin` is the session-clock time of movie time 0: an
    // event with a trigger time goes to trigger − clockOrigin; one without,
    // or while the origin is unknown, to the frame's movie time plus two
    // frame durations. Returns at once, keeping the queue, while the session
    // start is unknown or an enabled input is not ready. The stop sequence
    // calls it once more with the last frame time.
    void flush(const MediaTime& frameTime, const MediaTime& cutoff, const std::optional<MediaTime>& sessionStart,
               const MediaTime& frameDuration, const std::optional<MediaTime>& clockOrigin = std::nullopt);

    bool hasPendingEvents() const { return !pending_.empty(); }
    size_t pendingEventCount() const { return pending_.size(); }
    // True when every enabled input is ready for more (the stop's wait).
    bool inputsReady() const;
    // No more entries: marks every input finished, a track turned off by
    // failures too (after the stop's last flush).
    void markInputsFinished();

private:
    struct File {
        std::unique_ptr<TimelineMetadataInput> input;
        bool enabled = false;
        bool wroteVersion = false;
        int failureCount = 0;
    };
    File& file(RecordingFile which) { return which == RecordingFile::main ? main_ : clean_; }
    const File& file(RecordingFile which) const { return which == RecordingFile::main ? main_ : clean_; }
    bool takesPart(const File& f) const { return f.enabled && f.input; }
    bool writeVersionEntry(RecordingFile which, const MediaTime& sessionStart);
    bool appendEvent(RecordingFile which, const media::TimedMetadataGroup& group);

    QString appVersion_;
    File main_;
    File clean_;
    std::deque<RecordingTimelineMetadataEvent> pending_;
    std::optional<MediaTime> lastTimestamp_;  // of the last entry in either file
};

}  // namespace tolvek::capture
