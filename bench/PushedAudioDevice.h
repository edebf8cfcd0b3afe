#pragma once
// A microphone whose sound the benchmark pushes itself: start() hands the
// capture side's buffer callback to the slot the benchmark holds, stop()
// empties it.

#include "capture/CaptureSession.h"

#include <functional>

namespace tolvek::bench {

struct PushedAudioDevice final : capture::AudioCaptureDevice {
    using Callback = std::function<void(const media::AudioBuffer&)>;
    Callback* slot;
    explicit PushedAudioDevice(Callback* s) : slot(s) {}
    bool start(Callback onBuffer) override {
        *slot = std::move(onBuffer);
        return true;
    }
    void stop() override { *slot = nullptr; }
};

}  // namespace tolvek::bench
