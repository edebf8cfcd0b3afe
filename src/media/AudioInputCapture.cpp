/*
 * Produces fixed blocks of mono float audio from a generated tone or from a device read through
 * libavdevice. Each successful `start` makes one `Run`, which owns a thread and passes its blocks
 * through `makeCaptureBuffer` to the callback. The tone computes its times from a block count,
 * while a device's times come from its packets and then advance by the frames consumed. The source
 * object only swaps the `Run` under its lock; destroying a `Run` is what ends the capture.
 */
#include "AudioInputCapture.h"

#include "CaptureThread.h"
#include "TestPattern.h"
#include "platform/HostClock.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cmath>
#include <cstring>

namespace tolvek::media {

namespace {

constexpr int64_t kNanoseconds = 1'000'000'000;

}  // namespace

// Copies the samples, so the caller may reuse its memory at once. A host time of 500,000,000 ns
// becomes 300,000 at the capture timescale. The uptime counts only when there is no host time;
// both runs below give one, so the 0.0 they pass is not used.
std::optional<AudioBuffer> makeCaptureBuffer(std::span<const uint8_t> floatSamples,
                                             std::optional<int64_t> hostTimeNanoseconds, double uptimeSeconds) {
    const size_t frames = floatSamples.size() / 4;
    if (frames == 0) return std::nullopt;
    AudioBuffer buffer;
    buffer.format = SampleFormat::float32;
    buffer.sampleRate = kCaptureSampleRate;
    buffer.channels = 1;
    buffer.bytes.assign(floatSamples.begin(), floatSamples.begin() + static_cast<ptrdiff_t>(frames * 4));
    buffer.pts = hostTimeNanoseconds ? MediaTime(*hostTimeNanoseconds, 1'000'000'000).convertScale(kCaptureTimescale)
                                     : MediaTime::fromSeconds(uptimeSeconds, kCaptureTimescale);
    return buffer;
}

// Has no interface but its virtual destructor: the owner can hold either kind of run and stop it
// by destroying it.
class AudioInputCaptureSource::Run {
public:
    virtual ~Run() = default;
};

namespace {

// The synthetic tone: a 1 kHz sine at −20 dBFS, paced by the monotonic clock,
// in the 16-bit steps a capture device delivers. (A sine exact to float
// precision is a signal no microphone gives: the AAC encoder then searches
// its quantisers twice as long for every frame, and falls short of its bit
// rate.)
class ToneRun final : public AudioInputCaptureSource::Run {
public:
    explicit ToneRun(AudioCaptureCallback callback) : callback_(std::move(callback)) {
        thread_.start("tolvek-tone", [this] { run(); });
    }
    // Stops the thread while the callback it uses still exists.
    ~ToneRun() override { thread_.stop(); }

private:
    void run() {
        ToneGenerator tone(1000.0, 0.1, kCaptureSampleRate);
        std::vector<uint8_t> samples(kCaptureBufferFrames * sizeof(float));
        const int64_t start = hostTimeNanoseconds();
        for (int64_t n = 0; !thread_.stopRequested(); ++n) {
            // The buffer is handed over once its last frame has "arrived".
            const int64_t first = start + n * kCaptureBufferFrames * kNanoseconds / kCaptureSampleRate;
            // The end of this block, which is also the start of the next. For n = 0 the stamp is
            // `start` itself and the handover comes 21,333,333 ns later.
            const int64_t due = start + (n + 1) * kCaptureBufferFrames * kNanoseconds / kCaptureSampleRate;
            sleepUntilHostTime(due);
            // A stop asked for during the sleep ends the loop here, before another callback.
            if (thread_.stopRequested()) break;
            auto* values = reinterpret_cast<float*>(samples.data());
            tone.fill(values, kCaptureBufferFrames);
            // Rounds to the nearest 16-bit step: 0.05 is 1638.4 steps, so it becomes 1638 / 32768,
            // about 0.049988.
            for (int i = 0; i < kCaptureBufferFrames; ++i) values[i] = std::nearbyint(values[i] * 32768.0f) / 32768.0f;
            if (auto buffer = makeCaptureBuffer(samples, first, 0.0)) callback_(*buffer);
        }
    }

    AudioCaptureCallback callback_;
    CaptureThread thread_;
};

// An ALSA or Pulse input through libavdevice.
class DeviceRun final : public AudioInputCaptureSource::Run {
public:
    // The thread reads from `input_`, so it must have ended before the input is closed and freed.
    ~DeviceRun() override {
        thread_.stop();
        avformat_close_input(&input_);
    }

    // Opens the device; the FFmpeg status on failure, 0 on success.
    int open(const char* format, const QByteArray& url, AudioCaptureCallback callback) {
        prepareCaptureDevices();
        callback_ = std::move(callback);
        const AVInputFormat* input = av_find_input_format(format);
        if (!input) return AVERROR_DEMUXER_NOT_FOUND;
        // Allocated here rather than by `avformat_open_input`, so that the interrupt callback is
        // already in place while the opening itself may block. If opening fails, FFmpeg frees the
        // context and sets `input_` to null, which the destructor accepts.
        input_ = avformat_alloc_context();
        if (!input_) return AVERROR(ENOMEM);
        input_->interrupt_callback = thread_.interruptCallback();
        AVDictionary* options = nullptr;
        av_dict_set_int(&options, "sample_rate", kCaptureSampleRate, 0);
        av_dict_set_int(&options, "channels", 1, 0);
        const int opened = avformat_open_input(&input_, url.constData(), input, &options);
        // FFmpeg leaves the options it did not use in the dictionary, so it is freed on success
        // and failure alike.
        av_dict_free(&options);
        if (opened < 0) return opened;
        if (input_->nb_streams < 1) return AVERROR_STREAM_NOT_FOUND;
        const AVCodecParameters* par = input_->streams[0]->codecpar;
        channels_ = par->ch_layout.nb_channels;
        codec_ = par->codec_id;
        timeBase_ = input_->streams[0]->time_base;
        const bool knownCodec =
            codec_ == AV_CODEC_ID_PCM_S16LE || codec_ == AV_CODEC_ID_PCM_F32LE || codec_ == AV_CODEC_ID_PCM_S32LE;
        // The options are only requests, so the result is checked. The rate must match because
        // nothing here resamples, but more than one channel is accepted, since `run` mixes them to
        // mono.
        if (par->sample_rate != kCaptureSampleRate || channels_ < 1 || !knownCodec) return AVERROR(EINVAL);
        thread_.start("tolvek-audioin", [this] { run(); });
        return 0;
    }

private:
    // Mixes each packet to mono, queues it in `pending` and delivers full blocks of 1024 frames.
    // After two packets of 700 frames, one block goes out and 376 frames wait, with `pendingStart`
    // moved on by 21,333,333 ns. A remainder shorter than a block is dropped when the loop ends.
    void run() {
        AVPacket* packet = av_packet_alloc();
        const int bytesPerSample = codec_ == AV_CODEC_ID_PCM_S16LE ? 2 : 4;
        std::vector<float> pending;
        pending.reserve(kCaptureBufferFrames * 4);
        int64_t pendingStart = 0;  // host time of pending[0]
        while (!thread_.stopRequested() && packet) {
            if (readDevicePacket(input_, packet, thread_) < 0) break;
            const int64_t arrival = hostTimeNanoseconds();
            const int frames = packet->size / (bytesPerSample * channels_);
            // A packet without a time is taken to have ended on arrival, so 480 frames are dated
            // 10 ms earlier. Otherwise the device's own time, in nanoseconds, is mapped to the
            // host clock.
            const int64_t packetTime =
                packet->pts == AV_NOPTS_VALUE
                    ? arrival - int64_t{frames} * kNanoseconds / kCaptureSampleRate
                    : clock_.hostTime(av_rescale_q(packet->pts, timeBase_, AVRational{1, 1'000'000'000}), arrival);
            // A packet sets the time only when the queue is empty. Otherwise its samples follow
            // the ones left over, whose start time is already known.
            if (pending.empty()) pendingStart = packetTime;
            for (int f = 0; f < frames; ++f) {
                float sum = 0;
                for (int c = 0; c < channels_; ++c) sum += sample(packet->data, f * channels_ + c, bytesPerSample);
                pending.push_back(sum / static_cast<float>(channels_));
            }
            av_packet_unref(packet);
            size_t used = 0;
            while (pending.size() - used >= kCaptureBufferFrames) {
                // A view into `pending`, valid because the queue is not changed until this loop is
                // done.
                const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(pending.data() + used),
                                                     kCaptureBufferFrames * sizeof(float));
                const int64_t t = pendingStart + static_cast<int64_t>(used) * kNanoseconds / kCaptureSampleRate;
                if (auto buffer = makeCaptureBuffer(bytes, t, 0.0)) callback_(*buffer);
                used += kCaptureBufferFrames;
            }
            if (used > 0) {
                // Consumed frames are removed once for all blocks, so the remainder is moved only
                // once. `pendingStart` must advance by the same count to stay the time of
                // `pending[0]`.
                pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(used));
                pendingStart += static_cast<int64_t>(used) * kNanoseconds / kCaptureSampleRate;
            }
        }
        av_packet_free(&packet);
    }

    // Reads one interleaved sample as a float, with full scale at 1.0: the 16-bit value 16384
    // gives 0.5. Copying the bytes avoids any demand on the packet's alignment. The 32-bit
    // integers are divided as doubles because a float cannot hold all their digits; float samples
    // pass unscaled.
    float sample(const uint8_t* data, int index, int bytesPerSample) const {
        if (codec_ == AV_CODEC_ID_PCM_S16LE) {
            int16_t v;
            std::memcpy(&v, data + index * 2, 2);
            return static_cast<float>(v) / 32768.0f;
        }
        if (codec_ == AV_CODEC_ID_PCM_S32LE) {
            int32_t v;
            std::memcpy(&v, data + index * 4, 4);
            return static_cast<float>(v / 2147483648.0);
        }
        float v;
        std::memcpy(&v, data + index * bytesPerSample, 4);
        return v;
    }

    AVFormatContext* input_ = nullptr;
    AVCodecID codec_ = AV_CODEC_ID_NONE;
    AVRational timeBase_{1, 1'000'000};
    int channels_ = 1;
    DeviceClockMapping clock_;  // ALSA and Pulse stamp with the wall clock
    AudioCaptureCallback callback_;
    CaptureThread thread_;
};

}  // namespace

AudioInputCaptureSource::AudioInputCaptureSource() = default;
AudioInputCaptureSource::~AudioInputCaptureSource() { stop(); }

// The old run has ended before the new device is opened, so the same device can be started again.
// After a failure nothing is running and no device is active.
bool AudioInputCaptureSource::start(const QString& deviceUID, AudioCaptureCallback callback) {
    stop();
    std::unique_ptr<Run> run;
    if (deviceUID == QLatin1String(kSyntheticToneId)) {
        run = std::make_unique<ToneRun>(std::move(callback));
    } else {
        auto device = std::make_unique<DeviceRun>();
        // Stays in force for an id with neither prefix, which then fails like a device that cannot
        // be opened.
        int status = AVERROR(ENODEV);
        if (deviceUID.startsWith(QLatin1String("hw:"))) {
            // The plug layer converts any device to mono 48 kHz.
            status = device->open("alsa", QByteArray("plug") + deviceUID.toUtf8(), std::move(callback));
        } else if (deviceUID.startsWith(QLatin1String("pulse:"))) {
            // Drops the six characters of the prefix: "pulse:mic" opens "mic".
            status = device->open("pulse", deviceUID.mid(6).toUtf8(), std::move(callback));
        }
        if (status != 0) {
            printLineToStandardOutput(QStringLiteral("[CoreAudioInputCaptureSource] Failed to select device %1: %2")
                                          .arg(deviceUID)
                                          .arg(status));
            return false;
        }
        run = std::move(device);
    }
    // The new thread is already at work here, so the first callback can come before `start`
    // returns and before `isRunning` gives true.
    std::lock_guard lock(stateLock_);
    run_ = std::move(run);
    activeDeviceUID_ = deviceUID;
    return true;
}

void AudioInputCaptureSource::stop() {
    // Takes the run out under the lock and destroys it after. A callback that asks `isRunning`
    // would otherwise wait for the lock while this call waits for the callback's thread.
    std::unique_ptr<Run> run;
    {
        std::lock_guard lock(stateLock_);
        run = std::move(run_);
        activeDeviceUID_.reset();
    }
    run.reset();  // joins the capture thread outside the lock
}

bool AudioInputCaptureSource::isRunning() const {
    std::lock_guard lock(stateLock_);
    return run_ != nullptr;
}

std::optional<QString> AudioInputCaptureSource::activeDeviceUID() const {
    std::lock_guard lock(stateLock_);
    return activeDeviceUID_;
}

}  // namespace tolvek::media
