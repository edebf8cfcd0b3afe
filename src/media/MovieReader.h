#pragma once
// Reading movie files through avformat: the duration and playability of a
// movie (used to recover recordings that a quit cut off), and its first
// picture (the thumbnail of an upload).
//
// Blocking file I/O; call off the main thread for large files. Thread-safe.

#include <QImage>
#include <QString>

#include <optional>

namespace tolvek::media {

struct MovieInfo {
    double durationSeconds = 0;  // 0 when unknown
    int videoStreams = 0;
    int audioStreams = 0;
    int otherStreams = 0;
    int chapters = 0;
};

// Nothing (with `error` set) when the file cannot be opened or is not a movie.
std::optional<MovieInfo> readMovieInfo(const QString& path, QString* error = nullptr);

// True when the movie opens, has a video or audio stream, its duration is
// more than 0 seconds and finite, and its first packet can be read.
bool movieHasPlayableDuration(const QString& path, QString* error = nullptr);

// The first picture of the movie's first video stream, decoded and turned
// upright as its display matrix says (a rotation by a multiple of 90°, and a
// mirror). Nothing (with `error` set) when the file has no video stream or no
// frame decodes.
std::optional<QImage> firstVideoFrame(const QString& path, QString* error = nullptr);

}  // namespace tolvek::media
