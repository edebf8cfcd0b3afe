// Capture devices: the device lists and their synthetic fallbacks, the
// /proc/asound parser, the capture-format choice, the synthetic camera and
// tone sources, capture buffers and the permission providers.

#include "media/AudioInputCapture.h"
#include "media/CameraSource.h"
#include "media/CaptureDevices.h"
#include "media/PermissionProvider.h"
#include "media/TestPattern.h"
#include "media/YuyvPictureFile.h"
#include "platform/HostClock.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

using namespace tolvek;
using namespace tolvek::media;

namespace {

// Tests capture from device discovery to delivered buffers, without needing hardware. The device
// list is fed by a fake probe whose answers the tests set, while camera and tone sources run for
// real on their synthetic devices and hand frames to callbacks. Such a test starts a source, waits
// until enough has arrived, stops it and only then examines what was collected, under the lock or
// through the atomics it shares with the callback. Small generated YUYV files with known grey
// levels let the picture tests predict pixel values exactly.
constexpr uint32_t kYuyv = 0x56595559;  // 'YUYV'
// Both codes hold their first character in the lowest byte: 0x4D is 'M', 0x4A 'J', 0x50 'P' and
// 0x47 'G'.
constexpr uint32_t kMjpg = 0x47504A4D;  // 'MJPG'

// Returns its public vectors as they are at the time of the call. Tests keep the shared pointer
// and change them between queries to play devices coming and going.
class FakeProbe final : public CaptureDeviceProbe {
public:
    std::vector<V4l2Node> nodes;
    std::vector<AlsaCapturePcm> pcms;
    std::vector<std::pair<QString, QString>> pulse;
    std::vector<V4l2Node> videoNodes() const override { return nodes; }
    std::vector<AlsaCapturePcm> alsaCapturePcms() const override { return pcms; }
    std::vector<std::pair<QString, QString>> pulseSources() const override { return pulse; }
};

// Builds a node that the device list accepts: it can capture and has one 640x480 format at 30 fps.
// Tests then spoil or change a single property, so the outcome can be put down to that property.
V4l2Node captureNode(QString path, QString card, QString byId, QString bus = QStringLiteral("usb-0000:00:14.0-1")) {
    V4l2Node node;
    node.devicePath = std::move(path);
    node.card = std::move(card);
    node.byIdName = std::move(byId);
    node.busInfo = std::move(bus);
    node.canCapture = true;
    node.formats = {{kYuyv, 640, 480, {{30, 30}}}};
    return node;
}

QStringList ids(const std::vector<CameraDevice>& cameras) {
    QStringList out;
    for (const auto& c : cameras) out << c.id;
    return out;
}

// A file of flat grey YUYV pictures, one luma level each (chroma neutral).
QString writeGreyPictures(const QTemporaryDir& dir, int width, int height, const std::vector<uint8_t>& levels,
                          int extraBytes = 0) {
    // The name is fixed, so a second call with the same folder overwrites the first file. If the
    // file cannot be opened the returned path is empty.
    const QString path = dir.filePath(QStringLiteral("pictures.yuyv"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    for (uint8_t level : levels) {
        QByteArray picture;
        // Four YUYV bytes (Y, U, Y, V) cover two pixels, hence width * height / 2 rounds. A 64x32
        // picture takes 1024 rounds and 4096 bytes.
        for (int i = 0; i < width * height / 2; ++i)
            picture.append(char(level)).append(char(128)).append(char(level)).append(char(128));
        file.write(picture);
    }
    // With no levels given, these bytes are the whole file, which is how a test gets one that is
    // shorter than a picture.
    file.write(QByteArray(extraBytes, char(16)));
    return path;
}

// The grey of a BGRA frame's centre (its blue byte).
// The centre pixel's grey: its blue byte (BGRA), or its luma on the 0…255 scale (NV12).
int centreGrey(const VideoFrame& frame) {
    // Rows are reached through the stride, which may be larger than the visible width.
    const uint8_t* row = frame.plane(0) + static_cast<ptrdiff_t>(frame.height() / 2) * frame.stride(0);
    // Limited range puts black at 16 and white at 235, a span of 219. Luma 126 becomes 110 * 255 /
    // 219 = 128 in whole numbers; the clamp catches values outside the range.
    if (frame.format() == PixelFormat::nv12) return std::clamp((row[frame.width() / 2] - 16) * 255 / 219, 0, 255);
    return row[frame.width() / 2 * 4];
}

QStringList names(const std::vector<AudioInputDevice>& devices) {
    QStringList out;
    for (const auto& d : devices) out << d.name;
    return out;
}

}  // namespace

TEST(CaptureDeviceList, WithoutCamerasOffersTheSyntheticCamera) {
    auto probe = std::make_shared<FakeProbe>();
    V4l2Node metadata = captureNode("/dev/video1", "Webcam", "usb-Cam-video-index1");
    metadata.canCapture = false;  // the metadata node of a UVC camera
    V4l2Node noFormats = captureNode("/dev/video2", "Odd", "usb-Odd-video-index0");
    noFormats.formats.clear();
    // Neither node is usable, one because it cannot capture and the other because it has no
    // formats. The fallback therefore depends on usable cameras, not on an empty node list.
    probe->nodes = {metadata, noFormats};
    const auto cameras = CaptureDeviceList(probe).cameras();
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].id, kSyntheticCameraId);
    EXPECT_EQ(cameras[0].name, "Test Pattern Camera");
    EXPECT_EQ(cameras[0].type, CameraDeviceType::synthetic);
    ASSERT_EQ(cameras[0].formats.size(), 1u);
    EXPECT_EQ(cameras[0].formats[0].width, 1920);
    EXPECT_EQ(cameras[0].formats[0].height, 1080);
    EXPECT_EQ(preferredFrameRate(cameras[0].formats[0]), 30);
}

TEST(CaptureDeviceList, TheSyntheticCameraTakesTheSizeItWasGiven) {
    // The size travels with the probe, so the list needs no setting of its own. The wrapped fake
    // reports no nodes, which brings out the synthetic camera.
    const auto probe = withSyntheticCameraSize(std::make_shared<FakeProbe>(), 3840, 2160);
    const auto cameras = CaptureDeviceList(probe).cameras();
    ASSERT_EQ(cameras.size(), 1u);
    ASSERT_EQ(cameras[0].formats.size(), 1u);
    EXPECT_EQ(cameras[0].formats[0].width, 3840);
    EXPECT_EQ(cameras[0].formats[0].height, 2160);
    EXPECT_EQ(preferredFrameRate(cameras[0].formats[0]), 30);
}

TEST(CaptureDeviceList, ThisMachineListsTheSyntheticCameraWhenItHasNoVideoDevice) {
    // QDir::System is needed because Qt lists device files as system entries; a plain file filter
    // would not show them.
    if (!QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System).isEmpty())
        GTEST_SKIP() << "this machine has V4L2 devices";
    const auto cameras = CaptureDeviceList().cameras();
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].id, kSyntheticCameraId);
}

TEST(CaptureDeviceList, ListsCaptureNodesWithStableIdentifiers) {
    auto probe = std::make_shared<FakeProbe>();
    V4l2Node builtIn =
        captureNode("/dev/video0", "Integrated Camera", "usb-Chicony_Integrated_Camera_0001-video-index0");
    builtIn.fixed = true;
    builtIn.modelUID = "04f2:b6dd";
    V4l2Node noLink = captureNode("/dev/video4", "Capture Card", "", "PCIe:0000:03:00.0");
    V4l2Node second = captureNode("/dev/video5", "Capture Card", "", "PCIe:0000:03:00.0");  // same device, other node
    probe->nodes = {builtIn, noLink, second};
    const auto cameras = CaptureDeviceList(probe).cameras();
    // A node with a by-id name is identified by it; one without falls back to bus and card name.
    // The two Capture Card nodes therefore get the same identifier, and only the first,
    // /dev/video4, is kept. The /dev path is not part of the identifier, as its number can change
    // when devices are plugged in again.
    EXPECT_EQ(ids(cameras), (QStringList{"v4l2:usb-Chicony_Integrated_Camera_0001-video-index0",
                                         "v4l2:PCIe:0000:03:00.0:Capture Card"}));
    EXPECT_EQ(cameras[0].type, CameraDeviceType::builtIn);
    EXPECT_EQ(cameras[0].modelUID, "04f2:b6dd");
    EXPECT_EQ(cameras[0].devicePath, "/dev/video0");
    EXPECT_EQ(cameras[1].type, CameraDeviceType::external);
    EXPECT_EQ(cameras[1].devicePath, "/dev/video4");
}

TEST(CaptureDeviceList, AudioInputsAreSortedWithTheToneAsFallback) {
    auto probe = std::make_shared<FakeProbe>();
    CaptureDeviceList list(probe);
    EXPECT_EQ(names(list.inputDevices()), QStringList{"Test Tone"});
    EXPECT_EQ(list.inputDevices()[0].id, kSyntheticToneId);
    EXPECT_FALSE(list.defaultInputDeviceUID().has_value());

    // The fields are card number, device number, card id, card name and PCM name. Labels are built
    // from the last two and decide the order, so card 1 (b: Mic) comes between two PCMs of card 0.
    probe->pcms = {{1, 0, "USB", "b", "Mic"}, {0, 2, "PCH", "A", "Mic"}, {0, 0, "PCH", "c", "Analog"}};
    EXPECT_EQ(names(list.inputDevices()), (QStringList{"A: Mic", "b: Mic", "c: Analog"}));
    // The identifier uses the card's id, not its number.
    EXPECT_EQ(list.inputDevices()[0].id, "hw:CARD=PCH,DEV=2");
    // The default does not follow the sorted order: it is card 0, device 0, although its label
    // comes last.
    EXPECT_EQ(list.defaultInputDeviceUID(), "hw:CARD=PCH,DEV=0");
    EXPECT_TRUE(list.containsInputDevice("hw:CARD=USB,DEV=0"));
    EXPECT_FALSE(list.containsInputDevice("hw:CARD=USB,DEV=1"));
    EXPECT_FALSE(list.containsInputDevice(kSyntheticToneId)) << "the tone stands in only without devices";

    // Once the probe reports Pulse sources they replace the ALSA devices, which are still set in
    // the probe. The default is the first source as reported, USB Mic, and not the first by name.
    probe->pulse = {{"alsa_input.usb-mic", "USB Mic"}, {"alsa_input.pci", "Built-in Audio"}};
    EXPECT_EQ(names(list.inputDevices()), (QStringList{"Built-in Audio", "USB Mic"}));
    EXPECT_EQ(list.defaultInputDeviceUID(), "pulse:alsa_input.usb-mic");
}

TEST(CaptureDeviceList, ParsesProcAsound) {
    // A card takes two lines here, of which the first holds the number, the id in brackets and,
    // after the dash, the name. The garbage line must be skipped without losing the cards before
    // it.
    const QByteArray cards =
        " 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n"
        "                      HDA Intel PCH at 0xf1330000 irq 146\n"
        " 1 [C920           ]: USB-Audio - HD Pro Webcam C920\n"
        "                      HD Pro Webcam C920 at usb-0000:00:14.0-1, high speed\n"
        "garbage line\n";
    const QByteArray pcm =
        "00-00: ALC257 Analog : ALC257 Analog : playback 1 : capture 1\n"
        "00-03: HDMI 0 : HDMI 0 : playback 1\n"
        "01-00: USB Audio : USB Audio : capture 1\n"
        "02-00: Orphan : Orphan : capture 1\n"  // no such card
        "xx-yy: broken\n";
    // Two of the five PCM lines survive: 00-03 has no capture part, 02-00 belongs to no listed
    // card and the last has no numbers.
    const auto pcms = parseAlsaCapturePcms(cards, pcm);
    ASSERT_EQ(pcms.size(), 2u);
    EXPECT_EQ(pcms[0].card, 0);
    EXPECT_EQ(pcms[0].device, 0);
    EXPECT_EQ(pcms[0].cardId, "PCH");
    EXPECT_EQ(pcms[0].cardName, "HDA Intel PCH");
    EXPECT_EQ(pcms[0].pcmName, "ALC257 Analog");
    // Card 1 is found by its number, and its id has lost the padding that fills the brackets.
    EXPECT_EQ(CaptureDeviceList::alsaUID(pcms[1]), "hw:CARD=C920,DEV=0");
    EXPECT_TRUE(parseAlsaCapturePcms({}, {}).empty());
}

TEST(CameraFormats, PreferWideLargeAndUsableRates) {
    CameraDevice camera;
    camera.formats = {{kYuyv, 1440, 1080, {{30, 30}}},
                      {kYuyv, 1280, 720, {{30, 30}}},
                      {kYuyv, 1920, 1080, {{5, 5}}},
                      {kMjpg, 1920, 1080, {{1, 30}}}};
    // The YUYV 1080p format offers 5 fps only, while the MJPG range of 1 to 30 includes 30. The
    // rate decides between formats of equal size, and the compressed format wins.
    const auto chosen = preferredCaptureFormat(camera);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->pixelFormat, kMjpg) << "of two 1080p formats the one that reaches 30 fps";
    EXPECT_EQ(chosen->width, 1920);
    // Formats that state no frame rates can still be chosen, by size and shape alone.
    camera.formats = {{kYuyv, 1440, 1080, {}}, {kYuyv, 1280, 720, {}}, {kYuyv, 1920, 1080, {}}};
    EXPECT_EQ(preferredCaptureFormat(camera)->width, 1920);
    // Removes the 1920x1080 entry. Of the rest, 1440x1080 has more pixels (1,555,200 against
    // 921,600), so choosing 1280x720 shows that shape counts before size.
    camera.formats.erase(camera.formats.begin() + 2);
    EXPECT_EQ(preferredCaptureFormat(camera)->width, 1280) << "16:9 before 4:3";
    EXPECT_FALSE(preferredCaptureFormat(CameraDevice{}));

    // The preferred rate is the highest whole rate up to 30 that the ranges allow. 1 to 60 gives
    // 30, 1 to 25 gives 25, and 29.97 is cut to 29. A camera fixed at 60 has nothing at or below
    // 30 and yields no value, as do an empty list and a zero range.
    struct Case {
        std::vector<FrameRateRange> ranges;
        std::optional<int> rate;
    } cases[] = {
        {{{1, 60}}, 30},        {{{1, 25}}, 25},    {{{60, 60}}, std::nullopt}, {{{15, 15}, {30, 30}}, 30},
        {{{29.97, 29.97}}, 29}, {{}, std::nullopt}, {{{0, 0}}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(preferredFrameRate({kYuyv, 640, 480, c.ranges}), c.rate);
}

TEST(CameraSource, SyntheticCameraDeliversMovingFramesOnTheMonotonicClock) {
    CameraSourceOptions options;
    options.synthetic = {320, 180, 30, TestPatternGrain::none};
    CameraSource source(options);
    std::mutex mutex;
    std::vector<VideoFrame> frames;
    // Together with the reading after stop, this brackets the run: each timestamp must lie between
    // the two, which holds only if frames are stamped from the same clock.
    const int64_t before = hostTimeNanoseconds();
    source.start(kSyntheticCameraId, [&](const VideoFrame& frame) {
        std::lock_guard lock(mutex);
        if (frames.size() < 4) frames.push_back(frame);  // keep a few (the pool lends more)
    });
    EXPECT_TRUE(source.isStreaming());
    ASSERT_TRUE(test::waitUntil([&] {
        std::lock_guard lock(mutex);
        return frames.size() >= 4;
    }));
    // stop() is called without holding the mutex. The callback needs it too, so a stop that waits
    // for a running callback could otherwise never return.
    source.stop();
    EXPECT_FALSE(source.isStreaming());
    const int64_t after = hostTimeNanoseconds();
    std::lock_guard lock(mutex);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].width(), 320);
        EXPECT_EQ(frames[i].format(), PixelFormat::bgra);
        EXPECT_EQ(frames[i].duration, MediaTime(1, 30));
        EXPECT_GE(frames[i].pts, MediaTime(before, 1'000'000'000));
        EXPECT_LE(frames[i].pts, MediaTime(after, 1'000'000'000));
        if (i > 0) {
            // Only a lower bound: a busy machine may deliver late, but two frames must not be
            // closer than one frame interval. The microsecond allows for rounding.
            EXPECT_GE((frames[i].pts - frames[i - 1].pts).seconds(), 1.0 / 30 - 1e-6);
            EXPECT_NE(frames[i].asImage(), frames[i - 1].asImage()) << "the picture moves";
        }
    }
}

TEST(CameraSource, StopEndsDeliveryAndUnknownDevicesDoNotStream) {
    CameraSourceOptions options;
    options.synthetic = {160, 90, 30, TestPatternGrain::none};
    CameraSource source(options);
    std::atomic<int> first{0}, second{0};
    source.start(kSyntheticCameraId, [&](const VideoFrame&) { ++first; });
    source.start(kSyntheticCameraId, [&](const VideoFrame&) { ++second; });  // replaces the first run
    // Waiting for the second callback proves that the new run delivers before the first counter is
    // read. From then on that counter must not move.
    ASSERT_TRUE(test::waitUntil([&] { return second.load() >= 2; }));
    const int firstCount = first.load();
    source.stop();
    EXPECT_FALSE(source.isStreaming());
    const int secondCount = second.load();
    // At 30 fps a frame is due about every 33 ms, so 80 ms would show at least two more if a run
    // were still alive.
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    EXPECT_EQ(first.load(), firstCount);
    EXPECT_EQ(second.load(), secondCount) << "no frame after stop";

    // The failed start must leave the source stopped. Both counters have been compared by now, so
    // reusing the first one disturbs nothing.
    source.start(QStringLiteral("v4l2:no-such-camera"), [&](const VideoFrame&) { ++first; });
    EXPECT_FALSE(source.isStreaming());
    source.stop();  // stopping a stopped source is harmless
    EXPECT_FALSE(source.isStreaming());
}

TEST(YuyvPictureFile, LoopsOverItsPicturesInBt709LimitedRange) {
    QTemporaryDir dir;
    // Black, mid grey and white in limited range; a partial picture at the end is not one.
    const QString path = writeGreyPictures(dir, 64, 32, {16, 126, 235}, 100);
    auto opened = YuyvPictureFile::open(path, 64, 32);
    ASSERT_TRUE(opened) << opened.error().toStdString();
    const auto& pictures = *opened;
    EXPECT_EQ(pictures->pictureCount(), 3);
    VideoFrame frame = VideoFrame::allocate(64, 32, PixelFormat::bgra);
    // The full-range greys for luma 16, 126 and 235.
    const int expected[] = {0, 128, 255};
    // Seven indexes over three pictures go round twice and begin again: index 6 must show picture
    // 0. A picture made from the 100 extra bytes would shift this sequence.
    for (int64_t index = 0; index < 7; ++index) {
        ASSERT_TRUE(pictures->render(index, frame));
        // Conversion to BGRA may round by one step. The NV12 check below allows no difference, as
        // no colour conversion is needed there.
        EXPECT_NEAR(centreGrey(frame), expected[index % 3], 1) << "picture " << index;
    }
    VideoFrame planar = VideoFrame::allocate(64, 32, PixelFormat::nv12);
    for (int64_t index = 0; index < 3; ++index) {
        ASSERT_TRUE(pictures->render(index, planar));
        EXPECT_EQ(centreGrey(planar), expected[index % 3]) << "picture " << index << " in NV12";
    }
    // Half the width of the opened pictures, so render must refuse it and return false.
    VideoFrame other = VideoFrame::allocate(32, 32, PixelFormat::bgra);
    EXPECT_FALSE(pictures->render(0, other)) << "a frame of another size is left alone";
}

TEST(YuyvPictureFile, RefusesWhatItCannotFilm) {
    QTemporaryDir dir;
    // 64 * 32 * 2 - 1 = 4095 bytes, one less than a picture needs.
    const QString shortFile = writeGreyPictures(dir, 64, 32, {}, 64 * 32 * 2 - 1);
    struct Case {
        QString path;
        int width, height;
    };
    const Case cases[] = {
        {dir.filePath(QStringLiteral("missing.yuyv")), 64, 32},
        {shortFile, 64, 32},  // less than one picture
        {shortFile, 63, 32},  // odd width
        {shortFile, 0, 0},
        {dir.path(), 64, 32},  // a folder
    };
    for (const Case& c : cases) {
        auto opened = YuyvPictureFile::open(c.path, c.width, c.height);
        ASSERT_FALSE(opened) << c.path.toStdString() << " " << c.width;
        // The message has to name the path, whatever the reason for refusing it.
        EXPECT_TRUE(opened.error().contains(c.path)) << opened.error().toStdString();
    }
}

TEST(CameraSource, SyntheticCameraFilmsItsPictureFile) {
    QTemporaryDir dir;
    CameraSourceOptions options;
    options.synthetic = {64, 32, 30, TestPatternGrain::none, writeGreyPictures(dir, 64, 32, {16, 235})};
    CameraSource source(options);
    std::mutex mutex;
    std::vector<int> greys;
    std::atomic<int> notNv12{0};
    source.start(kSyntheticCameraId, [&](const VideoFrame& frame) {
        std::lock_guard lock(mutex);
        greys.push_back(centreGrey(frame));
        if (frame.format() != PixelFormat::nv12) ++notNv12;
    });
    ASSERT_TRUE(test::waitUntil([&] {
        std::lock_guard lock(mutex);
        // Greys 0 and 255 come from the luma levels 16 and 235. The file holds one picture of
        // each, so seeing both twice means that playback has started over.
        return std::count(greys.begin(), greys.end(), 0) >= 2 && std::count(greys.begin(), greys.end(), 255) >= 2;
    })) << "both pictures, again and again";
    source.stop();
    std::lock_guard lock(mutex);
    // With two flat pictures no other grey can occur; one in between would mean a mixed or misread
    // frame.
    for (int grey : greys) EXPECT_TRUE(grey == 0 || grey == 255) << grey;
    EXPECT_EQ(notNv12.load(), 0) << "YUV pictures come as NV12, as the recording takes them";

    CameraSourceOptions missing;
    // The path lies in an existing folder but names no file, so the start fails on the picture
    // file and not on the camera identifier, which is the valid one.
    missing.synthetic = {64, 32, 30, TestPatternGrain::none, dir.filePath(QStringLiteral("gone.yuyv"))};
    CameraSource broken(missing);
    std::atomic<int> frames{0};
    broken.start(kSyntheticCameraId, [&](const VideoFrame&) { ++frames; });
    EXPECT_FALSE(broken.isStreaming()) << "a picture file that is not there starts nothing";
    EXPECT_EQ(frames.load(), 0);
}

TEST(AudioInputCapture, SyntheticToneDeliversTimedMonoFloatBuffers) {
    AudioInputCaptureSource source;
    std::mutex mutex;
    std::vector<AudioBuffer> buffers;
    ASSERT_TRUE(source.start(kSyntheticToneId, [&](const AudioBuffer& b) {
        std::lock_guard lock(mutex);
        buffers.push_back(b);
    }));
    EXPECT_TRUE(source.isRunning());
    EXPECT_EQ(source.activeDeviceUID(), kSyntheticToneId);
    // Three buffers are the least the checks wait for; more may arrive before stop, so the loops
    // below use the count actually collected.
    ASSERT_TRUE(test::waitUntil([&] {
        std::lock_guard lock(mutex);
        return buffers.size() >= 3;
    }));
    source.stop();
    EXPECT_FALSE(source.isRunning());
    std::lock_guard lock(mutex);
    const size_t count = buffers.size();
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(buffers[i].sampleRate, 48000);
        EXPECT_EQ(buffers[i].channels, 1);
        EXPECT_EQ(buffers[i].format, SampleFormat::float32);
        EXPECT_EQ(buffers[i].frameCount(), 1024);
        EXPECT_EQ(buffers[i].pts.timescale(), 600000);
        // 1024 samples at 48000 Hz are exactly 12800 ticks of 1/600000 s. The tolerance of 2 µs is
        // a little more than one tick (1.67 µs).
        if (i > 0) EXPECT_NEAR((buffers[i].pts - buffers[i - 1].pts).seconds(), 1024.0 / 48000, 2e-6);
    }
    float peak = 0;
    // One period of 1 kHz is 48 samples at this rate, so 1024 samples span 21 full periods and are
    // sure to contain the peak.
    for (int s = 0; s < 1024; ++s) peak = std::max(peak, std::abs(buffers[0].floats()[s]));
    EXPECT_NEAR(peak, 0.1f, 0.005f);
    // In 16-bit steps, as a capture device gives them, each within half a
    // step of the 1 kHz sine.
    ToneGenerator pure(1000.0, 0.1, 48000);
    // The reference is generated in one run across all buffers. Comparing against it also proves
    // that the tone continues without a jump in phase from one buffer to the next, and that the
    // first buffer starts at the beginning of the sine.
    std::vector<float> expected(static_cast<size_t>(count) * 1024);
    pure.fill(expected.data(), static_cast<int>(expected.size()));
    for (size_t i = 0; i < count; ++i)
        for (int s = 0; s < 1024; ++s) {
            const float v = buffers[i].floats()[s];
            // Scaled by 32768, a sample that came from a 16-bit value is a whole number, and float
            // holds such values exactly, so plain equality works.
            ASSERT_EQ(v * 32768.0f, std::nearbyint(v * 32768.0f)) << "buffer " << i << " sample " << s;
            ASSERT_NEAR(v, expected[i * 1024 + static_cast<size_t>(s)], 0.5f / 32768 + 1e-7f)
                << "buffer " << i << " sample " << s;
        }
}

TEST(AudioInputCapture, DevicesThatCannotOpenFailTheStart) {
    AudioInputCaptureSource source;
    // A well-formed name of a card that does not exist, a prefix of another system and no name at
    // all. Each must leave the source neither running nor holding a device.
    for (const char* uid : {"hw:CARD=NoSuchCard,DEV=0", "coreaudio:whatever", ""}) {
        EXPECT_FALSE(source.start(uid, [](const AudioBuffer&) {})) << uid;
        EXPECT_FALSE(source.isRunning());
        EXPECT_FALSE(source.activeDeviceUID().has_value());
    }
}

TEST(AudioInputCapture, CaptureBuffersTakeWholeFramesAndAHostTime) {
    const uint8_t six[6] = {0, 0, 0x80, 0x3F, 1, 2};  // 1.0f and two stray bytes
    // Six bytes hold one 4-byte float frame, and the rest is dropped. The bytes 00 00 80 3F are
    // 1.0f in little-endian order. With a host time present the uptime of 99 s is ignored:
    // 2,000,000,000 ns are 2 s, or 1,200,000 ticks of 1/600000 s.
    auto one = makeCaptureBuffer(six, int64_t{2'000'000'000}, 99.0);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->frameCount(), 1);
    EXPECT_EQ(one->floats()[0], 1.0f);
    EXPECT_EQ(one->pts, MediaTime(1'200'000, 600000));
    const uint8_t three[3] = {1, 2, 3};
    // Less than one frame gives no buffer at all, not an empty one.
    EXPECT_FALSE(makeCaptureBuffer(three, int64_t{1}, 0.0));
    auto uptime = makeCaptureBuffer(six, std::nullopt, 12.5);
    ASSERT_TRUE(uptime);
    // Without a host time the uptime in seconds is used: 12.5 * 600000 = 7,500,000.
    EXPECT_EQ(uptime->pts, MediaTime(7'500'000, 600000));
}

TEST(PermissionProvider, SystemAccessFollowsTheDeviceNodes) {
    QTemporaryDir root;
    // The temporary folder takes the place of /dev, so the provider can be tested without real
    // devices. It starts empty.
    SystemPermissionProvider provider(root.path());
    EXPECT_EQ(provider.status(CaptureMediaKind::camera), PermissionStatus::authorized) << "no device: synthetic camera";
    EXPECT_EQ(provider.status(CaptureMediaKind::microphone), PermissionStatus::authorized);
    ASSERT_TRUE(QDir(root.path()).mkdir("snd"));
    // Plain files are enough, as the check is about names and access. The names follow the
    // kernel's: pcmC0D0c is the capture side of a PCM and pcmC0D0p its playback side.
    for (const char* name : {"video0", "snd/pcmC0D0c", "snd/pcmC0D0p"}) {
        QFile node(root.filePath(name));
        ASSERT_TRUE(node.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(provider.status(CaptureMediaKind::camera), PermissionStatus::authorized);
    EXPECT_EQ(provider.status(CaptureMediaKind::microphone), PermissionStatus::authorized);
    bool granted = false;
    provider.requestAccess(CaptureMediaKind::camera, [&](bool g) { granted = g; });
    // The answer arrives within the call itself, so it can be checked without waiting.
    EXPECT_TRUE(granted);
    EXPECT_EQ(SystemPermissionProvider().status(CaptureMediaKind::camera), PermissionStatus::authorized)
        << "a machine without cameras (or a user allowed to open them)";
}

TEST(PermissionProvider, FakeHoldsRequestsUntilAnswered) {
    FakePermissionProvider fake;
    EXPECT_EQ(fake.status(CaptureMediaKind::camera), PermissionStatus::notDetermined);
    std::vector<bool> answers;
    // Two requests of the same kind are left waiting, to show that a single answer reaches both.
    fake.requestAccess(CaptureMediaKind::camera, [&](bool g) { answers.push_back(g); });
    fake.requestAccess(CaptureMediaKind::camera, [&](bool g) { answers.push_back(g); });
    EXPECT_TRUE(answers.empty());
    fake.answer(CaptureMediaKind::microphone, true);
    EXPECT_TRUE(answers.empty()) << "another kind's answer";
    // This settles both waiting requests and the status: answers receives false twice, and the
    // kind becomes denied.
    fake.answer(CaptureMediaKind::camera, false);
    EXPECT_EQ(answers, (std::vector<bool>{false, false}));
    EXPECT_EQ(fake.status(CaptureMediaKind::camera), PermissionStatus::denied);
    // The microphone was answered earlier, when nobody was waiting. That answer is remembered, so
    // this request is met at once with true and not held.
    fake.requestAccess(CaptureMediaKind::microphone, [&](bool g) { answers.push_back(g); });
    EXPECT_EQ(answers.back(), true);
    // Counts the requests made, not the answers given.
    EXPECT_EQ(fake.requestCount(CaptureMediaKind::camera), 2);
}
