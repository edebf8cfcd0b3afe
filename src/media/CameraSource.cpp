/*
 * Turns a camera id into a stream of timed frames, made on a capture thread of its own. The public
 * calls post to a serial queue, where Impl ends the current run and builds the next: one kind of
 * run draws pictures on a fixed time grid, the other reads device packets through FFmpeg, decodes
 * and converts them. Both fill frames from a pool and hand them to the handler on their thread.
 * The run and the streaming flag are touched on the queue only, and destroying a run stops its
 * thread before anything that thread uses is freed.
 */
#include "CameraSource.h"

#include "CaptureThread.h"
#include "FrameConverter.h"
#include "YuyvPictureFile.h"
#include "platform/HostClock.h"
#include "platform/SerialQueue.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tolvek::media {

namespace {

constexpr int32_t kNanoseconds = 1'000'000'000;

// 1920×1080 gives 0 and 640×480 about 0.44. A height below 1 counts as aspect 0, which avoids the
// division and gives about 1.78.
double aspectDistance(const CameraFormat& f) {
    const double aspect = f.height < 1 ? 0.0 : double(f.width) / f.height;
    return std::abs(aspect - 16.0 / 9.0);
}

// The code's first character sits in the lowest byte. Null for a format outside the table; open()
// then sets no input format and leaves the choice to the demuxer.
const char* ffmpegInputFormat(uint32_t fourcc) {
    const char code[5] = {char(fourcc), char(fourcc >> 8), char(fourcc >> 16), char(fourcc >> 24), 0};
    static const std::pair<const char*, const char*> names[] = {
        {"MJPG", "mjpeg"},   {"JPEG", "mjpeg"}, {"YUYV", "yuyv422"}, {"UYVY", "uyvy422"}, {"NV12", "nv12"},
        {"YU12", "yuv420p"}, {"H264", "h264"},  {"RGB3", "rgb24"},   {"BGR3", "bgr24"},   {"GREY", "gray"}};
    for (const auto& [four, name] : names)
        if (std::string_view(code) == four) return name;
    return nullptr;
}

// A black or white picture (NV12 in limited range).
void fillScene(VideoFrame& frame, bool white) {
    if (frame.format() == PixelFormat::bgra) {
        frame.asImage().fill(white ? Qt::white : Qt::black);
        return;
    }
    for (int p = 0; p < frame.planeCount(); ++p) {
        // The chroma plane has half the rows, rounded up: 540 for a height of 1080, 541 for 1081.
        const int rows = p == 0 ? frame.height() : (frame.height() + 1) / 2;
        // Chroma 128 is colourless; luma 16 and 235 are black and white in limited range.
        const uint8_t value = p == 1 ? 128 : white ? 235 : 16;
        std::memset(frame.plane(p), value, static_cast<size_t>(frame.stride(p)) * rows);
    }
}

// One running capture; stopping joins its thread, after which the handler is never called.
class CaptureRun {
public:
    virtual ~CaptureRun() = default;
};

// Delivers drawn frames at the times start + tick × period. The pool's format depends on
// pictures_, so pictures_ must stay declared before pool_: members are initialized in declaration
// order.
class SyntheticRun final : public CaptureRun {
public:
    SyntheticRun(const TestPatternSettings& settings, std::unique_ptr<YuyvPictureFile> pictures, int poolCapacity,
                 CameraFrameHandler handler, std::shared_ptr<SyntheticCameraControl> control)
        : generator_(settings),
          pictures_(std::move(pictures)),
          pool_(VideoFramePool::create(settings.width, settings.height,
                                       pictures_ ? PixelFormat::nv12 : PixelFormat::bgra, poolCapacity)),
          handler_(std::move(handler)),
          control_(std::move(control)) {
        if (control_) control_->noteStart();
        // Started last, when the members run() reads are built and the start has been counted.
        thread_.start("tolvek-testcam", [this] { run(); });
    }
    ~SyntheticRun() override { thread_.stop(); }

private:
    void run() {
        const int fps = std::max(1, generator_.settings().frameRate);
        // At 30 fps this is 33,333,333 ns. Each due time is computed from start, so oversleeping
        // once does not push later frames back.
        const int64_t period = kNanoseconds / fps;
        const int64_t start = hostTimeNanoseconds();
        int64_t tick = 0;
        while (!thread_.stopRequested()) {
            const int64_t due = start + tick * period;
            sleepUntilHostTime(due);
            // The stop may have been requested during the sleep.
            if (thread_.stopRequested()) break;
            if (control_ && control_->isStalled()) {
                // The tick keeps up with the clock while stalled, so the end of a stall brings no
                // burst of overdue frames.
                tick = std::max(tick + 1, (hostTimeNanoseconds() - start) / period);
                continue;
            }
            VideoFrame frame = pool_->acquire();
            const auto scene = control_ ? control_->scene() : SyntheticCameraScene::testPattern;
            if (scene == SyntheticCameraScene::testPattern && pictures_)
                pictures_->render(tick, frame);
            else if (scene == SyntheticCameraScene::testPattern)
                generator_.render(tick, frame);
            else
                fillScene(frame, scene == SyntheticCameraScene::white);
            // The frame carries its due time rather than the moment it was drawn, which keeps the
            // spacing even when the thread wakes late.
            frame.pts = MediaTime(due, kNanoseconds);
            frame.duration = MediaTime(1, fps);
            handler_(frame);
            if (control_) control_->noteDelivered();
            // Like a camera, a late consumer loses frames rather than delaying later ones.
            const int64_t now = hostTimeNanoseconds();
            // If the handler returns 100 ms after start at tick 0 and 30 fps, 100,000,000 /
            // 33,333,333 gives tick 3, and ticks 1 and 2 are lost. The tick + 1 keeps a quick
            // handler from getting the same tick twice.
            tick = std::max(tick + 1, (now - start) / period);
        }
    }

    TestPatternGenerator generator_;
    std::unique_ptr<YuyvPictureFile> pictures_;  // none: the pattern
    std::shared_ptr<VideoFramePool> pool_;
    CameraFrameHandler handler_;
    std::shared_ptr<SyntheticCameraControl> control_;
    CaptureThread thread_;
};

class V4l2Run final : public CaptureRun {
public:
    ~V4l2Run() override {
        // The thread uses the decoder and the input, so it has to end before they are freed. Both
        // frees accept null, which covers a run whose open() failed early.
        thread_.stop();
        avcodec_free_context(&decoder_);
        avformat_close_input(&input_);
    }

    // Opens the device; false with the failure printed.
    bool open(const CameraDevice& camera, int poolCapacity, CameraFrameHandler handler) {
        prepareCaptureDevices();
        poolCapacity_ = poolCapacity;
        handler_ = std::move(handler);
        input_ = avformat_alloc_context();
        if (!input_) return false;
        // The context is allocated by hand so that the interrupt callback is already in place
        // while avformat_open_input may block.
        input_->interrupt_callback = thread_.interruptCallback();
        AVDictionary* options = nullptr;
        if (auto format = preferredCaptureFormat(camera)) {
            av_dict_set(&options, "video_size",
                        QStringLiteral("%1x%2").arg(format->width).arg(format->height).toLatin1().constData(), 0);
            if (auto rate = preferredFrameRate(*format)) av_dict_set_int(&options, "framerate", *rate, 0);
            if (const char* name = ffmpegInputFormat(format->pixelFormat))
                av_dict_set(&options, "input_format", name, 0);
        }
        // On failure this call frees the context and sets input_ to null, so the destructor does
        // not free it again.
        const int opened = avformat_open_input(&input_, camera.devicePath.toLocal8Bit().constData(),
                                               av_find_input_format("video4linux2"), &options);
        av_dict_free(&options);
        if (opened < 0) {
            printLineToStandardOutput(
                QStringLiteral("[CMIOCameraSource] CMIODeviceStartStream failed: %1").arg(opened));
            return false;
        }
        stream_ = av_find_best_stream(input_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (stream_ < 0) {
            printLineToStandardOutput(QStringLiteral("[CMIOCameraSource] No input stream found on device: ") +
                                      camera.id);
            return false;
        }
        const AVCodecParameters* par = input_->streams[stream_]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        decoder_ = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!decoder_ || avcodec_parameters_to_context(decoder_, par) < 0 ||
            avcodec_open2(decoder_, codec, nullptr) < 0) {
            printLineToStandardOutput(
                QStringLiteral("[CMIOCameraSource] CMIODeviceStartStream failed: %1").arg(AVERROR_DECODER_NOT_FOUND));
            return false;
        }
        // An unknown rate comes back as 0/1, and deliver() then leaves the frame's duration unset.
        frameRate_ = av_guess_frame_rate(input_, input_->streams[stream_], nullptr);
        timeBase_ = input_->streams[stream_]->time_base;
        // Nothing here is locked: the fields run() reads must be set before the thread starts.
        thread_.start("tolvek-camera", [this] { run(); });
        return true;
    }

private:
    void run() {
        AVPacket* packet = av_packet_alloc();
        AVFrame* picture = av_frame_alloc();
        while (!thread_.stopRequested() && packet && picture) {
            // Ends when the device went away or the run was stopped.
            if (readDevicePacket(input_, packet, thread_) < 0) break;
            if (packet->stream_index != stream_) {
                av_packet_unref(packet);
                continue;
            }
            // Taken before decoding, so that the decoding time does not enter the clock mapping.
            const int64_t arrival = hostTimeNanoseconds();
            // With a time base of 1/1,000,000, a pts of 2,500,000 becomes 2,500,000,000 ns. A
            // packet without a pts uses its arrival time.
            const int64_t stamp = packet->pts == AV_NOPTS_VALUE
                                      ? arrival
                                      : av_rescale_q(packet->pts, timeBase_, AVRational{1, kNanoseconds});
            const int sent = avcodec_send_packet(decoder_, packet);
            // The decoder holds its own reference to the data it needs, so the packet is released
            // whether or not it was accepted.
            av_packet_unref(packet);
            if (sent < 0) continue;  // a damaged frame is skipped
            deliver(picture, clock_.hostTime(stamp, arrival));
        }
        av_packet_free(&packet);
        av_frame_free(&picture);
    }

    // Takes pictures until the decoder has no more to give, which may be none for a packet. They
    // all get the time of the packet just sent.
    void deliver(AVFrame* picture, int64_t pts) {
        while (avcodec_receive_frame(decoder_, picture) == 0) {
            // A YUV picture in the recording's colours goes on as NV12 (the
            // path's and the encoders' format: converted once); any other
            // becomes BGRA.
            const bool nv12 = FrameConverter::takesAsNv12(picture);
            const PixelFormat format = nv12 ? PixelFormat::nv12 : PixelFormat::bgra;
            // Creates the pool at the first picture and replaces it when the size or format
            // changes in mid-stream, so a frame always fits its picture.
            if (!pool_ || pool_->width() != picture->width || pool_->height() != picture->height ||
                pool_->format() != format)
                pool_ = VideoFramePool::create(picture->width, picture->height, format, poolCapacity_);
            VideoFrame frame = pool_->acquire();
            const bool converted = nv12 ? FrameConverter::toNv12(picture, frame) : converter_.toBgra(picture, frame);
            // Released before the handler runs, so the decoder's buffer is not held during it, and
            // before the check, so a failed conversion releases it too.
            av_frame_unref(picture);
            if (!converted) continue;
            frame.pts = MediaTime(pts, kNanoseconds);
            // The duration is the inverse of the rate: 30000/1001 fps gives 1001/30000 s.
            if (frameRate_.num > 0 && frameRate_.den > 0) frame.duration = MediaTime(frameRate_.den, frameRate_.num);
            handler_(frame);
        }
    }

    AVFormatContext* input_ = nullptr;
    AVCodecContext* decoder_ = nullptr;
    int stream_ = -1;
    AVRational frameRate_{0, 1};
    AVRational timeBase_{1, 1'000'000};
    FrameConverter converter_;
    std::shared_ptr<VideoFramePool> pool_;
    int poolCapacity_ = 2;
    CameraFrameHandler handler_;
    DeviceClockMapping clock_;  // device times may be on the monotonic or the wall clock
    CaptureThread thread_;
};

}  // namespace

// Sorts a copy. Of 2592×1944, 1280×720 and 1920×1080 the last wins: the first is larger but 4:3,
// and the other two tie at distance 0. The sort is stable, so full ties keep the camera's order.
std::optional<CameraFormat> preferredCaptureFormat(const CameraDevice& camera) {
    if (camera.formats.empty()) return std::nullopt;
    std::vector<CameraFormat> formats = camera.formats;
    auto usableRate = [](const CameraFormat& f) { return preferredFrameRate(f).value_or(0); };
    std::stable_sort(formats.begin(), formats.end(), [&](const CameraFormat& a, const CameraFormat& b) {
        const double da = aspectDistance(a), db = aspectDistance(b);
        if (da != db) return da < db;
        // Widened before multiplying, so that a large size cannot overflow int.
        const int64_t areaA = int64_t{a.width} * a.height, areaB = int64_t{b.width} * b.height;
        if (areaA != areaB) return areaA > areaB;
        return usableRate(a) > usableRate(b);
    });
    return formats.front();
}

std::optional<int> preferredFrameRate(const CameraFormat& format) {
    if (format.frameRates.empty()) return std::nullopt;
    const FrameRateRange* best = &format.frameRates.front();
    for (const auto& range : format.frameRates)
        if (range.maximum > best->maximum) best = &range;
    // A maximum of 60 gives 30 and 29.97 gives 29, but a range of 50 to 60 gives none, as 30 lies
    // below its minimum.
    const double r = std::min(best->maximum, 30.0);
    if (r > 0 && r >= best->minimum) return static_cast<int>(r);
    return std::nullopt;
}

class CameraSource::Impl : public std::enable_shared_from_this<CameraSource::Impl> {
public:
    Impl(CameraSourceOptions options, std::shared_ptr<const CaptureDeviceProbe> probe)
        : options(std::move(options)), probe(std::move(probe)) {}

    // Destroying the run joins its thread, so the old handler has made its last call when this
    // returns. Harmless when nothing runs.
    void stopOnQueue() {
        run.reset();
        streaming = false;
    }

    void startOnQueue(const QString& uid, CameraFrameHandler handler) {
        // Done before the lookup, so a failed start leaves the source stopped and the same device
        // can be opened again.
        stopOnQueue();
        if (uid == QLatin1String(kSyntheticCameraId)) {
            std::unique_ptr<YuyvPictureFile> pictures;
            if (!options.synthetic.pictureFile.isEmpty()) {
                auto opened = YuyvPictureFile::open(options.synthetic.pictureFile, options.synthetic.width,
                                                    options.synthetic.height);
                if (!opened) {
                    printLineToStandardOutput(QStringLiteral("[CMIOCameraSource] ") + opened.error());
                    return;
                }
                pictures = std::move(opened).value();
            }
            run = std::make_unique<SyntheticRun>(options.synthetic, std::move(pictures), options.framePoolCapacity,
                                                 std::move(handler), options.syntheticControl);
            streaming = true;
            printLineToStandardOutput(
                QStringLiteral("[CMIOCameraSource] Streaming from '%1' (device=synthetic, stream=0)").arg(uid));
            return;
        }
        const auto cameras = CaptureDeviceList(probe).cameras();
        const auto found =
            std::find_if(cameras.begin(), cameras.end(), [&](const CameraDevice& c) { return c.id == uid; });
        // A camera without a device path cannot be opened and counts as not found.
        if (found == cameras.end() || found->devicePath.isEmpty()) {
            printLineToStandardOutput(QStringLiteral("[CMIOCameraSource] Device not found for UID: ") + uid);
            return;
        }
        auto v4l2 = std::make_unique<V4l2Run>();
        // The new run is stored only once it is open; on failure v4l2 goes out of scope and cleans
        // up what was opened. Opening happens on the queue, so a stop posted meanwhile waits for
        // it.
        if (!v4l2->open(*found, options.framePoolCapacity, std::move(handler))) return;
        run = std::move(v4l2);
        streaming = true;
        printLineToStandardOutput(
            QStringLiteral("[CMIOCameraSource] Streaming from '%1' (device=%2, stream=0)").arg(uid, found->devicePath));
    }

    CameraSourceOptions options;
    std::shared_ptr<const CaptureDeviceProbe> probe;
    std::unique_ptr<CaptureRun> run;  // queue only
    bool streaming = false;           // queue only
    // Declared last, so it is destroyed before the members its tasks work on.
    SerialQueue queue{"tolvek.cameraQueue"};
};

CameraSource::CameraSource(CameraSourceOptions options, std::shared_ptr<const CaptureDeviceProbe> probe)
    : impl_(std::make_shared<Impl>(std::move(options), std::move(probe))) {}

CameraSource::~CameraSource() {
    // Waits for the queue, so starts posted earlier run first and are then stopped. Called from
    // the frame handler this would deadlock: the queue would wait for the capture thread, which
    // waits for the queue.
    impl_->queue.postSync([impl = impl_.get()] { impl->stopOnQueue(); });
}

void CameraSource::start(const QString& uid, CameraFrameHandler onFrame) {
    // The weak pointer keeps a posted task from prolonging the source's life; a task that runs
    // after Impl is gone does nothing.
    std::weak_ptr<Impl> weak = impl_;
    impl_->queue.post([weak, uid, onFrame = std::move(onFrame)]() mutable {
        if (auto impl = weak.lock()) impl->startOnQueue(uid, std::move(onFrame));
    });
}

void CameraSource::stop() {
    std::weak_ptr<Impl> weak = impl_;
    impl_->queue.post([weak] {
        if (auto impl = weak.lock()) impl->stopOnQueue();
    });
}

bool CameraSource::isStreaming() const {
    bool streaming = false;
    // Runs behind the tasks already queued, so a call after start() tells whether that start
    // succeeded. The references stay valid because the call blocks.
    impl_->queue.postSync([&] { streaming = impl_->streaming; });
    return streaming;
}

}  // namespace tolvek::media
