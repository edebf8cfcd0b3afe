// The compact sample-table bookkeeping: the same tables as a plain
// per-sample list gives, in a few bytes per sample, whether its blocks stay
// in memory or wait in a spill file (one that fills up too).
#include "media/SampleTableBuilder.h"

#include "support/FileSizeLimit.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <random>
#include <unistd.h>

using namespace tolvek::media;

namespace {

// One addSample() call's worth of input. On an LPCM track it is a packet of `frames` PCM frames;
// on other tracks reference() ignores `frames` and counts it as one sample. The `duration` matters
// to reference() only for the last sample of a non-LPCM track, because earlier ones last until the
// next decode time.
struct Sample {
    uint32_t size = 0;
    uint32_t frames = 1;
    int64_t decodeTime = 0;
    int64_t duration = 0;
    int32_t compositionOffset = 0;
    bool sync = true;
};

// A non-zero lpcmBytesPerFrame makes the track LPCM and switches reference() and chunkUp() from
// samples to PCM frames. The chunk counts must add up to the number of samples, since build() and
// reference() walk the samples chunk by chunk.
struct Track {
    uint32_t lpcmBytesPerFrame = 0;
    std::vector<Sample> samples;
    std::vector<std::pair<uint64_t, uint32_t>> chunks;  // (offset, samples in it)
};

// Merges only with the last run, so equal values further apart stay separate runs. A zero count
// must add nothing: an LPCM packet of one frame asks for frames - 1 = 0 entries, and an empty run
// would break the comparison.
void pushRun(std::vector<std::pair<uint32_t, uint32_t>>& runs, uint32_t count, uint32_t value) {
    if (count == 0) return;
    if (!runs.empty() && runs.back().second == value)
        runs.back().first += count;
    else
        runs.emplace_back(count, value);
}

// The tables straight from the whole list of samples.
atoms::SampleTables reference(const Track& track, uint64_t* mediaDuration) {
    atoms::SampleTables tables;
    const auto& s = track.samples;
    const size_t n = s.size();
    *mediaDuration = 0;
    // Both facts concern the whole track and decide whether a table gets entries at all, so they
    // are settled before the loop below.
    bool allSync = true, anyOffset = false;
    for (const Sample& x : s) {
        allSync = allSync && x.sync;
        anyOffset = anyOffset || x.compositionOffset != 0;
    }
    std::vector<uint32_t> sync;
    for (size_t k = 0; k < n; ++k) {
        if (track.lpcmBytesPerFrame > 0) {
            const uint32_t frames = std::max<uint32_t>(s[k].frames, 1);
            // All frames of a packet last one tick except the last, which also takes up any gap
            // before the next packet. In lpcm() packet 20 has 1600 frames and is followed 1933
            // ticks later, so its last frame lasts 1933 - 1599 = 334. The runs for that whole
            // track are 30239 of 1, one of 334 and 27040 of 1.
            const int64_t span = k + 1 < n ? s[k + 1].decodeTime - s[k].decodeTime : frames;
            const uint32_t last = static_cast<uint32_t>(std::max<int64_t>(1, span - (frames - 1)));
            pushRun(tables.timeToSample, frames - 1, 1);
            pushRun(tables.timeToSample, 1, last);
            tables.sampleCount += frames;
            *mediaDuration += frames - 1 + last;
            continue;
        }
        // The time to the next sample wins over the stored duration; only the last sample, with
        // nothing after it, uses its own. The floor of 1 on the next line keeps equal or backward
        // times, and a last duration of 0, from giving a zero or wrapped delta.
        const int64_t delta = k + 1 < n ? s[k + 1].decodeTime - s[k].decodeTime : s[k].duration;
        const uint32_t d = static_cast<uint32_t>(std::max<int64_t>(1, delta));
        pushRun(tables.timeToSample, 1, d);
        *mediaDuration += d;
        // Once one sample has an offset, every sample gets an entry, zeros included, so that the
        // run counts add up to the sample count.
        if (anyOffset) {
            if (!tables.compositionOffsets.empty() && tables.compositionOffsets.back().second == s[k].compositionOffset)
                ++tables.compositionOffsets.back().first;
            else
                tables.compositionOffsets.emplace_back(1, s[k].compositionOffset);
        }
        // Sample numbers start at 1: the sync frame at k = 60 is listed as 61.
        if (!allSync && s[k].sync) sync.push_back(static_cast<uint32_t>(k + 1));
        tables.sampleSizes.push_back(s[k].size);
        ++tables.sampleCount;
    }
    if (track.lpcmBytesPerFrame > 0) tables.constantSampleSize = track.lpcmBytesPerFrame;
    if (!allSync) tables.syncSamples = sync;
    size_t first = 0;
    for (size_t c = 0; c < track.chunks.size(); ++c) {
        uint32_t perChunk = track.chunks[c].second;
        if (track.lpcmBytesPerFrame > 0) {
            // The table counts PCM frames here, not packets. The first three chunks of lpcm() each
            // hold five packets of 1600 and one of 480, which makes 8480.
            perChunk = 0;
            for (size_t k = first; k < first + track.chunks[c].second; ++k) perChunk += s[k].frames;
        }
        first += track.chunks[c].second;
        // A new entry appears only where the count changes, with chunk numbers starting at 1. For
        // lpcm() that gives (1, 8480), (4, 9600), (5, 8480) and (7, 5280).
        if (tables.sampleToChunk.empty() || tables.sampleToChunk.back().samplesPerChunk != perChunk)
            tables.sampleToChunk.push_back({static_cast<uint32_t>(c + 1), perChunk});
        tables.chunkOffsets.push_back(track.chunks[c].first);
    }
    return tables;
}

// Samples into chunks of `perChunk` (the last one shorter), chunk offsets
// growing by the chunk's bytes plus `spacing` (other tracks, headers).
void chunkUp(Track& track, size_t perChunk, uint64_t firstOffset, uint64_t spacing) {
    // 64-bit, because the AAC track starts beyond what 32 bits can hold.
    uint64_t offset = firstOffset;
    for (size_t k = 0; k < track.samples.size(); k += perChunk) {
        // Cuts the last chunk to what is left: 20,000 samples in chunks of 15 end with a chunk of
        // 5. An empty track gets no chunk.
        const size_t count = std::min(perChunk, track.samples.size() - k);
        track.chunks.emplace_back(offset, static_cast<uint32_t>(count));
        for (size_t j = k; j < k + count; ++j)
            offset += track.lpcmBytesPerFrame > 0 ? uint64_t(track.samples[j].frames) * track.lpcmBytesPerFrame
                                                  : track.samples[j].size;
        offset += spacing;
    }
}

// Feeds the builder as a writer would, chunk after chunk. The builder is handed the spill file as
// a plain pointer and reads its blocks back from it in tables(), so the file has to outlive the
// returned builder; a null pointer keeps everything in memory.
SampleTableBuilder build(const Track& track, SpillFile* spill = nullptr) {
    SampleTableBuilder builder(track.lpcmBytesPerFrame, spill);
    size_t k = 0;
    for (const auto& [offset, count] : track.chunks) {
        for (uint32_t j = 0; j < count; ++j, ++k) {
            const Sample& s = track.samples[k];
            builder.addSample(s.size, s.frames, s.decodeTime, s.duration, s.compositionOffset, s.sync);
        }
        // The offset comes after the chunk's samples: addChunk() closes the chunk over the samples
        // added since the previous call.
        builder.addChunk(offset);
    }
    return builder;
}

Track cameraVideo(size_t frames, bool reordered) {
    // The fixed seed gives the same track on every run, so a failure can be repeated.
    std::mt19937 random(7);
    Track track;
    int64_t time = 0;
    for (size_t k = 0; k < frames; ++k) {
        Sample s;
        s.sync = k % 60 == 0;
        s.size = s.sync ? 180'000 + random() % 40'000 : 8'000 + random() % 30'000;
        // Far above the other sizes, which stay below 220,000, so one sample needs a longer coding
        // than its neighbours.
        if (k == 5) s.size = 5u << 20;  // a 4-byte length
        s.decodeTime = time;
        s.duration = 3000;
        // Neighbouring offsets always differ in this cycle, so no two samples share a run: the
        // longest offset table a track of this length can have.
        if (reordered) s.compositionOffset = std::array<int32_t, 3>{3000, 9000, 0}[k % 3];
        // Deltas range from 2980 to 3020, so the time table hardly compresses into runs. The
        // nominal duration of 3000 shows up only at the last frame.
        time += 3000 + static_cast<int64_t>(random() % 41) - 20;  // capture-clock jitter
        track.samples.push_back(s);
    }
    chunkUp(track, 15, 48, 400'000);
    return track;
}

// The opposite of the video's timing: a constant step of 1024 gives one long run, and the shorter
// last packet adds a second run of one sample with 816.
Track aacAudio(size_t packets) {
    std::mt19937 random(3);
    Track track;
    for (size_t k = 0; k < packets; ++k)
        track.samples.push_back({static_cast<uint32_t>(250 + random() % 200), 1, int64_t(k) * 1024,
                                 k + 1 == packets ? 816 : 1024, 0, true});
    chunkUp(track, 22, (4ull << 30) + 100, 9'000'000);  // past 4 GiB
    return track;
}

Track lpcm() {
    Track track;
    track.lpcmBytesPerFrame = 2;
    int64_t time = 0;
    for (int k = 0; k < 40; ++k) {
        // Mixed packet lengths make the frames per chunk vary even though each full chunk has six
        // packets.
        const uint32_t frames = k % 7 == 3 ? 480 : 1600;
        track.samples.push_back({frames * 2, frames, time, frames, 0, true});
        time += frames + (k == 20 ? 333 : 0);  // one gap
    }
    chunkUp(track, 6, 4000, 1000);
    return track;
}

// Compares each table with reference(). The ASSERT on the sampleToChunk sizes guards the indexing
// below it; when it fails, only this helper returns, and the calling test goes on.
void expectTables(const Track& track, const SampleTableBuilder& builder) {
    uint64_t expectedDuration = 0;
    const atoms::SampleTables expected = reference(track, &expectedDuration);
    uint64_t duration = 0;
    const atoms::SampleTables tables = builder.tables(&duration);
    EXPECT_EQ(duration, expectedDuration);
    // Counts addSample() calls, not PCM frames: 40 for lpcm(), whose sampleCount is 57,280.
    EXPECT_EQ(builder.storedSampleCount(), track.samples.size());
    if (!track.samples.empty()) {
        EXPECT_EQ(builder.firstDecodeTime(), track.samples.front().decodeTime);
    }
    EXPECT_EQ(tables.timeToSample, expected.timeToSample);
    EXPECT_EQ(tables.compositionOffsets, expected.compositionOffsets);
    EXPECT_EQ(tables.syncSamples, expected.syncSamples);
    EXPECT_EQ(tables.constantSampleSize, expected.constantSampleSize);
    EXPECT_EQ(tables.sampleSizes, expected.sampleSizes);
    EXPECT_EQ(tables.sampleCount, expected.sampleCount);
    ASSERT_EQ(tables.sampleToChunk.size(), expected.sampleToChunk.size());
    for (size_t i = 0; i < tables.sampleToChunk.size(); ++i) {
        EXPECT_EQ(tables.sampleToChunk[i].firstChunk, expected.sampleToChunk[i].firstChunk) << i;
        EXPECT_EQ(tables.sampleToChunk[i].samplesPerChunk, expected.sampleToChunk[i].samplesPerChunk) << i;
    }
    EXPECT_EQ(tables.chunkOffsets, expected.chunkOffsets);
}

}  // namespace

// Each track kind in memory, in a spill file, and in a spill file that
// refuses more after a few blocks (the rest stays in memory).
TEST(SampleTableBuilder, GivesTheTablesOfThePlainSampleList) {
    struct Row {
        const char* name;
        Track track;
    } rows[] = {
        {"camera video", cameraVideo(20'000, false)},
        {"reordered video", cameraVideo(6'001, true)},
        {"AAC past 4 GiB", aacAudio(30'000)},
        {"LPCM with a gap", lpcm()},
        {"one sample",
         [] {
             Track t;
             // The edge cases in one row: a first decode time other than 0, a duration of 0 that
             // must come out as 1, and a track with no sync sample, whose sync list is therefore
             // empty.
             t.samples.push_back({100, 1, 7, 0, 0, false});
             chunkUp(t, 1, 8, 0);
             return t;
         }()},
        {"empty", Track{}},
    };
    enum class Storage { memory, spill, spillFillingUp };
    QTemporaryDir dir;
    for (const Storage storage : {Storage::memory, Storage::spill, Storage::spillFillingUp}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            SCOPED_TRACE(static_cast<int>(storage));
            // Declared before the builder so that it is destroyed after it.
            std::unique_ptr<SpillFile> spill;
            if (storage != Storage::memory) {
                QString error;
                spill = SpillFile::create(dir.path(), &error);
                ASSERT_TRUE(spill) << error.toStdString();
            }
            std::optional<SampleTableBuilder> builder;
            {
                // The limit of 12,288 bytes, three blocks of 4096, covers only the building. It is
                // gone before the tables are read back and compared.
                std::optional<tolvek::test::FileSizeLimit> limit;
                if (storage == Storage::spillFillingUp) limit.emplace(3 * 4096);
                builder.emplace(build(row.track, spill.get()));
            }
            expectTables(row.track, *builder);
            if (spill) {
                // A write that was refused for lack of room must not count as a failed read.
                EXPECT_FALSE(spill->readFailed()) << spill->errorText().toStdString();
            }
            // Only the rows of 20,000 and 30,000 samples are held to this; the shorter tracks need
            // not produce enough blocks to reach the limit.
            if (storage == Storage::spillFillingUp && row.track.samples.size() > 10'000) {
                EXPECT_EQ(spill->size(), 3u * 4096) << "the file took blocks until it was full";
                EXPECT_FALSE(spill->writable());
            }
        }
    }
}

// An hour of 30 fps video from a jittery capture clock, with its AAC beside
// it: a few bytes per sample, not a record of tens of bytes; with a spill
// file, only the blocks being filled stay in memory.
TEST(SampleTableBuilder, AnHourTakesAFewBytesPerSample) {
    // 30 frames times 3600 seconds; the audio below is 48,000 × 3600 / 1024 = 168,750 packets.
    const Track video = cameraVideo(108'000, false);
    const Track audio = aacAudio(168'750);  // 48 kHz
    const size_t bytes = build(video).capacityBytes() + build(audio).capacityBytes();
    const double perSample = static_cast<double>(bytes) / static_cast<double>(108'000 + 168'750);
    // Over 276,750 samples this allows just under 1.4 MB.
    EXPECT_LT(perSample, 5.0) << bytes << " bytes";

    QTemporaryDir dir;
    QString error;
    const auto spill = SpillFile::create(dir.path(), &error);
    ASSERT_TRUE(spill) << error.toStdString();
    const SampleTableBuilder spilledVideo = build(video, spill.get());
    const SampleTableBuilder spilledAudio = build(audio, spill.get());
    const size_t held = spilledVideo.capacityBytes() + spilledAudio.capacityBytes();
    EXPECT_LT(held, 64u << 10) << "bytes held in memory, of " << bytes;
    // Guards against a small `held` that comes from losing or not counting data: file and memory
    // together must reach nine tenths of the in-memory size.
    EXPECT_GT(spill->size() + held, bytes * 9 / 10) << "the rest is in the file";
    // Both builders wrote to the same file, so this also shows that each finds its own blocks
    // again.
    expectTables(video, spilledVideo);
    expectTables(audio, spilledAudio);
    EXPECT_TRUE(QDir(dir.path()).isEmpty()) << "the spill file has no name";
}

// A spill file that no longer reads back (cut short behind the builder's
// back) says so.
TEST(SampleTableBuilder, ASpillFileThatDoesNotReadBackIsReported) {
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("spill")));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // A second descriptor for the same open file, so that the test can shorten it while the spill
    // file keeps using `fd`.
    const int cutter = ::dup(fd);
    const auto spill = SpillFile::adopt(fd);
    const Track video = cameraVideo(20'000, false);
    const SampleTableBuilder builder = build(video, spill.get());
    // Blocks must really have gone to the file, or cutting it would change nothing.
    ASSERT_GT(spill->size(), 4096u);
    EXPECT_FALSE(spill->readFailed());
    // Leaves less than one block, so even the first cannot be read in full.
    ASSERT_EQ(::ftruncate(cutter, 100), 0);
    ::close(cutter);
    uint64_t duration = 0;
    // The tables are dropped on purpose: the failure is reported through the spill file, and
    // reading the blocks back is what brings it out.
    builder.tables(&duration);
    EXPECT_TRUE(spill->readFailed());
    EXPECT_TRUE(spill->errorText().startsWith(QStringLiteral("cannot read the temporary index file back")))
        << spill->errorText().toStdString();
}
