#include "Encoders.h"

#include "CodecConfigRecords.h"
#include "EncoderCore.h"
#include "FfmpegSupport.h"
#include "FrameConverter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <atomic>
#include <deque>
#include <limits>
#include <thread>

namespace tolvek::media {

// ---------------------------------------------------------------- packet pool

std::shared_ptr<EncodedPacketPool> EncodedPacketPool::create(int capacity, size_t maxSpareBytes) {
    return std::shared_ptr<EncodedPacketPool>(new EncodedPacketPool(capacity < 0 ? 0 : capacity, maxSpareBytes));
}

std::shared_ptr<EncodedPacket> EncodedPacketPool::acquire() {
    std::unique_ptr<EncodedPacket> packet;
    {
        std::lock_guard lock(mutex_);
        if (!free_.empty()) {
            packet = std::move(free_.back());
            free_.pop_back();
            freeBytes_ -= packet->data.capacity();
        }
    }
    if (!packet) packet = std::make_unique<EncodedPacket>();
    std::weak_ptr<EncodedPacketPool> owner = weak_from_this();
    return std::shared_ptr<EncodedPacket>(packet.release(), [owner](EncodedPacket* p) {
        if (auto pool = owner.lock()) {
            pool->recycle(p);
        } else {
            delete p;
        }
    });
}

void EncodedPacketPool::recycle(EncodedPacket* packet) {
    // A buffer much larger than the packet it comes back with (it held a key
    // frame once) is let go; otherwise every pooled packet would end up
    // keeping the largest packet it ever held, and the pool's memory would
    // climb through a recording towards capacity x the largest key frame.
    constexpr size_t kSpareBytes = 16 << 10;
    if (packet->data.capacity() > 2 * packet->data.size() + kSpareBytes)
        std::vector<uint8_t>().swap(packet->data);
    else
        packet->data.clear();  // keeps the capacity
    packet->pts = packet->dts = packet->duration = MediaTime();
    packet->keyframe = false;
    std::lock_guard lock(mutex_);
    if (static_cast<int>(free_.size()) < capacity_ && freeBytes_ + packet->data.capacity() <= maxSpareBytes_) {
        freeBytes_ += packet->data.capacity();
        free_.emplace_back(packet);
    } else {
        delete packet;
    }
}

// ---------------------------------------------------------------- presets

std::string defaultVideoPreset(VideoCodec codec) {
    // x264 "ultrafast" (with the 8x8 transform kept on for High profile) is
    // the only preset that keeps the whole capture path of two 1080p30 files
    // within 1.2 cores and one 4K30 file within 2 cores (bench/media:
    // superfast needs about 1.2 and 2.4-2.9 cores, grainy pictures 1.9).
    // HEVC: x265 "ultrafast" needs more than 1.35 cores per 1080p30 file, so
    // two HEVC files (main and clean) cannot be encoded in real time on a
    // 2-core machine; HEVC recordings need a faster machine.
    return "ultrafast";
}

VideoEncoderThreads videoEncoderThreads(const VideoEncoderSettings& s, int cores) {
    if (s.codec != VideoCodec::h264 || s.purpose != VideoEncoderPurpose::recording) return {s.threads, false};
    if (s.threads > 0) return {s.threads, s.threads > 1};
    // One x264 thread at the fastest preset encodes a whole 1080p30 picture
    // stream in about 0.3 of a core.
    constexpr int64_t kOneThreadPixelRate = int64_t{1920} * 1080 * 30;
    if (int64_t{s.width} * s.height * std::max(1, s.expectedFrameRate) <= kOneThreadPixelRate) return {1, false};
    constexpr int kRowsPerSlice = 272;
    const int slices = std::clamp((s.height + kRowsPerSlice - 1) / kRowsPerSlice, 1, std::max(1, cores));
    return {slices, slices > 1};
}

namespace {

bool isKnownPreset(const std::string& preset) {
    static const char* const names[] = {"ultrafast", "superfast", "veryfast", "faster",  "fast",
                                        "medium",    "slow",      "slower",   "veryslow"};
    for (const char* name : names)
        if (preset == name) return true;
    return false;
}

struct VideoItem {
    VideoFrame frame;
    int64_t pts = 0;
    int64_t duration = 0;
};

}  // namespace

// ---------------------------------------------------------------- video encoder

class VideoEncoder::Impl {
public:
    ~Impl() {
        core.worker.reset();
        avcodec_free_context(&context);
        av_frame_free(&picture);
        av_frame_free(&shared);
        av_packet_free(&packet);
    }

    bool open(QString* error);
    bool wrap(VideoItem& item);
    bool encode(VideoItem& item);
    void drain();
    bool receivePackets();

    VideoEncoderSettings settings;
    StreamConfig config;
    AVCodecContext* context = nullptr;
    AVFrame* picture = nullptr;  // the conversion of frames the encoder cannot take as they are
    AVFrame* shared = nullptr;   // a frame the encoder takes as it is, over its own pixels
    AVPacket* packet = nullptr;
    FrameConverter converter;
    std::deque<std::pair<int64_t, int64_t>> durations;  // pts → duration of frames inside the encoder
    int64_t defaultDuration = 1;

    int64_t lastPts = std::numeric_limits<int64_t>::min();  // guarded by core.appendMutex
    std::atomic<int64_t> encodedFrames{0};
    std::atomic<int64_t> refusedFrames{0};
    std::atomic<bool> keyFrameRequested{false};

    EncoderCore<VideoItem> core{QStringLiteral("video")};
};

bool VideoEncoder::Impl::open(QString* error) {
    auto refuse = [&](const QString& text) {
        if (error) *error = text;
        return false;
    };
    const auto& s = settings;
    if (s.width <= 0 || s.height <= 0 || s.width > 8192 || s.height > 8192 || s.width % 2 || s.height % 2)
        return refuse(QStringLiteral("Unsupported picture size %1x%2").arg(s.width).arg(s.height));
    if (s.averageBitRate < 10'000 || s.averageBitRate > 1'000'000'000)
        return refuse(QStringLiteral("Unsupported bit rate %1").arg(s.averageBitRate));
    if (s.expectedFrameRate < 1 || s.expectedFrameRate > 240)
        return refuse(QStringLiteral("Unsupported frame rate %1").arg(s.expectedFrameRate));
    if (s.timescale <= 0) return refuse(QStringLiteral("Unsupported timescale %1").arg(s.timescale));
    if (s.keyframeIntervalFrames < 0 || s.keyframeIntervalFrames > 100'000)
        return refuse(QStringLiteral("Unsupported keyframe interval %1").arg(s.keyframeIntervalFrames));
    if (s.purpose == VideoEncoderPurpose::statusStream && s.codec != VideoCodec::h264)
        return refuse(QStringLiteral("The status stream is H.264 only"));
    settings.preset = s.preset.empty() ? defaultVideoPreset(s.codec) : s.preset;
    if (!isKnownPreset(settings.preset))
        return refuse(QStringLiteral("Unknown encoder preset \"%1\"").arg(QString::fromStdString(settings.preset)));

    quietFfmpegLog();
    keepMemoryInSmallPages();
    const bool h264 = s.codec == VideoCodec::h264;
    // HEVC costs far more CPU than H.264 (see defaultVideoPreset): two HEVC
    // files at once do not run in real time on two cores.
    const AVCodec* codec = avcodec_find_encoder_by_name(h264 ? "libx264" : "libx265");
    if (!codec)
        return refuse(h264 ? QStringLiteral("libx264 is not available") : QStringLiteral("libx265 is not available"));
    context = avcodec_alloc_context3(codec);
    picture = av_frame_alloc();
    shared = av_frame_alloc();
    packet = av_packet_alloc();
    if (!context || !picture || !shared || !packet) return refuse(QStringLiteral("Out of memory"));

    context->width = s.width;
    context->height = s.height;
    // x264 works on NV12 internally, so it takes NV12 without a further copy; x265 wants planar.
    context->pix_fmt = h264 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
    context->time_base = AVRational{1, s.timescale};
    context->framerate = AVRational{s.expectedFrameRate, 1};
    context->bit_rate = s.averageBitRate;
    const bool status = s.purpose == VideoEncoderPurpose::statusStream;
    const int keyint = s.keyframeIntervalFrames > 0 ? s.keyframeIntervalFrames : s.expectedFrameRate * (status ? 1 : 2);
    context->gop_size = keyint;
    const VideoEncoderThreads threads =
        videoEncoderThreads(s, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    context->thread_count = threads.count;
    if (threads.sliced) context->thread_type = FF_THREAD_SLICE;
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    context->colorspace = AVCOL_SPC_BT709;
    context->color_primaries = AVCOL_PRI_BT709;
    context->color_trc = AVCOL_TRC_BT709;
    context->color_range = AVCOL_RANGE_MPEG;
    if (status) {
        context->rc_max_rate = s.averageBitRate;
        context->rc_buffer_size = static_cast<int>(std::min<int64_t>(s.averageBitRate, INT32_MAX));
        context->max_b_frames = 0;
    }

    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", settings.preset.c_str(), 0);
    // A key frame asked for (requestKeyFrame) starts a closed group: an IDR picture.
    av_dict_set(&options, "forced-idr", "1", 0);
    if (h264) {
        av_dict_set(&options, "profile", status ? "baseline" : "high", 0);
        if (status) av_dict_set(&options, "tune", "zerolatency", 0);
        // The fastest presets switch the 8x8 transform off, which would make
        // the stream Baseline; recordings are High profile.
        if (!status) av_dict_set(&options, "x264-params", "8x8dct=1", 0);
    } else {
        av_dict_set(&options, "profile", "main", 0);
        av_dict_set(&options, "x265-params", "log-level=error", 0);
    }
    const int opened = avcodec_open2(context, codec, &options);
    av_dict_free(&options);
    if (opened < 0) return refuse(QStringLiteral("The video encoder cannot start: %1").arg(ffmpegErrorText(opened)));

    picture->format = context->pix_fmt;
    picture->width = s.width;
    picture->height = s.height;
    if (av_frame_get_buffer(picture, 64) < 0) return refuse(QStringLiteral("Out of memory"));

    const std::span<const uint8_t> headers(context->extradata, static_cast<size_t>(context->extradata_size));
    config.codec = h264 ? CodecKind::h264 : CodecKind::hevc;
    config.width = s.width;
    config.height = s.height;
    config.timescale = s.timescale;
    config.codecConfig =
        h264 ? makeAvcDecoderConfigurationRecord(headers) : makeHevcDecoderConfigurationRecord(headers);
    if (config.codecConfig.empty()) return refuse(QStringLiteral("The video encoder gave no parameter sets"));
    defaultDuration = std::max<int64_t>(1, s.timescale / s.expectedFrameRate);
    return true;
}

// An NV12 frame of the encoder's size goes to the encoder over its own
// pixels: the codec holds a reference to the frame (not a copy) for as long
// as it reads it, and the frame returns to its pool when the codec lets go.
bool VideoEncoder::Impl::wrap(VideoItem& item) {
    const VideoFrame& frame = item.frame;
    if (context->pix_fmt != AV_PIX_FMT_NV12 || frame.format() != PixelFormat::nv12 ||
        frame.width() != settings.width || frame.height() != settings.height)
        return false;
    const size_t chromaRows = static_cast<size_t>((frame.height() + 1) / 2);
    const size_t bytes = static_cast<size_t>(frame.plane(1) - frame.plane(0)) +
                         static_cast<size_t>(frame.stride(1)) * chromaRows;
    auto* held = new VideoFrame(std::move(item.frame));
    AVBufferRef* buffer = av_buffer_create(
        held->plane(0), bytes, [](void* opaque, uint8_t*) { delete static_cast<VideoFrame*>(opaque); }, held,
        AV_BUFFER_FLAG_READONLY);
    if (!buffer) {
        item.frame = std::move(*held);
        delete held;
        return false;
    }
    shared->buf[0] = buffer;
    shared->format = AV_PIX_FMT_NV12;
    shared->width = held->width();
    shared->height = held->height();
    for (int p = 0; p < 2; ++p) {
        shared->data[p] = held->plane(p);
        shared->linesize[p] = held->stride(p);
    }
    return true;
}

bool VideoEncoder::Impl::encode(VideoItem& item) {
    AVFrame* input = shared;
    if (!wrap(item)) {
        input = picture;
        if (av_frame_make_writable(picture) < 0 || !converter.toYuv(item.frame, picture)) {
            core.fail(QStringLiteral("The video frame cannot be converted"));
            return false;
        }
        item.frame = VideoFrame();  // the pixels are no longer needed: give the frame back to its pool
    }
    input->pts = item.pts;
    input->pict_type = keyFrameRequested.exchange(false) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    durations.emplace_back(item.pts, item.duration);
    const int sent = avcodec_send_frame(context, input);
    av_frame_unref(shared);  // the codec keeps its own reference while it needs the pixels
    if (sent < 0) {
        core.failCodec(sent);
        return false;
    }
    encodedFrames.fetch_add(1, std::memory_order_relaxed);
    return receivePackets();
}

bool VideoEncoder::Impl::receivePackets() {
    return core.receivePackets(context, packet, [this](EncodedPacket& out, const AVPacket& encoded) {
        out.data.reserve(static_cast<size_t>(encoded.size) + 16);
        appendLengthPrefixed(std::span<const uint8_t>(encoded.data, static_cast<size_t>(encoded.size)), out.data);
        int64_t duration = defaultDuration;
        for (auto it = durations.begin(); it != durations.end(); ++it) {
            if (it->first == encoded.pts) {
                duration = it->second;
                durations.erase(it);
                break;
            }
        }
        const int32_t ts = settings.timescale;
        out.pts = MediaTime(encoded.pts, ts);
        out.dts = encoded.dts == AV_NOPTS_VALUE ? out.pts : MediaTime(encoded.dts, ts);
        out.duration = MediaTime(duration, ts);
        out.keyframe = (encoded.flags & AV_PKT_FLAG_KEY) != 0;
    });
}

void VideoEncoder::Impl::drain() {
    const int sent = avcodec_send_frame(context, nullptr);
    if (sent < 0 && sent != AVERROR_EOF) {
        core.failCodec(sent);
        return;
    }
    receivePackets();
}

std::unique_ptr<VideoEncoder> VideoEncoder::create(const VideoEncoderSettings& settings, PacketCallback onPacket,
                                                   QString* error) {
    auto impl = std::make_unique<Impl>();
    impl->settings = settings;
    impl->core.onPacket = std::move(onPacket);
    if (!impl->open(error)) return nullptr;
    Impl* raw = impl.get();
    impl->core.startWorker(
        "tolvek-venc", settings.queueCapacity, [raw](VideoItem& item) { return raw->encode(item); },
        [raw] { raw->drain(); });
    return std::unique_ptr<VideoEncoder>(new VideoEncoder(std::move(impl)));
}

VideoEncoder::VideoEncoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VideoEncoder::~VideoEncoder() { cancel(); }

const VideoEncoderSettings& VideoEncoder::settings() const { return impl_->settings; }
const StreamConfig& VideoEncoder::streamConfig() const { return impl_->config; }

bool VideoEncoder::isReadyForMoreMediaData() const { return impl_->core.worker->ready(); }

bool VideoEncoder::append(const VideoFrame& frame) {
    auto& d = *impl_;
    auto refuse = [&] {
        d.refusedFrames.fetch_add(1, std::memory_order_relaxed);
        return false;
    };
    if (frame.isNull() || frame.width() != d.settings.width || frame.height() != d.settings.height ||
        !frame.pts.isNumeric())
        return refuse();
    VideoItem item;
    item.pts = frame.pts.convertScale(d.settings.timescale).value();
    item.duration = frame.duration.isNumeric() && frame.duration > MediaTime::zero()
                        ? std::max<int64_t>(1, frame.duration.convertScale(d.settings.timescale).value())
                        : d.defaultDuration;
    item.frame = frame;
    std::lock_guard lock(d.core.appendMutex);
    if (d.core.stopped || item.pts <= d.lastPts) return refuse();
    const int64_t pts = item.pts;
    if (!d.core.worker->offer(std::move(item))) return refuse();
    d.lastPts = pts;
    return true;
}

void VideoEncoder::requestKeyFrame() { impl_->keyFrameRequested.store(true); }

void VideoEncoder::finish() { impl_->core.finish(); }
void VideoEncoder::cancel() { impl_->core.cancel(); }
bool VideoEncoder::hasFailed() const { return impl_->core.hasFailed(); }
QString VideoEncoder::errorText() const { return impl_->core.errorText(); }

int64_t VideoEncoder::encodedFrameCount() const { return impl_->encodedFrames.load(); }
int64_t VideoEncoder::refusedFrameCount() const { return impl_->refusedFrames.load(); }

}  // namespace tolvek::media
