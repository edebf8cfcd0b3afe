// The movie index that waits in a spill file while recording: the finished
// file is the same, byte for byte, as with the index in memory, whether the
// spill file takes every block, none (a full disk) or cannot be read back
// (then the file keeps its complete fragments); the writer keeps it beside
// the movie, without a name, and a killed recording leaves nothing but the
// movie.
#include "media/MovieMuxer.h"
#include "media/WriterTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <random>
#include <unistd.h>

using namespace tolvek;
using namespace tolvek::media;
using namespace tolvek::test;

namespace {

// Half an hour of 30 fps video (key frames every 2 s, reordered frames),
// about 70 kB of index: many spill blocks.
struct Recorded {
    bool finished = false;
    QString error;
    std::vector<uint8_t> bytes;
};

Recorded mux(std::shared_ptr<SpillFile> spill, int finishStepLimit = 3,
             const std::function<void()>& beforeFinish = {}) {
    MuxOptions options;
    options.creationTimeUnixSeconds = 1'700'000'000;
    options.finishStepLimit = finishStepLimit;
    options.indexSpill = std::move(spill);
    auto owned = std::make_unique<MemorySink>();
    MemorySink& sink = *owned;
    MovieMuxer muxer(std::move(owned), options);
    const int index = muxer.addTrack(test::smallVideoTrack(90000));
    Recorded out;
    if (!muxer.start()) return out;
    muxer.setTrackMediaOffset(index, 3000);
    std::mt19937 random(11);
    for (int k = 0; k < 54'000; ++k) {
        MuxSample s;
        s.sync = k % 60 == 0;
        s.bytes.assign(s.sync ? 300 + random() % 200 : 5 + random() % 120, uint8_t(k));
        s.decodeTime = int64_t(k) * 3000 + static_cast<int64_t>(random() % 31);
        s.compositionOffset = std::array<int64_t, 3>{3000, 9000, 0}[k % 3];
        s.duration = 3000;
        if (!muxer.append(index, std::move(s))) return out;
    }
    if (beforeFinish) beforeFinish();
    const auto format = *makeChapterTextFormatDescription();
    const std::vector<TextSample> chapters = {
        *makeTextSampleBuffer(chapterBytes("One"), format, MediaTime(0, 1000), MediaTime(60'000, 1000))};
    out.finished = muxer.finish(0, chapters);
    out.error = muxer.errorText();
    out.bytes = sink.data();
    return out;
}

std::shared_ptr<SpillFile> spillIn(const QTemporaryDir& dir) {
    QString error;
    std::shared_ptr<SpillFile> spill = SpillFile::create(dir.path(), &error);
    EXPECT_TRUE(spill) << error.toStdString();
    return spill;
}

// Top-level atom type at an offset of the bytes.
QByteArray atomAt(const std::vector<uint8_t>& bytes, size_t offset) {
    if (offset + 8 > bytes.size()) return {};
    return QByteArray(reinterpret_cast<const char*>(&bytes[offset + 4]), 4);
}

}  // namespace

TEST(MovieIndexSpill, TheFinishedFileIsTheSameWhereverTheIndexWaited) {
    const Recorded inMemory = mux(nullptr);
    ASSERT_TRUE(inMemory.finished) << inMemory.error.toStdString();

    QTemporaryDir dir;
    const auto spill = spillIn(dir);
    ASSERT_TRUE(spill);
    const Recorded spilled = mux(spill);
    ASSERT_TRUE(spilled.finished) << spilled.error.toStdString();
    EXPECT_GT(spill->size(), 64u << 10) << "the index went to the file";
    EXPECT_TRUE(spilled.bytes == inMemory.bytes) << "the spilled index gives other bytes";
    EXPECT_TRUE(QDir(dir.path()).isEmpty()) << "the spill file has no name";

    // A disk that takes no block: the index stays in memory.
    const int full = ::open("/dev/full", O_RDWR | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const std::shared_ptr<SpillFile> refusing = SpillFile::adopt(full);
    const Recorded onFullDisk = mux(refusing);
    ASSERT_TRUE(onFullDisk.finished) << onFullDisk.error.toStdString();
    EXPECT_FALSE(refusing->writable());
    EXPECT_TRUE(onFullDisk.bytes == inMemory.bytes) << "a refused spill gives other bytes";
}

// The spill file cut short before the finish: the finish fails with a clear
// error and leaves what a cut-off recording leaves, its complete fragments.
TEST(MovieIndexSpill, AnIndexThatDoesNotReadBackLeavesTheCompleteFragments) {
    const Recorded reference = mux(nullptr, 0);  // the fragments as written, then the chapters' mdat
    ASSERT_TRUE(reference.finished) << reference.error.toStdString();

    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("index")));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const int cutter = ::dup(fd);
    const Recorded cut = mux(SpillFile::adopt(fd), 3, [&] { ASSERT_EQ(::ftruncate(cutter, 10), 0); });
    ::close(cutter);
    EXPECT_FALSE(cut.finished);
    EXPECT_TRUE(cut.error.startsWith(QStringLiteral("cannot read the temporary index file back")))
        << cut.error.toStdString();
    ASSERT_LT(cut.bytes.size(), reference.bytes.size());
    EXPECT_TRUE(std::equal(cut.bytes.begin(), cut.bytes.end(), reference.bytes.begin()))
        << "the bytes left are not those of the fragments";
    EXPECT_EQ(atomAt(reference.bytes, cut.bytes.size()), "mdat") << "the file ends right after its last fragment";
    EXPECT_EQ(atomAt(cut.bytes, 0), "ftyp");
}

// While the writer records, its index waits in an unnamed file of the
// movie's folder; the folder holds the movie alone, during and after.
TEST(MovieIndexSpill, TheWriterKeepsItsIndexInAnUnnamedFileBesideTheMovie) {
    QTemporaryDir dir;
    const QString moviePath = dir.filePath(QStringLiteral("show.mov"));
    const QString folder = QDir(dir.path()).canonicalPath();
    int spillFiles = -1;
    QStringList entriesWhileRecording;
    RecordingPlan plan;
    plan.seconds = 3;
    plan.onSecond = [&](int seconds) {
        if (seconds != 2) return true;
        spillFiles = 0;
        for (const QString& fd :
             QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            char link[4096];
            const ssize_t n =
                ::readlink(QFile::encodeName(QStringLiteral("/proc/self/fd/") + fd).constData(), link, sizeof link);
            if (n <= 0) continue;
            const QString target = QFile::decodeName(QByteArray(link, static_cast<int>(n)));
            if (target.startsWith(folder + QLatin1Char('/')) && target.endsWith(QStringLiteral(" (deleted)")))
                ++spillFiles;
        }
        entriesWhileRecording = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
        return true;
    };
    const RecordingResult result = recordMovie(moviePath, plan);
    ASSERT_EQ(result.status, MovieWriterStatus::completed) << result.error.toStdString();
    EXPECT_EQ(spillFiles, 1) << "open unnamed files in the movie's folder";
    EXPECT_EQ(entriesWhileRecording, QStringList{QStringLiteral("show.mov")});
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{QStringLiteral("show.mov")});
    QByteArray log;
    EXPECT_NEAR(decodeSeconds(moviePath, &log), 3.0, 0.1) << log.right(600).toStdString();
}
