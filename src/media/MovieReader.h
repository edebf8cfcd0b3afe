#pragma once
// Reading movie files through avformat: the duration and playability of a
// movie (used to recover recordings that a quit cut off).
//
// Blocking file I/O; call off the main thread for large files. Thread-safe.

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

}  // namespace tolvek::media
