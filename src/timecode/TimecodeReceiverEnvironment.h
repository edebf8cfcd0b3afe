#pragma once
// What the timecode receivers take from their surroundings: clocks, main-thread
// timers and the standard-output line printer. Injected so tests advance time
// and read the printed lines instead of sleeping and scraping stdout.

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace tolvek {

// A pending timer; destroying it cancels it, also from inside its own task
// (the running task finishes).
class ReceiverTimer {
public:
    virtual ~ReceiverTimer() = default;
};

class TimecodeReceiverScheduler {
public:
    virtual ~TimecodeReceiverScheduler() = default;

    // Seconds of the monotonic host clock (system uptime). Any thread.
    virtual double monotonicSeconds() const = 0;
    // The wall clock. Any thread.
    virtual QDateTime wallClockNow() const = 0;

    enum class Repeat { once, repeating };
    // Runs the task on the calling thread's event loop after the interval
    // (again every interval when repeating) until the returned timer is
    // destroyed. Called on the thread that owns the receiver (the main thread).
    virtual std::unique_ptr<ReceiverTimer> schedule(std::chrono::milliseconds interval, Repeat repeat,
                                                    std::function<void()> task) = 0;

    // The real scheduler: CLOCK_MONOTONIC, the system clock and QTimers.
    static TimecodeReceiverScheduler& system();
};

// Receives each line a receiver prints, without its line end. Called on the
// receiver's main thread.
using TimecodeLinePrinter = std::function<void(const QString& line)>;

// Writes the line and a line end to standard output and flushes it.
void printTimecodeLineToStandardOutput(const QString& line);

}  // namespace tolvek
