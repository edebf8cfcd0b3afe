/*
 * Turns buffers of PCM audio into AAC packets. A buffer taken by `append` goes through the core's
 * worker to `encode`, which converts it to planar float at the output rate and collects it in a
 * FIFO. The FIFO is cut into frames of the codec's size, and each packet goes back through the
 * core with a time counted from the first buffer. The codec, resampler and FIFO are one chain of
 * state, so `open` must succeed before the worker starts, and `drain` empties them in the same
 * order as the sound flows.
 */
#include "Encoders.h"

#include "EncoderCore.h"
#include "FfmpegSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <atomic>

namespace tolvek::media {

class AudioEncoder::Impl {
public:
    // The worker goes first: its callbacks hold a raw pointer to this object and use the codec,
    // FIFO and resampler freed below.
    ~Impl() {
        core.worker.reset();
        avcodec_free_context(&context);
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&resampler);
        if (fifo) av_audio_fifo_free(fifo);
    }

    bool open(QString* error);
    bool encode(AudioBuffer& buffer);
    void drain();
    bool configureResampler(const AudioBuffer& buffer);
    bool encodeFromFifo(bool flushAll);
    bool receivePackets();

    AudioEncoderSettings settings;
    StreamConfig config;
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwrContext* resampler = nullptr;
    AVAudioFifo* fifo = nullptr;
    // Two planes are enough because `open` admits one or two channels. They grow to the largest
    // size needed and are not shrunk.
    std::vector<uint8_t> scratch[2];  // resampled planar samples, reused
    int inputRate = 0, inputChannels = 0;
    SampleFormat inputFormat = SampleFormat::float32;
    bool haveStart = false;
    int64_t startPts = 0;       // first buffer's time at the output sample rate
    int64_t samplesQueued = 0;  // samples handed to the encoder so far

    EncoderCore<AudioBuffer> core{QStringLiteral("audio")};
};

// Checks the settings before it allocates anything. A refusal further down leaves what was already
// allocated to the destructor, so there is no clean-up on each exit.
bool AudioEncoder::Impl::open(QString* error) {
    auto refuse = [&](const QString& text) {
        if (error) *error = text;
        return false;
    };
    const auto& s = settings;
    if (s.sampleRate < 8000 || s.sampleRate > 96000)
        return refuse(QStringLiteral("Unsupported sample rate %1").arg(s.sampleRate));
    if (s.channels < 1 || s.channels > 2) return refuse(QStringLiteral("Unsupported channel count %1").arg(s.channels));
    if (s.bitRate < 8000 || s.bitRate > 512'000)
        return refuse(QStringLiteral("Unsupported bit rate %1").arg(s.bitRate));
    quietFfmpegLog();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) return refuse(QStringLiteral("The AAC encoder is not available"));
    context = avcodec_alloc_context3(codec);
    frame = av_frame_alloc();
    packet = av_packet_alloc();
    if (!context || !frame || !packet) return refuse(QStringLiteral("Out of memory"));
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context->sample_rate = s.sampleRate;
    av_channel_layout_default(&context->ch_layout, s.channels);
    context->bit_rate = s.bitRate;
    context->time_base = AVRational{1, s.sampleRate};
    // Makes the encoder put its configuration in `extradata`, where `codecConfig` is read from
    // below. It has to be set before `avcodec_open2`.
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int opened = avcodec_open2(context, codec, nullptr);
    if (opened < 0) return refuse(QStringLiteral("The audio encoder cannot start: %1").arg(ffmpegErrorText(opened)));
    frame->format = AV_SAMPLE_FMT_FLTP;
    // The codec sets `frame_size` while opening, so the frame and the FIFO can be sized only now.
    frame->nb_samples = context->frame_size;
    frame->sample_rate = s.sampleRate;
    av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
    if (av_frame_get_buffer(frame, 0) < 0) return refuse(QStringLiteral("Out of memory"));
    // Room for four codec frames is only the starting size: `av_audio_fifo_write` enlarges the
    // FIFO when needed.
    fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, s.channels, context->frame_size * 4);
    if (!fifo) return refuse(QStringLiteral("Out of memory"));
    config.codec = CodecKind::aac;
    config.sampleRate = s.sampleRate;
    config.channels = s.channels;
    config.timescale = s.sampleRate;
    config.codecConfig.assign(context->extradata, context->extradata + context->extradata_size);
    if (config.codecConfig.empty()) return refuse(QStringLiteral("The audio encoder gave no configuration"));
    return true;
}

// Keeps the resampler while rate, channel count and sample format stay the same, and builds a new
// one when one of them changes. The input fields are recorded only after success, and a failure
// leaves `resampler` null, so the next call tries again.
bool AudioEncoder::Impl::configureResampler(const AudioBuffer& buffer) {
    if (resampler && buffer.sampleRate == inputRate && buffer.channels == inputChannels && buffer.format == inputFormat)
        return true;
    swr_free(&resampler);
    AVChannelLayout inLayout;
    av_channel_layout_default(&inLayout, buffer.channels);
    const AVSampleFormat inFormat = buffer.format == SampleFormat::float32 ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
    const int made = swr_alloc_set_opts2(&resampler, &context->ch_layout, AV_SAMPLE_FMT_FLTP, settings.sampleRate,
                                         &inLayout, inFormat, buffer.sampleRate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    if (made < 0 || !resampler || swr_init(resampler) < 0) {
        swr_free(&resampler);
        return false;
    }
    inputRate = buffer.sampleRate;
    inputChannels = buffer.channels;
    inputFormat = buffer.format;
    return true;
}

bool AudioEncoder::Impl::encode(AudioBuffer& buffer) {
    if (!configureResampler(buffer)) {
        core.fail(QStringLiteral("Audio of %1 Hz with %2 channels cannot be converted")
                      .arg(buffer.sampleRate)
                      .arg(buffer.channels));
        return false;
    }
    // Only the first buffer's time is used; later output times follow from the number of samples.
    // At 48,000 Hz a first buffer at 2.5 s gives a `startPts` of 120,000.
    if (!haveStart) {
        haveStart = true;
        startPts = buffer.pts.convertScale(settings.sampleRate).value();
    }
    const int inFrames = buffer.frameCount();
    // An upper bound that also counts samples the resampler holds from earlier calls. For 1024
    // frames from 44,100 to 48,000 Hz it must cover at least 1114 samples, so the input count
    // alone would be too small.
    const int outCapacity = swr_get_out_samples(resampler, inFrames);
    if (outCapacity < 0) return false;
    uint8_t* planes[2];
    for (int c = 0; c < settings.channels; ++c) {
        if (scratch[c].size() < static_cast<size_t>(outCapacity) * sizeof(float))
            scratch[c].resize(static_cast<size_t>(outCapacity) * sizeof(float));
        planes[c] = scratch[c].data();
    }
    const uint8_t* in[1] = {buffer.bytes.data()};
    const int converted = swr_convert(resampler, planes, outCapacity, in, inFrames);
    if (converted < 0) {
        core.fail(QStringLiteral("The audio cannot be resampled"));
        return false;
    }
    // Zero converted samples is no error: the resampler may keep a short input until more arrives.
    if (converted > 0 && av_audio_fifo_write(fifo, reinterpret_cast<void**>(planes), converted) < converted) {
        core.fail(QStringLiteral("Out of memory"));
        return false;
    }
    return encodeFromFifo(false);
}

// Sends whole codec frames and leaves the rest for the next call. With a frame size of 1024 and
// 2500 samples waiting, two frames go out and 452 samples stay; with `flushAll` these make a
// third, short frame. Only the last frame of a stream may be short, so `flushAll` is for `drain`
// alone.
bool AudioEncoder::Impl::encodeFromFifo(bool flushAll) {
    const int frameSize = context->frame_size;
    while (av_audio_fifo_size(fifo) >= frameSize || (flushAll && av_audio_fifo_size(fifo) > 0)) {
        // The encoder may still hold a reference to the samples sent last time. This gives the
        // frame its own storage in that case, so the read below cannot overwrite them.
        if (av_frame_make_writable(frame) < 0) return false;
        const int count = std::min(frameSize, av_audio_fifo_size(fifo));
        frame->nb_samples = count;
        if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->data), count) < count) return false;
        // The frame's time is the count before it is added in: with frames of 1024 samples the
        // times are 0, 1024, 2048, in units of one output sample.
        frame->pts = samplesQueued;
        samplesQueued += count;
        const int sent = avcodec_send_frame(context, frame);
        if (sent < 0) {
            core.failCodec(sent);
            return false;
        }
        if (!receivePackets()) return false;
    }
    // A flush may have left a short count here. `av_frame_make_writable` sizes a new copy by this
    // field, so it must name a full frame again.
    frame->nb_samples = frameSize;
    return true;
}

bool AudioEncoder::Impl::receivePackets() {
    return core.receivePackets(context, packet, [this](EncodedPacket& out, const AVPacket& encoded) {
        out.data.assign(encoded.data, encoded.data + encoded.size);
        // The encoder's times start at zero less its padding, so the first packet can lie before
        // the first buffer. With a `startPts` of 120,000 and a padding of 1024 it is stamped
        // 118,976.
        out.pts = MediaTime(startPts + encoded.pts, settings.sampleRate);
        // AAC packets come out in presentation order, so decode and presentation times are equal.
        out.dts = out.pts;
        out.duration = MediaTime(encoded.duration > 0 ? encoded.duration : context->frame_size, settings.sampleRate);
        out.keyframe = true;
    });
}

// Empties the chain from front to back: the resampler's tail goes into the FIFO, the FIFO into a
// last short frame, and then the codec gives up its delayed packets. Another order would cut off
// the end of the sound.
void AudioEncoder::Impl::drain() {
    if (!haveStart) return;  // nothing was ever encoded
    if (resampler) {
        // Samples the resampler still holds.
        const int pending = swr_get_out_samples(resampler, 0);
        if (pending > 0) {
            uint8_t* planes[2];
            for (int c = 0; c < settings.channels; ++c) {
                if (scratch[c].size() < static_cast<size_t>(pending) * sizeof(float))
                    scratch[c].resize(static_cast<size_t>(pending) * sizeof(float));
                planes[c] = scratch[c].data();
            }
            const int flushed = swr_convert(resampler, planes, pending, nullptr, 0);
            if (flushed > 0) av_audio_fifo_write(fifo, reinterpret_cast<void**>(planes), flushed);
        }
    }
    if (!encodeFromFifo(true)) return;
    // A null frame tells the codec that the input has ended. It takes no more frames after this,
    // and the packets it held back can be received.
    avcodec_send_frame(context, nullptr);
    receivePackets();
}

std::unique_ptr<AudioEncoder> AudioEncoder::create(const AudioEncoderSettings& settings, PacketCallback onPacket,
                                                   QString* error) {
    auto impl = std::make_unique<Impl>();
    impl->settings = settings;
    impl->core.onPacket = std::move(onPacket);
    if (!impl->open(error)) return nullptr;
    Impl* raw = impl.get();
    // The worker starts last, once the codec is open and the packet callback is set. The raw
    // pointer stays valid when `impl` is moved below, since only the owning pointer moves and not
    // the object.
    impl->core.startWorker(
        "tolvek-aenc", settings.queueCapacity, [raw](AudioBuffer& buffer) { return raw->encode(buffer); },
        [raw] { raw->drain(); });
    return std::unique_ptr<AudioEncoder>(new AudioEncoder(std::move(impl)));
}

AudioEncoder::AudioEncoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioEncoder::~AudioEncoder() { cancel(); }

const AudioEncoderSettings& AudioEncoder::settings() const { return impl_->settings; }
const StreamConfig& AudioEncoder::streamConfig() const { return impl_->config; }
// Set by the codec while opening, so it can be read as soon as `create` has returned.
int AudioEncoder::primingFrames() const { return impl_->context->initial_padding; }
bool AudioEncoder::isReadyForMoreMediaData() const { return impl_->core.worker->ready(); }

// Refuses a malformed buffer without marking the encoder as failed, so the caller may go on with
// the next one. The channel count is tested before the remainder is taken, so the divisor cannot
// be zero. Stereo 16-bit audio has 4 bytes a frame: 4096 bytes pass, 4098 do not.
bool AudioEncoder::append(AudioBuffer buffer) {
    const bool wellFormed = buffer.sampleRate >= 1000 && buffer.sampleRate <= 384000 && buffer.channels >= 1 &&
                            buffer.channels <= 2 && buffer.frameCount() > 0 && buffer.pts.isNumeric() &&
                            buffer.bytes.size() % static_cast<size_t>(buffer.bytesPerSample() * buffer.channels) == 0;
    if (!wellFormed) return false;
    // Held across both the test of `stopped` and the offer, so that nothing else holding this
    // mutex can come between them.
    std::lock_guard lock(impl_->core.appendMutex);
    if (impl_->core.stopped) return false;
    return impl_->core.worker->offer(std::move(buffer));
}

void AudioEncoder::finish() { impl_->core.finish(); }
void AudioEncoder::cancel() { impl_->core.cancel(); }
bool AudioEncoder::hasFailed() const { return impl_->core.hasFailed(); }
QString AudioEncoder::errorText() const { return impl_->core.errorText(); }

}  // namespace tolvek::media
