/*
 * Provides the thread, timing and packet-reading helpers that capture loops are built from. A stop
 * request is a flag that the body, the packet reader and FFmpeg's interrupt callback each poll,
 * after which stop() joins the thread.
 */
#include "CaptureThread.h"

#include "FfmpegSupport.h"

extern "C" {
#include <libavdevice/avdevice.h>
}

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace tolvek::media {

void prepareCaptureDevices() {
    static std::once_flag registered;
    std::call_once(registered, [] { avdevice_register_all(); });
    quietFfmpegLog();
}

void sleepUntilHostTime(int64_t hostTimeNanoseconds) {
    constexpr int64_t kNanoseconds = 1'000'000'000;
    const timespec at{static_cast<time_t>(hostTimeNanoseconds / kNanoseconds),
                      static_cast<long>(hostTimeNanoseconds % kNanoseconds)};
    // The deadline is absolute, so a wait cut short by a signal can restart with the same value,
    // and a time already past returns at once.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {}
}

void CaptureThread::start(const char* name, std::function<void()> body) {
    // Linux allows 15 characters plus the terminator and rejects longer names. The lambda owns its
    // copy of the name.
    thread_ = std::thread([name = std::string(name).substr(0, 15), body = std::move(body)] {
        pthread_setname_np(pthread_self(), name.c_str());
        body();
    });
}

// The flag is not cleared again, so an object serves one run. Repeated calls do no harm.
void CaptureThread::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

AVIOInterruptCB CaptureThread::interruptCallback() {
    // The callback holds this object's address, so the object must outlive the FFmpeg context
    // using it.
    return AVIOInterruptCB{[](void* self) { return static_cast<CaptureThread*>(self)->stopRequested() ? 1 : 0; }, this};
}

int readDevicePacket(AVFormatContext* input, AVPacket* packet, const CaptureThread& thread) {
    int read;
    while ((read = av_read_frame(input, packet)) == AVERROR(EAGAIN)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (thread.stopRequested()) break;
    }
    return read;
}

int64_t DeviceClockMapping::hostTime(int64_t stamp, int64_t arrival) {
    int64_t mapped = stamp + offset_;
    // With stamp 5 s and arrival 7 s the offset becomes 2 s; a later stamp of 5.033 s maps to
    // 7.033 s.
    if (!haveOffset_ || std::llabs(mapped - arrival) > 200'000'000) {
        offset_ = arrival - stamp;
        haveOffset_ = true;
        mapped = arrival;
    }
    return mapped;
}

}  // namespace tolvek::media
