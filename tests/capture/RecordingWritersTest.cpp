// The writer pair and its finalization: refused inputs are never appended
// to; both files carry the audio of one encoder; a recording whose main
// writer is no longer writing ends with an error and its clean file is still
// finished.
#include "capture/RecordingFinalizer.h"
#include "capture/RecordingWriterPair.h"
#include "media/TestPattern.h"
#include "media/WriterTestSupport.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QTemporaryDir>

#include <future>
#include <thread>

using namespace tolvek;
using namespace tolvek::capture;
using namespace tolvek::test;

namespace {

// Exercises the writer pair directly, without the engine, on small 320 x 180 movies in a temporary
// folder. Each test builds a setup, creates the pair and, where creation succeeds, starts the
// sessions, appends frames by hand and passes the pair to the finalizer, whose result is compared
// with what ffprobe finds in the files. A session has to be started before the first frame is
// appended to its file, and the tests wait for an input to be ready before each video append.
RecordingWriterSetup smallSetup(const QTemporaryDir& dir, bool clean) {
    RecordingWriterSetup setup;
    setup.video.width = 320;
    setup.video.height = 180;
    setup.video.averageBitRate = 500'000;
    setup.main.path = dir.filePath(QStringLiteral("main.mov"));
    if (clean) setup.clean = RecordingFileSetup{dir.filePath(QStringLiteral("clean.mov")), {}, false};
    return setup;
}

// Writes the same frames to both files, starting both sessions at frame 0. A step of 20/600 s
// gives 30 frames per second. A failed ASSERT here leaves only this helper, and the calling test
// goes on.
void writeFrames(RecordingWriterPair& pair, int count) {
    for (int i = 0; i < count; ++i) {
        media::VideoFrame frame = media::VideoFrame::allocate(320, 180, media::PixelFormat::bgra);
        std::memset(frame.plane(0), 40 + i, static_cast<size_t>(frame.stride(0)) * 180);
        const MediaTime pts(i * 20, 600);
        if (i == 0) {
            ASSERT_EQ(pair.startMainSessionIfNeeded(pts, pts), SessionStartOutcome::started);
            ASSERT_TRUE(pair.startCleanSessionIfNeeded(pts));
        }
        // Both inputs must have room before either gets the frame, so the two files stay at the
        // same frame count.
        while (!pair.main().videoInput()->isReadyForMoreMediaData() ||
               (pair.clean() && !pair.clean()->videoInput()->isReadyForMoreMediaData()))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(pair.main().videoInput()->appendVideoFrame(frame, pts));
        if (pair.clean()) ASSERT_TRUE(pair.clean()->videoInput()->appendVideoFrame(frame, pts));
        pair.noteMainFrameWritten(pts);
    }
}

// Runs the finalizer on a queue of its own and turns its end callback into a return value. The
// callbacks refer to locals of this function, so it has to stay here until the end has been
// delivered; waiting on the future does that.
RecordingEnd finalize(std::shared_ptr<RecordingWriterPair> pair, std::vector<FinishedRecordingFile>* files = nullptr) {
    SerialQueue queue("test.videoWritingQueue");
    std::promise<RecordingEnd> ended;
    std::mutex lock;
    auto finalizer = RecordingFinalizer::create(
        queue, std::move(pair), QDateTime::currentDateTimeUtc(), {},
        [&](const FinishedRecordingFile& file) {
            // The callback need not run on the test's thread, so the list is filled under a lock.
            std::lock_guard guard(lock);
            if (files) files->push_back(file);
        },
        [&](RecordingEnd end) { ended.set_value(std::move(end)); });
    queue.post([finalizer] { finalizer->run(); });
    auto future = ended.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return future.get();
}

}  // namespace

TEST(RecordingWriters, BothFilesCarryTheAudioOfOneEncoderTheCleanOneFromItsOwnStart) {
    QTemporaryDir dir;
    RecordingWriterSetup setup = smallSetup(dir, true);
    setup.audio.sampleRate = 48000;
    auto created = RecordingWriterPair::create(setup);
    ASSERT_TRUE(created) << created.error().toStdString();
    auto pair = *created;
    ASSERT_NE(pair->main().audioInput(), nullptr);
    ASSERT_NE(pair->clean(), nullptr);
    ASSERT_NE(pair->clean()->audioInput(), nullptr);
    CaptureDiagnostics diagnostics;
    media::ToneGenerator tone(440.0, 0.2, 48000);
    int64_t audioAt = 0;  // samples
    // The clean file starts at the eighth frame, off the encoder's 1024-sample grid.
    constexpr int cleanFrom = 7;
    for (int i = 0; i < 60; ++i) {
        media::VideoFrame frame = media::VideoFrame::allocate(320, 180, media::PixelFormat::bgra);
        std::memset(frame.plane(0), 40 + i, static_cast<size_t>(frame.stride(0)) * 180);
        const MediaTime pts(i * 20, 600);
        if (i == 0) {
            ASSERT_EQ(pair->startMainSessionIfNeeded(pts, pts), SessionStartOutcome::started);
        }
        if (i == cleanFrom) {
            // Frame 7 lies at 140/600 s, which is sample 11200, or 10.94 blocks of 1024: the clean
            // file begins inside an encoder block.
            ASSERT_TRUE(pair->startCleanSessionIfNeeded(pts));
        }
        ASSERT_TRUE(waitUntil([&] {
            return pair->main().videoInput()->isReadyForMoreMediaData() &&
                   pair->clean()->videoInput()->isReadyForMoreMediaData();
        }));
        ASSERT_TRUE(pair->main().videoInput()->appendVideoFrame(frame, pts));
        if (i >= cleanFrom) {
            ASSERT_TRUE(pair->clean()->videoInput()->appendVideoFrame(frame, pts));
        }
        pair->noteMainFrameWritten(pts);
        // The audio of this frame's time, in 10 ms buffers.
        for (; audioAt < (i + 1) * 1600; audioAt += 480) {
            media::AudioBuffer buffer;
            buffer.pts = MediaTime(audioAt, 48000);
            // 480 samples are 10 ms at 48000 Hz. The limit grows by 1600 samples a frame, so frame
            // 0 sends four buffers, the next two send three each, and 60 frames send 200.
            buffer.bytes.resize(480 * sizeof(float));
            tone.fill(reinterpret_cast<float*>(buffer.bytes.data()), 480);
            // Waiting here is what lets the test demand below that no buffer was dropped as not
            // ready.
            ASSERT_TRUE(waitUntil([&] { return pair->isReadyForMoreAudio(); }));
            pair->appendAudio(buffer, MediaTime::zero(), diagnostics);
        }
    }
    const auto d = diagnostics.snapshot();
    EXPECT_GT(d.audioBuffersWritten, 150);
    EXPECT_EQ(d.audioBuffersAppendFailed + d.audioBuffersDroppedNotReady, 0);
    const RecordingEnd end = finalize(pair);
    ASSERT_EQ(end.kind, RecordingEnd::Kind::finished);

    const QStringList main = audioPacketHashes(setup.main.path), clean = audioPacketHashes(setup.clean->path);
    ASSERT_GT(main.size(), 50);
    ASSERT_GT(clean.size(), 40);
    // Equal hashes mean equal encoded packets, which two separate encoders need not give. The
    // index must be above 0, since the clean file starts later; a packet that is not found gives
    // -1 and fails as well.
    const qsizetype from = main.indexOf(clean.first());
    EXPECT_TRUE(from > 0 && main.mid(from, clean.size()) == clean)
        << "the clean file's audio packets are the main file's from the clean start on: the first at " << from
        << " of " << main.size() << ", " << clean.size() << " packets";
    const QJsonObject probe = ffprobe(setup.clean->path);
    for (const QJsonValue& stream : probe["streams"].toArray()) {
        if (stream["codec_type"].toString() == "audio") {
            // 53 of the 60 frames are in the clean file, so its sound should last 53 * 20 / 600 =
            // 1.767 s.
            EXPECT_NEAR(stream["duration"].toString().toDouble(), (60 - cleanFrom) * 20 / 600.0, 0.05);
        }
    }
}

TEST(RecordingWriters, AnInputTheWriterRefusedIsNotKeptAndNeverAppendedTo) {
    QTemporaryDir dir;
    RecordingWriterSetup setup = smallSetup(dir, true);
    setup.audio.channels = 6;  // no AAC input of six channels here
    auto created = RecordingWriterPair::create(setup);
    // A refused audio format does not fail the creation: the pair is made with video only, and
    // both audio inputs are null.
    ASSERT_TRUE(created) << created.error().toStdString();
    auto pair = *created;
    EXPECT_EQ(pair->main().audioInput(), nullptr);
    ASSERT_NE(pair->clean(), nullptr);
    EXPECT_EQ(pair->clean()->audioInput(), nullptr);
    writeFrames(*pair, 10);
    CaptureDiagnostics diagnostics;
    media::AudioBuffer buffer;
    buffer.bytes.resize(1024 * 4);
    // 100/600 s falls between the first frame at 0 and the last at 180/600, so the buffer's time
    // lies within the recording.
    buffer.pts = MediaTime(100, 600);
    pair->appendAudio(buffer, MediaTime::zero(), diagnostics);
    const auto d = diagnostics.snapshot();
    // The sum is zero only if the buffer was counted neither as written nor as failed nor as
    // dropped: without an audio input it is passed over.
    EXPECT_EQ(d.audioBuffersAppendFailed + d.audioBuffersDroppedNotReady + d.audioBuffersWritten, 0);
    const RecordingEnd end = finalize(pair);
    EXPECT_EQ(end.kind, RecordingEnd::Kind::finished);
    EXPECT_FALSE(end.error.has_value());
    const QJsonObject probe = ffprobe(setup.main.path);
    ASSERT_FALSE(probe.isEmpty());
    EXPECT_EQ(probe["streams"].toArray().size(), 1);  // the video alone
}

TEST(RecordingWriters, AMainWriterThatStoppedWritingEndsWithAnErrorAndTheCleanFileIsFinished) {
    QTemporaryDir dir;
    const RecordingWriterSetup setup = smallSetup(dir, true);
    auto created = RecordingWriterPair::create(setup);
    ASSERT_TRUE(created);
    auto pair = *created;
    writeFrames(*pair, 30);
    pair->main().writer().cancelWriting();  // no longer writing, and no error of its own
    // Makes sure the writer has no error to pass on, so the message expected below has to come
    // from the finalization itself.
    ASSERT_FALSE(pair->main().writer().error().has_value());
    std::vector<FinishedRecordingFile> files;
    const RecordingEnd end = finalize(pair, &files);
    EXPECT_EQ(end.kind, RecordingEnd::Kind::aborted);
    ASSERT_TRUE(end.error.has_value());
    EXPECT_FALSE(end.error->isEmpty());
    // The clean file is reported twice, in the end result and through the callback for each file;
    // the cancelled main file appears in neither.
    ASSERT_EQ(end.completedFiles.size(), 1u);
    EXPECT_TRUE(end.completedFiles[0].isClean);
    EXPECT_EQ(files.size(), 1u);
    // With this option ffprobe reads the stream through and counts its frames, so the 30 does not
    // rest on a number stored in the file's header.
    const QJsonObject probe = ffprobe(setup.clean->path, QStringLiteral("-count_frames"));
    ASSERT_FALSE(probe.isEmpty());
    EXPECT_EQ(probe["streams"].toArray()[0].toObject()["nb_read_frames"].toString().toInt(), 30);
}

TEST(RecordingWriters, AFolderThatCannotTakeTheFileFailsTheStartWithItsReason) {
    QTemporaryDir dir;
    QFile blocker(dir.filePath(QStringLiteral("Videos")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    RecordingWriterSetup setup = smallSetup(dir, false);
    setup.main.path = dir.filePath(QStringLiteral("Videos/main.mov"));  // "Videos" is a file
    auto created = RecordingWriterPair::create(setup);
    // The bad path already shows when the pair is created, before any session or frame, and the
    // reason comes back as the error text.
    ASSERT_FALSE(created);
    EXPECT_FALSE(created.error().isEmpty());
}
