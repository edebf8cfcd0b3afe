// Camera and microphone rules: order, options, the external camera's format
// and rate, the lens-switch decision, the zoom control value, and the
// recording format with its font caches.
#include "capture/CameraDevices.h"
#include "capture/RecordingFormat.h"

#include <gtest/gtest.h>

#include <map>

using namespace tolvek;
using namespace tolvek::capture;
using media::CameraDevice;
using media::CameraDeviceType;
using media::CameraFormat;

namespace {

CameraDevice camera(const QString& id, const QString& name, CameraDeviceType type,
                    std::vector<CameraFormat> formats = {}) {
    CameraDevice device;
    device.id = id;
    device.name = name;
    device.type = type;
    // The path is derived from the identifier, so cameras with different identifiers also have
    // different paths; the zoom test uses the paths as its keys.
    device.devicePath = "/dev/video-" + id;
    device.formats = std::move(formats);
    return device;
}

QStringList ids(const std::vector<CameraDevice>& devices) {
    QStringList out;
    for (const auto& d : devices) out.append(d.id);
    return out;
}

// The cameras are handed in out of order. Built-in comes first, then external, then synthetic, and
// ext-a goes before ext-b although ext-b was given first.
TEST(CameraDevices, OrderAndOptions) {
    const auto ordered = orderedVideoDevices({
        camera("ext-b", "brio", CameraDeviceType::external),
        camera("synthetic", "Test Pattern Camera", CameraDeviceType::synthetic),
        camera("ext-a", "Aver Cam", CameraDeviceType::external),
        camera("laptop", "Integrated Camera", CameraDeviceType::builtIn),
        camera("ext-a", "Aver Cam (again)", CameraDeviceType::external),  // same id: the first wins
    });
    EXPECT_EQ(ids(ordered), QStringList({"laptop", "ext-a", "ext-b", "synthetic"}));
    EXPECT_EQ(ordered[1].name, "Aver Cam");

    // hw:1 is listed twice; the entry named dup is dropped, as its identifier is already taken,
    // which leaves two microphones.
    const auto microphones = orderedAudioDevices({{"hw:2", "zoom H1"}, {"hw:1", "Analog"}, {"hw:1", "dup"}});
    ASSERT_EQ(microphones.size(), 2u);
    EXPECT_EQ(microphones[0].name, "Analog");

    const CaptureInputOptions options = captureInputOptions(ordered, microphones, QString("ext-a"), std::nullopt);
    EXPECT_EQ(options.video.size(), 4);
    EXPECT_EQ(options.video[0], (CaptureInputDeviceOption{"laptop", "Integrated Camera"}));
    EXPECT_EQ(options.audio[1], (CaptureInputDeviceOption{"hw:2", "zoom H1"}));
    EXPECT_EQ(options.activeVideoID, "ext-a");
    // Without a microphone in use nothing is selected: the first one in the list is not taken in
    // its place.
    EXPECT_FALSE(options.selectedAudioID);
    EXPECT_EQ(findVideoDevice(ordered, "ext-b")->name, "brio");
    EXPECT_FALSE(findAudioDevice(microphones, "hw:9"));
}

// A machine without devices: the synthetic camera and tone stand in.
TEST(CameraDevices, DiscoveryWithoutDevicesGivesTheSyntheticSources) {
    // A probe that finds nothing makes the result independent of the devices of the machine that
    // runs the test.
    struct NoDevices : media::CaptureDeviceProbe {
        std::vector<media::V4l2Node> videoNodes() const override { return {}; }
        std::vector<media::AlsaCapturePcm> alsaCapturePcms() const override { return {}; }
        std::vector<std::pair<QString, QString>> pulseSources() const override { return {}; }
    };
    const media::CaptureDeviceList list(std::make_shared<NoDevices>());
    const auto cameras = discoverVideoDevices(list);
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].id, media::kSyntheticCameraId);
    EXPECT_EQ(discoverAudioDevices(list)[0].id, media::kSyntheticToneId);
    EXPECT_FALSE(externalCameraFormat(cameras[0]));  // not an external camera: its format stays
}

// The rate is 30 where a range contains it. A range of 1 to 25 gives its top, 25. A range of 60 to
// 60 can give neither 30 nor less, so no rate is set and the log line ends after the size.
TEST(CameraDevices, ExternalCameraFormatAndRate) {
    const struct {
        std::vector<media::FrameRateRange> rates;
        std::optional<int> expected;
        const char* line;
    } rows[] = {
        {{{1, 60}}, 30, "[CaptureCoordinator][macOS] Configured 'Cam' format: 1920x1080 @ 30 fps"},
        {{{1, 25}}, 25, "[CaptureCoordinator][macOS] Configured 'Cam' format: 1920x1080 @ 25 fps"},
        {{{60, 60}}, std::nullopt, "[CaptureCoordinator][macOS] Configured 'Cam' format: 1920x1080"},
        {{{1, 15}, {5, 30}, {30, 30}}, 30, "[CaptureCoordinator][macOS] Configured 'Cam' format: 1920x1080 @ 30 fps"},
    };
    for (const auto& row : rows) {
        // The 1920x1080 format stands between the other two, so neither the first nor the last
        // entry is simply taken; 1440x1080 has the same height but is narrower.
        const CameraDevice cam =
            camera("c", "Cam", CameraDeviceType::external,
                   {{0, 1280, 720, {{1, 30}}}, {0, 1920, 1080, row.rates}, {0, 1440, 1080, {{1, 30}}}});
        const auto choice = externalCameraFormat(cam);
        ASSERT_TRUE(choice);
        EXPECT_EQ(choice->format.width, 1920);
        EXPECT_EQ(choice->frameRate, row.expected);
        EXPECT_EQ(cameraFormatLine(cam, *choice), row.line);
    }
    // A camera that lists no formats gives no choice at all, so callers have to test the result
    // before they use it.
    EXPECT_FALSE(externalCameraFormat(camera("c", "Cam", CameraDeviceType::external)));
}

TEST(CameraDevices, LensSwitchDecisions) {
    // Both lenses share this one device, so the decisions below depend only on the arguments and
    // on the identifier of the device in use.
    auto device = std::make_shared<const CameraDevice>(camera("ext", "Cam", CameraDeviceType::external));
    AvailableCameraLens wide{"wide", CameraDeviceType::external, "1", 1.0, 1.0, device};
    AvailableCameraLens tele{"tele", CameraDeviceType::external, "2", 2.0, 2.0, device};
    const std::optional<QString> current = QString("ext");
    // The recording is what decides here: the same lenses and device give zoomOnly when nothing is
    // recorded.
    EXPECT_EQ(decideLensSwitch(true, wide, tele, current), LensSwitch::refusedWhileRecording);
    EXPECT_EQ(decideLensSwitch(false, wide, wide, current), LensSwitch::alreadySelected);
    EXPECT_EQ(decideLensSwitch(false, wide, tele, current), LensSwitch::zoomOnly);
    // The device in use is not the lens's own, so a change of zoom is not enough.
    EXPECT_EQ(decideLensSwitch(false, wide, tele, QString("other")), LensSwitch::changeDevice);
    EXPECT_EQ(decideLensSwitch(false, std::nullopt, tele, std::nullopt), LensSwitch::changeDevice);
}

// A zoom control held in memory and keyed by device path. A path without an entry in ranges stands
// for a camera that has no zoom control.
struct FakeZoom : media::CameraZoomControl {
    std::map<QString, media::CameraZoomRange> ranges;
    // setZoom() is const in the interface, so the map it writes to has to be mutable.
    mutable std::map<QString, int64_t> values;
    std::optional<media::CameraZoomRange> zoomRange(const QString& path) const override {
        auto it = ranges.find(path);
        return it == ranges.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<int64_t> zoom(const QString& path) const override {
        auto it = values.find(path);
        return it == values.end() ? std::nullopt : std::optional(it->second);
    }
    Status<QString> setZoom(const QString& path, int64_t value) const override {
        // The value is stored without a look at the range, so the test sees exactly what
        // applyLensZoom() computed.
        values[path] = value;
        return Unit{};
    }
};

// The factor is taken relative to the control's minimum: 2.5 times 100 is 250. 9.0 would give 900
// and is held at the maximum of 500, while a factor below 1 or NaN gives no value instead of being
// raised to the minimum.
TEST(CameraDevices, ZoomThroughTheCamerasZoomControl) {
    const media::CameraZoomRange uvc{100, 500, 1, 100};
    const struct {
        media::CameraZoomRange range;
        double factor;
        std::optional<int64_t> value;
    } rows[] = {
        {uvc, 1.0, 100},          {uvc, 2.5, 250},
        {uvc, 9.0, 500},          {uvc, 0.5, std::nullopt},
        {uvc, NAN, std::nullopt}, {{0, 10, 1, 0}, 2.0, std::nullopt},  // no ratio without a positive minimum
    };
    for (const auto& row : rows) EXPECT_EQ(zoomControlValue(row.range, row.factor), row.value) << row.factor;
    // The upper bound is the maximum divided by the minimum, 500 / 100 = 5.0. Without a range both
    // bounds are 1.0, which leaves no room to zoom.
    EXPECT_EQ(zoomFactorBounds(uvc), (CameraZoomBounds{1.0, 5.0}));
    EXPECT_EQ(zoomFactorBounds(std::nullopt), (CameraZoomBounds{1.0, 1.0}));

    FakeZoom zoom;
    auto withZoom = std::make_shared<const CameraDevice>(camera("z", "Zoomer", CameraDeviceType::external));
    auto without = std::make_shared<const CameraDevice>(camera("n", "Plain", CameraDeviceType::external));
    zoom.ranges[withZoom->devicePath] = uvc;
    EXPECT_TRUE(applyLensZoom({"a", CameraDeviceType::external, "2", 2.0, 2.0, withZoom}, zoom).ok());
    EXPECT_EQ(zoom.values[withZoom->devicePath], 200);
    // A factor of 1.0 succeeds without a zoom control, as there is nothing to change; the 2.0
    // below cannot be reached and is an error.
    EXPECT_TRUE(applyLensZoom({"b", CameraDeviceType::external, "1", 1.0, 1.0, without}, zoom).ok());
    const auto refused = applyLensZoom({"c", CameraDeviceType::external, "2", 2.0, 2.0, without}, zoom);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "the camera has no zoom control");
    // The real system: a node that does not exist has no zoom.
    EXPECT_FALSE(media::systemCameraZoomControl().zoomRange("/dev/video-does-not-exist"));
    EXPECT_FALSE(media::systemCameraZoomControl().setZoom("/dev/video-does-not-exist", 1).ok());
}

TEST(RecordingFormat, ResolutionChangesAndFonts) {
    RecordingFormat format;
    EXPECT_EQ(format.values().videoSize(), QSize(1920, 1080));
    // The result tells only whether the resolution changed. Codec and bit rate take effect all the
    // same, as the next line shows, so false is not a refusal.
    EXPECT_FALSE(format.set(RecordingVideoCodecSetting::h265, 8'000'000, RecordingVideoResolutionSetting::r1080p));
    EXPECT_EQ(format.values().encoderCodec(), media::VideoCodec::hevc);
    EXPECT_TRUE(format.set(RecordingVideoCodecSetting::h264, 18'000'000, RecordingVideoResolutionSetting::r4K));
    EXPECT_EQ(format.values().videoSize(), QSize(3840, 2160));
    EXPECT_EQ(format.values().averageBitRate, 18'000'000);

    // The font sizes belong to the picture height given here: at 2160 lines the standard preset
    // has 96 pixels and extraSmall half of that.
    const auto caches = overlayFontCaches(2160);
    ASSERT_EQ(caches.size(), 5);
    EXPECT_DOUBLE_EQ(caches.find(OverlayFontScalePreset::standard)->normal.pixelSize(), 96);
    EXPECT_DOUBLE_EQ(caches.find(OverlayFontScalePreset::extraSmall)->normal.pixelSize(), 48);

    const CameraDevice hd = camera("hd", "HD", CameraDeviceType::external, {{0, 1920, 1080, {{1, 30}}}});
    // The filter asks the predicate about the resolutions. A camera whose only format is 1920x1080
    // can also serve 720p, but not 4K.
    const auto supported = supportedRecordingResolutions(
        [&](RecordingVideoResolutionSetting r) { return cameraSupportsResolution(hd, r); });
    EXPECT_EQ(supported, QList({RecordingVideoResolutionSetting::r720p, RecordingVideoResolutionSetting::r1080p}));
}

}  // namespace
