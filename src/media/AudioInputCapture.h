#pragma once
// Captures one audio input as mono 32-bit float samples at 48 kHz, in buffers
// of 1024 frames (about 21.3 ms) stamped with the monotonic host clock at a
// timescale of 600,000: an ALSA capture device ("hw:CARD=…,DEV=…", opened
// through ALSA's plug layer so any device gives mono 48 kHz), a Pulse source
// ("pulse:<name>"), or the synthetic tone (kSyntheticToneId).
//
// Threads: `start` and `stop` are called from the owner's thread (the main
// thread); the callback runs on the capture's own thread, once per buffer, in
// order. `stop` waits for that thread, so no callback runs after it returns.

#include "media/AudioBuffer.h"
#include "media/CaptureDevices.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

namespace tolvek::media {

using AudioCaptureCallback = std::function<void(const AudioBuffer& buffer)>;

inline constexpr int kCaptureSampleRate = 48000;
inline constexpr int kCaptureBufferFrames = 1024;
inline constexpr int32_t kCaptureTimescale = 600000;

// One filled capture buffer as a timed AudioBuffer: whole 4-byte float frames
// only (a 6-byte buffer gives one frame, fewer than 4 bytes give none). The
// time is the host time of the first frame when known, else the uptime.
std::optional<AudioBuffer> makeCaptureBuffer(std::span<const uint8_t> floatSamples,
                                             std::optional<int64_t> hostTimeNanoseconds, double uptimeSeconds);

class AudioInputCaptureSource {
public:
    AudioInputCaptureSource();
    ~AudioInputCaptureSource();  // stops
    AudioInputCaptureSource(const AudioInputCaptureSource&) = delete;
    AudioInputCaptureSource& operator=(const AudioInputCaptureSource&) = delete;

    // Stops what runs, then starts capturing the device. False (with the
    // reason printed to standard output) when it cannot be opened.
    bool start(const QString& deviceUID, AudioCaptureCallback callback);
    void stop();
    bool isRunning() const;
    std::optional<QString> activeDeviceUID() const;

    class Run;

private:
    mutable std::mutex stateLock_;
    std::unique_ptr<Run> run_;
    std::optional<QString> activeDeviceUID_;
};

}  // namespace tolvek::media
