// Whole recordings through the capture interface of the desktop front end,
// in real time with the synthetic camera and tone, checked with ffprobe,
// ffmpeg and exiftool: the microphone's sound starts with the picture, a
// network source's sound is placed on the recording's timeline with the
// audio delay, a recording switches to a network source and back with a
// photo taken in between, and the sync-latency probe measures the synthetic
// camera.
#include "FrontEndTestSupport.h"
#include "media/WriterTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>

using namespace tolvek;
using namespace tolvek::test;

namespace {

// The condition never holds, so the wait runs for its full time and its false result is expected.
void pause(int milliseconds) {
    waitUntil([] { return false; }, std::chrono::milliseconds(milliseconds));
}

// How far the picture is from one flat grey: the largest channel spread.
int spread(const QImage& image) {
    // Samples every seventh pixel of the middle half, all three channels together. A flat grey
    // gives 0, but a flat pure red gives 255, so a low value means grey as well as even. An image
    // without pixels would give -255 and pass an upper limit, which is why callers check for null
    // first.
    int low = 255, high = 0;
    for (int y = image.height() / 4; y < image.height() * 3 / 4; y += 7)
        for (int x = image.width() / 4; x < image.width() * 3 / 4; x += 7) {
            const QColor c = image.pixelColor(x, y);
            low = std::min({low, c.red(), c.green(), c.blue()});
            high = std::max({high, c.red(), c.green(), c.blue()});
        }
    return high - low;
}

capture::RecordingStartRequest request(double audioDelay = 0) {
    capture::RecordingStartRequest r;
    r.title = QStringLiteral("Hamlet");
    r.showName = QStringLiteral("Hamlet ##");
    r.showNumber = QStringLiteral("12");
    r.audioDelaySeconds = audioDelay;
    return r;
}

}  // namespace

TEST(FrontEndRecording, MicrophoneSoundStartsWithThePictureAndKeepsUpWhenTheFrontEndTakesOver) {
    if (!haveProgram("ffprobe")) GTEST_SKIP() << "ffprobe missing";
    FrontEndHarness h(FrontEndOptions().withRealMicrophones());
    h.startSession();
    // Several preview frames show that the camera is delivering before the recording is asked for.
    ASSERT_TRUE(waitUntil([&] { return h.viewModel().previewFrames() > 5; }));
    ASSERT_TRUE(h.frontEnd().startRecording(request()));
    ASSERT_TRUE(waitUntil([&] { return h.viewModel().confirmedCount() == 1; })) << "the first frame is written";
    pause(1200);
    // While recording the session is not reconfigured: the front end captures the tone itself.
    ASSERT_TRUE(h.frontEnd().selectAudioInput(QString::fromLatin1(media::kSyntheticToneId)));
    EXPECT_EQ(h.frontEnd().activeCaptureAudioInputID(), QString::fromLatin1(media::kSyntheticToneId));
    pause(1200);
    h.frontEnd().stopRecording();
    const QString movie = finishedMainFile(h);
    ASSERT_FALSE(movie.isEmpty());
    const auto probe = ffprobe(movie);
    const auto video = probeStream(probe, "video"), audio = probeStream(probe, "audio");
    ASSERT_FALSE(audio.isEmpty()) << "the file has sound";
    // The start may lie from 0.1 seconds before the picture to just under 0.4 after it, which
    // leaves room for buffer boundaries and for a slow first buffer.
    EXPECT_GE(probeNumber(audio, "start_time"), probeNumber(video, "start_time") - 0.1);
    EXPECT_LT(probeNumber(audio, "start_time"), probeNumber(video, "start_time") + 0.4)
        << "sound and picture start together on the recording's timeline";
    // Compares the ends of both streams. Had the sound stopped at the takeover, it would end about
    // 1.2 seconds before the picture, well past the 0.3 allowed.
    EXPECT_GT(probeNumber(audio, "start_time") + probeNumber(audio, "duration"),
              probeNumber(video, "start_time") + probeNumber(video, "duration") - 0.3)
        << "the sound runs on after the front end took the microphone over";
    // The two pauses make about 2.4 seconds of recording, so 2.0 requires nearly all of it to
    // decode.
    EXPECT_GT(decodeSeconds(movie), 2.0);
}

TEST(FrontEndRecording, NetworkSoundIsPlacedOnTheRecordingTimelineWithTheAudioDelay) {
    if (!haveProgram("ffprobe")) GTEST_SKIP() << "ffprobe missing";
    struct Case {
        double delay;
        SenderClock clock;
    };
    // Each case gets its own harness and so a fresh session. The second pairs a delay with the
    // sender's own clock, so a stamp used without being moved to the recording's timeline would
    // show up in the offset.
    for (const auto [delay, clock] : {Case{0.0, SenderClock::host}, Case{0.5, SenderClock::senderEpoch}}) {
        FrontEndHarness h;
        h.startSession();
        FakeNetworkSource source(h.frontEnd(), NetworkInputAudio::embeddedAudio, clock);
        ASSERT_TRUE(source.connect());
        ASSERT_TRUE(waitUntil([&] { return source.framesDelivered() > 5; }));
        ASSERT_TRUE(h.frontEnd().startRecording(request(delay)));
        ASSERT_TRUE(waitUntil([&] { return h.viewModel().confirmedCount() == 1; })) << "the first frame is written";
        pause(1500);
        h.frontEnd().stopRecording();
        const QString movie = finishedMainFile(h);
        ASSERT_FALSE(movie.isEmpty()) << delay;
        const auto probe = ffprobe(movie);
        const auto video = probeStream(probe, "video"), audio = probeStream(probe, "audio");
        ASSERT_FALSE(audio.isEmpty()) << delay;
        // Never early; on a loaded machine the first buffers may miss the session's start by a few tenths.
        const double offset = probeNumber(audio, "start_time") - probeNumber(video, "start_time");
        // With no delay the offset must lie in [-0.1, 0.4), with a delay of 0.5 in [0.4, 0.9). The
        // ranges do not overlap, so a delay that was ignored, or applied when none was asked for,
        // fails.
        EXPECT_GE(offset, delay - 0.1) << "audio delay " << delay;
        EXPECT_LT(offset, delay + 0.4) << "audio delay " << delay
                                       << ": the network sound starts at the picture, shifted by the delay";
        // Confirms that the source really sent sound during the recording.
        EXPECT_GT(source.audioDelivered(), 30);
    }
}

// The pauses set the timeline: camera for about 1.2 seconds, network source for 1.4 with the photo
// halfway, then camera again for 1.2, about 3.8 in all. The frame times and duration limits
// further down follow from these, so changing a pause means changing them too.
TEST(FrontEndRecording, ARecordingSwitchesToANetworkSourceAndBackWithAPhotoInBetween) {
    if (!haveProgram("ffprobe") || !haveProgram("exiftool")) GTEST_SKIP() << "ffprobe/exiftool missing";
    FrontEndHarness h(FrontEndOptions().withRealMicrophones());
    OverlaySnapshot snapshot = OverlaySnapshot::placeholder();
    snapshot.showName = QStringLiteral("Hamlet");
    snapshot.cueNumber = QStringLiteral("Q 12.5");
    // Stamped at time zero and stored before the session starts. The show name and cue number
    // return later in the photo's folder, file name and tags.
    h.store().append(snapshot, MediaTime(0, 600));
    h.frontEnd().setLocationMetadata(true, std::pair{-33.86, 151.2});
    h.frontEnd().setVenue(QStringLiteral("Globe"), QStringLiteral("London"), QStringLiteral("GB"));
    h.startSession();
    ASSERT_TRUE(waitUntil([&] { return h.viewModel().previewFrames() > 5; }));
    ASSERT_TRUE(h.frontEnd().startRecording(request()));
    ASSERT_TRUE(waitUntil([&] { return h.viewModel().confirmedCount() == 1; })) << "the first frame is written";
    pause(1200);

    // A sender stamping with its own clock, far from the camera's host clock.
    FakeNetworkSource source(h.frontEnd(), NetworkInputAudio::internalMicrophone, SenderClock::senderEpoch);
    // The bright picture is how the later checks tell this source from the camera, both in the
    // movie and in the photo.
    source.setBright(true);
    ASSERT_TRUE(source.connect());
    pause(700);
    // Sound of the source while the microphone is chosen is not recorded
    // beside the microphone (one second of it here).
    for (int i = 0; i < 47; ++i) {
        // The 47 buffers hold 48128 samples, just over one second at 48 kHz. Appended to the
        // microphone's sound, they would push the audio length beyond the 0.3 seconds allowed
        // against the video.
        media::AudioBuffer extra;
        extra.bytes.resize(1024 * 4);
        extra.pts = MediaTime(i * 1024, 48000);
        // Needs the source's lease token, so it has to run after connect() and before release().
        h.frontEnd().appendExternalAudio(extra, *source.lease().token());
    }
    // Taken while the network source is still connected, because the photo is checked for its
    // bright picture.
    h.frontEnd().capturePhoto(true);
    pause(700);
    source.release();
    EXPECT_GT(source.framesDelivered(), 20);
    pause(1200);
    // The source goes on sending after its release, so the pause before this gives it time to have
    // frames turned away.
    EXPECT_GT(source.framesRefused(), 0) << "frames after the release are refused";
    h.frontEnd().stopRecording();

    const QString movie = finishedMainFile(h);
    ASSERT_FALSE(movie.isEmpty());
    const auto probe = ffprobe(movie);
    const double duration = probeNumber(probeStream(probe, "video"), "duration");
    EXPECT_GT(duration, 3.0);
    EXPECT_NEAR(probeNumber(probeStream(probe, "audio"), "duration"), duration, 0.3)
        << "the microphone alone, without gaps or a second stream, under both switches";
    // Both limits lie about a second from the expected 3.8: a lost section falls short of the
    // lower one, and a jump to the sender's clock would far exceed the upper.
    EXPECT_LT(duration, 5.0) << "one timeline through both switches, whatever the sender's clock\n"
                             << QJsonDocument(probe).toJson().toStdString();
    ASSERT_FALSE(probeStream(probe, "audio").isEmpty());
    EXPECT_GT(decodeSeconds(movie), 3.0) << "the whole file decodes";
    // Each time falls well inside its section: 0.5 before the switch at about 1.2, 1.9 before the
    // return at about 2.6, and 3.3 after it.
    const QImage camera = frameAt(movie, 0.5), network = frameAt(movie, 1.9), back = frameAt(movie, 3.3);
    ASSERT_FALSE(camera.isNull());
    ASSERT_FALSE(network.isNull());
    ASSERT_FALSE(back.isNull());
    EXPECT_GT(spread(camera), 60) << "the camera's test pattern";
    EXPECT_LT(spread(network), 40) << "the network source's flat picture";
    EXPECT_GT(network.pixelColor(network.width() / 2, network.height() / 2).red(), 180);
    EXPECT_GT(spread(back), 60) << "the camera again";

    // The photo is delivered separately from the movie, so it is waited for; exactly one is
    // expected.
    ASSERT_TRUE(waitUntil([&] { return h.viewModel().photos().size() == 1; }));
    const auto photo = h.viewModel().photos().front();
    // The cue "Q 12.5" appears as "Q12p5", without its space and with a p for the point. Either an
    // underscore or a space before the suffix is accepted.
    EXPECT_TRUE(photo.originalFileName.endsWith("Q12p5_TolvekPhoto.jpg") ||
                photo.originalFileName.endsWith("Q12p5 TolvekPhoto.jpg"))
        << photo.originalFileName.toStdString();
    EXPECT_TRUE(photo.url.toLocalFile().contains("/CueSnaps/Hamlet/"));
    QByteArray out;
    // With -n exiftool prints plain numbers and one-letter references in place of formatted text,
    // and the GPS: prefix asks for the stored values, not the signed ones it can derive from them.
    ASSERT_EQ(shell("exiftool -j -n -UserComment -GPS:GPSLatitude -GPSLatitudeRef -GPS:GPSLongitude -GPSLongitudeRef "
                    "-IPTC:Sub-location -IPTC:City -IPTC:Country-PrimaryLocationCode -IPTC:Headline -IPTC:Source "
                    "-XMP-iptcExt:Event -XMP-iptcExt:LocationShownGPSLatitude " +
                        quoted(photo.url.toLocalFile()),
                    &out),
              0);
    // exiftool's JSON is an array with one object per file, so the single photo is its first
    // element.
    const QJsonObject tags = QJsonDocument::fromJson(out).array().first().toObject();
    EXPECT_EQ(tags["UserComment"].toString(), "Q12p5 by Tolvek Photo");
    EXPECT_NEAR(tags["GPSLatitude"].toDouble(), 33.86, 1e-4) << "absolute, with the hemisphere in the reference";
    EXPECT_EQ(tags["GPSLatitudeRef"].toString(), "S");
    EXPECT_NEAR(tags["GPSLongitude"].toDouble(), 151.2, 1e-4);
    EXPECT_EQ(tags["GPSLongitudeRef"].toString(), "E");
    EXPECT_EQ(tags["Sub-location"].toString(), "Globe");
    EXPECT_EQ(tags["City"].toString(), "London");
    EXPECT_EQ(tags["Country-PrimaryLocationCode"].toString(), "GB");
    EXPECT_EQ(tags["Headline"].toString(), "Hamlet");
    EXPECT_EQ(tags["Source"].toString(), "Tolvek");
    EXPECT_EQ(tags["Event"].toString(), "Hamlet") << QString::fromUtf8(out).toStdString();
    const QImage picture(photo.url.toLocalFile());
    EXPECT_GT(picture.pixelColor(picture.width() / 2, picture.height() / 2).red(), 180)
        << "the photo is the network source's newest frame";
}

TEST(FrontEndRecording, SyncLatencyIsMeasuredOnTheSyntheticCamera) {
    FrontEndHarness h;
    // Set before the session starts, so the preview frames waited for below are already dark and
    // the later change to white is the one light event.
    h.camera().setScene(media::SyntheticCameraScene::black);
    h.startSession();
    ASSERT_TRUE(waitUntil([&] { return h.viewModel().previewFrames() > 3; }));
    // Guards the list against a report arriving on another thread while the test counts the
    // entries.
    std::mutex lock;
    std::vector<std::tuple<QString, int64_t, bool>> reports;
    auto count = [&] {
        std::lock_guard guard(lock);
        return reports.size();
    };
    h.frontEnd().armSyncLatencyMeasurement([&](const QString& text, int64_t frames, bool noResult) {
        std::lock_guard guard(lock);
        reports.emplace_back(text, frames, noResult);
    });
    // Arming alone makes the first report, and the trigger is held back until it has arrived, so
    // the measurement becomes the second entry.
    ASSERT_TRUE(waitUntil([&] { return count() == 1; }));
    EXPECT_EQ(std::get<0>(reports[0]), "Waiting for Event");
    h.frontEnd().triggerSyncLatencyMeasurement();
    pause(100);  // three dark frames, then the light goes on
    h.camera().setScene(media::SyntheticCameraScene::white);
    ASSERT_TRUE(waitUntil([&] { return count() == 2; }));
    const auto [text, frames, noResult] = reports[1];
    EXPECT_FALSE(noResult);
    // The light comes on about 100 ms after the trigger, three frames at 30 per second. The lower
    // limit allows one less for where the trigger falls between frames; the upper, 15 frames or
    // half a second, allows for a loaded machine.
    EXPECT_GE(frames, 2);
    EXPECT_LE(frames, 15);
    EXPECT_EQ(text, QStringLiteral("Latency: %1 frames").arg(frames));
}
