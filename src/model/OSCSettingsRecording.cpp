// OSCSettings: recording, overlay and feature settings.
#include "OSCSettings.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cmath>

namespace tolvek {

namespace {

// Removes the image file; false (with a line) when one stays behind.
bool removeWatermarkImage(const QString& path) {
    // exists() follows symbolic links, so a link whose target is gone reports false. The
    // isSymLink() test catches that case, and the dangling link is then removed as well. A path
    // with nothing at it counts as success, so removing twice gives true both times.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) return true;
    if (QFile::remove(path)) return true;
    qWarning().noquote() << "Watermark image" << path << "could not be removed";
    return false;
}

// Atomic replacement of the image file. An image above the bound, or one whose
// write fails, removes the file instead: a later launch finds no image rather
// than an earlier one.
void writeWatermarkImage(const QString& path, const std::optional<QByteArray>& data) {
    // Without a path the image has no place on disk, so nothing is written or removed and no
    // warning appears.
    if (path.isEmpty()) return;
    if (!data) {
        removeWatermarkImage(path);
        return;
    }
    // The bound is inclusive: an image of exactly kMaxWatermarkImageBytes is written, one byte
    // more is refused. readWatermarkImage() tests the same limit, so a file accepted here is not
    // turned down for its size when read back.
    if (data->size() > OSCSettings::kMaxWatermarkImageBytes) {
        qWarning().noquote() << "Watermark image of" << data->size() << "bytes is above the bound of"
                             << OSCSettings::kMaxWatermarkImageBytes << "bytes; it is used until the program ends";
        removeWatermarkImage(path);
        return;
    }
    // QSaveFile collects the bytes in a temporary file and puts it in place of the target on
    // commit(), so an earlier image stays whole while the new one is being written.
    QSaveFile file(path);
    // The flush makes a short write fail here: a failed flush inside commit()
    // would still put the cut-off file in place.
    bool written = file.open(QIODevice::WriteOnly) && file.write(*data) == data->size() && file.flush();
    if (written) {
        written = file.commit();
    } else {
        // Discards the temporary file, so a partial image never takes the target's place. The
        // earlier image is still there at this point and goes with the removal at the end.
        file.cancelWriting();
    }
    if (written) return;
    qWarning().noquote() << QStringLiteral(
                                "Watermark image %1 could not be written (%2); it is used until the program ends")
                                .arg(path, file.errorString());
    removeWatermarkImage(path);
}

}  // namespace

// Limits the delay from below only: -0.2 becomes 0.0 and 3.5 stays 3.5. NaN and both infinities
// give 0.05; they are tested first because NaN < 0 is false and would otherwise be returned as it
// is.
double OSCSettings::normalizedAudioDelay(double seconds) {
    if (!std::isfinite(seconds)) return 0.05;
    return seconds < 0 ? 0.0 : seconds;
}

// Reads back what writeWatermarkImage() stored. No path, a file that can't be opened and one above
// the bound all give nullopt. An empty file gives a present but empty array, which is a different
// result from no image.
std::optional<QByteArray> OSCSettings::readWatermarkImage() const {
    if (watermarkImagePath_.isEmpty()) return std::nullopt;
    QFile file(watermarkImagePath_);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxWatermarkImageBytes) return std::nullopt;
    // Asks for one byte more than the bound, so a file that grew after the size test shows itself
    // by the extra byte, while memory use stays limited.
    QByteArray data = file.read(kMaxWatermarkImageBytes + 1);
    if (data.size() > kMaxWatermarkImageBytes) return std::nullopt;
    return data;
}

// The pattern of most setters here: commitStored() gets the field, the new value, the change
// signal, the settings key and, last, the form of the value meant for storage. For this enum that
// form is its raw value. A key must stay as spelled, or values stored under it are no longer
// found.
void OSCSettings::setCameraInputSource(CameraInputSource value) {
    commitStored(cameraInputSource_, value, &OSCSettings::cameraInputSourceChanged, QStringLiteral("cameraInputSource"),
                 rawValue(value));
}

// An optional has no single plain value to hand over, so this goes through commit() with its own
// storing step. The lambda holds value by reference and must therefore run before the setter
// returns; it can't be kept for later.
void OSCSettings::setSelectedNDISourceName(const std::optional<QString>& value) {
    commit(selectedNDISourceName_, value, &OSCSettings::selectedNDISourceNameChanged,
           [&] { storeOptionalText(QStringLiteral("selectedNDISourceName"), value); });
}

void OSCSettings::setSelectedOMTSourceAddress(const std::optional<QString>& value) {
    commit(selectedOMTSourceAddress_, value, &OSCSettings::selectedOMTSourceAddressChanged,
           [&] { storeOptionalText(QStringLiteral("selectedOMTSourceAddress"), value); });
}

// The delay is normalized once, before anything else, so the field and the stored number agree: an
// input of -1 is passed on as 0.0 in both places.
void OSCSettings::setNetworkInputAudioDelay(double value) {
    const double delay = normalizedAudioDelay(value);
    commitStored(networkInputAudioDelay_, delay, &OSCSettings::networkInputAudioDelayChanged,
                 QStringLiteral("networkInputAudioDelay"), delay);
}

void OSCSettings::setUseInternalMicForExtRecording(bool value) {
    commitStored(useInternalMicForExtRecording_, value, &OSCSettings::useInternalMicForExtRecordingChanged,
                 QStringLiteral("useInternalMicForExtRecording"), value);
}

void OSCSettings::setRecordCleanVideo(bool value) {
    commitStored(recordCleanVideo_, value, &OSCSettings::recordCleanVideoChanged, QStringLiteral("recordCleanVideo"),
                 value);
}

void OSCSettings::setRecordCleanVideoWithMetadata(bool value) {
    commitStored(recordCleanVideoWithMetadata_, value, &OSCSettings::recordCleanVideoWithMetadataChanged,
                 QStringLiteral("recordCleanVideoWithMetadata"), value);
}

void OSCSettings::setWriteLTCTimecodeTrack(bool value) {
    commitStored(writeLTCTimecodeTrack_, value, &OSCSettings::writeLTCTimecodeTrackChanged,
                 QStringLiteral("writeLTCTimecodeTrack"), value);
}

// The raw value is widened to qint64 for storage, while the field keeps the enum type.
void OSCSettings::setChapterMarkerMode(ChapterMarkerMode value) {
    commitStored(chapterMarkerMode_, value, &OSCSettings::chapterMarkerModeChanged, QStringLiteral("chapterMarkerMode"),
                 qint64(tolvek::rawValue(value)));
}

void OSCSettings::setRecordingVideoCodec(RecordingVideoCodecSetting value) {
    commitStored(recordingVideoCodec_, value, &OSCSettings::recordingVideoCodecChanged,
                 QStringLiteral("recordingVideoCodec"), tolvek::rawValue(value));
}

void OSCSettings::setRecordingVideoResolution(RecordingVideoResolutionSetting value) {
    commitStored(recordingVideoResolution_, value, &OSCSettings::recordingVideoResolutionChanged,
                 QStringLiteral("recordingVideoResolution"), tolvek::rawValue(value));
}

// What goes to storage is the number from kbps(), not the raw value that the codec and resolution
// setters use. Code that reads this key has to map a bit rate back to a setting.
void OSCSettings::setRecordingVideoBitRate(RecordingVideoBitRateSetting value) {
    commitStored(recordingVideoBitRate_, value, &OSCSettings::recordingVideoBitRateChanged,
                 QStringLiteral("recordingVideoBitRate"), qint64(kbps(value)));
}

// Keeps the offset within 0 to 30 frames, both ends included: -5 becomes 0 and 45 becomes 30.
// Field and storage both get the limited number.
void OSCSettings::setRecordingDataTimeOffsetFrames(int value) {
    const int frames = std::clamp(value, 0, 30);
    commitStored(recordingDataTimeOffsetFrames_, frames, &OSCSettings::recordingDataTimeOffsetFramesChanged,
                 QStringLiteral("recordingDataTimeOffsetFrames"), qint64(frames));
}

void OSCSettings::setOverlayBackgroundOpacity(double value) {
    // NaN and infinities are dropped and the present opacity stays, unlike the audio delay, which
    // falls back to a default. NaN also differs from itself, so no comparison of old and new could
    // ever find it unchanged.
    if (!std::isfinite(value)) return;
    commitStored(overlayBackgroundOpacity_, value, &OSCSettings::overlayBackgroundOpacityChanged,
                 QStringLiteral("overlayBackgroundOpacity"), value);
}

void OSCSettings::setWatermarkText(const QString& value) {
    commitStored(watermarkText_, value, &OSCSettings::watermarkTextChanged, QStringLiteral("watermarkText"), value);
}

void OSCSettings::setWatermarkOpacity(double value) {
    if (!std::isfinite(value)) return;
    commitStored(watermarkOpacity_, value, &OSCSettings::watermarkOpacityChanged, QStringLiteral("watermarkOpacity"),
                 value);
}

// The bytes go to the image file instead of under a settings key. Passing nullopt removes that
// file; an empty array is written as an empty file.
void OSCSettings::setWatermarkImageData(const std::optional<QByteArray>& value) {
    commit(watermarkImageData_, value, &OSCSettings::watermarkImageDataChanged,
           [&] { writeWatermarkImage(watermarkImagePath_, value); });
}

void OSCSettings::setShowVenueOverlay(bool value) {
    commitStored(showVenueOverlay_, value, &OSCSettings::showVenueOverlayChanged, QStringLiteral("showVenueOverlay"),
                 value);
}

void OSCSettings::setEosCueElapsedEnabled(bool value) {
    commitStored(eosCueElapsedEnabled_, value, &OSCSettings::eosCueElapsedEnabledChanged,
                 QStringLiteral("eosCueElapsedEnabled"), value);
}

void OSCSettings::setEosCueSnaps(bool value) {
    commitStored(eosCueSnaps_, value, &OSCSettings::eosCueSnapsChanged, QStringLiteral("eosCueSnaps"), value);
}

void OSCSettings::setEosCueSnapsOnlyWhileRecording(bool value) {
    commitStored(eosCueSnapsOnlyWhileRecording_, value, &OSCSettings::eosCueSnapsOnlyWhileRecordingChanged,
                 QStringLiteral("eosCueSnapsOnlyWhileRecording"), value);
}

void OSCSettings::setAddLocationDataToMedia(bool value) {
    commitStored(addLocationDataToMedia_, value, &OSCSettings::addLocationDataToMediaChanged,
                 QStringLiteral("addLocationDataToMedia"), value);
}

void OSCSettings::setDropboxUploadPath(const QString& value) {
    commitStored(dropboxUploadPath_, value, &OSCSettings::dropboxUploadPathChanged, QStringLiteral("dropboxUploadPath"),
                 value);
}

void OSCSettings::setEnableUploads(bool value) {
    commitStored(enableUploads_, value, &OSCSettings::enableUploadsChanged, QStringLiteral("enableUploads"), value);
}

// No settings key is passed here, unlike in the other setters: availability is a state of the
// running program and not a stored choice.
void OSCSettings::setIsStorageProviderAvailable(bool value) {
    assignAndNotify(this, isStorageProviderAvailable_, value, &OSCSettings::isStorageProviderAvailableChanged);
}

// Picks the bit rate from the resolution and codec held at this moment, so both must be set before
// the call. Their setters don't call this method; a later change of either leaves the bit rate as
// it is until it is called again.
void OSCSettings::applyRecommendedBitRate() {
    RecordingVideoBitRateSetting bitRate = RecordingVideoBitRateSetting::kbps6000;
    for (const auto& preset : RecordingVideoBitRatePreset::presets(recordingVideoResolution_, recordingVideoCodec_)) {
        // The first preset of the medium tier wins. With no such preset, or an empty list, the
        // starting value kbps6000 is used.
        if (preset.tier == RecordingBitRateTier::medium) {
            bitRate = preset.bitRate;
            break;
        }
    }
    setRecordingVideoBitRate(bitRate);
}

// True only when cue snaps are on, limited to recording, and no recording runs. With snaps
// switched off the result is false, so false alone doesn't mean that a snap is wanted; the caller
// has to check eosCueSnaps_ too.
bool OSCSettings::shouldSuppressCueSnaps(bool isRecording) const {
    return eosCueSnaps_ && eosCueSnapsOnlyWhileRecording_ && !isRecording;
}

}  // namespace tolvek
