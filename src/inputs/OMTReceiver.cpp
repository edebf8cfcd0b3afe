/*
 * Runs a capture thread that pulls records from the OMT shim, copies them into video frames and
 * audio buffers, and hands those to callbacks on that same thread. start() launches captureLoop(),
 * which counts cycles without media to judge the connection and, when it ends, reports a
 * disconnect before finishCapture() runs the waiting completions. stateLock_ guards the running
 * flag, the connection flags and the completions; the frame pool and the sample buffers are used
 * without it. Callbacks have to be set before start(), since the loop reads them unlocked.
 */
#include "inputs/OMTReceiver.h"

#include "inputs/OMTShim.h"

#include <chrono>
#include <cstring>
#include <limits>

namespace tolvek::inputs {
namespace {
// Copies the bytes instead of reading through a cast pointer, so the offset need not be aligned
// for T. T has to be trivially copyable.
template <typename T>
T field(const void* record, size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof value);
    return value;
}
// The first letter lands in the lowest byte: 0x42, 0x47, 0x52 and 0x41 combine to 0x41524742.
constexpr uint32_t kBGRA = 'B' | ('G' << 8) | ('R' << 16) | (uint32_t('A') << 24);
}  // namespace

// Checks neither null nor length: the record has to reach past the highest offset read.
// captureLoop() tests for null before calling.
OMTFrameFields OMTFrameFields::read(const void* record) {
    OMTFrameFields f;
    f.type = field<int32_t>(record, omtframe::kType);
    f.timestamp = field<int64_t>(record, omtframe::kTimestamp);
    f.codec = field<uint32_t>(record, omtframe::kCodec);
    f.width = field<int32_t>(record, omtframe::kWidth);
    f.height = field<int32_t>(record, omtframe::kHeight);
    f.stride = field<int32_t>(record, omtframe::kStride);
    f.sampleRate = field<int32_t>(record, omtframe::kSampleRate);
    f.channels = field<int32_t>(record, omtframe::kChannels);
    f.samplesPerChannel = field<int32_t>(record, omtframe::kSamplesPerChannel);
    f.data = field<const uint8_t*>(record, omtframe::kData);
    f.dataLength = field<int32_t>(record, omtframe::kDataLength);
    return f;
}

OMTReceiver::OMTReceiver(std::string address, CurrentTime currentTime)
    : address_(std::move(address)), currentTime_(std::move(currentTime)) {}

// Does nothing while a thread runs or once cancelled, so a stopped receiver cannot be started
// again; a new one is needed.
void OMTReceiver::start() {
    std::lock_guard lock(stateLock_);
    if (threadRunning_ || cancellation_.cancelled()) return;
    threadRunning_ = true;
    // The thread body holds a shared pointer, which keeps the receiver alive until the loop
    // returns even if its owner has let go. The other callback holds a weak one and so does not
    // prolong its life.
    startCaptureThread(
        QStringLiteral("OMTReceiver.capture"), [self = shared_from_this()] { self->captureLoop(); },
        [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->stop();
        });
}

// The flag is tested and the completion queued under one lock, so finishCapture() either finds the
// completion or has already cleared the flag. None is lost between the two.
void OMTReceiver::stop(std::function<void()> completion) {
    cancellation_.cancel();
    if (!completion) return;
    std::unique_lock lock(stateLock_);
    if (threadRunning_) {
        stopCompletions_.push_back(std::move(completion));
        return;
    }
    // Unlocked first because the completion may call back into this receiver, and the mutex is not
    // recursive.
    lock.unlock();
    completion();
}

void OMTReceiver::captureLoop() {
    void* handle = omtShimReceiveCreate(address_.c_str());
    if (handle) {
        int emptyCycles = 0;
        const auto timeout = std::chrono::milliseconds(kCaptureTimeoutMs);
        // With the 200 ms timeout, the 25th empty cycle in a row comes after about 5 s. Later ones
        // report again, but reportConnectionState() drops the repeats.
        auto emptyCycle = [&] {
            ++emptyCycles;
            if (emptyCycles >= kLostFrameThreshold) reportConnectionState(false);
        };
        while (!cancellation_.cancelled()) {
            const auto begun = std::chrono::steady_clock::now();
            const void* record = omtShimReceive(handle, kCaptureTimeoutMs);
            bool usable = false;
            if (!record || cancellation_.cancelled()) {
                if (!cancellation_.cancelled()) emptyCycle();
            } else {
                const OMTFrameFields frame = OMTFrameFields::read(record);
                // A negative timestamp is replaced by the current time.
                const MediaTime time = frame.timestamp < 0 ? currentTime_() : MediaTime(frame.timestamp, 10'000'000);
                if (frame.type == omtframe::kTypeVideo) {
                    const media::VideoFrame video = makeFrame(frame);
                    if (!video.isNull()) {
                        usable = true;
                        reportConnectionState(true);
                        if (onVideoFrame) onVideoFrame(video, time);
                        emptyCycles = 0;
                    } else {
                        emptyCycle();
                    }
                } else if (frame.type == omtframe::kTypeAudio) {
                    usable = true;  // an invalid audio frame changes nothing, and is no reason to wait
                    if (makeAudio(frame, time, audio_)) {
                        reportConnectionState(true);
                        emptyCycles = 0;
                        if (onAudioFrame) onAudioFrame(audio_);
                    }
                } else {
                    // Other record types neither raise nor clear the empty count.
                    usable = true;
                }
            }
            // A call that gave nothing usable early waits out its timeout, so
            // a failing library neither spins a core nor loses the source in
            // microseconds.
            if (!usable) {
                const auto elapsed = std::chrono::steady_clock::now() - begun;
                // A call that fails after 3 ms waits another 197 ms, which keeps the threshold a
                // measure of time. Waiting on the token lets a cancel cut the pause short.
                if (elapsed < timeout) cancellation_.waitFor(timeout - elapsed);
            }
        }
        pool_.reset();
        omtShimReceiveDestroy(handle);
    }
    // Also reached when the handle could not be created, so that failure shows as a lost source.
    // It precedes the completions, which therefore run after the last report.
    reportConnectionState(false);
    finishCapture();
}

void OMTReceiver::finishCapture() {
    std::vector<std::function<void()>> completions;
    {
        std::lock_guard lock(stateLock_);
        threadRunning_ = false;
        completions.swap(stopCompletions_);
    }
    for (auto& completion : completions) completion();
}

// The first report goes out whatever its value; after that only changes do. The callback runs
// outside the lock, so it may call stop().
void OMTReceiver::reportConnectionState(bool connected) {
    bool hadReported = false;
    bool previous = false;
    {
        std::lock_guard lock(stateLock_);
        hadReported = hasReportedConnectionState_;
        previous = isConnected_;
        hasReportedConnectionState_ = true;
        isConnected_ = connected;
    }
    if (hadReported && previous == connected) return;
    if (onConnectionStateChange) onConnectionStateChange(connected);
}

media::VideoFrame OMTReceiver::makeFrame(const OMTFrameFields& frame) {
    // Computed in 64 bits: on 32-bit fields a wrapped product would pass the
    // checks and the copy would run past the library's buffer.
    if (frame.type != omtframe::kTypeVideo || frame.codec != kBGRA || frame.width < 1 || frame.height < 1 ||
        frame.stride < 1 || frame.dataLength < 1 || !frame.data)
        return {};
    const int64_t rowBytes = static_cast<int64_t>(frame.width) * 4;
    // At 1920x1080 a row takes 7680 bytes; with a stride of 7680 the data must hold at least
    // 8,294,400 bytes.
    if (rowBytes > frame.stride || static_cast<int64_t>(frame.stride) * frame.height > frame.dataLength) return {};
    // The pool serves one frame size, so a change of resolution replaces it.
    if (!pool_ || pool_->width() != frame.width || pool_->height() != frame.height)
        pool_ = media::VideoFramePool::create(frame.width, frame.height, media::PixelFormat::bgra);
    if (!pool_) return {};
    media::VideoFrame out = pool_->acquire();
    if (out.isNull() || out.stride(0) < rowBytes) return {};
    uint8_t* base = out.plane(0);
    const size_t destinationStride = static_cast<size_t>(out.stride(0));
    // Goes row by row because the two strides may differ; padding at the end of a source row is
    // skipped.
    for (size_t row = 0; row < static_cast<size_t>(frame.height); ++row)
        std::memcpy(base + row * destinationStride, frame.data + row * static_cast<size_t>(frame.stride),
                    static_cast<size_t>(rowBytes));
    return out;
}

bool OMTReceiver::makeAudio(const OMTFrameFields& frame, MediaTime time, media::AudioBuffer& out) {
    if (frame.sampleRate < 1 || frame.channels < 1 || frame.samplesPerChannel < 1 || !frame.data) return false;
    const uint64_t samples = static_cast<uint64_t>(frame.channels) * static_cast<uint64_t>(frame.samplesPerChannel);
    // Caps the byte count at what an int32_t can hold. A negative dataLength counts as 0 and so
    // fails the second test.
    if (samples > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) / 4 ||
        samples * 4 > static_cast<uint64_t>(frame.dataLength < 0 ? 0 : frame.dataLength))
        return false;
    // The member vector keeps its capacity, so frames of a steady size need no new allocation.
    interleaved_.assign(static_cast<size_t>(samples), 0.0f);
    const auto* planar = reinterpret_cast<const float*>(frame.data);
    const size_t channels = static_cast<size_t>(frame.channels);
    const size_t perChannel = static_cast<size_t>(frame.samplesPerChannel);
    for (size_t c = 0; c < channels; ++c)
        for (size_t i = 0; i < perChannel; ++i) {
            float value;
            std::memcpy(&value, planar + c * perChannel + i, sizeof value);
            // With 2 channels of 3 samples, the second channel's first sample moves from index 3
            // to index 1.
            interleaved_[i * channels + c] = value;
        }
    return makeInterleavedAudio(interleaved_.data(), frame.sampleRate, frame.channels, frame.samplesPerChannel, time,
                                out);
}

}  // namespace tolvek::inputs
