#pragma once
// Publishing a decoded gateway timecode: every value replaces the latest
// sample (under its lock); the text goes to the live show state at once when
// it changed, else at most 30 times a second.
//
// Listener queue only; the latest sample is shared with any thread through
// ETCResponseGWLatestSample.

#include "model/MIDITimecode.h"
#include "timecode/TimecodeSample.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <mutex>
#include <optional>

namespace tolvek {

class Clock;
class ETCResponseGWLog;
struct ETCResponseGWRuntimeState;

// The gateway's latest sample, as the camera view model polls it.
struct ETCResponseGWTimecodeSample {
    std::optional<TimecodeSample> sample;  // always set by the publisher
    QString value;                         // the timecode's display text
    QDateTime receivedAt;                  // wall-clock time of reception
    friend bool operator==(const ETCResponseGWTimecodeSample&, const ETCResponseGWTimecodeSample&) = default;
};

// The lock and the value it guards; held only while a value is copied.
class ETCResponseGWLatestSample {
public:
    std::optional<ETCResponseGWTimecodeSample> get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(std::optional<ETCResponseGWTimecodeSample> value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

private:
    mutable std::mutex mutex_;
    std::optional<ETCResponseGWTimecodeSample> value_;
};

class ETCResponseGWTimecodePublisher {
public:
    // Receives the text and its reception time for the live show state; the
    // receiver hands it to the main thread.
    using StatusTimecodeSink = std::function<void(const QString& text, const QDateTime& receivedAt)>;

    ETCResponseGWTimecodePublisher(ETCResponseGWRuntimeState& state, const ETCResponseGWLog& log, const Clock& clock,
                                   ETCResponseGWLatestSample& latestSample, StatusTimecodeSink statusSink);

    void publishTimecode(const MIDITimecode& timecode);

private:
    ETCResponseGWRuntimeState& state_;
    const ETCResponseGWLog& log_;
    const Clock& clock_;
    ETCResponseGWLatestSample& latestSample_;
    StatusTimecodeSink statusSink_;
};

}  // namespace tolvek
