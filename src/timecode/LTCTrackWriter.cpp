#include "timecode/LTCTrackWriter.h"

#include "platform/SerialQueue.h"
#include "timecode/LTCGenerator.h"
#include "timecode/SMPTETimecode.h"

#include <algorithm>
#include <vector>

namespace tolvek {

struct LTCTrackWriter::State {
    std::shared_ptr<LTCSampleSink> sink;
    TimecodeLinePrinter printLine;

    LTCGenerator generator;
    // The pts of the first event: the time of sample 0.
    std::optional<MediaTime> sessionStart;
    // Samples laid on the timeline so far (appended or dropped).
    int64_t samplesWritten = 0;
    // The LTC frame after the one being emitted.
    std::optional<SMPTETimecode> nextTimecode;
    // The last event, written when the next one shows how long it lasts.
    std::optional<LTCFrameEvent> pendingEvent;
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

    void handle(const LTCFrameEvent& event) {
        if (finished) return;
        if (!sessionStart) {
            sessionStart = event.pts;
            pendingEvent = event;
            return;
        }
        if (!pendingEvent) {
            pendingEvent = event;
            return;
        }
        const int64_t count = samplePosition(event.pts) - samplesWritten;
        if (count >= 1) {
            write(*pendingEvent, count);
            lastVideoFrameSampleCount = count;
        }
        pendingEvent = event;
    }

    void dropStream() {
        nextTimecode.reset();
        pendingFrameTimecode.reset();
        pendingFrameSamples.clear();
        pendingFrameSampleIndex = 0;
    }

    void write(const LTCFrameEvent& event, int64_t count) {
        const bool live = event.timecode && !event.stale;
        if (live) {
            const SMPTETimecode value = SMPTETimecode::fromMIDI(*event.timecode);
            const std::optional<SMPTETimecode>& expected = pendingFrameTimecode ? pendingFrameTimecode : nextTimecode;
            if (!expected || *expected != value) {
                generator.reset();
                pendingFrameTimecode.reset();
                pendingFrameSamples.clear();
                pendingFrameSampleIndex = 0;
                nextTimecode = value;
            }
        } else {
            dropStream();
        }
        int64_t remaining = count;
        while (remaining > 0) {
            const int64_t piece = std::min(remaining, kMaximumBufferSamples);
            output.clear();
            if (live)
                takeSamples(piece);
            else
                output.assign(static_cast<size_t>(piece), int16_t{0});
            const int64_t start = samplesWritten;
            samplesWritten += piece;
            append(start);
            remaining -= piece;
        }
    }

    void takeSamples(int64_t n) {
        while (n > 0) {
            if (!pendingFrameTimecode) {
                pendingFrameSamples.clear();
                generator.renderFrame(*nextTimecode, pendingFrameSamples);
                pendingFrameSampleIndex = 0;
                pendingFrameTimecode = nextTimecode;
                nextTimecode = nextTimecode->adding(1);
            }
            const size_t available = pendingFrameSamples.size() - pendingFrameSampleIndex;
            const size_t take = std::min(available, static_cast<size_t>(n));
            const auto first = pendingFrameSamples.begin() + static_cast<std::ptrdiff_t>(pendingFrameSampleIndex);
            output.insert(output.end(), first, first + static_cast<std::ptrdiff_t>(take));
            pendingFrameSampleIndex += take;
            n -= static_cast<int64_t>(take);
            if (pendingFrameSampleIndex >= pendingFrameSamples.size()) {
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
        if (pendingEvent && sessionStart) {
            write(*pendingEvent, lastVideoFrameSampleCount);
            pendingEvent.reset();
        }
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
