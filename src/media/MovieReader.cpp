/*
 * Opens a movie through avformat and tells its length and stream counts, whether it plays, and
 * what its first picture looks like. The public functions all go through `open`, whose context
 * closes itself, and the two that need a length share `durationOf`. `firstVideoFrame` feeds
 * packets to a decoder until one picture comes out, converts it to RGBA and applies the display
 * matrix. Nothing is kept between calls, so each call opens and probes the file again.
 */
#include "MovieReader.h"

#include "FfmpegSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <QTransform>

#include <cmath>
#include <memory>

namespace tolvek::media {

namespace {

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using FormatContext = std::unique_ptr<AVFormatContext, FormatCloser>;

// Returns null with the reason in `error`, which may itself be null. A failed avformat_open_input
// frees what it allocated, so `raw` needs no cleanup; after that the FormatContext owns it, and a
// failed probe closes the file on return.
FormatContext open(const QString& path, QString* error) {
    quietFfmpegLog();
    AVFormatContext* raw = nullptr;
    const QByteArray native = path.toLocal8Bit();
    int result = avformat_open_input(&raw, native.constData(), nullptr, nullptr);
    if (result < 0) {
        if (error) *error = ffmpegErrorText(result);
        return nullptr;
    }
    FormatContext context(raw);
    result = avformat_find_stream_info(context.get(), nullptr);
    if (result < 0) {
        if (error) *error = ffmpegErrorText(result);
        return nullptr;
    }
    return context;
}

// Seconds: the container's duration when it is positive, otherwise the longest stream's, and 0
// when neither is known. The container counts in AV_TIME_BASE units, so 2,500,000 is 2.5 s; a
// stream counts in its own time base, so 450,000 at 1/90000 is 5 s.
double durationOf(const AVFormatContext* context) {
    if (context->duration != AV_NOPTS_VALUE && context->duration > 0)
        return static_cast<double>(context->duration) / AV_TIME_BASE;
    double longest = 0;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* s = context->streams[i];
        if (s->duration != AV_NOPTS_VALUE && s->duration > 0)
            longest = std::max(longest, s->duration * av_q2d(s->time_base));
    }
    return longest;
}

}  // namespace

std::optional<MovieInfo> readMovieInfo(const QString& path, QString* error) {
    FormatContext context = open(path, error);
    if (!context) return std::nullopt;
    MovieInfo info;
    info.durationSeconds = durationOf(context.get());
    if (!std::isfinite(info.durationSeconds) || info.durationSeconds < 0) info.durationSeconds = 0;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        switch (context->streams[i]->codecpar->codec_type) {
            case AVMEDIA_TYPE_VIDEO:
                ++info.videoStreams;
                break;
            case AVMEDIA_TYPE_AUDIO:
                ++info.audioStreams;
                break;
            default:
                ++info.otherStreams;
                break;
        }
    }
    info.chapters = static_cast<int>(context->nb_chapters);
    return info;
}

bool movieHasPlayableDuration(const QString& path, QString* error) {
    FormatContext context = open(path, error);
    if (!context) return false;
    const double duration = durationOf(context.get());
    bool media = false;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const auto type = context->streams[i]->codecpar->codec_type;
        media = media || type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO;
    }
    // Written as !(duration > 0) so that NaN fails as well. A file with only data or subtitle
    // streams is refused whatever its duration.
    if (!media || !(duration > 0) || !std::isfinite(duration)) {
        if (error) *error = QStringLiteral("no playable duration");
        return false;
    }
    AVPacket* packet = av_packet_alloc();
    // A header alone can state a duration. Reading one packet shows that media data can be read
    // too; the packet is not decoded.
    const int result = av_read_frame(context.get(), packet);
    av_packet_free(&packet);
    if (result < 0) {
        if (error) *error = ffmpegErrorText(result);
        return false;
    }
    return true;
}

namespace {

struct CodecCloser {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameCloser {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketCloser {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// The picture as RGBA, the size the stream gives it.
QImage toImage(const AVFrame* frame) {
    if (frame->width < 1 || frame->height < 1) return {};
    QImage image(frame->width, frame->height, QImage::Format_RGBA8888);
    if (image.isNull()) return {};
    SwsContext* scaler =
        sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), frame->width,
                       frame->height, AV_PIX_FMT_RGBA, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!scaler) return {};
    uint8_t* planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
    sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
    sws_freeContext(scaler);
    return image;
}

// Applies the stream's display matrix: the picture as a player shows it.
QImage upright(QImage image, const AVStream* stream) {
    size_t size = 0;
    const auto* matrix =
        reinterpret_cast<const int32_t*>(av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size));
    if (!matrix || size < 9 * sizeof(int32_t)) return image;
    // A mirrored matrix has a negative determinant: flip, then rotate.
    const double determinant = double(matrix[0]) * matrix[4] - double(matrix[1]) * matrix[3];
    int32_t unmirrored[9];
    std::copy(matrix, matrix + 9, unmirrored);
    if (determinant < 0) {
        image = image.mirrored(true, false);
        av_display_matrix_flip(unmirrored, 1, 0);
    }
    const double counterClockwise = av_display_rotation_get(unmirrored);
    if (!std::isfinite(counterClockwise)) return image;
    // The angle is counterclockwise while QTransform turns clockwise on screen, hence the minus
    // sign. An angle of -90 gives 1 quarter turn, so 90 degrees; an angle of 90 gives -1, which
    // (-1 + 4) % 4 makes 3, so 270 degrees. Other angles round to the nearest quarter.
    const int quarterTurns = static_cast<int>(std::lround(-counterClockwise / 90.0)) % 4;
    if (quarterTurns == 0) return image;
    return image.transformed(QTransform().rotate(90.0 * ((quarterTurns + 4) % 4)));
}

}  // namespace

std::optional<QImage> firstVideoFrame(const QString& path, QString* error) {
    FormatContext context = open(path, error);
    if (!context) return std::nullopt;
    const AVCodec* decoder = nullptr;
    // avformat ranks the video streams and picks the one it rates best. A stream that this
    // libavcodec build has no decoder for also ends in the error below.
    const int index = av_find_best_stream(context.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (index < 0 || !decoder) {
        if (error) *error = QStringLiteral("no video stream");
        return std::nullopt;
    }
    const AVStream* stream = context->streams[index];
    std::unique_ptr<AVCodecContext, CodecCloser> codec(avcodec_alloc_context3(decoder));
    std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    if (!codec || !frame || !packet || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0 ||
        avcodec_open2(codec.get(), decoder, nullptr) < 0) {
        if (error) *error = QStringLiteral("cannot open the video decoder");
        return std::nullopt;
    }
    bool draining = false;
    for (;;) {
        // Asking for a frame before feeding drives the loop: AVERROR(EAGAIN) means the decoder
        // wants more input, and several packets may go in before the first picture comes out.
        // While draining there is no more input, so any code but 0 ends the search.
        int result = avcodec_receive_frame(codec.get(), frame.get());
        if (result == 0) {
            QImage image = toImage(frame.get());
            if (image.isNull()) break;
            return upright(std::move(image), stream);
        }
        if (result != AVERROR(EAGAIN) || draining) {
            if (error) *error = ffmpegErrorText(result);
            return std::nullopt;
        }
        // Feed the next packet of the stream; at the end, drain the decoder.
        for (;;) {
            result = av_read_frame(context.get(), packet.get());
            if (result < 0) {
                // Any read failure counts as the end of the file. The null packet makes the
                // decoder give out the pictures it still holds, which a short file may need to
                // yield its only one.
                draining = true;
                avcodec_send_packet(codec.get(), nullptr);
                break;
            }
            const bool ours = packet->stream_index == index;
            if (ours) result = avcodec_send_packet(codec.get(), packet.get());
            av_packet_unref(packet.get());
            if (ours) break;
        }
        // When draining, `result` may still hold the read error, which is no failure of the
        // decoder.
        if (!draining && result < 0) {
            if (error) *error = ffmpegErrorText(result);
            return std::nullopt;
        }
    }
    if (error) *error = QStringLiteral("the first frame cannot be converted");
    return std::nullopt;
}

}  // namespace tolvek::media
