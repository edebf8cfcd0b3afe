#pragma once
// Helpers of the movie writer tests: a recording driven from the synthetic
// picture and tone generators (faster than real time), and the independent
// validators (ffprobe, ffmpeg, mediainfo, exiftool) read as JSON or text.

#include "media/MovieMuxer.h"
#include "media/MovieWriter.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace tolvek::test {

struct ChapterSpec {
    QString title;
    double startSeconds = 0;
    double endSeconds = 0;
};

struct MetadataEntrySpec {
    double seconds = 0;  // movie time
    QString json;
};

struct RecordingPlan {
    int width = 320;
    int height = 180;
    int frameRate = 30;
    double seconds = 2.0;
    media::VideoCodec codec = media::VideoCodec::h264;
    bool aac = true;
    int aacChannels = 1;
    bool lpcm = false;      // an LPCM s16 mono 48 kHz track, not enabled
    bool metadata = false;  // a timeline 'mebx' track
    std::vector<MetadataEntrySpec> entries;
    std::vector<ChapterSpec> chapters;
    std::vector<media::MetadataItem> fileMetadata;
    double fragmentSeconds = 10.0;   // 0: no fragments
    double sessionStartSeconds = 0;  // source time of movie time 0
    // Called after each second of media has been appended (seconds so far);
    // returning false stops the recording without finishing it.
    std::function<bool(int)> onSecond;
    bool finish = true;
    double paceFactor = 0;  // media seconds per wall second; 0: as fast as possible
};

struct RecordingResult {
    bool started = false;
    media::MovieWriterStatus status = media::MovieWriterStatus::unknown;
    QString error;
    int framesAppended = 0;
    int framesRefused = 0;
};

// Records the plan into `path`; returns when the writer finished (or, with
// `finish` false or a stop from `onSecond`, right after the last append).
RecordingResult recordMovie(const QString& path, const RecordingPlan& plan);

// A 320×180 H.264 video track (an SPS-less avcC stub) for muxer tests that
// write their own samples.
inline media::MuxTrackConfig smallVideoTrack(uint32_t timescale) {
    media::MuxTrackConfig track;
    track.format.kind = media::atoms::TrackKind::video;
    track.format.codec = media::CodecKind::h264;
    track.format.width = 320;
    track.format.height = 180;
    track.format.codecConfig = {1, 100, 0, 31, 0xFF, 0xE0, 0};
    track.timescale = timescale;
    return track;
}

// The chapter text sample bytes: 16-bit big-endian length + UTF-8 title.
std::vector<uint8_t> chapterBytes(const QString& title);

// ffprobe -show_format -show_streams -show_chapters as JSON; empty on failure.
QJsonObject ffprobe(const QString& path, const QString& extra = QString());
// `ffmpeg -f null` over every stream; the decoded time (seconds) of the
// last progress line, -1 when decoding failed. `log` gets stderr.
double decodeSeconds(const QString& path, QByteArray* log = nullptr);
// The MD5 of each audio packet of a movie, in order (ffprobe).
QStringList audioPacketHashes(const QString& path);
// Exit code of a shell command; output in `out`.
int shell(const QString& command, QByteArray* out);
QString quoted(const QString& path);

}  // namespace tolvek::test
