/*
 * Measures the loudness of passing audio in decibels and reports it at most about twenty times a
 * second. `process` does the measuring on the caller's thread and queues the result to the thread
 * this object lives in, where `deliver` calls the callback. The lock guards the callback and the
 * time of the last measurement, and is not held while measuring or calling back.
 */
#include "AudioLevelMonitor.h"

#include "AudioLevels.h"
#include "platform/Scheduler.h"

#include <QFloat16>
#include <QPointer>

#include <cmath>
#include <cstring>

namespace tolvek::media {

AudioStreamDescription describeAudioBuffer(const AudioBuffer& buffer) {
    AudioStreamDescription d;
    d.sampleRate = buffer.sampleRate;
    d.isFloat = buffer.format == SampleFormat::float32;
    d.bitsPerChannel = buffer.bytesPerSample() * 8;
    d.channelsPerFrame = buffer.channels;
    d.bytesPerFrame = buffer.bytesPerSample() * buffer.channels;
    return d;
}

// Gives the RMS level of each measured channel, or nothing for a missing buffer, less than one
// frame of data or a sample format other than the three below.
std::optional<std::vector<float>> measureAudioLevels(const AudioStreamDescription& format, const uint8_t* data,
                                                     size_t size) {
    if (format.channelsPerFrame <= 0 || format.bytesPerFrame <= 0) return std::nullopt;
    if (!data || size < static_cast<size_t>(format.bytesPerFrame)) return std::nullopt;
    // Only the first two channels are measured, but the offsets still step over all of them. In
    // 6-channel 16-bit audio, channel 1 of frame 1 is at byte (6 + 1) × 2 = 14.
    const int channels = std::min(format.channelsPerFrame, 2);
    const size_t frames = size / static_cast<size_t>(format.bytesPerFrame);
    const bool float32 = format.isFloat && format.bitsPerChannel == 32;
    // 16 bits with the float flag are IEEE half floats, not integers.
    const bool float16 = format.isFloat && format.bitsPerChannel == 16;
    const bool int16 = !format.isFloat && format.bitsPerChannel == 16;
    if (!float32 && !float16 && !int16) return std::nullopt;
    const int sampleBytes = float32 ? 4 : 2;
    // Interleaved samples: channel c of frame f is element f × channelsPerFrame + c.
    // A description whose frame is smaller than its samples claim is read only within the data.
    std::vector<double> sums(static_cast<size_t>(channels), 0.0);
    for (size_t f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            const size_t offset =
                (f * static_cast<size_t>(format.channelsPerFrame) + static_cast<size_t>(c)) * sampleBytes;
            if (offset + sampleBytes > size) break;
            double v;
            if (float32) {
                float s;
                std::memcpy(&s, data + offset, 4);
                v = s;
            } else if (float16) {
                qfloat16 s;
                std::memcpy(&s, data + offset, 2);
                v = static_cast<float>(s);
            } else {
                int16_t s;
                std::memcpy(&s, data + offset, 2);
                v = s * (1.0 / 32768.0);
            }
            sums[static_cast<size_t>(c)] += v * v;
        }
    }
    std::vector<float> levels;
    levels.reserve(sums.size());
    for (double sum : sums) {
        // A steady 0.1 has a mean square of 0.01 and gives −20 dB. The floor of 1e-10 makes
        // silence −100 dB instead of the logarithm of zero.
        const double meanSquare = sum / static_cast<double>(frames);
        levels.push_back(static_cast<float>(20.0 * std::log10(std::sqrt(std::max(meanSquare, 1e-10)))));
    }
    return levels;
}

CatalystAudioLevelMonitor::CatalystAudioLevelMonitor(QObject* parent)
    : CatalystAudioLevelMonitor(Clock::system(), parent) {}

CatalystAudioLevelMonitor::CatalystAudioLevelMonitor(const Clock& clock, QObject* parent)
    : QObject(parent), clock_(clock) {}

void CatalystAudioLevelMonitor::setLevelsCallback(LevelsCallback callback) {
    std::lock_guard lock(stateLock_);
    levelsCallback_ = std::move(callback);
}

void CatalystAudioLevelMonitor::resetLastProcessTime() {
    std::lock_guard lock(stateLock_);
    lastSampleBufferProcessTime_ = 0;
}

void CatalystAudioLevelMonitor::process(const AudioBuffer& buffer) {
    process(describeAudioBuffer(buffer), buffer.bytes.data(), buffer.bytes.size());
}

void CatalystAudioLevelMonitor::process(const AudioStreamDescription& format, const uint8_t* data, size_t size) {
    const double now = clock_.monotonicSeconds();
    {
        std::lock_guard lock(stateLock_);
        if (!levelsCallback_) return;
        // After a measurement at 10.00 s, buffers at 10.02 and 10.04 are skipped and one at 10.06
        // is measured. The time is claimed under the lock, before measuring, so two threads cannot
        // both pass for the same interval. A buffer that then proves unreadable has still used its
        // turn.
        if (now - lastSampleBufferProcessTime_ < 0.05) return;
        lastSampleBufferProcessTime_ = now;
    }
    auto levels = measureAudioLevels(format, data, size);
    if (!levels) return;
    // The levels move into the queued call, so nothing in it refers to the caller's audio data.
    QMetaObject::invokeMethod(
        this,
        [guard = QPointer(this), levels = std::move(*levels)] {
            if (guard) guard->deliver(levels);
        },
        Qt::QueuedConnection);
}

// Uses the callback set at delivery, not the one set when the audio was measured; if it has been
// cleared, the levels are dropped. It is copied first and called without the lock, so it may
// itself call `setLevelsCallback`.
void CatalystAudioLevelMonitor::deliver(const std::vector<float>& levels) {
    LevelsCallback callback;
    {
        std::lock_guard lock(stateLock_);
        callback = levelsCallback_;
    }
    if (callback) callback(levels);
}

}  // namespace tolvek::media
