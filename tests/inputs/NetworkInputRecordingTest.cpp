// An NDI source recorded through the real capture front end: the fake
// libndi.so sends moving red and blue bars and a 1 kHz tone, the
// NDIInputController hands them to the front end as its external source, and
// ffprobe and ffmpeg read the movie: the source's size, its sound, the bars,
// and the camera's pattern again after the input goes back mid-recording.

#include "capture/FrontEndTestSupport.h"
#include "inputs/NDIBridge.h"
#include "inputs/NDIInputController.h"
#include "inputs/NetworkInputSupport.h"
#include "media/WriterTestSupport.h"
#include "platform/HostClock.h"
#include "support/FakeNetworkVideo.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QSet>

#include <cmath>
#include <dlfcn.h>

using namespace tolvek;
using namespace tolvek::test;

namespace {

// The size of the recording format in use (720p): the movie keeps the
// source's frames as they come, unscaled.
constexpr int kWidth = 1280, kHeight = 720;
constexpr char kSource[] = "BOOTH (Bars)";

FakeNDIControl& fake() {
    static FakeNDIControl* control = [] {
        EXPECT_TRUE(inputs::ndiBridgeEnsureInitialized());
        void* handle = dlopen("libndi.so", RTLD_NOW | RTLD_NOLOAD);
        return reinterpret_cast<FakeNDIControl* (*)()>(dlsym(handle, "tolvek_fake_ndi_control"))();
    }();
    return *control;
}

// `seconds` of 25 fps bars, each frame followed by its 40 ms of stereo tone.
void queueBarsAndTone(int seconds) {
    for (int i = 0; i < seconds * 25; ++i) {
        FakeVideoStep video{};
        video.type = 1;
        video.width = kWidth;
        video.height = kHeight;
        video.stride = kWidth * 4;
        video.delayMs = 40;
        video.pattern = 1;
        fake().push(kSource, &video);
        FakeVideoStep audio{};
        audio.type = 2;
        audio.sampleRate = 48000;
        audio.channels = 2;
        audio.samples = 1920;
        audio.channelStride = 1920 * 4;
        audio.delayMs = -1;
        audio.pattern = 1;
        fake().push(kSource, &audio);
    }
}

void pause(int milliseconds) {
    waitUntil([] { return false; }, std::chrono::milliseconds(milliseconds));
}

// The middle row, one sample every 4 pixels: 'r' red, 'b' blue, '.' other.
QString middleRow(const QImage& image) {
    QString row;
    for (int x = 0; x < image.width(); x += 4) {
        const QColor c = image.pixelColor(x, image.height() / 2);
        if (c.red() > 170 && c.green() < 90 && c.blue() < 90)
            row += 'r';
        else if (c.blue() > 170 && c.red() < 90 && c.green() < 90)
            row += 'b';
        else
            row += '.';
    }
    return row;
}

// Both stripe colours fill most of the row (the camera's bars hold each
// colour on an eighth of it).
bool showsTheSourceBars(const QString& row) {
    return row.count('r') > row.size() * 0.35 && row.count('b') > row.size() * 0.35;
}

struct Sound {
    double rms = 0;
    double crossingsPerSecond = 0;
};

// One second of the first audio stream from `start`, mixed to mono.
Sound soundAt(const QString& movie, double start) {
    const QString raw = movie + QStringLiteral(".%1.f32").arg(start);
    QByteArray out;
    if (shell(QStringLiteral("ffmpeg -v error -y -ss %1 -t 1 -i %2 -map 0:a:0 -ac 1 -ar 48000 -f f32le %3")
                  .arg(start)
                  .arg(quoted(movie), quoted(raw)),
              &out) != 0)
        return {};
    QFile file(raw);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    const auto* samples = reinterpret_cast<const float*>(bytes.constData());
    const qsizetype count = bytes.size() / 4;
    if (count < 1000) return {};
    Sound sound;
    double energy = 0;
    int crossings = 0;
    for (qsizetype i = 0; i < count; ++i) {
        energy += double(samples[i]) * samples[i];
        if (i > 0 && (samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
    }
    sound.rms = std::sqrt(energy / count);
    sound.crossingsPerSecond = crossings * 48000.0 / count;
    return sound;
}

}  // namespace

TEST(NetworkInputRecording, AnNDISourceIsRecordedWithItsSizeAndSoundAndTheCameraFollowsIt) {
    if (!haveProgram("ffprobe") || !haveProgram("ffmpeg")) GTEST_SKIP() << "ffprobe/ffmpeg missing";
    fake().clear();
    queueBarsAndTone(12);
    FrontEndHarness h;
    // The receiver's capture thread feeds the harness (the front end meters
    // the source's sound through the harness's view model, which lives on
    // this frame): it is joined before the harness goes, whatever way the
    // test ends, and no capture thread is left behind at exit.
    struct JoinCaptureThreads {
        ~JoinCaptureThreads() { inputs::waitForCaptureThreads(); }
    } joinCaptureThreads;
    h.startSession();
    ASSERT_TRUE(waitUntil([&] { return h.viewModel().previewFrames() > 5; }));

    // The front end outlives the controller; the controller holds it weakly.
    std::shared_ptr<ExternalVideoSink> sink(&h.frontEnd(), [](ExternalVideoSink*) {});
    inputs::NDIInputController controller(sink, [] { return hostTimeNow(); });
    controller.startReceiving(kSource, false);
    ASSERT_TRUE(waitUntil([&] {
        return controller.state() == inputs::NDIInputController::State::connected &&
               h.frontEnd().isNetworkVideoActive();
    }));
    pause(300);
    capture::RecordingStartRequest request;
    request.title = QStringLiteral("Bars");
    ASSERT_TRUE(h.frontEnd().startRecording(request));
    ASSERT_TRUE(waitUntil([&] { return h.viewModel().confirmedCount() == 1; })) << "the first frame is written";
    pause(3500);
    controller.stopReceiving();  // back to the camera mid-recording
    EXPECT_FALSE(h.frontEnd().isNetworkVideoActive());
    pause(2000);
    h.frontEnd().stopRecording();
    fake().clear();

    const QString movie = finishedMainFile(h);
    ASSERT_FALSE(movie.isEmpty());
    const auto probe = ffprobe(movie);
    const auto video = probeStream(probe, "video"), audio = probeStream(probe, "audio");
    EXPECT_EQ(video["width"].toInt(), kWidth);
    EXPECT_EQ(video["height"].toInt(), kHeight);
    ASSERT_FALSE(audio.isEmpty()) << "the source's sound is recorded";
    EXPECT_GT(video["duration"].toString().toDouble(), 4.5);

    const Sound tone = soundAt(movie, 1.0);
    EXPECT_NEAR(tone.crossingsPerSecond, 2000, 60) << "the source's 1 kHz tone";
    EXPECT_GT(tone.rms, 0.2);

    const QImage early = frameAt(movie, 1.0), later = frameAt(movie, 1.5), back = frameAt(movie, 5.0);
    ASSERT_FALSE(early.isNull());
    ASSERT_FALSE(later.isNull());
    ASSERT_FALSE(back.isNull());
    EXPECT_TRUE(showsTheSourceBars(middleRow(early))) << middleRow(early).toStdString();
    EXPECT_TRUE(showsTheSourceBars(middleRow(later))) << middleRow(later).toStdString();
    // The bars move: the source's pictures over its 3.5 s differ. Not two
    // fixed instants: on a busy machine one picture may stand for half a
    // second, and the pattern repeats every 16 frames.
    QSet<QString> rows{middleRow(early), middleRow(later)};
    for (const double seconds : {2.0, 2.5, 3.0})
        if (const QString row = middleRow(frameAt(movie, seconds)); showsTheSourceBars(row)) rows.insert(row);
    EXPECT_GT(rows.size(), 1) << "the bars move";
    EXPECT_FALSE(showsTheSourceBars(middleRow(back))) << "the camera's pattern after the switch back\n"
                                                      << middleRow(back).toStdString();
}
