#include "timecode/LTCTrackWriter.h"

#include "platform/SerialQueue.h"
#include "timecode/LTCGenerator.h"
#include "timecode/SMPTETimecode.h"

#include <algorithm>
#include <array>
#include <deque>
#include <vector>

namespace tolvek {

namespace {

// Events whose timecodes are known beyond the one being written: enough to
// tell a timecode that stopped from a single video frame that showed it late.
constexpr size_t kLookaheadEvents = 2;

// a − b in frames at their (common) rate, the shorter way round the day.
int64_t frameDifference(const SMPTETimecode& a, const SMPTETimecode& b) {
    const int64_t day = a.framesPerDay();
    int64_t d = (a.totalFrames() - b.totalFrames()) % day;
    if (d < -day / 2) d += day;
    if (d >= day / 2) d -= day;
    return d;
}

bool sameRate(const SMPTETimecode& a, const SMPTETimecode& b) { return a.fps == b.fps && a.dropFrame == b.dropFrame; }

}  // namespace

struct LTCTrackWriter::State {
    // An event waiting to be written; `count` (its samples) is known once
    // the next event has come.
    struct QueuedEvent {
        LTCFrameEvent event;
        int64_t count = 0;
    };
    // The live timecodes of the events after the one being written (none
    // where an event is missing, stale or without timecode).
    using Lookahead = std::array<std::optional<SMPTETimecode>, kLookaheadEvents>;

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
        while (queued.size() > kLookaheadEvents) writeFront();
    }

    void writeFront() {
        const QueuedEvent front = queued.front();
        queued.pop_front();
        Lookahead lookahead;
        for (size_t i = 0; i < lookahead.size() && i < queued.size(); ++i)
            lookahead[i] = liveTimecode(queued[i].event);
        write(front.event, front.count > 0 ? front.count : lastVideoFrameSampleCount, lookahead);
    }

    void dropStream() {
        nextTimecode.reset();
        lastFrameTimecode.reset();
        pendingFrameTimecode.reset();
        pendingFrameSamples.clear();
        pendingFrameSampleIndex = 0;
    }

    // The stream goes on through `value` when it shows the LTC frame at this
    // point of the timeline, give or take one frame (a video frame samples
    // the timecode at its own instants); anything else is a discontinuity.
    bool continuesStream(const SMPTETimecode& value) const {
        const std::optional<SMPTETimecode>& current = pendingFrameTimecode ? pendingFrameTimecode : nextTimecode;
        if (!current || !sameRate(*current, value)) return false;
        const int64_t difference = frameDifference(value, *current);
        return difference >= -1 && difference <= 1;
    }

    void write(const LTCFrameEvent& event, int64_t count, const Lookahead& lookahead) {
        const std::optional<SMPTETimecode> value = liveTimecode(event);
        if (value) {
            if (!continuesStream(*value)) {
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
    // the held value while the timecode holds (the next events all show one
    // value, the last frame's or the one before, when the following frame is
    // due: the stream ran at most a frame ahead of it).
    SMPTETimecode nextFrameValue(const Lookahead& lookahead) const {
        if (lastFrameTimecode && lookahead.front()) {
            const SMPTETimecode& held = *lookahead.front();
            const bool holds = sameRate(held, *lastFrameTimecode) &&
                               std::all_of(lookahead.begin(), lookahead.end(),
                                           [&](const auto& ahead) { return ahead && *ahead == held; });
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
