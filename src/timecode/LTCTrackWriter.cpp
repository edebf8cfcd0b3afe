#include "timecode/LTCTrackWriter.h"

#include "platform/SerialQueue.h"
#include "timecode/LTCGenerator.h"
#include "timecode/SMPTETimecode.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <vector>

namespace tolvek {

namespace {

// a − b in frames at their (common) rate, the shorter way round the day.
int64_t frameDifference(const SMPTETimecode& a, const SMPTETimecode& b) {
    const int64_t day = a.framesPerDay();
    int64_t d = (a.totalFrames() - b.totalFrames()) % day;
    if (d < -day / 2) d += day;
    if (d >= day / 2) d -= day;
    return d;
}

bool sameRate(const SMPTETimecode& a, const SMPTETimecode& b) { return a.fps == b.fps && a.dropFrame == b.dropFrame; }

// Within a frame of each other at one rate: video frames sample the
// timecode at their own instants, so one may show it a frame late.
bool withinAFrame(const SMPTETimecode& a, const SMPTETimecode& b) {
    if (!sameRate(a, b)) return false;
    const int64_t difference = frameDifference(a, b);
    return difference >= -1 && difference <= 1;
}

}  // namespace

struct LTCTrackWriter::State {
    // An event waiting to be written; `count` (its samples) is known once
    // the next event has come.
    struct QueuedEvent {
        LTCFrameEvent event;
        int64_t count = 0;
    };
    // An event after the one being written: its place on the timeline and
    // its live timecode (none when stale or without timecode).
    struct AheadEvent {
        int64_t position = 0;
        std::optional<SMPTETimecode> timecode;
    };
    using Lookahead = std::vector<AheadEvent>;

    std::shared_ptr<LTCSampleSink> sink;
    TimecodeLinePrinter printLine;

    LTCGenerator generator;
    // The pts of the first event: the time of sample 0.
    std::optional<MediaTime> sessionStart;
    // Samples laid on the timeline so far (appended or dropped).
    int64_t samplesWritten = 0;
    // The LTC frame after the one being emitted.
    std::optional<SMPTETimecode> nextTimecode;
    // The last LTC frame emitted in full since the stream (re)started.
    std::optional<SMPTETimecode> lastFrameTimecode;
    // Events not yet written, oldest first; each is written once the
    // lookahead after it is known (or at finish).
    std::deque<QueuedEvent> queued;
    // The LTC frame being emitted, its samples and how many are emitted.
    std::optional<SMPTETimecode> pendingFrameTimecode;
    std::vector<int16_t> pendingFrameSamples;
    size_t pendingFrameSampleIndex = 0;
    int64_t lastVideoFrameSampleCount = 1600;
    int64_t droppedSampleCount = 0;
    bool finished = false;

    std::vector<int16_t> output;
    media::AudioBuffer buffer;
    Lookahead lookahead;  // kept between events, so writing allocates nothing per frame

    int64_t samplePosition(const MediaTime& time) const {
        if (!sessionStart || !time.isNumeric()) return 0;
        const MediaTime elapsed = time - *sessionStart;
        if (!elapsed.isNumeric() || elapsed <= MediaTime::zero()) return 0;
        return elapsed.convertScale(kSampleRate).value();
    }

    static std::optional<SMPTETimecode> liveTimecode(const LTCFrameEvent& event) {
        if (!event.timecode || event.stale) return std::nullopt;
        return SMPTETimecode::fromMIDI(*event.timecode);
    }

    void handle(const LTCFrameEvent& event) {
        if (finished) return;
        if (!sessionStart) sessionStart = event.pts;
        if (!queued.empty()) {
            // The last queued event starts where everything before it ends.
            int64_t start = samplesWritten;
            for (size_t i = 0; i + 1 < queued.size(); ++i) start += queued[i].count;
            const int64_t count = samplePosition(event.pts) - start;
            if (count >= 1) {
                queued.back().count = count;
                lastVideoFrameSampleCount = count;
            } else {
                queued.pop_back();  // no time of its own: discarded without samples
            }
        }
        queued.push_back({event, 0});
        while (queued.size() > 1 && (queued.size() > kMaximumLookaheadEvents + 1 || lookaheadCovered())) writeFront();
    }

    // The events after the oldest reach kLookaheadSamples past it.
    bool lookaheadCovered() const {
        return samplePosition(queued.back().event.pts) - samplePosition(queued.front().event.pts) >= kLookaheadSamples;
    }

    void writeFront() {
        const QueuedEvent front = queued.front();
        queued.pop_front();
        lookahead.clear();
        for (const QueuedEvent& ahead : queued)
            lookahead.push_back({samplePosition(ahead.event.pts), liveTimecode(ahead.event)});
        write(front.event, front.count > 0 ? front.count : lastVideoFrameSampleCount, lookahead);
    }

    void dropStream() {
        nextTimecode.reset();
        lastFrameTimecode.reset();
        pendingFrameTimecode.reset();
        pendingFrameSamples.clear();
        pendingFrameSampleIndex = 0;
    }

    // The LTC frame of the running stream at `position` of the timeline, as
    // it runs on from the frame in progress (or the next one); none while
    // the stream is dropped.
    std::optional<SMPTETimecode> streamFrameAt(int64_t position) const {
        const std::optional<SMPTETimecode>& current = pendingFrameTimecode ? pendingFrameTimecode : nextTimecode;
        if (!current) return std::nullopt;
        const auto start = samplesWritten - static_cast<int64_t>(pendingFrameTimecode ? pendingFrameSampleIndex : 0);
        const double frameSamples = LTCGenerator::frameDurationSeconds(*current) * kSampleRate;
        if (!(frameSamples > 0) || position <= start) return current;
        return current->adding(static_cast<int64_t>(std::floor(static_cast<double>(position - start) / frameSamples)));
    }

    // The stream goes on through `value` when it shows the LTC frame at this
    // point of the timeline, give or take one frame; or when it strays
    // further only for a while: a later event of the lookahead shows the
    // stream's frame at its own time again (a busy main thread took the
    // overlay's snapshots late, the timecode's packets came late, or a busy
    // video queue took a snapshot early). Anything else is a discontinuity:
    // a jump, another rate, or a timecode that runs off the stream for good.
    bool continuesStream(const SMPTETimecode& value, const Lookahead& lookahead) const {
        const std::optional<SMPTETimecode> here = streamFrameAt(samplesWritten);
        if (!here) return false;
        if (withinAFrame(value, *here)) return true;
        return std::any_of(lookahead.begin(), lookahead.end(), [&](const AheadEvent& ahead) {
            if (!ahead.timecode) return false;
            const std::optional<SMPTETimecode> then = streamFrameAt(ahead.position);
            return then && withinAFrame(*ahead.timecode, *then);
        });
    }

    void write(const LTCFrameEvent& event, int64_t count, const Lookahead& lookahead) {
        const std::optional<SMPTETimecode> value = liveTimecode(event);
        if (value) {
            if (!continuesStream(*value, lookahead)) {
                dropStream();
                generator.reset();
                nextTimecode = value;
            }
        } else {
            dropStream();
        }
        int64_t remaining = count;
        while (remaining > 0) {
            const int64_t piece = std::min(remaining, kMaximumBufferSamples);
            output.clear();
            if (value)
                takeSamples(piece, lookahead);
            else
                output.assign(static_cast<size_t>(piece), int16_t{0});
            const int64_t start = samplesWritten;
            samplesWritten += piece;
            append(start);
            remaining -= piece;
        }
    }

    // The value of the LTC frame that starts now: the one after the last, or
    // the held value while the timecode holds (the events of the lookahead
    // all show one value, the last frame's or the one before, when the
    // following frame is due: the stream ran at most a frame ahead of it).
    // A value shown for a shorter while than the lookahead is no hold: the
    // timecode goes on after it, and so does the stream.
    SMPTETimecode nextFrameValue(const Lookahead& lookahead) const {
        if (lastFrameTimecode && !lookahead.empty() && lookahead.front().timecode) {
            const SMPTETimecode& held = *lookahead.front().timecode;
            const bool holds = sameRate(held, *lastFrameTimecode) &&
                               std::all_of(lookahead.begin(), lookahead.end(), [&](const AheadEvent& ahead) {
                                   return ahead.timecode && *ahead.timecode == held;
                               });
            const int64_t behind = holds ? frameDifference(held, *lastFrameTimecode) : 1;
            if (behind == 0 || behind == -1) return held;
        }
        return *nextTimecode;
    }

    void takeSamples(int64_t n, const Lookahead& lookahead) {
        while (n > 0) {
            if (!pendingFrameTimecode) {
                const SMPTETimecode value = nextFrameValue(lookahead);
                pendingFrameSamples.clear();
                generator.renderFrame(value, pendingFrameSamples);
                pendingFrameSampleIndex = 0;
                pendingFrameTimecode = value;
                nextTimecode = value.adding(1);
            }
            const size_t available = pendingFrameSamples.size() - pendingFrameSampleIndex;
            const size_t take = std::min(available, static_cast<size_t>(n));
            const auto first = pendingFrameSamples.begin() + static_cast<std::ptrdiff_t>(pendingFrameSampleIndex);
            output.insert(output.end(), first, first + static_cast<std::ptrdiff_t>(take));
            pendingFrameSampleIndex += take;
            n -= static_cast<int64_t>(take);
            if (pendingFrameSampleIndex >= pendingFrameSamples.size()) {
                lastFrameTimecode = pendingFrameTimecode;
                pendingFrameTimecode.reset();
                pendingFrameSamples.clear();
                pendingFrameSampleIndex = 0;
            }
        }
    }

    void append(int64_t startSample) {
        if (output.empty()) return;
        const auto count = static_cast<int64_t>(output.size());
        if (!sink->isReadyForMoreMediaData()) {
            droppedSampleCount += count;
            return;
        }
        buffer.format = media::SampleFormat::int16;
        buffer.sampleRate = kSampleRate;
        buffer.channels = 1;
        buffer.pts = *sessionStart + MediaTime(startSample, kSampleRate);
        buffer.bytes.resize(output.size() * 2);
        for (size_t i = 0; i < output.size(); ++i) {
            const auto value = static_cast<uint16_t>(output[i]);
            buffer.bytes[2 * i] = static_cast<uint8_t>(value & 0xFF);
            buffer.bytes[2 * i + 1] = static_cast<uint8_t>(value >> 8);
        }
        if (!buffer.pts.isNumeric() || !sink->append(buffer)) droppedSampleCount += count;
    }

    void finish() {
        if (finished) return;
        while (!queued.empty()) writeFront();
        finished = true;
        if (droppedSampleCount >= 1)
            printLine(QStringLiteral("[LTCTrackWriter] Dropped ") + QString::number(droppedSampleCount) +
                      QStringLiteral(" LTC samples (input not ready)"));
        sink->markAsFinished();
    }
};

LTCTrackWriter::LTCTrackWriter(std::shared_ptr<LTCSampleSink> sink, TimecodeLinePrinter printLine)
    : state_(std::make_shared<State>()), queue_(std::make_unique<SerialQueue>("com.tolvek.ltcTrack")) {
    state_->sink = std::move(sink);
    state_->printLine = printLine ? std::move(printLine) : TimecodeLinePrinter(&printLineToStandardOutput);
    state_->generator.sampleRate = kSampleRate;
    state_->generator.amplitude = LTCGenerator::kDefaultAmplitude;
    state_->generator.reset();
}

LTCTrackWriter::~LTCTrackWriter() {
    // Tasks still queued find the state gone and drop their events.
    state_.reset();
    queue_.reset();
}

void LTCTrackWriter::enqueueFrame(MediaTime pts, std::optional<MIDITimecode> timecode, bool stale) {
    std::weak_ptr<State> weak = state_;
    LTCFrameEvent event{pts, timecode, stale};
    queue_->post([weak, event] {
        if (auto state = weak.lock()) state->handle(event);
    });
}

void LTCTrackWriter::finish() {
    std::weak_ptr<State> weak = state_;
    queue_->postSync([weak] {
        if (auto state = weak.lock()) state->finish();
    });
}

int64_t LTCTrackWriter::droppedSampleCount() const {
    int64_t dropped = 0;
    std::weak_ptr<State> weak = state_;
    queue_->postSync([weak, &dropped] {
        if (auto state = weak.lock()) dropped = state->droppedSampleCount;
    });
    return dropped;
}

}  // namespace tolvek
