#pragma once
// The recording format the next recording starts with: codec, average bit
// rate and resolution (1280×720, 1920×1080 or 3840×2160), the resolutions the
// current camera can give, and the overlay fonts of a recording height.
//
// RecordingFormat is guarded by its own lock: the engine changes it on its
// session queue, a recording start reads it on the main thread. The rest are
// pure functions; FontCache needs a QGuiApplication.

#include "media/CaptureDevices.h"
#include "media/Encoders.h"
#include "model/FontCache.h"
#include "model/OverlayFontScalePreset.h"
#include "model/RecordingSettings.h"

#include <QHash>
#include <QList>
#include <QSize>

#include <cstdint>
#include <functional>
#include <mutex>

namespace tolvek::capture {

struct RecordingFormatValues {
    RecordingVideoCodecSetting codec = RecordingVideoCodecSetting::h264;
    int64_t averageBitRate = bitsPerSecond(defaultRecordingVideoBitRate());  // bits per second
    RecordingVideoResolutionSetting resolution = RecordingVideoResolutionSetting::r1080p;

    QSize videoSize() const { return frameSize(resolution); }
    media::VideoCodec encoderCodec() const {
        return codec == RecordingVideoCodecSetting::h265 ? media::VideoCodec::hevc : media::VideoCodec::h264;
    }
    friend bool operator==(const RecordingFormatValues&, const RecordingFormatValues&) = default;
};

class RecordingFormat {
public:
    // Stores the three values; true when the resolution changed (the
    // overlay's font caches and frame cache must then be rebuilt for the new
    // height, under the caller's care).
    bool set(RecordingVideoCodecSetting codec, int64_t averageBitRate, RecordingVideoResolutionSetting resolution);
    RecordingFormatValues values() const;

private:
    mutable std::mutex mutex_;
    RecordingFormatValues values_;
};

// The five overlay font caches of a recording height, one per scale preset:
// 48 × height ÷ 1080 × the preset's factor.
QHash<OverlayFontScalePreset, FontCache> overlayFontCaches(int videoHeight);

// r720p, r1080p and r4K, in that order, those the predicate accepts.
QList<RecordingVideoResolutionSetting> supportedRecordingResolutions(
    const std::function<bool(RecordingVideoResolutionSetting)>& accepts);
// True when the camera offers a format at least that large.
bool cameraSupportsResolution(const media::CameraDevice& camera, RecordingVideoResolutionSetting resolution);

}  // namespace tolvek::capture
