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

}  // namespace tolvek::media
