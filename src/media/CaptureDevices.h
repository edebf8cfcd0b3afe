#pragma once
// The capture device lists: V4L2 cameras with their formats and frame rates,
// ALSA (and, when a sound server runs, Pulse) audio inputs, and the synthetic
// test-pattern camera and tone source, which stand in when no device exists.
//
// Every call enumerates afresh (hot-plugged devices appear at the next call).
// The lists are built from a `CaptureDeviceProbe`, so tests can describe the
// machine; `systemCaptureDeviceProbe()` reads the real one. Thread-safe.

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tolvek::media {

// The identifiers of the synthetic sources.
inline constexpr const char* kSyntheticCameraId = "synthetic:test-pattern";
inline constexpr const char* kSyntheticToneId = "synthetic:tone";
QString syntheticCameraName();  // "Test Pattern Camera"
QString syntheticToneName();    // "Test Tone"

enum class CameraDeviceType : uint8_t { builtIn, external, synthetic };

struct FrameRateRange {
    double minimum = 0;  // frames per second
    double maximum = 0;
    bool operator==(const FrameRateRange&) const = default;
};

struct CameraFormat {
    uint32_t pixelFormat = 0;  // V4L2 four-character code ('YUYV', 'MJPG', …; 'BGRA' for the synthetic camera)
    int width = 0;
    int height = 0;
    std::vector<FrameRateRange> frameRates;
    bool operator==(const CameraFormat&) const = default;
};

// A camera. `id` is stable across reboots and re-plugging where the system
// offers a stable name (/dev/v4l/by-id, else the bus position and card name).
struct CameraDevice {
    QString id;
    QString name;
    QString modelUID;    // "vvvv:pppp" USB vendor and product, empty when unknown
    QString devicePath;  // "/dev/videoN"; empty for the synthetic camera
    CameraDeviceType type = CameraDeviceType::external;
    std::vector<CameraFormat> formats;
    bool operator==(const CameraDevice&) const = default;
};

struct AudioInputDevice {
    QString id;  // "hw:CARD=<card id>,DEV=<n>", "pulse:<source name>" or kSyntheticToneId
    QString name;
    bool operator==(const AudioInputDevice&) const = default;
};

// What the machine has, as raw facts.
struct V4l2Node {
    QString devicePath;
    QString card;      // VIDIOC_QUERYCAP card
    QString busInfo;   // VIDIOC_QUERYCAP bus_info
    QString byIdName;  // file name of the /dev/v4l/by-id link to the node, empty when none
    QString modelUID;
    bool fixed = false;  // the USB port says the camera is built in
    bool canCapture = false;
    std::vector<CameraFormat> formats;
};

struct AlsaCapturePcm {
    int card = 0;
    int device = 0;
    QString cardId;    // /proc/asound/cards short id ("PCH")
    QString cardName;  // long card name
    QString pcmName;   // the PCM's name ("ALC257 Analog")
};

class CaptureDeviceProbe {
public:
    virtual ~CaptureDeviceProbe() = default;
    virtual std::vector<V4l2Node> videoNodes() const = 0;
    virtual std::vector<AlsaCapturePcm> alsaCapturePcms() const = 0;
    // Pulse sources as (name, description); empty when no server runs.
    virtual std::vector<std::pair<QString, QString>> pulseSources() const = 0;
    // The synthetic camera's one format (BGRA, 1920×1080 at 30 fps unless
    // the program was told to film a picture file of another size).
    virtual CameraFormat syntheticCameraFormat() const;
};

// The real machine: /dev/video* through V4L2 ioctls, /proc/asound, and the
// Pulse server (only when its socket exists; nothing is spawned).
std::shared_ptr<const CaptureDeviceProbe> systemCaptureDeviceProbe();
// `probe` with a synthetic camera of that size.
std::shared_ptr<const CaptureDeviceProbe> withSyntheticCameraSize(std::shared_ptr<const CaptureDeviceProbe> probe,
                                                                  int width, int height);

// Parsers of the /proc/asound texts (pure; malformed lines are skipped).
std::vector<AlsaCapturePcm> parseAlsaCapturePcms(const QByteArray& procAsoundCards, const QByteArray& procAsoundPcm);

class CaptureDeviceList {
public:
    explicit CaptureDeviceList(std::shared_ptr<const CaptureDeviceProbe> probe = systemCaptureDeviceProbe());

    // V4L2 capture devices in the system's order; the synthetic camera alone
    // when there is none.
    std::vector<CameraDevice> cameras() const;
    // Audio inputs sorted by name (case-insensitive, locale-aware); the
    // synthetic tone alone when there is none.
    std::vector<AudioInputDevice> inputDevices() const;
    bool containsInputDevice(const QString& uid) const;
    // The input ALSA uses without configuration (the first capture PCM of the
    // lowest card); absent when the machine has no audio input.
    std::optional<QString> defaultInputDeviceUID() const;

    static QString alsaUID(const AlsaCapturePcm& pcm);

private:
    std::shared_ptr<const CaptureDeviceProbe> probe_;
};

}  // namespace tolvek::media
