// The recording engine end to end, driven through the capture interface with
// a fake view-model side: synthetic camera and tone faster than real time,
// both files checked with ffprobe, ffmpeg and libltc; the stop sequences.
#include "EngineTestSupport.h"
#include "diagnostics/UserDebugLog.h"
#include "diagnostics/UserDebugLogTesting.h"
#include "media/WriterTestSupport.h"
#include "timecode/LibLTCDecoder.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace tolvek;
using namespace tolvek::test;

namespace {

QJsonObject streamOf(const QJsonObject& probe, const QString& codec) {
    for (const auto& value : probe["streams"].toArray())
        if (value.toObject()["codec_name"].toString() == codec) return value.toObject();
    return {};
}

// The frame shown at `seconds`, as an image (null when ffmpeg fails).
QImage frameAt(const QString& movie, double seconds, const QString& png) {
    QByteArray out;
    shell(QStringLiteral("ffmpeg -v error -y -ss %1 -i %2 -frames:v 1 %3").arg(seconds).arg(quoted(movie), quoted(png)),
          &out);
    return QImage(png);
}

enum class Tint { red, green, blue, none };

Tint tintOf(QColor c) {
    if (c.red() > 180 && c.green() < 80 && c.blue() < 80) return Tint::red;
    if (c.green() > 180 && c.red() < 80 && c.blue() < 80) return Tint::green;
    if (c.blue() > 180 && c.red() < 80 && c.green() < 80) return Tint::blue;
    return Tint::none;
}

// The timed-metadata entries exiftool finds: (sample time, JSON text).
std::vector<std::pair<double, QString>> timelineEntries(const QString& path) {
    QByteArray out;
    if (shell(QStringLiteral("exiftool -ee -j -G3 -n ") + quoted(path), &out) != 0) return {};
    const QJsonObject docs = QJsonDocument::fromJson(out).array()[0].toObject();
    std::vector<std::pair<double, QString>> found;
    for (int doc = 1; doc < 50; ++doc) {
        const QString prefix = QStringLiteral("Doc%1:").arg(doc);
        for (auto it = docs.begin(); it != docs.end(); ++it)
            if (it.key().startsWith(prefix) && it.key().endsWith(QStringLiteral("TimelineV1")))
                found.emplace_back(docs[prefix + QStringLiteral("SampleTime")].toDouble(), it.value().toString());
    }
    return found;
}

RecordingTimelineMetadataEvent cueEvent(const QString& number, double clockSeconds) {
    RecordingTimelineMetadataEvent event;
    event.eventType = RecordingTimelineMetadataEventType::cueFired;
    event.cueList = QStringLiteral("1");
    event.cueNumber = number;
    event.text = QStringLiteral("Cue ") + number;
    event.triggerClockTime = MediaTime::fromSeconds(clockSeconds, 600);
    return event;
}

void finishRecording(EngineHarness& h, size_t count) {
    if (!h.waitForFinished(count, std::chrono::seconds(3))) h.scheduler().advance(1.0);  // the stop time-out
    ASSERT_TRUE(h.waitForFinished(count, std::chrono::seconds(30)));
}

}  // namespace

TEST(CaptureEngine, TwelveSecondsGiveBothFilesWithTheOverlayOfTheMomentAndNoOverrun) {
    if (!haveProgram("ffprobe") || !haveProgram("ffmpeg")) GTEST_SKIP() << "ffprobe/ffmpeg missing";
    EngineHarness h({1280, 720, RecordingVideoResolutionSetting::r720p, QStringLiteral("twelve-seconds")});
    h.startSession();
    OverlaySnapshot red = watermarkSnapshot(QColor(255, 0, 0), 1);
    red.resolvedTimecode = MIDITimecode{1, 0, 0, 0, MIDITimecodeFrameRate::mtc30};
    h.store().append(red, MediaTime::fromSeconds(h.origin(), 600));
    h.engine().setLocationMetadata(true, std::pair{55.9470, -3.2040});
    h.engine().setVenue(QStringLiteral("Royal Lyceum"), QStringLiteral("Edinburgh"), QStringLiteral("GB"));
    ASSERT_TRUE(h.frontEnd().startRecording(recordingRequest(true, true)));
    EXPECT_EQ(h.pendingPaths().size(), 2);

    h.feed(0, 3);
    h.frontEnd().recordTimelineEvent(cueEvent(QStringLiteral("5"), h.origin() + 3),
                                     MediaTime::fromSeconds(h.origin() + 3, 600));
    h.frontEnd().addChapterMarker(QStringLiteral("Cue 5"), MediaTime::fromSeconds(h.origin() + 3, 600),
                                  capture::ChapterMarkerPlacement::normal, capture::ChapterMarkerSource::cueFire);
    h.feed(3, 4);
    h.store().append(watermarkSnapshot(QColor(0, 255, 0), 2), MediaTime::fromSeconds(h.origin() + 4, 600));
    h.feed(4, 7);
    h.frontEnd().recordTimelineEvent(cueEvent(QStringLiteral("6"), h.origin() + 7),
                                     MediaTime::fromSeconds(h.origin() + 7, 600));
    h.frontEnd().addChapterMarker(QStringLiteral("Cue 6"), MediaTime::fromSeconds(h.origin() + 7, 600),
                                  capture::ChapterMarkerPlacement::normal, capture::ChapterMarkerSource::cueFire);
    h.feed(7, 8);
    h.store().append(watermarkSnapshot(QColor(0, 0, 255), 3), MediaTime::fromSeconds(h.origin() + 8, 600));
    h.feed(8, 12);
    // Stop at 12 s on the session clock; the camera delivers another second.
    h.stopAt(12);
    h.feed(12, 13);
    finishRecording(h, 1);

    ASSERT_EQ(h.viewModel().finished().size(), 1u);
    EXPECT_FALSE(h.viewModel().finished()[0].has_value());
    EXPECT_EQ(h.viewModel().confirmedCount(), 1);
    EXPECT_GT(h.viewModel().audioBufferCount(), 500);
    const auto outputs = h.viewModel().outputs();
    ASSERT_EQ(outputs.size(), 2u);
    QString mainPath, cleanPath;
    for (const auto& output : outputs) {
        const QString path = output.url.toLocalFile();
        (path.endsWith(QStringLiteral("Clean.mov")) ? cleanPath : mainPath) = path;
        ASSERT_TRUE(output.duration.has_value());
        EXPECT_NEAR(*output.duration, 12.0, 0.05);
    }
    ASSERT_FALSE(mainPath.isEmpty());
    ASSERT_FALSE(cleanPath.isEmpty());
    EXPECT_TRUE(h.pendingPaths().isEmpty());
    // Frames up to the cut-off and not one second more (12 s + the frame at 12.0).
    const auto diagnostics = h.engine().diagnostics();
    EXPECT_GE(diagnostics.framesWritten, 360);
    EXPECT_LE(diagnostics.framesWritten, 362);
    EXPECT_EQ(diagnostics.framesDroppedQueueFull, 0);

    const QJsonObject probe = ffprobe(mainPath, QStringLiteral("-count_frames"));
    ASSERT_FALSE(probe.isEmpty());
    const QJsonObject video = streamOf(probe, QStringLiteral("h264"));
    EXPECT_EQ(video["width"].toInt(), 1280);
    const int frames = video["nb_read_frames"].toString().toInt();
    EXPECT_GE(frames, 360);
    EXPECT_LE(frames, 362);
    EXPECT_NEAR(probe["format"].toObject()["duration"].toString().toDouble(), 12.0, 0.15);
    EXPECT_FALSE(streamOf(probe, QStringLiteral("aac")).isEmpty());
    const QJsonObject ltc = streamOf(probe, QStringLiteral("pcm_s16le"));
    ASSERT_FALSE(ltc.isEmpty());
    // Chapters (main file only), each at its trigger's moment on the session clock.
    const QJsonArray chapters = probe["chapters"].toArray();
    ASSERT_EQ(chapters.size(), 2) << QJsonDocument(probe).toJson().toStdString();
    EXPECT_EQ(chapters[0].toObject()["tags"].toObject()["title"].toString(), "Cue 5");
    EXPECT_NEAR(chapters[0].toObject()["start_time"].toString().toDouble(), 3.0, 0.002);
    EXPECT_NEAR(chapters[0].toObject()["end_time"].toString().toDouble(), 7.0, 0.002);
    EXPECT_EQ(chapters[1].toObject()["tags"].toObject()["title"].toString(), "Cue 6");
    EXPECT_NEAR(chapters[1].toObject()["start_time"].toString().toDouble(), 7.0, 0.002);
    // (ffprobe ends the last chapter at the text track's media duration, which
    // leaves out the empty edit before the first chapter; the movie writer's.)
    EXPECT_GT(chapters[1].toObject()["end_time"].toString().toDouble(), 7.0);
    const QJsonObject cleanProbe = ffprobe(cleanPath, QStringLiteral("-count_frames"));
    EXPECT_TRUE(cleanProbe["chapters"].toArray().isEmpty());
    EXPECT_NEAR(streamOf(cleanProbe, QStringLiteral("h264"))["nb_read_frames"].toString().toInt(), frames, 2);
    EXPECT_FALSE(streamOf(cleanProbe, QStringLiteral("aac")).isEmpty());

    // File metadata and the timed-metadata entries (exiftool): the version
    // entry, then each cue at its trigger's moment.
    if (haveProgram("exiftool")) {
        const auto keysOf = [](const QString& path) {
            QByteArray keys;
            EXPECT_EQ(shell(QStringLiteral("exiftool -j -n -G1 -Keys:all ") + quoted(path), &keys), 0);
            return QJsonDocument::fromJson(keys).array()[0].toObject();
        };
        const QJsonObject tags = keysOf(mainPath), cleanTags = keysOf(cleanPath);
        // Both files carry the same items but one: only the main file says what encoded it.
        for (const QJsonObject& t : {tags, cleanTags}) {
            EXPECT_EQ(t["Keys:Title"].toString(), "Hamlet #12");
            EXPECT_EQ(t["Keys:Album"].toString(), "Hamlet") << "the show name without its number mark";
            EXPECT_EQ(t["Keys:Software"].toString(), "Tolvek");
            EXPECT_EQ(t["Keys:Comment"].toString(), "Dress");
            EXPECT_EQ(t["Keys:Keywords"].toString(), "Dress");
            EXPECT_EQ(t["Keys:LocationName"].toString(), "Royal Lyceum");
            EXPECT_TRUE(t["Keys:GPSCoordinates"].toVariant().toString().contains("55.947"))
                << QJsonDocument(t).toJson().toStdString();
        }
        EXPECT_FALSE(tags["Keys:ContentIdentifier"].toString().isEmpty());
        EXPECT_EQ(tags["Keys:ContentIdentifier"], cleanTags["Keys:ContentIdentifier"]) << "one recording, two files";
        EXPECT_FALSE(tags["Keys:Encodedby"].toString().isEmpty());
        EXPECT_FALSE(cleanTags.contains("Keys:Encodedby")) << "the clean file names no encoder";
        for (const QString& path : {mainPath, cleanPath}) {
            const auto entries = timelineEntries(path);
            ASSERT_EQ(entries.size(), 3u) << path.toStdString();
            EXPECT_DOUBLE_EQ(entries[0].first, 0.0);
            EXPECT_TRUE(entries[0].second.startsWith(QStringLiteral("[97,")));
            EXPECT_NEAR(entries[1].first, 3.0, 0.002);
            EXPECT_TRUE(entries[1].second.contains(QStringLiteral("Cue 5")));
            EXPECT_NEAR(entries[2].first, 7.0, 0.002);
            EXPECT_TRUE(entries[2].second.contains(QStringLiteral("Cue 6")));
        }
    }

    // The watermark of the snapshot in force, in the main file only.
    const struct {
        double seconds;
        Tint tint;
    } probes[] = {{2.0, Tint::red}, {6.0, Tint::green}, {10.0, Tint::blue}};
    for (const auto& p : probes) {
        const QImage mainFrame =
            frameAt(mainPath, p.seconds, h.folder() + QStringLiteral("/main-%1.png").arg(p.seconds));
        const QImage cleanFrame =
            frameAt(cleanPath, p.seconds, h.folder() + QStringLiteral("/clean-%1.png").arg(p.seconds));
        ASSERT_FALSE(mainFrame.isNull());
        ASSERT_FALSE(cleanFrame.isNull());
        const QPoint centre(mainFrame.width() / 2, mainFrame.height() / 2);
        EXPECT_EQ(tintOf(mainFrame.pixelColor(centre)), p.tint) << "main at " << p.seconds << " s";
        EXPECT_EQ(tintOf(cleanFrame.pixelColor(centre)), Tint::none) << "clean at " << p.seconds << " s";
    }

    // The LTC track decodes (libltc): the first snapshot's timecode for its
    // four seconds, silence under the two snapshots without one.
    const QString raw = h.folder() + QStringLiteral("/ltc.raw");
    QByteArray out;
    ASSERT_EQ(shell(QStringLiteral("ffmpeg -v error -y -i %1 -map 0:%2 -f s16le -ac 1 -ar 48000 %3")
                        .arg(quoted(mainPath))
                        .arg(ltc["index"].toInt())
                        .arg(quoted(raw)),
                    &out),
              0);
    QFile file(raw);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    std::vector<int16_t> samples(static_cast<size_t>(bytes.size()) / 2);
    std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
    const auto decoded = decodeLTC(samples, 1600);
    EXPECT_GE(decoded.size(), 110u);
    EXPECT_LE(decoded.size(), 125u);
    for (const auto& frame : decoded) EXPECT_EQ(frame.hours, 1);
}

// The stop's cut-off is the session clock at the stop: a frame exactly at it
// is still the recording's, the first one after it ends the stop, and a last
// frame already at it ends the stop at once.
TEST(CaptureEngine, AFrameExactlyAtTheStopCutoffIsStillRecorded) {
    const auto blackFrame = [] {
        auto frame = media::VideoFrame::allocate(1280, 720, media::PixelFormat::bgra);
        std::memset(frame.plane(0), 0, static_cast<size_t>(frame.stride(0)) * 720);
        return frame;
    };
    // One frame at `time`, once the writers can take it.
    const auto append = [&](EngineHarness& h, const MediaTime& time) {
        ASSERT_TRUE(waitUntil([&] { return h.engine().isReadyForMoreVideo(); }));
        h.engine().appendExternalVideoFrame(blackFrame(), time);
        h.drain();
    };
    {
        EngineHarness h;
        h.startSession();
        ASSERT_TRUE(h.frontEnd().startRecording(recordingRequest(false)));
        h.feed(0, 2);  // 60 frames; the clock then stands at 2 s
        const MediaTime cutoff = h.engine().session().clockTime();
        h.frontEnd().stopRecording();
        append(h, cutoff);
        EXPECT_EQ(h.viewModel().finished().size(), 0u) << "a frame at the cut-off does not end the stop";
        append(h, cutoff + MediaTime(1, 30));
        ASSERT_TRUE(h.waitForFinished(1)) << "the first frame after the cut-off ends it";
        const auto diagnostics = h.engine().diagnostics();
        EXPECT_EQ(diagnostics.framesWritten, 61);
        EXPECT_EQ(diagnostics.framesDroppedAfterCutoff, 1);
    }
    {
        EngineHarness h;
        h.startSession();
        ASSERT_TRUE(h.frontEnd().startRecording(recordingRequest(false)));
        h.feed(0, 2);
        append(h, h.engine().session().clockTime());
        h.frontEnd().stopRecording();  // the last frame is at the cut-off: nothing more to wait for
        ASSERT_TRUE(h.waitForFinished(1)) << "no time-out and no later frame needed";
        EXPECT_EQ(h.engine().diagnostics().framesWritten, 61);
    }
}

// Sound captured after the stop request is not recorded, however late the
// first picture past the cut-off comes (a busy machine): the sound ends with
// the pictures, not where finishing began.
TEST(CaptureEngine, SoundAfterTheStopCutoffIsNotRecorded) {
    if (!haveProgram("ffprobe")) GTEST_SKIP() << "ffprobe missing";
    EngineHarness h;
    h.startSession();
    ASSERT_TRUE(h.frontEnd().startRecording(recordingRequest(false)));
    h.feed(0, 2);  // the clock stands at 2 s, the cut-off
    const MediaTime cutoff = h.engine().session().clockTime();
    h.frontEnd().stopRecording();
    h.feedSound(2.5);  // half a second of sound before the next picture
    ASSERT_TRUE(waitUntil([&] { return h.engine().isReadyForMoreVideo(); }));
    h.engine().appendExternalVideoFrame(media::VideoFrame::allocate(1280, 720, media::PixelFormat::bgra),
                                        cutoff + MediaTime(1, 30));
    finishRecording(h, 1);
    ASSERT_EQ(h.viewModel().outputs().size(), 1u);

    const QJsonObject probe = ffprobe(h.viewModel().outputs()[0].url.toLocalFile());
    const double video = streamOf(probe, "h264")["duration"].toString().toDouble();
    const double audio = streamOf(probe, "aac")["duration"].toString().toDouble();
    EXPECT_NEAR(video, 2.0, 0.05);
    EXPECT_NEAR(audio, 2.0, 0.05) << "the sound ends at the cut-off, as the pictures do";
    EXPECT_GT(h.engine().diagnostics().audioBuffersDroppedAfterCutoff, 20);
}

// A source of another shape is fitted into the recording's frame with black
// bars, never cropped or stretched: a 4:3 picture in a 16:9 file leaves
// 160-pixel bars at 1280 × 720.
TEST(CaptureEngine, ASourceOfAnotherAspectIsFittedWithBars) {
    if (!haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    EngineHarness h({960, 720, RecordingVideoResolutionSetting::r720p, QStringLiteral("aspect-fit")});
    h.startSession();
    ASSERT_TRUE(h.frontEnd().startRecording(recordingRequest(false)));
    h.feed(0, 1);
    h.stopAt(1);
    finishRecording(h, 1);
    ASSERT_EQ(h.viewModel().outputs().size(), 1u);
    const QImage frame = frameAt(h.viewModel().outputs()[0].url.toLocalFile(), 0.5, h.folder() + "/fitted.png");
    ASSERT_EQ(frame.size(), QSize(1280, 720));
    const auto brightest = [&](int x0, int x1) {
        int most = 0;
        for (int y = 0; y < 720; y += 16)
            for (int x = x0; x < x1; x += 4) {
                const QColor c = frame.pixelColor(x, y);
                most = std::max({most, c.red(), c.green(), c.blue()});
            }
        return most;
    };
    EXPECT_LT(brightest(0, 150), 40) << "the left bar";
    EXPECT_LT(brightest(1130, 1280), 40) << "the right bar";
    EXPECT_GT(brightest(170, 1110), 150) << "the picture between them";
}

// A YUV camera's pictures come as NV12, the encoders' format: the clean file
// takes them as they are, the main file the same picture with the overlay
// burned in where it shows, and no frame falls back to the full painter.
TEST(CaptureEngine, Nv12CameraPicturesGoToBothFilesWithTheOverlayInTheMainOnly) {
    if (!haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    HarnessOptions options{1280, 720, RecordingVideoResolutionSetting::r720p, QStringLiteral("nv12-camera")};
    options.cameraFormat = media::PixelFormat::nv12;
    EngineHarness h(options);
    h.startSession();
    h.store().append(watermarkSnapshot(QColor(255, 0, 0), 1), MediaTime::fromSeconds(h.origin(), 600));
    ASSERT_TRUE(h.frontEnd().startRecording(recordingRequest(true)));
    h.feed(0, 2);
    h.stopAt(2);
    finishRecording(h, 1);
    const auto diagnostics = h.engine().diagnostics();
    EXPECT_GE(diagnostics.framesWritten, 59);
    EXPECT_GE(diagnostics.cleanFramesWritten, 59);
    EXPECT_EQ(diagnostics.overlayFallbackFrames, 0);
    QString mainPath, cleanPath;
    for (const auto& output : h.viewModel().outputs()) {
        const QString path = output.url.toLocalFile();
        (path.endsWith(QStringLiteral("Clean.mov")) ? cleanPath : mainPath) = path;
    }
    ASSERT_FALSE(mainPath.isEmpty());
    ASSERT_FALSE(cleanPath.isEmpty());
    const QImage mainFrame = frameAt(mainPath, 1.0, h.folder() + QStringLiteral("/main.png"));
    const QImage cleanFrame = frameAt(cleanPath, 1.0, h.folder() + QStringLiteral("/clean.png"));
    ASSERT_EQ(mainFrame.size(), QSize(1280, 720));
    ASSERT_EQ(cleanFrame.size(), QSize(1280, 720));
    const QPoint centre(640, 360);
    EXPECT_EQ(tintOf(mainFrame.pixelColor(centre)), Tint::red);
    EXPECT_EQ(tintOf(cleanFrame.pixelColor(centre)), Tint::none);
    // Away from the watermark both files show the same picture (within
    // what the encoder loses).
    double difference = 0;
    int samples = 0;
    for (int y = 8; y < 720; y += 16)
        for (int x = 8; x < 1280; x += 16) {
            if (std::abs(y - 360) < 180) continue;  // the watermark: the width, 320 rows
            const QColor a = mainFrame.pixelColor(x, y), b = cleanFrame.pixelColor(x, y);
            difference += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
            samples += 3;
        }
    EXPECT_LT(difference / samples, 6.0);
}

TEST(CaptureEngine, StopBeforeTheFirstFrameDeletesBothFilesAndReportsNoError) {
    EngineHarness h;
    h.startSession();
    ASSERT_TRUE(h.frontEnd().startRecording(recordingRequest(true)));
    const QStringList pending = h.pendingPaths();
    ASSERT_EQ(pending.size(), 2);
    bool completed = false;
    h.frontEnd().stopRecording([&] { completed = true; });
    ASSERT_TRUE(h.waitForFinished(1));
    EXPECT_FALSE(h.viewModel().finished()[0].has_value());
    EXPECT_TRUE(waitUntil([&] { return completed; }));
    for (const auto& path : pending) EXPECT_FALSE(QFile::exists(path)) << path.toStdString();
    EXPECT_TRUE(h.pendingPaths().isEmpty());
    EXPECT_TRUE(h.viewModel().outputs().empty());
    // Idle again: a new recording starts.
    EXPECT_TRUE(h.frontEnd().startRecording(recordingRequest(false)));
}

// A camera that stops delivering frames while recording (the sound goes on)
// is reported after 2 s without a frame, with a line in the user debug log,
// and again when frames return; the movie keeps its timing (the last frame
// lasts until the next). The clock moves in steps of a quarter second.
TEST(CaptureEngine, AVideoSourceSilentFor2SecondsIsReportedUntilFramesReturn) {
    if (!haveProgram("ffprobe")) GTEST_SKIP() << "ffprobe missing";
    EngineHarness h;
    testhooks::resetUserDebugLogLocation();  // into the harness's home
    h.startSession();
    ASSERT_TRUE(h.frontEnd().startRecording(recordingRequest(false)));
    const QString path = h.pendingPaths().value(0);
    auto feedFrames = [&](double from, double to) {
        for (double t = from; t < to - 1e-9; t += 0.25) h.feed(t, t + 0.25);
    };
    // The sound alone, the clock moving with it.
    auto silence = [&](double to) {
        for (double t = h.scheduler().monotonicSeconds() - h.origin(); t < to - 1e-9; t += 0.125) {
            h.feedSound(t + 0.125);
            h.scheduler().advance(0.125);
        }
    };
    feedFrames(0, 3);
    EXPECT_TRUE(h.viewModel().stallReports().empty()) << "frames every 33 ms are no stall";
    // The last frame (2.967 s) was handed in while the clock stood at 2.75 s.
    silence(4.6);
    EXPECT_TRUE(h.viewModel().stallReports().empty()) << "1.875 s without a frame is not yet a stall";
    silence(5.0);
    EXPECT_EQ(h.viewModel().stallReports(), std::vector<bool>{true});
    silence(8.0);
    EXPECT_EQ(h.viewModel().stallReports(), std::vector<bool>{true}) << "reported once";
    feedFrames(8, 10);
    EXPECT_EQ(h.viewModel().stallReports(), (std::vector<bool>{true, false}));
    flushUserDebugLog();
    const QByteArray log = snapshotUserDebugLog().value_or(QByteArray());
    EXPECT_TRUE(log.contains("the video source has stalled")) << log.toStdString();
    EXPECT_TRUE(log.contains("Video frames arrive again"));

    h.stopAt(10);
    // A loaded machine may have dropped the last frames: the stop's time-out ends the wait for them.
    h.scheduler().advance(capture::CaptureCoordinator::kStopTimeout + std::chrono::milliseconds(100));
    ASSERT_TRUE(h.waitForFinished(1, std::chrono::seconds(60)));
    EXPECT_FALSE(h.viewModel().finished()[0].has_value());
    EXPECT_EQ(h.viewModel().stallReports(), (std::vector<bool>{true, false})) << "no report at the stop";
    const QJsonObject probe = ffprobe(path);
    // (The sound handed in all at once during the gap is partly refused by a
    // busy writer, so only the picture's timing is checked here; the running
    // program's test compares both.)
    double video = 0;
    for (const auto& s : probe["streams"].toArray()) {
        const QJsonObject stream = s.toObject();
        if (stream["codec_type"] == "video") video = stream["duration"].toString().toDouble();
    }
    EXPECT_NEAR(video, 10.0, 0.1) << "the frozen frame spans the 5 s gap";
}

TEST(CaptureEngine, ACleanFileOfAnEarlierRecordingIsNeverDeletedOrListedAgain) {
    EngineHarness h;
    h.startSession();
    ASSERT_TRUE(h.frontEnd().startRecording(recordingRequest(true)));
    h.feed(0, 1);
    h.stopAt(1);
    h.feed(1, 1.2);
    finishRecording(h, 1);
    QString earlierClean;
    for (const auto& output : h.viewModel().outputs())
        if (output.url.toLocalFile().endsWith(QStringLiteral("Clean.mov"))) earlierClean = output.url.toLocalFile();
    ASSERT_FALSE(earlierClean.isEmpty());

    h.scheduler().advance(2.0);  // another start second, so other file names
    ASSERT_TRUE(h.frontEnd().startRecording(recordingRequest(false)));
    EXPECT_EQ(h.pendingPaths().size(), 1);
    EXPECT_FALSE(h.pendingPaths().contains(earlierClean));
    h.frontEnd().stopRecording();
    ASSERT_TRUE(h.waitForFinished(2));
    EXPECT_TRUE(QFile::exists(earlierClean));
    EXPECT_TRUE(h.pendingPaths().isEmpty());
}

TEST(CaptureEngine, FramesAdmittedFromManyThreadsAreAllCounted) {
    EngineHarness h;
    ASSERT_TRUE(h.frontEnd().startRecording(recordingRequest(false)));
    const media::VideoFrame frame = media::VideoFrame::allocate(64, 36, media::PixelFormat::bgra);
    constexpr int kThreads = 4, kFrames = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kFrames; ++i)
                h.engine().appendExternalVideoFrame(frame, MediaTime(int64_t(t) * kFrames + i, 30));
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(h.engine().writingInjectProbeCount(), kThreads * kFrames);
    const auto d = h.engine().diagnostics();
    EXPECT_EQ(d.framesAdmitted + d.framesDroppedQueueFull, kThreads * kFrames);
    h.drain();
    h.frontEnd().stopRecording();
    finishRecording(h, 1);
}

TEST(CaptureEngine, ASlowEncoderDropsFramesCountedNeverBlockingTheProducer) {
    EngineHarness h({1280, 720, RecordingVideoResolutionSetting::r720p, {}});
    h.startSession();
    h.store().append(watermarkSnapshot(QColor(255, 0, 0), 1), MediaTime::fromSeconds(h.origin(), 600));
    ASSERT_TRUE(h.frontEnd().startRecording(recordingRequest(true)));
    auto pool = media::VideoFramePool::create(1280, 720, media::PixelFormat::bgra, 8);
    double admissionSeconds = 0;
    for (int i = 0; i < 600; ++i) {  // 20 s of frames handed in at once, no pacing
        media::VideoFrame frame = pool->acquire();
        std::memset(frame.plane(0), i & 0xff, static_cast<size_t>(frame.stride(0)) * 720);
        const auto start = std::chrono::steady_clock::now();
        h.engine().appendExternalVideoFrame(frame, MediaTime::fromSeconds(h.origin() + i / 30.0, 1'000'000'000));
        admissionSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Admission never waits for the queue or the encoders (well under a
    // millisecond a frame, even on a loaded machine).
    EXPECT_LT(admissionSeconds, 0.3);
    h.drain();
    const auto d = h.engine().diagnostics();
    EXPECT_GT(d.framesDroppedQueueFull + d.framesDroppedNotReady, 0);
    EXPECT_EQ(d.framesWritten + d.framesDroppedNotReady + d.framesDroppedQueueFull + d.framesDroppedOther, 600);
    h.scheduler().advance(30.0);
    h.frontEnd().stopRecording();
    finishRecording(h, 1);
    EXPECT_FALSE(h.viewModel().finished()[0].has_value());
}

TEST(CaptureEngine, AFirstPictureFarBehindTheSoundHasItsSound) {
    // On a busy machine the picture path runs behind the microphone: when
    // the first frame is written, the sound of the seconds after it has
    // already been handled. Here the picture is 2.5 s behind, so more sound
    // waits for the session's start than the audio encoder's queue holds.
    if (!haveProgram("ffprobe")) GTEST_SKIP() << "ffprobe missing";
    EngineHarness h({640, 360, RecordingVideoResolutionSetting::r720p, {}});
    h.startSession();
    // The sound of those 3 s as a microphone delivers it, a tenth of a second at a time.
    int before = 0;
    for (int tenth = 1; tenth <= 30; ++tenth) {
        before += h.feedSound(tenth / 10.0);
        ASSERT_TRUE(waitUntil([&] { return h.viewModel().audioBufferCount() >= before; }));
    }
    ASSERT_TRUE(h.frontEnd().startRecording(recordingRequest(false)));
    h.feed(0.5, 4.5);
    h.stopAt(4.5);
    finishRecording(h, 1);
    ASSERT_EQ(h.viewModel().outputs().size(), 1u);
    const QJsonObject probe = ffprobe(h.viewModel().outputs()[0].url.toLocalFile());
    const QJsonObject video = streamOf(probe, QStringLiteral("h264")), audio = streamOf(probe, QStringLiteral("aac"));
    ASSERT_FALSE(audio.isEmpty());
    const double offset = audio["start_time"].toString().toDouble() - video["start_time"].toString().toDouble();
    EXPECT_GE(offset, -0.01);
    EXPECT_LT(offset, 0.05) << "the sound starts with the first picture";
    EXPECT_NEAR(audio["duration"].toString().toDouble(), video["duration"].toString().toDouble(), 0.1)
        << "no sound of the wait for the start is lost";
}

// A loaded capture path: frames captured 1.5 s before the start request wait
// behind a slow job on the video queue, handed in before the request (a
// camera keeps delivering them for the sync-latency probe) or only after it
// (a busy capture thread). None of them opens the file: it starts on the
// first picture captured after the request, and its first frames follow each
// other without a jump.
TEST(CaptureEngine, NoPictureCapturedBeforeTheStartRequestOpensTheRecording) {
    if (!haveProgram("ffprobe")) GTEST_SKIP() << "ffprobe missing";
    struct Row {
        const char* name;
        bool handedInBeforeTheRequest;
    };
    for (const Row row : {Row{"queued before the request", true}, Row{"handed in after the request", false}}) {
        SCOPED_TRACE(row.name);
        EngineHarness h({640, 360, RecordingVideoResolutionSetting::r720p, {}});
        h.engine().framePath().setIdleFrameHandler([](const media::VideoFrame&) {});
        h.startSession();

        std::mutex blockLock;
        std::condition_variable released;
        bool slowJobEnds = false, slowJobRuns = false;
        h.engine().videoQueue().post([&] {
            std::unique_lock lock(blockLock);
            slowJobRuns = true;
            released.notify_all();
            released.wait(lock, [&] { return slowJobEnds; });
        });
        {
            std::unique_lock lock(blockLock);
            released.wait(lock, [&] { return slowJobRuns; });
        }
        auto pool = media::VideoFramePool::create(640, 360, media::PixelFormat::bgra, 8);
        auto handInStaleFrames = [&] {
            for (int i = 0; i < 3; ++i) {
                media::VideoFrame frame = pool->acquire();
                h.engine().appendExternalVideoFrame(frame,
                                                    MediaTime::fromSeconds(h.origin() - 1.5 + i / 30.0, 1'000'000'000));
            }
        };
        if (row.handedInBeforeTheRequest) handInStaleFrames();
        ASSERT_TRUE(h.frontEnd().startRecording(recordingRequest(false)));
        if (!row.handedInBeforeTheRequest) handInStaleFrames();
        {
            std::lock_guard lock(blockLock);
            slowJobEnds = true;
        }
        released.notify_all();
        h.feed(0.0, 2.0);
        h.stopAt(2.0);
        finishRecording(h, 1);
        ASSERT_EQ(h.viewModel().outputs().size(), 1u);
        EXPECT_EQ(h.engine().diagnostics().framesDroppedBeforeStart, 3);

        QByteArray out;
        ASSERT_EQ(
            shell(QStringLiteral("ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 %1")
                      .arg(quoted(h.viewModel().outputs()[0].url.toLocalFile())),
                  &out),
            0);
        std::vector<double> times;
        for (const QByteArray& line : out.split('\n'))
            if (!line.trimmed().isEmpty()) times.push_back(line.trimmed().toDouble());
        std::sort(times.begin(), times.end());
        ASSERT_GE(times.size(), 50u);
        for (size_t i = 1; i < 15; ++i)
            EXPECT_LE(times[i] - times[i - 1], 2.0 / 30.0 + 0.001) << "a jump after frame " << i - 1;
        EXPECT_NEAR(times.back() - times.front(), 2.0 - 1.0 / 30.0, 0.05) << "only the pictures after the request";
    }
}
