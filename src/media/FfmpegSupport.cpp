/*
 * Turns FFmpeg error codes into Qt strings and applies two process-wide settings, each at most
 * once.
 */
#include "FfmpegSupport.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <sys/prctl.h>

#include <mutex>

namespace tolvek::media {

QString ffmpegErrorText(int error) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return QString::fromUtf8(text);
}

void keepMemoryInSmallPages() {
    static std::once_flag once;
    std::call_once(once, [] { prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0); });
}

void quietFfmpegLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Verbosity is only ever lowered: a level already at warning or quieter stays as it is.
        if (av_log_get_level() >= AV_LOG_INFO) av_log_set_level(AV_LOG_WARNING);
    });
}

}  // namespace tolvek::media
