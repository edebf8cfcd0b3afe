#pragma once
// Small helpers around the FFmpeg libraries shared by the media layer's
// FFmpeg users (encoders, capture devices).

#include <QString>

namespace tolvek::media {

// FFmpeg's text for an AVERROR code.
QString ffmpegErrorText(int error);

// Once per process: FFmpeg's informational log lines (encoder banners,
// device probing) are silenced; warnings and errors still reach stderr.
void quietFfmpegLog();

// Once per process: its memory stays in ordinary 4 KB pages. x264 asks for
// huge pages (2 MB) for each of its large buffers, and one touched byte of a
// buffer then makes 2 MB resident: a bitstream buffer per encoding thread is
// sized for the worst picture (8 MB at 1080p) and holds tens of kilobytes,
// so two 1080p recordings kept about 20 MB of untouched pages. Encoding
// costs no more CPU time without them (ffmpeg, 300 pictures at 1080p).
void keepMemoryInSmallPages();

}  // namespace tolvek::media
