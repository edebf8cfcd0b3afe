/*
 * Keeps the chosen recording format behind a lock, so that a reader gets codec, bit rate and
 * resolution from the same set() and never a mixture. The free functions derive fonts and usable
 * resolutions from their arguments alone.
 */
#include "RecordingFormat.h"

namespace tolvek::capture {

// A change of codec or bit rate alone is stored but returns false, since the overlay depends only
// on the frame height.
bool RecordingFormat::set(RecordingVideoCodecSetting codec, int64_t averageBitRate,
                          RecordingVideoResolutionSetting resolution) {
    std::lock_guard lock(mutex_);
    const bool changed = values_.resolution != resolution;
    values_ = {codec, averageBitRate, resolution};
    return changed;
}

RecordingFormatValues RecordingFormat::values() const {
    std::lock_guard lock(mutex_);
    return values_;
}

QHash<OverlayFontScalePreset, FontCache> overlayFontCaches(int videoHeight) {
    QHash<OverlayFontScalePreset, FontCache> caches;
    for (OverlayFontScalePreset preset : allOverlayFontScalePresets)
        caches.insert(preset, FontCache(FontCache::pointSize(videoHeight, preset)));
    return caches;
}

QList<RecordingVideoResolutionSetting> supportedRecordingResolutions(
    const std::function<bool(RecordingVideoResolutionSetting)>& accepts) {
    QList<RecordingVideoResolutionSetting> supported;
    for (RecordingVideoResolutionSetting resolution : allRecordingVideoResolutions())
        if (accepts(resolution)) supported.append(resolution);
    return supported;
}

bool cameraSupportsResolution(const media::CameraDevice& camera, RecordingVideoResolutionSetting resolution) {
    const QSize size = frameSize(resolution);
    // One format must cover both dimensions: 1920×1080 serves r720p and r1080p, while 1440×1080
    // fails r1080p on its width. A camera without formats supports nothing.
    for (const media::CameraFormat& format : camera.formats)
        if (format.width >= size.width() && format.height >= size.height()) return true;
    return false;
}

}  // namespace tolvek::capture
