/*
 * Measures how many frames an event takes to show by comparing the mean brightness of sampled
 * pixels. After arm(), the next processFrame() stores a baseline; trigger() then starts the count,
 * and later frames end the run with a result or a timeout. These methods share the state and
 * callback under one lock, and processFrame() picks its work from the current phase.
 */
#include "capture/SyncLatencyProbe.h"

#include <algorithm>

namespace tolvek::capture {

double sampledBrightness(const media::VideoFrame& frame, int step) {
    // A step below 1 would keep the loops from moving forward, so it gives 0 like an empty frame.
    if (frame.isNull() || frame.width() < 1 || frame.height() < 1 || step < 1) return 0;
    const uint8_t* base = frame.plane(0);
    if (!base) return 0;
    double sum = 0;
    int64_t samples = 0;
    if (frame.format() == media::PixelFormat::nv12) {
        // The luma, limited range (16…235) read on the 0…255 scale.
        for (int y = 0; y < frame.height(); y += step) {
            const uint8_t* row = base + static_cast<ptrdiff_t>(y) * frame.stride(0);
            for (int x = 0; x < frame.width(); x += step) {
                // Luma 16 becomes 0, 126 about 128 and 235 becomes 255; the clamp holds values
                // outside 16…235 at the ends.
                sum += std::clamp((row[x] - 16) * 255.0 / 219.0, 0.0, 255.0);
                ++samples;
            }
        }
        return samples > 0 ? sum / static_cast<double>(samples) : 0;
    }
    for (int y = 0; y < frame.height(); y += step) {
        const uint8_t* row = base + static_cast<ptrdiff_t>(y) * frame.stride(0);
        for (int x = 0; x < frame.width(); x += step) {
            const uint8_t* pixel = row + static_cast<ptrdiff_t>(x) * 4;
            sum += (pixel[0] + pixel[1] + pixel[2]) / 3.0;
            ++samples;
        }
    }
    return samples > 0 ? sum / static_cast<double>(samples) : 0;
}

void SyncLatencyProbe::arm(SyncLatencyStatus onStatus) {
    std::lock_guard lock(syncLatencyLock_);
    onStatus_ = std::move(onStatus);
    state_ = SyncLatencyState::waitingBaseline();
}

void SyncLatencyProbe::trigger() {
    std::lock_guard lock(syncLatencyLock_);
    // Needs a baseline: a trigger before the first frame after arm(), or during a running count,
    // changes nothing.
    if (state_.phase == SyncLatencyState::Phase::armed) state_ = SyncLatencyState::triggered(state_.baseline, 0);
}

void SyncLatencyProbe::cancel() {
    std::lock_guard lock(syncLatencyLock_);
    state_ = SyncLatencyState::idle();
    onStatus_ = nullptr;
}

SyncLatencyState SyncLatencyProbe::state() const {
    std::lock_guard lock(syncLatencyLock_);
    return state_;
}

void SyncLatencyProbe::processFrame(const media::VideoFrame& frame) {
    SyncLatencyStatus report;
    QString text;
    int64_t frames = 0;
    bool noResult = true;
    {
        std::lock_guard lock(syncLatencyLock_);
        switch (state_.phase) {
            case SyncLatencyState::Phase::idle:
            case SyncLatencyState::Phase::armed:
                return;
            case SyncLatencyState::Phase::waitingBaseline: {
                const double b = sampledBrightness(frame);
                // A black frame measures 0, and every frame would satisfy 2 × 0 <= b; the floor of
                // 1 asks for a mean of at least 2.
                state_ = SyncLatencyState::armed(b <= kMinimumBaseline ? kMinimumBaseline : b);
                report = onStatus_;
                text = QStringLiteral("Waiting for Event");
                break;
            }
            case SyncLatencyState::Phase::triggered: {
                const int64_t count = state_.frames + 1;
                const double b = sampledBrightness(frame);
                // With a baseline of 40 this takes a mean of 80. Brightness is tested before the
                // limit, so frame 300 can still give a result.
                if (2 * state_.baseline <= b) {
                    state_ = SyncLatencyState::idle();
                    report = std::exchange(onStatus_, nullptr);
                    text = QStringLiteral("Latency: %1 frames").arg(count);
                    frames = count;
                    noResult = false;
                } else if (count < kTimeoutFrames) {
                    state_ = SyncLatencyState::triggered(state_.baseline, count);
                    return;
                } else {
                    state_ = SyncLatencyState::idle();
                    report = std::exchange(onStatus_, nullptr);
                    text = QStringLiteral("Sync: timed out");
                }
                break;
            }
        }
    }
    // Runs with the lock released, so a callback may call arm() or cancel() without blocking on
    // the non-recursive mutex.
    if (report) report(text, frames, noResult);
}

}  // namespace tolvek::capture
