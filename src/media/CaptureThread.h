#pragma once
// The pieces the capture sources (cameras, audio inputs, the synthetic ones)
// share: their thread with its stop flag, the wait for a due time on the
// monotonic clock, the device set-up and packet reads through libavdevice, and
// the mapping of device time stamps onto the monotonic clock.

#include "platform/StandardOutput.h"

#include <QString>

extern "C" {
#include <libavformat/avformat.h>
}

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace tolvek::media {

// Registers libavdevice's devices (once per process) and quiets FFmpeg's log.
void prepareCaptureDevices();

// Returns once the monotonic clock has reached the time.
void sleepUntilHostTime(int64_t hostTimeNanoseconds);

// One capture thread. The body runs on it until it sees stopRequested(); stop()
// (also run by the destructor) requests that and waits for the body to end.
class CaptureThread {
public:
    CaptureThread() = default;
    ~CaptureThread() { stop(); }
    CaptureThread(const CaptureThread&) = delete;
    CaptureThread& operator=(const CaptureThread&) = delete;

    // `name`: the thread's name (at most 15 characters are kept).
    void start(const char* name, std::function<void()> body);
    void stop();
    bool stopRequested() const { return stop_.load(); }

    // Makes FFmpeg's blocking calls on the context give up once a stop is requested.
    AVIOInterruptCB interruptCallback();

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// av_read_frame() that waits out "try again" in 2 ms steps until a stop is
// requested; its status (negative: the device ended, failed or was stopped).
int readDevicePacket(AVFormatContext* input, AVPacket* packet, const CaptureThread& thread);

// Device times (monotonic or wall clock) moved onto the monotonic clock by an
// offset taken at the first frame and taken again whenever they drift more
// than 200 ms from the arrival time. Used on the capture thread only.
class DeviceClockMapping {
public:
    int64_t hostTime(int64_t stampNanoseconds, int64_t arrivalNanoseconds);

private:
    int64_t offset_ = 0;
    bool haveOffset_ = false;
};

}  // namespace tolvek::media
