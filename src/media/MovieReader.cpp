#include "MovieReader.h"

#include "FfmpegSupport.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cmath>
#include <memory>

namespace tolvek::media {

namespace {

struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using FormatContext = std::unique_ptr<AVFormatContext, FormatCloser>;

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
    if (!media || !(duration > 0) || !std::isfinite(duration)) {
        if (error) *error = QStringLiteral("no playable duration");
        return false;
    }
    AVPacket* packet = av_packet_alloc();
    const int result = av_read_frame(context.get(), packet);
    av_packet_free(&packet);
    if (result < 0) {
        if (error) *error = ffmpegErrorText(result);
        return false;
    }
    return true;
}

}  // namespace tolvek::media
