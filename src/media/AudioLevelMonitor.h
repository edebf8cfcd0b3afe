#pragma once
// Audio level metering for the level meter: per-channel RMS levels in dBFS
// (0 dB = a full-scale square wave, floor −100 dB) of the first two channels,
// measured at most every 0.05 s and delivered on the main thread.
//
// Threads: `process` runs on the audio capture thread; the callback is set
// and cleared from the main thread and always called there, never under the
// lock. The monitor itself lives on (and is destroyed on) the main thread;
// levels posted before its destruction are dropped with it.

#include "media/AudioStreamDescription.h"

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace tolvek {
class Clock;
}

// This header is read by the meta-object compiler, which cannot parse the
// standard library's C++20 headers: it names AudioBuffer and Clock only.
namespace tolvek::media {

struct AudioBuffer;

class CatalystAudioLevelMonitor final : public QObject {
    Q_OBJECT
public:
    using LevelsCallback = std::function<void(const std::vector<float>& levels)>;

    // On the monotonic host clock, or on the clock given (which must outlive the monitor).
    explicit CatalystAudioLevelMonitor(QObject* parent = nullptr);
    explicit CatalystAudioLevelMonitor(const Clock& clock, QObject* parent = nullptr);

    // Main thread. An empty callback switches metering off.
    void setLevelsCallback(LevelsCallback callback);
    void resetLastProcessTime();

    // Capture thread.
    void process(const AudioBuffer& buffer);
    void process(const AudioStreamDescription& format, const uint8_t* data, size_t size);

private:
    void deliver(const std::vector<float>& levels);

    const Clock& clock_;
    std::mutex stateLock_;
    LevelsCallback levelsCallback_;
    double lastSampleBufferProcessTime_ = 0;
};

}  // namespace tolvek::media
