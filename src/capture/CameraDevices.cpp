/*
 * Turns raw device lists from the media layer into duplicate-free lists in a fixed order and makes
 * the choices that depend on them: input options, an external camera's format, the kind of lens
 * switch and the zoom value. Discovery feeds the ordering functions, which share one deduplication
 * step and one collator setup, and their results suit the option and lookup functions. Zooming
 * reads the camera's range, converts the factor to a control value and writes that back. No state
 * is kept between calls.
 */
#include "CameraDevices.h"

#include "media/CameraSource.h"

#include <QCollator>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace tolvek::capture {
namespace {

QCollator nameCollator() {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

// The first occurrence wins: ids A, B, A give A, B in the incoming order. An id is recorded before
// its device is moved out, since a moved-from device may no longer hold it.
template <typename Device>
std::vector<Device> firstOfEachId(std::vector<Device> devices) {
    QSet<QString> seen;
    std::vector<Device> unique;
    for (Device& device : devices) {
        if (seen.contains(device.id)) continue;
        seen.insert(device.id);
        unique.push_back(std::move(device));
    }
    return unique;
}

}  // namespace

int videoDeviceTypeRank(media::CameraDeviceType type) {
    // Without a default case a compiler can warn when a device type is added but not ranked. A
    // value outside the listed types still ends at 3.
    switch (type) {
        case media::CameraDeviceType::builtIn:
            return 0;
        case media::CameraDeviceType::external:
            return 2;
        case media::CameraDeviceType::synthetic:
            break;
    }
    return 3;
}

std::vector<media::CameraDevice> orderedVideoDevices(std::vector<media::CameraDevice> devices) {
    std::vector<media::CameraDevice> unique = firstOfEachId(std::move(devices));
    const QCollator collator = nameCollator();
    // Rank decides before the name, so a built-in "Zoe" comes ahead of an external "Alpha". Equal
    // devices compare false both ways, which lets the stable sort keep their order.
    std::stable_sort(unique.begin(), unique.end(), [&](const media::CameraDevice& a, const media::CameraDevice& b) {
        const int ra = videoDeviceTypeRank(a.type), rb = videoDeviceTypeRank(b.type);
        if (ra != rb) return ra < rb;
        return collator.compare(a.name, b.name) < 0;
    });
    return unique;
}

std::vector<media::AudioInputDevice> orderedAudioDevices(std::vector<media::AudioInputDevice> devices) {
    std::vector<media::AudioInputDevice> unique = firstOfEachId(std::move(devices));
    const QCollator collator = nameCollator();
    std::stable_sort(unique.begin(), unique.end(),
                     [&](const media::AudioInputDevice& a, const media::AudioInputDevice& b) {
                         return collator.compare(a.name, b.name) < 0;
                     });
    return unique;
}

std::vector<media::CameraDevice> discoverVideoDevices(const media::CaptureDeviceList& devices) {
    return orderedVideoDevices(devices.cameras());
}

std::vector<media::AudioInputDevice> discoverAudioDevices(const media::CaptureDeviceList& devices) {
    return orderedAudioDevices(devices.inputDevices());
}

CaptureInputOptions captureInputOptions(const std::vector<media::CameraDevice>& cameras,
                                        const std::vector<media::AudioInputDevice>& microphones,
                                        const std::optional<QString>& currentVideoID,
                                        const std::optional<QString>& currentAudioID) {
    CaptureInputOptions options;
    for (const auto& camera : cameras) options.video.append({camera.id, camera.name});
    for (const auto& microphone : microphones) options.audio.append({microphone.id, microphone.name});
    // Both ids are passed on as given, without a check that they occur in the lists.
    options.activeVideoID = currentVideoID;
    options.selectedAudioID = currentAudioID;
    return options;
}

std::optional<media::CameraDevice> findVideoDevice(const std::vector<media::CameraDevice>& devices, const QString& id) {
    for (const auto& device : devices)
        if (device.id == id) return device;
    return std::nullopt;
}

std::optional<media::AudioInputDevice> findAudioDevice(const std::vector<media::AudioInputDevice>& devices,
                                                       const QString& id) {
    for (const auto& device : devices)
        if (device.id == id) return device;
    return std::nullopt;
}

std::optional<CameraFormatChoice> externalCameraFormat(const media::CameraDevice& device) {
    if (device.type != media::CameraDeviceType::external) return std::nullopt;
    std::optional<media::CameraFormat> format = media::preferredCaptureFormat(device);
    if (!format) return std::nullopt;
    // The rate may be absent although a format was found; cameraFormatLine then leaves out the fps
    // part.
    return CameraFormatChoice{*format, media::preferredFrameRate(*format)};
}

QString cameraFormatLine(const media::CameraDevice& device, const CameraFormatChoice& choice) {
    QString line = QStringLiteral("[CaptureCoordinator][macOS] Configured '%1' format: %2x%3")
                       .arg(device.name)
                       .arg(choice.format.width)
                       .arg(choice.format.height);
    if (choice.frameRate) line += QStringLiteral(" @ %1 fps").arg(*choice.frameRate);
    return line;
}

LensSwitch decideLensSwitch(bool isRecording, const std::optional<AvailableCameraLens>& selected,
                            const AvailableCameraLens& requested, const std::optional<QString>& currentDeviceID) {
    // The order of the tests matters: while recording, even a request for the selected lens is
    // refused. A lens without a device, or no current device, falls through to changeDevice.
    if (isRecording) return LensSwitch::refusedWhileRecording;
    if (selected && selected->id == requested.id) return LensSwitch::alreadySelected;
    if (requested.device && currentDeviceID && *currentDeviceID == requested.device->id) return LensSwitch::zoomOnly;
    return LensSwitch::changeDevice;
}

std::optional<int64_t> zoomControlValue(const media::CameraZoomRange& range, double zoomFactor) {
    if (!std::isfinite(zoomFactor) || zoomFactor < 1.0 || range.minimum <= 0) return std::nullopt;
    // With a range of 100 to 400, a factor of 1.5 gives 150 and a factor of 5 gives 500, which is
    // held to 400. The upper limit is tested as a double, before the cast, because a huge factor
    // would not fit an int64_t.
    const double value = std::round(zoomFactor * static_cast<double>(range.minimum));
    if (value >= static_cast<double>(range.maximum)) return range.maximum;
    return std::max<int64_t>(range.minimum, static_cast<int64_t>(value));
}

CameraZoomBounds zoomFactorBounds(const std::optional<media::CameraZoomRange>& range) {
    if (!range || range->minimum <= 0 || range->maximum <= range->minimum) return {};
    // A range of 100 to 400 spans factors 1 to 4.
    return {1.0, static_cast<double>(range->maximum) / static_cast<double>(range->minimum)};
}

Status<QString> applyLensZoom(const AvailableCameraLens& lens, const media::CameraZoomControl& zoom) {
    if (!lens.device || lens.device->devicePath.isEmpty()) return Unit{};
    const std::optional<media::CameraZoomRange> range = zoom.zoomRange(lens.device->devicePath);
    if (!range) {
        // A camera without a zoom control already shows 1×, so only another factor is a failure.
        if (lens.digitalZoomFactor == 1.0) return Unit{};
        return Failure(QStringLiteral("the camera has no zoom control"));
    }
    const std::optional<int64_t> value = zoomControlValue(*range, lens.digitalZoomFactor);
    if (!value) return Failure(QStringLiteral("the camera's zoom control has no zoom ratio"));
    return zoom.setZoom(lens.device->devicePath, *value);
}

}  // namespace tolvek::capture
