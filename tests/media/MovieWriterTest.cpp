// The movie writer end to end, validated by independent readers: ffprobe,
// ffmpeg (decoding), mediainfo and exiftool.
#include "media/MovieMuxer.h"
#include "media/MovieReader.h"
#include "media/SharedAudioEncoder.h"
#include "media/TestPattern.h"
#include "media/WriterTestSupport.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>
#include <QTime>

#include <algorithm>
#include <atomic>
#include <utility>
#include <mutex>

using namespace tolvek;
using namespace tolvek::media;
using namespace tolvek::test;

namespace {

// Asks for each of the four programs in turn and stops at the first one that is absent. Tests that
// call it skip themselves then, so a machine without these readers reports skipped tests, not
// failures.
bool haveValidators() {
    return haveProgram("ffprobe") && haveProgram("ffmpeg") && haveProgram("mediainfo") && haveProgram("exiftool");
}

// The top-level atoms of a file: (type, offset, size).
struct TopAtom {
    QByteArray type;
    qint64 offset;
    qint64 size;
};
// Steps from one atom header to the next by the stored size and does not descend into an atom. An
// unreadable path gives an empty list, so callers check the count before they use front(), back()
// or an index. Sixteen bytes are read at each step because a 64-bit size, when there is one, sits
// in bytes 8 to 15.
std::vector<TopAtom> topLevelAtoms(const QString& path) {
    std::vector<TopAtom> atoms;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return atoms;
    qint64 pos = 0;
    while (pos + 8 <= file.size()) {
        file.seek(pos);
        const QByteArray header = file.read(16);
        // Reads n bytes as one big-endian number: 00 00 01 02 gives 258. The cast to uint8_t
        // matters, as a plain char of 0x80 or more could be negative and would set all the higher
        // bits of v.
        auto be = [&](int at, int n) {
            quint64 v = 0;
            for (int i = 0; i < n; ++i) v = v << 8 | static_cast<uint8_t>(header[at + i]);
            return v;
        };
        qint64 size = static_cast<qint64>(be(0, 4));
        // A 32-bit size of 1 means that the true size follows the type as 64 bits. Without this
        // step the walk would stop at a movie's large mdat and not reach the moov behind it.
        if (size == 1) size = static_cast<qint64>(be(8, 8));
        atoms.push_back({header.mid(4, 4), pos, size});
        // A size below 8 cannot even cover its own header, and a size of 0 would leave pos where
        // it is and loop forever. The atom is recorded before the check, so it still appears in
        // the list, as the last entry.
        if (size < 8) break;
        pos += size;
    }
    return atoms;
}

// Returns the first stream with the tag, or an empty object. Looking up a field in an empty object
// gives an empty string or 0, so a check that expects 0 also passes for an absent stream; pair it
// with one that expects a real value, as the tests do with codec_name.
QJsonObject streamOfTag(const QJsonObject& probe, const QString& tag) {
    for (const auto& s : probe["streams"].toArray())
        if (s.toObject()["codec_tag_string"].toString() == tag) return s.toObject();
    return {};
}

// Ends in two invisible characters, and kMarkerTitle begins with one. The titles are compared
// whole with what ffprobe reports, so a writer that trimmed or normalised them would fail although
// the printed text looks the same.
const QString kZeroWidthTitle = QString::fromUtf8("Q 12 Sunrise\u200B\u200C");  // follow/hang marks
const QString kMarkerTitle = QString::fromUtf8("\u2060Marker blue");
// The three entries are written as plain strings and compared whole with what exiftool gives back,
// so quotes, commas and empty fields have to come through unchanged.
const QString kVersionEntry = QStringLiteral("[97,\"0.1.0\",\"\",\"\"]");
const QString kCueEntry =
    QStringLiteral("[1,\"1\",\"12\",\"\",\"Sunrise\",2500,\"2024-05-01 19:30:02\",\"00:00:03.07\"]");
const QString kMarkEntry =
    QStringLiteral("[3,\"\",\"\",\"blue\",\"Marker blue\",0,\"2024-05-01 19:30:08\",\"00:00:08.00\"]");

// Builds the same items for both files, except encodedBy, which goes into the main file alone; the
// test checks that ffprobe finds it there and not in the clean file. A value for which no item can
// be made is left out without an error here, and shows up later as a tag that is not found.
std::vector<MetadataItem> fileItems(bool main) {
    std::vector<MetadataItem> items;
    auto add = [&](const char* id, const QString& value) {
        if (auto item = makeMovieMetadataItem(id, value)) items.push_back(*item);
    };
    add(metadata_id::locationISO6709, QStringLiteral("+51.5000-000.1278/"));
    add(metadata_id::software, QStringLiteral("Tolvek"));
    add(metadata_id::locationName, QStringLiteral("The Old Vic"));
    add(metadata_id::title, QStringLiteral("Hamlet #12"));
    add(metadata_id::album, QStringLiteral("Hamlet"));
    // ffprobe is expected to report this value as "preview", so the spaces around it must be gone
    // by the time the file is written.
    add(metadata_id::comment, QStringLiteral("  preview "));
    add(metadata_id::keywords, QStringLiteral("preview"));
    add(metadata_id::contentIdentifier, QStringLiteral("4F2A9C1E-1B2C-4D5E-8F90-0a1b2c3d4e5f"));
    if (main) add(metadata_id::encodedBy, QStringLiteral("5d1c3a0e-7b6f-4e21-9a3d-0a1b2c3d4e5f"));
    return items;
}

}  // namespace

// The overlaid-style and clean-style files of one 12-second recording, with
// every track kind, chapters and file metadata, read back by every validator.
TEST(MovieWriter, TwelveSecondRecordingReadsBackInEveryValidator) {
    if (!haveValidators()) GTEST_SKIP() << "validators missing";
    QTemporaryDir dir;
    const QString mainPath = dir.filePath("main.mov");
    const QString cleanPath = dir.filePath("clean.mov");

    RecordingPlan plan;
    plan.width = 640;
    plan.height = 360;
    plan.seconds = 12;
    plan.aacChannels = 2;  // AAC is stereo when the LTC track is written
    plan.lpcm = true;
    plan.metadata = true;
    plan.sessionStartSeconds = 0;
    // The second entry's time does not fall on a whole millisecond. It reads back as 3.067 s, and
    // the packet times expected further down are built on that rounded value.
    plan.entries = {{0.0, kVersionEntry}, {3.0667, kCueEntry}, {8.0, kMarkEntry}};
    plan.chapters = {{kZeroWidthTitle, 0.066, 3.0}, {"Q 13", 3.0, 8.0}, {kMarkerTitle, 8.0, 11.966}};
    plan.fileMetadata = fileItems(true);
    const RecordingResult main = recordMovie(mainPath, plan);
    ASSERT_EQ(main.status, MovieWriterStatus::completed) << main.error.toStdString();
    // 12 s at 30 frames per second make 360 frames, so this fails if a single frame was refused or
    // dropped.
    EXPECT_EQ(main.framesAppended, 360);

    // Starts as a copy of the main plan, so size, length, AAC and timed entries stay equal. The
    // LPCM track, the chapters and one metadata item are taken away, and the clean file's probe
    // below checks these differences one by one.
    RecordingPlan cleanPlan = plan;
    cleanPlan.lpcm = false;
    cleanPlan.chapters.clear();
    cleanPlan.fileMetadata = fileItems(false);
    const RecordingResult clean = recordMovie(cleanPath, cleanPlan);
    ASSERT_EQ(clean.status, MovieWriterStatus::completed) << clean.error.toStdString();

    // A standard, non-fragmented movie: one moov, at the end, no moof left.
    for (const QString& path : {mainPath, cleanPath}) {
        const auto atoms = topLevelAtoms(path);
        // Four is the least a finished file can have here: ftyp, two mdat atoms and the moov. The
        // check also has to come before front() and back(), which are undefined on an empty list.
        ASSERT_GE(atoms.size(), 4u);
        EXPECT_EQ(atoms.front().type, "ftyp");
        EXPECT_EQ(atoms.back().type, "moov");
        int moovs = 0, mdats = 0;
        for (const TopAtom& a : atoms) {
            EXPECT_NE(a.type, "moof");
            moovs += a.type == "moov";
            mdats += a.type == "mdat";
        }
        EXPECT_EQ(moovs, 1);
        EXPECT_GE(mdats, 2) << "fragment payloads stay in their own mdat atoms";
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        file.seek(atoms.back().offset);
        // An mvex box inside the moov announces fragments, so a finished movie that still had it
        // would be taken for a fragmented one. The search covers the moov's bytes alone, so that
        // media bytes that happen to spell the name cannot fail it.
        EXPECT_FALSE(file.read(atoms.back().size).contains("mvex"));
    }

    // ffprobe: streams, codecs, profiles, dispositions, chapters, tags.
    const QJsonObject probe = ffprobe(mainPath);
    ASSERT_FALSE(probe.isEmpty());
    const QJsonObject video = streamOfTag(probe, "avc1");
    EXPECT_EQ(video["codec_name"].toString(), "h264");
    EXPECT_EQ(video["profile"].toString(), "High");
    EXPECT_EQ(video["width"].toInt(), 640);
    EXPECT_EQ(video["disposition"].toObject()["default"].toInt(), 1);
    EXPECT_NEAR(video["start_time"].toString().toDouble(), 0.0, 1e-6);
    EXPECT_NEAR(video["duration"].toString().toDouble(), 12.0, 0.05);
    const QJsonObject aac = streamOfTag(probe, "mp4a");
    EXPECT_EQ(aac["codec_name"].toString(), "aac");
    EXPECT_EQ(aac["profile"].toString(), "LC");
    EXPECT_EQ(aac["channels"].toInt(), 2);
    EXPECT_EQ(aac["disposition"].toObject()["default"].toInt(), 1);
    const QJsonObject ltc = streamOfTag(probe, "sowt");
    EXPECT_EQ(ltc["codec_name"].toString(), "pcm_s16le");
    EXPECT_EQ(ltc["sample_rate"].toString(), "48000");
    EXPECT_EQ(ltc["channels"].toInt(), 1);
    EXPECT_EQ(ltc["disposition"].toObject()["default"].toInt(), 0) << "the LTC track is not enabled";
    EXPECT_NEAR(ltc["duration"].toString().toDouble(), 12.0, 0.05);
    const QJsonObject meta = streamOfTag(probe, "mebx");
    ASSERT_FALSE(meta.isEmpty());
    EXPECT_NEAR(meta["start_time"].toString().toDouble(), 0.0, 1e-6) << "no edit list hides the first entry";
    const QJsonArray chapters = probe["chapters"].toArray();
    ASSERT_EQ(chapters.size(), 3);
    EXPECT_EQ(chapters[0].toObject()["tags"].toObject()["title"].toString(), kZeroWidthTitle);
    EXPECT_NEAR(chapters[0].toObject()["start_time"].toString().toDouble(), 0.066, 1e-6);
    EXPECT_NEAR(chapters[1].toObject()["start_time"].toString().toDouble(), 3.0, 1e-6);
    EXPECT_EQ(chapters[2].toObject()["tags"].toObject()["title"].toString(), kMarkerTitle);
    const QJsonObject tags = probe["format"].toObject()["tags"].toObject();
    EXPECT_EQ(tags["com.apple.quicktime.title"].toString(), "Hamlet #12");
    EXPECT_EQ(tags["com.apple.quicktime.software"].toString(), "Tolvek");
    EXPECT_EQ(tags["com.apple.quicktime.comment"].toString(), "preview");
    EXPECT_EQ(tags["com.apple.quicktime.location.ISO6709"].toString(), "+51.5000-000.1278/");
    EXPECT_TRUE(tags.contains("com.apple.quicktime.encodedby"));

    const QJsonObject cleanProbe = ffprobe(cleanPath);
    EXPECT_EQ(cleanProbe["chapters"].toArray().size(), 0);
    EXPECT_FALSE(cleanProbe["format"].toObject()["tags"].toObject().contains("com.apple.quicktime.encodedby"));
    EXPECT_FALSE(streamOfTag(cleanProbe, "mebx").isEmpty());
    EXPECT_TRUE(streamOfTag(cleanProbe, "sowt").isEmpty());

    // ffmpeg decodes all of it.
    for (const QString& path : {mainPath, cleanPath}) {
        QByteArray log;
        EXPECT_GE(decodeSeconds(path, &log), 11.9) << log.right(1500).toStdString();
        // Leaves out the first letter to match both "Error" and "error" in ffmpeg's log. The
        // length check alone would let a movie through that decodes to its end with damaged frames
        // on the way.
        EXPECT_FALSE(log.contains("rror")) << log.right(1500).toStdString();
    }

    // mediainfo.
    QByteArray info;
    ASSERT_EQ(shell("mediainfo " + quoted(mainPath), &info), 0);
    EXPECT_TRUE(info.contains("AVC"));
    EXPECT_TRUE(info.contains("AAC LC"));
    EXPECT_TRUE(info.contains("PCM"));
    // The spaces are the padding of mediainfo's column and belong to the match. The line shows
    // that some track is off by default, without saying which; the ffprobe check of the LTC
    // disposition settles that.
    EXPECT_TRUE(info.contains("Default                                  : No"));
    EXPECT_TRUE(info.contains("00:00:00.066") && info.contains(kZeroWidthTitle.toUtf8())) << info.toStdString();

    // exiftool: QuickTime Keys items and the timed-metadata samples.
    QByteArray keys;
    ASSERT_EQ(shell("exiftool -j -G1 -Keys:all " + quoted(mainPath), &keys), 0);
    const QJsonObject keyTags = QJsonDocument::fromJson(keys).array()[0].toObject();
    EXPECT_EQ(keyTags["Keys:Title"].toString(), "Hamlet #12");
    EXPECT_EQ(keyTags["Keys:Software"].toString(), "Tolvek");
    EXPECT_EQ(keyTags["Keys:LocationName"].toString(), "The Old Vic");
    EXPECT_EQ(keyTags["Keys:ContentIdentifier"].toString(), "4F2A9C1E-1B2C-4D5E-8F90-0a1b2c3d4e5f");
    EXPECT_TRUE(keyTags.contains("Keys:GPSCoordinates")) << keys.toStdString();

    QByteArray embedded;
    ASSERT_EQ(shell("exiftool -ee -j -G3 -n " + quoted(mainPath), &embedded), 0);
    const QJsonObject docs = QJsonDocument::fromJson(embedded).array()[0].toObject();
    std::vector<std::pair<double, QString>> entries;
    // Goes by document number and not by the order of the JSON keys, where "Doc10" would sort
    // before "Doc2" and mix up the times. Documents without a TimelineV1 key, such as the empty
    // samples between entries, add nothing, so the list holds the real entries in time order.
    for (int doc = 1; doc < 20; ++doc) {
        const QString prefix = QStringLiteral("Doc%1:").arg(doc);
        for (auto it = docs.begin(); it != docs.end(); ++it) {
            if (it.key().startsWith(prefix) && it.key().endsWith("TimelineV1"))
                entries.emplace_back(docs[prefix + "SampleTime"].toDouble(), it.value().toString());
        }
    }
    ASSERT_EQ(entries.size(), 3u) << embedded.toStdString();
    EXPECT_DOUBLE_EQ(entries[0].first, 0.0);
    EXPECT_EQ(entries[0].second, kVersionEntry);
    EXPECT_NEAR(entries[1].first, 3.067, 0.0005);
    EXPECT_EQ(entries[1].second, kCueEntry);
    EXPECT_NEAR(entries[2].first, 8.0, 0.0005);
    EXPECT_EQ(entries[2].second, kMarkEntry);
    for (int doc = 1; doc < 20; ++doc) {
        const QString prefix = QStringLiteral("Doc%1:").arg(doc);
        for (auto it = docs.begin(); it != docs.end(); ++it)
            if (it.key().startsWith(prefix) && it.key().endsWith("TimelineV1"))
                EXPECT_DOUBLE_EQ(docs[prefix + "SampleDuration"].toDouble(), 0.001) << prefix.toStdString();
    }

    // Each entry lasts 1 ms; the time between entries, and after the last up
    // to the end of the movie, is held by empty samples.
    QByteArray packetJson;
    // Selects the metadata track by the stream index that ffprobe itself reported, so the test
    // does not depend on the order in which the writer lays out its tracks.
    ASSERT_EQ(
        shell(QStringLiteral("ffprobe -v error -of json -show_packets -select_streams %1 ").arg(meta["index"].toInt()) +
                  quoted(mainPath),
              &packetJson),
        0);
    struct Packet {
        double start, duration;
        bool empty;
    };
    std::vector<Packet> packets;
    for (const auto& p : QJsonDocument::fromJson(packetJson).object()["packets"].toArray()) {
        const QJsonObject o = p.toObject();
        packets.push_back({o["pts_time"].toString().toDouble(), o["duration_time"].toString().toDouble(),
                           o["size"].toString().toInt() == 8});  // no item: an 8-byte 'free' atom
    }
    // Each start is the previous start plus its duration: 0.001 + 3.066 = 3.067, then 3.068 +
    // 4.932 = 8.0, and 8.001 + 3.999 = 12.0, the end of the movie. The track therefore has no hole
    // and no overlap, and the tolerance below is far finer than its 1 ms steps.
    const std::vector<Packet> expected = {{0.0, 0.001, false},  {0.001, 3.066, true}, {3.067, 0.001, false},
                                          {3.068, 4.932, true}, {8.0, 0.001, false},  {8.001, 3.999, true}};
    ASSERT_EQ(packets.size(), expected.size()) << packetJson.toStdString();
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(packets[i].start, expected[i].start, 1e-6) << i;
        EXPECT_NEAR(packets[i].duration, expected[i].duration, 1e-6) << i;
        EXPECT_EQ(packets[i].empty, expected[i].empty) << i;
    }

    // Our reader.
    const auto movie = readMovieInfo(mainPath);
    ASSERT_TRUE(movie);
    EXPECT_NEAR(movie->durationSeconds, 12.0, 0.1);
    EXPECT_EQ(movie->videoStreams, 1);
    // The AAC track and the LTC track; the reader counts the second one although it is not
    // enabled.
    EXPECT_EQ(movie->audioStreams, 2);
    EXPECT_EQ(movie->chapters, 3);
    EXPECT_TRUE(movieHasPlayableDuration(cleanPath));
}

// Chapters read back at their times in ffprobe, which takes the end of the
// last chapter from the text track's media, and in mediainfo, which follows
// the edit list: a first chapter after 0, one at 0, a gap between two.
TEST(MovieWriter, ChaptersReadAtTheirTimes) {
    if (!haveValidators()) GTEST_SKIP() << "validators missing";
    // The two lists differ in the gap row alone: "One" is written as 0.2 to 1.0 but reads back as
    // ending at 2.0, where "Two" starts, so the gap is counted to the chapter before it. The first
    // row also has a chapter of a single millisecond, 1.065 to 1.066, which must not vanish by
    // rounding.
    struct Row {
        const char* name;
        std::vector<ChapterSpec> chapters;
        std::vector<ChapterSpec> read;  // as ffprobe lists them
    } rows[] = {
        {"late first chapter",
         {{"Act 1", 1.065, 1.066}, {"Q12", 1.066, 2.566}, {"Prop", 2.566, 3.967}},
         {{"Act 1", 1.065, 1.066}, {"Q12", 1.066, 2.566}, {"Prop", 2.566, 3.967}}},
        {"first chapter at 0", {{"One", 0, 1.5}, {"Two", 1.5, 3.9}}, {{"One", 0, 1.5}, {"Two", 1.5, 3.9}}},
        {"gap between chapters", {{"One", 0.2, 1.0}, {"Two", 2.0, 3.5}}, {{"One", 0.2, 2.0}, {"Two", 2.0, 3.5}}},
    };
    QTemporaryDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = dir.filePath(QString::fromLatin1(row.name).replace(' ', '-') + ".mov");
        RecordingPlan plan;
        plan.seconds = 4;
        plan.aac = false;
        plan.chapters = row.chapters;
        const RecordingResult result = recordMovie(path, plan);
        ASSERT_EQ(result.status, MovieWriterStatus::completed) << result.error.toStdString();

        const QJsonObject probe = ffprobe(path);
        const QJsonArray chapters = probe["chapters"].toArray();
        // Has to stop the test on a mismatch, since the loop below indexes both lists by the same
        // number.
        ASSERT_EQ(chapters.size(), static_cast<qsizetype>(row.read.size()))
            << QJsonDocument(probe).toJson().toStdString();
        for (size_t i = 0; i < row.read.size(); ++i) {
            const QJsonObject chapter = chapters[static_cast<qsizetype>(i)].toObject();
            EXPECT_EQ(chapter["tags"].toObject()["title"].toString(), row.read[i].title) << i;
            EXPECT_NEAR(chapter["start_time"].toString().toDouble(), row.read[i].startSeconds, 1e-6) << i;
            EXPECT_NEAR(chapter["end_time"].toString().toDouble(), row.read[i].endSeconds, 1e-6) << i;
        }
        // The text track starts at the first chapter; its media lasts as long
        // as its edit list, to the end of the last chapter.
        const QJsonObject text = streamOfTag(probe, "text");
        ASSERT_FALSE(text.isEmpty());
        EXPECT_NEAR(text["start_time"].toString().toDouble(), row.chapters.front().startSeconds, 1e-6);
        // The duration compared here runs from movie time 0, not from the first chapter. In the
        // late row the stream starts at 1.065 s and its duration is 3.967 s, not the 2.902 s
        // between the first start and the last end.
        EXPECT_NEAR(text["duration"].toString().toDouble(), row.chapters.back().endSeconds, 1e-6);

        QByteArray info;
        ASSERT_EQ(shell("mediainfo " + quoted(path), &info), 0);
        for (const ChapterSpec& c : row.chapters) {
            // Formats the start as mediainfo prints it: 1.065 s becomes 1065 ms and then
            // "00:00:01.065". It rounds because the product can fall just below the whole number
            // in floating point, and cutting it off would then lose a millisecond. The written
            // chapters serve as the reference, as a gap changes an end but no start.
            const QString start = QTime(0, 0)
                                      .addMSecs(static_cast<int>(std::lround(c.startSeconds * 1000)))
                                      .toString(QStringLiteral("HH:mm:ss.zzz"));
            EXPECT_TRUE(info.contains((start + QStringLiteral("                             : ") + c.title).toUtf8()))
                << start.toStdString() << "\n"
                << info.toStdString();
        }
    }
}

TEST(MovieWriter, HevcAndPlainMovies) {
    if (!haveValidators()) GTEST_SKIP() << "validators missing";
    QTemporaryDir dir;
    // This writer is not started; it exists to answer canApply. Where HEVC is refused, that part
    // is passed over and the plain movie below is still tested.
    MovieWriter probeWriter(dir.filePath("x.mov"));
    VideoOutputSettings hevc;
    hevc.codec = VideoCodec::hevc;
    if (probeWriter.canApply(hevc)) {
        RecordingPlan plan;
        plan.codec = VideoCodec::hevc;
        plan.seconds = 1;
        const QString path = dir.filePath("hevc.mov");
        ASSERT_EQ(recordMovie(path, plan).status, MovieWriterStatus::completed);
        const QJsonObject video = streamOfTag(ffprobe(path), "hvc1");
        EXPECT_EQ(video["codec_name"].toString(), "hevc");
        EXPECT_EQ(video["profile"].toString(), "Main");
        EXPECT_GE(decodeSeconds(path), 0.95);
    }

    // Without a fragment interval: one growing mdat (64-bit size) and a moov.
    RecordingPlan plain;
    plain.seconds = 3;
    plain.fragmentSeconds = 0;
    plain.metadata = true;
    plain.entries = {{0, kVersionEntry}};
    plain.chapters = {{"Only", 0.5, 2.5}};
    const QString path = dir.filePath("plain.mov");
    ASSERT_EQ(recordMovie(path, plain).status, MovieWriterStatus::completed);
    const auto atoms = topLevelAtoms(path);
    // An exact count, unlike in the fragmented test: any extra atom would mean that the media did
    // not all go into the one mdat. The walk can reach the moov only if that mdat's size was
    // filled in correctly at finish.
    ASSERT_EQ(atoms.size(), 3u);
    EXPECT_EQ(atoms[1].type, "mdat");
    EXPECT_EQ(atoms[2].type, "moov");
    const QJsonObject probe = ffprobe(path);
    EXPECT_EQ(probe["chapters"].toArray().size(), 1);
    EXPECT_GE(decodeSeconds(path), 2.95);
}

namespace {

// Packets of a short H.264 clip from the recording encoder.
struct EncodedClip {
    StreamConfig config;
    std::vector<PacketRef> packets;
};

// Encodes `frames` frames of a test pattern at 30 fps, so 90 frames make 3 s. If no encoder can be
// created the clip comes back without packets, which callers must rule out before muxing, since
// muxClipWith reads the first packet.
EncodedClip encodeClip(int frames, int keyframeIntervalFrames = 0) {
    EncodedClip clip;
    std::mutex mutex;
    VideoEncoderSettings settings;
    settings.keyframeIntervalFrames = keyframeIntervalFrames;
    settings.width = 320;
    settings.height = 180;
    settings.averageBitRate = 500'000;
    settings.preset = "ultrafast";
    // The callback may run on a thread of the encoder, hence the lock. It holds references to
    // `clip` and `mutex`, so both are declared before the encoder and outlive it.
    auto encoder = VideoEncoder::create(settings, [&](PacketRef p) {
        std::lock_guard lock(mutex);
        clip.packets.push_back(std::move(p));
    });
    if (!encoder) return clip;
    clip.config = encoder->streamConfig();
    TestPatternGenerator generator({320, 180, 30, TestPatternGrain::none});
    for (int i = 0; i < frames; ++i) {
        VideoFrame frame = VideoFrame::allocate(320, 180, PixelFormat::bgra);
        generator.render(i, frame);
        // The frame number over 30 is the time, so frame 15 is at 0.5 s. The loop below offers the
        // same frame again until the encoder takes it; giving up instead would leave a hole and
        // make the clip lengths the tests expect wrong.
        frame.pts = MediaTime(i, 30);
        while (!encoder->append(frame)) QThread::usleep(200);
    }
    // Must come before the return: the clip is read right afterwards, and the last packets are
    // still inside the encoder until it has been flushed.
    encoder->finish();
    return clip;
}

// The clip as one video track and a chapter. `mediaOffset` (at least the
// first packet's negative decode time) is set after the start, as the
// writer does at the first packet; `headerEnd` gets the size of the header.
bool muxClipWith(MovieMuxer& muxer, const EncodedClip& clip, int64_t mediaOffset = 0, uint64_t* headerEnd = nullptr) {
    MuxTrackConfig track;
    track.format.kind = atoms::TrackKind::video;
    track.format.codec = CodecKind::h264;
    track.format.width = 320;
    track.format.height = 180;
    track.format.codecConfig = clip.config.codecConfig;
    track.timescale = static_cast<uint32_t>(clip.config.timescale);
    const int index = muxer.addTrack(track);
    if (!muxer.start()) return false;
    if (headerEnd) *headerEnd = muxer.sink().position();
    const int32_t ts = clip.config.timescale;
    // With reordered frames the first decode time can be negative, but the track's decode times
    // must start at 0 or later. If the first one is -2000 ticks and mediaOffset is 1000, the
    // larger value, 2000, wins and the first sample lands at 0. The muxer is told the same shift
    // that is added to each decodeTime below; the two must agree.
    const int64_t offset = std::max<int64_t>(mediaOffset, -clip.packets.front()->dts.convertScale(ts).value());
    muxer.setTrackMediaOffset(index, std::max<int64_t>(0, offset));
    for (const PacketRef& p : clip.packets) {
        MuxSample s;
        s.packet = p;
        s.decodeTime = p->dts.convertScale(ts).value() + std::max<int64_t>(0, offset);
        // The difference of the two packet times, without the shift: the offset moves decode and
        // presentation together, so adding it here as well would count it twice.
        s.compositionOffset = p->pts.convertScale(ts).value() - p->dts.convertScale(ts).value();
        s.duration = p->duration.convertScale(ts).value();
        s.sync = p->keyframe;
        if (!muxer.append(index, std::move(s))) return false;
    }
    const auto format = *makeChapterTextFormatDescription();
    // One chapter from 0 to 1 s. Its text becomes media of its own, written after the last
    // fragment, and the full-disk test uses that extra mdat to find where the fragments end.
    std::vector<TextSample> chapters = {
        *makeTextSampleBuffer(chapterBytes("One"), format, MediaTime(0, 1000), MediaTime(1000, 1000))};
    return muxer.finish(0, chapters);
}

bool muxClip(const QString& path, const EncodedClip& clip, MuxOptions options) {
    QString error;
    auto sink = FileSink::create(path, &error);
    if (!sink) return false;
    MovieMuxer muxer(std::move(sink), options);
    return muxClipWith(muxer, clip);
}

// A disk that is full after `limit` bytes: the write that crosses it puts
// what fits, then fails, as a short write on a full disk does.
class FullDiskSink final : public ByteSink {
public:
    explicit FullDiskSink(uint64_t limit) : limit_(limit) {}
    uint64_t position() const override { return memory_.position(); }
    bool write(std::span<const uint8_t> bytes) override {
        if (!ok()) return false;
        // The comparison keeps the unsigned subtraction from wrapping to a huge number once the
        // limit is reached. With a limit of 100 and 90 bytes stored, a write of 25 stores 10 and
        // fails, while a write of exactly 10 succeeds; the case that ends right at a fragment's
        // border depends on that.
        const uint64_t room = limit_ > position() ? limit_ - position() : 0;
        if (bytes.size() <= room) return memory_.write(bytes);
        memory_.write(bytes.first(static_cast<size_t>(room)));
        setError(QStringLiteral("No space left on device"));
        return false;
    }
    // A patch is not counted against the limit, as overwriting bytes in place takes no new room on
    // a disk.
    bool patch(uint64_t offset, std::span<const uint8_t> bytes) override { return ok() && memory_.patch(offset, bytes); }
    bool skip(uint64_t count) override { return write(std::vector<uint8_t>(static_cast<size_t>(count), 0)); }
    bool sync() override { return ok(); }
    bool truncate(uint64_t size) override { return memory_.truncate(size); }
    bool ok() const override { return error_.isEmpty(); }
    QString errorText() const override { return error_; }
    void setError(const QString& text) override {
        // Keeps the first error, so that a later one caused by it cannot hide the reason. The test
        // expects "No space left on device" in every case.
        if (error_.isEmpty()) error_ = text;
    }
    const std::vector<uint8_t>& data() const { return memory_.data(); }

private:
    uint64_t limit_;
    MemorySink memory_;
    QString error_;
};

// Top-level atoms of bytes: (type, offset).
std::vector<std::pair<QByteArray, uint64_t>> atomsOf(const std::vector<uint8_t>& bytes) {
    std::vector<std::pair<QByteArray, uint64_t>> atoms;
    uint64_t pos = 0;
    while (pos + 8 <= bytes.size()) {
        uint64_t size = 0;
        for (int i = 0; i < 4; ++i) size = size << 8 | bytes[pos + i];
        if (size == 1 && pos + 16 <= bytes.size()) {
            size = 0;
            for (int i = 8; i < 16; ++i) size = size << 8 | bytes[pos + i];
        }
        atoms.emplace_back(QByteArray(reinterpret_cast<const char*>(&bytes[pos + 4]), 4), pos);
        if (size < 8) break;
        pos += size;
    }
    return atoms;
}

// Returns the path so that the call can be nested, or an empty string if the file cannot be
// opened. The file is closed on return, which flushes it before ffmpeg opens it.
QString writeBytes(const QString& path, const std::vector<uint8_t>& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return QString();
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    return path;
}

}  // namespace

// A fragment whose write fails (the disk is full) is cut off again: what is
// left is the header and exactly the fragments written before it, and it
// decodes to its end without an error. The clip: key frames every 0.5 s,
// fragments [0, 0.5), [0.5, 1), [1, 2) and [2, 3) at finish, and a media
// offset that makes the first fragment rewrite the header's movie box.
TEST(MovieMuxer, AFailedFragmentWriteLeavesExactlyTheCompleteFragments) {
    if (!haveValidators()) GTEST_SKIP() << "validators missing";
    // 90 frames with a key frame every 15, at 30 fps: 3 s with a possible cut every 0.5 s.
    const EncodedClip clip = encodeClip(90, 15);
    ASSERT_FALSE(clip.packets.empty());
    MuxOptions options;
    options.fragmentIntervalSeconds = 1;
    options.firstFragmentSeconds = 0.5;
    options.finishStepLimit = 0;  // the finished file keeps the fragments' bytes as written
    options.creationTimeUnixSeconds = 1'700'000'000;  // the reference and every cut file alike
    // The length of one frame in the clip's ticks; at a timescale of 90000 it would be 3000.
    // muxClipWith raises it if the first decode time needs more. It must not be 0, or the
    // rewritten movie box that the test looks for would have no cause.
    const int64_t offset = clip.config.timescale / 30;

    // The same movie on a disk with room, and where its fragments begin.
    auto roomy = std::make_unique<FullDiskSink>(UINT64_MAX);
    // The muxer owns the sink after the move below, so this reference is good as long as `full`
    // lives, which is to the end of the test.
    FullDiskSink& reference = *roomy;
    MovieMuxer full(std::move(roomy), options);
    uint64_t headerEnd = 0;
    ASSERT_TRUE(muxClipWith(full, clip, offset, &headerEnd));
    // The first fragment begins where the header ended (with the new movie
    // box written ahead of its moof), the others at their moof.
    std::vector<uint64_t> starts{headerEnd};
    uint64_t fragmentsEnd = 0;
    const auto atoms = atomsOf(reference.data());
    bool first = true;
    for (size_t i = 0; i < atoms.size(); ++i) {
        // std::exchange returns the old value of `first`, so the first moof is passed over: its
        // fragment is already listed as starting at headerEnd. Each later moof adds its own
        // offset.
        if (atoms[i].first == "moof" && !std::exchange(first, false)) starts.push_back(atoms[i].second);
        // Within the fragments every mdat follows a moof, so an mdat right behind another mdat is
        // the one with the chapter text, and the last fragment ends where it starts. If there is
        // none the value stays 0 and the check against starts.back() fails.
        if (atoms[i].first == "mdat" && i > 0 && atoms[i - 1].first == "mdat") fragmentsEnd = atoms[i].second;
    }
    // The header is ftyp, free and moov, at indexes 0 to 2, so index 3 is the first atom written
    // after it.
    ASSERT_EQ(atoms[3].first, "moov") << "the media offset rewrote the header's movie box";
    ASSERT_EQ(starts.size(), 4u) << "fragments";
    ASSERT_GT(fragmentsEnd, starts.back());
    const uint64_t fileEnd = reference.data().size();

    struct Case {
        const char* where;
        uint64_t limit;
        uint64_t kept;      // bytes left
        double seconds;     // what they decode to
    };
    // Each limit is placed relative to the borders found above. When it equals starts[1], the
    // first fragment fits to its last byte and the second fails at once, so exactly 0.5 s stay.
    // With fileEnd - 30 all fragments are complete and the index fails; what is kept ends at
    // fragmentsEnd, so the chapter text is cut off too.
    const Case cases[] = {
        {"in the header", headerEnd - 10, 0, 0},
        {"in the first fragment", headerEnd + 40, headerEnd, 0},
        {"at the end of the first fragment", starts[1], starts[1], 0.5},
        {"in the second fragment's header", starts[1] + 20, starts[1], 0.5},
        {"in the third fragment's media", (starts[2] + starts[3]) / 2, starts[2], 1.0},
        {"in the last fragment, written at finish", (starts[3] + fragmentsEnd) / 2, starts[3], 2.0},
        {"in the movie index", fileEnd - 30, fragmentsEnd, 3.0},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        auto owned = std::make_unique<FullDiskSink>(c.limit);
        FullDiskSink& sink = *owned;
        MovieMuxer muxer(std::move(owned), options);
        EXPECT_FALSE(muxClipWith(muxer, clip, offset));
        EXPECT_EQ(muxer.errorText(), "No space left on device");
        if (c.kept == 0) continue;  // the start failed: the writer removes such a file
        // Must hold before the comparison below, which reads as many bytes from the reference as
        // the sink has. The comparison itself works because both movies carry the same fixed
        // creation time.
        ASSERT_EQ(sink.data().size(), c.kept);
        EXPECT_TRUE(std::equal(sink.data().begin(), sink.data().end(), reference.data().begin()))
            << "the bytes left are not those of the complete fragments";
        if (c.seconds == 0) continue;  // headers only
        const QString path = writeBytes(dir.filePath(QStringLiteral("cut%1.mov").arg(c.limit)), sink.data());
        QByteArray errors;
        // At this log level ffmpeg prints nothing but errors, and 2>&1 brings them into the
        // captured output. Any text at all therefore means that the cut file did not decode to its
        // end without trouble.
        EXPECT_EQ(shell(QStringLiteral("ffmpeg -nostdin -v error -i %1 -f null - 2>&1").arg(quoted(path)), &errors), 0);
        EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
        QByteArray log;
        EXPECT_NEAR(decodeSeconds(path, &log), c.seconds, 0.05) << log.right(600).toStdString();
    }
}

// The header is on disk from the start; the first fragment is cut at the
// first key frame after 2 s, later ones on the 10 s grid; a cut that finds
// no key frame asks the encoder for one (once per cut); without key frames
// a fragment is cut anyway once it runs 5 s past its length.
TEST(MovieMuxer, FragmentsAreCutEarlyAndAskForKeyFrames) {
    int asked = 0;
    MuxOptions options;
    options.keyFrameWanted = [&] { ++asked; };
    auto owned = std::make_unique<FullDiskSink>(UINT64_MAX);
    FullDiskSink& sink = *owned;
    MovieMuxer muxer(std::move(owned), options);
    const int index = muxer.addTrack(test::smallVideoTrack(30));
    ASSERT_TRUE(muxer.start());
    std::vector<QByteArray> types;
    for (const auto& atom : atomsOf(sink.data())) types.push_back(atom.first);
    EXPECT_EQ(types, (std::vector<QByteArray>{"ftyp", "free", "moov"})) << "the header at the start";

    // Frame numbers at 30 fps; frame 0 and the step's key frame are key frames.
    auto feed = [&](int from, int to, int key) {
        for (int i = from; i < to; ++i) {
            MuxSample s;
            s.bytes = {0, 0, 0, 1, 0x65};
            s.decodeTime = i;
            s.duration = 1;
            s.sync = i == 0 || i == key;
            ASSERT_TRUE(muxer.append(index, std::move(s)));
        }
    };
    // The counts are totals since the start, not per step, and `to` is exclusive: the step {67,
    // 66} feeds frame 66 alone.
    struct Step {
        int to;   // frames fed so far
        int key;  // a key frame among them; -1: none
        int fragments;
        int asked;
    };
    // The second fragment starts at 10 s and is due at 20 s, so the forced cut comes at 25 s,
    // which is frame 750. The last step stops at frame 851, before the next grid point at 30 s
    // (frame 900), where a further key frame would be asked for. Likewise frames 60 to 65 are all
    // past the first due time, yet just one request is counted.
    const Step steps[] = {
        {59, -1, 0, 0},     // 1.97 s: not due
        {66, -1, 0, 1},     // 2.0 s passed without a key frame: asked once
        {67, 66, 1, 1},     // the key frame at 2.2 s cuts the first fragment
        {299, -1, 1, 1},    // 9.97 s: the next cut is due at 10 s, not at 12.2 s
        {301, 300, 2, 1},   // a key frame at 10 s: cut, none asked for
        {601, -1, 2, 2},    // 20 s without a key frame: asked
        {851, -1, 3, 2},    // none came: cut once the fragment runs 5 s past its 10 s
    };
    // Frame 0 goes in ahead of the table, so the first step continues at frame 1 and each later
    // one where the step before it stopped.
    int fed = 1;
    feed(0, 1, -1);
    for (const Step& step : steps) {
        feed(fed, step.to, step.key);
        fed = step.to;
        EXPECT_EQ(muxer.fragmentCount(), step.fragments) << "after frame " << step.to;
        EXPECT_EQ(asked, step.asked) << "after frame " << step.to;
    }
}

// A crash during finish leaves a readable movie after every step.
TEST(MovieMuxer, EveryFinishStepLeavesAReadableMovie) {
    if (!haveValidators()) GTEST_SKIP() << "validators missing";
    const EncodedClip clip = encodeClip(90);
    ASSERT_FALSE(clip.packets.empty());
    QTemporaryDir dir;
    for (int step = 0; step <= 3; ++step) {
        MuxOptions options;
        options.fragmentIntervalSeconds = 1;
        // Ends the finish after this many of its steps, which leaves the file as a crash at that
        // point would. The call still reports success; the proof is that each file, from 0 steps
        // with the bare fragments to all 3, decodes to the full 3 s.
        options.finishStepLimit = step;
        const QString path = dir.filePath(QStringLiteral("step%1.mov").arg(step));
        ASSERT_TRUE(muxClip(path, clip, options)) << step;
        QByteArray log;
        EXPECT_NEAR(decodeSeconds(path, &log), 3.0, 0.05) << "step " << step << log.right(800).toStdString();
        const QJsonObject probe = ffprobe(path);
        EXPECT_EQ(streamOfTag(probe, "avc1")["codec_name"].toString(), "h264") << step;
    }
}

// Media beyond 4 GiB: chunk offsets widen to co64 and a plain mdat takes
// its 64-bit size. The gap is a hole in a sparse file.
TEST(MovieMuxer, MediaPast4GiB) {
    if (!haveValidators()) GTEST_SKIP() << "validators missing";
    const EncodedClip clip = encodeClip(60);
    QTemporaryDir dir;
    for (double interval : {0.0, 1.0}) {
        MuxOptions options;
        options.fragmentIntervalSeconds = interval;
        // 4 GiB plus 512 MiB is 4,831,838,208 bytes, past the 4,294,967,295 that a 32-bit offset
        // or size can hold. The extra half gigabyte puts the media clearly beyond the border, not
        // just at it.
        options.reservedBytes = (4ull << 30) + (512ull << 20);
        const QString path = dir.filePath(interval > 0 ? "frag.mov" : "plain.mov");
        ASSERT_TRUE(muxClip(path, clip, options));
        const auto atoms = topLevelAtoms(path);
        if (interval == 0) {
            ASSERT_GE(atoms.size(), 2u);
            EXPECT_EQ(atoms[1].type, "mdat");
            EXPECT_GT(atoms[1].size, qint64(4) << 30);
        }
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        file.seek(atoms.back().offset);
        EXPECT_TRUE(file.read(atoms.back().size).contains("co64"));
        QByteArray log;
        EXPECT_NEAR(decodeSeconds(path, &log), 2.0, 0.05) << log.right(800).toStdString();
        file.close();
        // Removed inside the loop, so the two files of more than 4 GiB do not exist side by side;
        // on a file system without sparse files they would take that space for real.
        QFile::remove(path);
    }
}

TEST(MovieWriter, TwoFilesCarryThePacketsOfOneSharedAudioEncoder) {
    QTemporaryDir dir;
    AudioOutputSettings aac;
    aac.sampleRate = 48000;
    QString error;
    auto shared = SharedAudioEncoder::create(aac, &error);
    ASSERT_TRUE(shared) << error.toStdString();
    // The second file starts off the encoder's 1024-frame grid: an encoder
    // of its own would frame its audio differently.
    const MediaTime laterStart(24517, 48000);
    const MediaTime end(3, 1);
    MovieWriter first(dir.filePath("first.mov")), second(dir.filePath("second.mov"));
    std::vector<std::shared_ptr<MovieWriterInput>> inputs;
    // Each writer gets an input of its own, but both inputs draw on the same encoder. The order
    // matters: add the input, start writing, then start the sessions, all before the first audio
    // is appended, so that neither file loses packets.
    for (MovieWriter* writer : {&first, &second}) {
        inputs.push_back(MovieWriterInput::makeSharedAudio(shared));
        ASSERT_TRUE(writer->add(inputs.back()));
        ASSERT_TRUE(writer->startWriting());
    }
    first.startSession(MediaTime(0, 48000));
    second.startSession(laterStart);
    ToneGenerator tone(440.0, 0.2, 48000);
    // 300 buffers of 480 frames, 10 ms each, make 3 s. The loop waits for the encoder before every
    // append, as it may not take more while it is busy.
    for (int64_t at = 0; at < 3 * 48000; at += 480) {
        AudioBuffer buffer;
        buffer.pts = MediaTime(at, 48000);
        buffer.bytes.resize(480 * sizeof(float));
        tone.fill(reinterpret_cast<float*>(buffer.bytes.data()), 480);
        ASSERT_TRUE(waitUntil([&] { return shared->isReadyForMoreMediaData(); }));
        ASSERT_TRUE(shared->append(buffer));
        if (at == 0) EXPECT_FALSE(inputs[0]->appendAudio(buffer)) << "audio goes to the shared encoder";
    }
    // Counted atomically because the two completion callbacks may run on other threads while the
    // test polls the value.
    std::atomic<int> finished{0};
    for (MovieWriter* writer : {&first, &second}) {
        writer->endSession(end);
        writer->finishWriting([&] { ++finished; });
    }
    ASSERT_TRUE(waitUntil([&] { return finished.load() == 2; }));
    ASSERT_EQ(first.status(), MovieWriterStatus::completed);
    ASSERT_EQ(second.status(), MovieWriterStatus::completed);

    const QStringList a = audioPacketHashes(first.outputPath()), b = audioPacketHashes(second.outputPath());
    // 3 s at 1024 frames per packet are about 140 packets, and the later file, 119,483 frames
    // long, has about 117. The bounds are loose; they make sure that the comparison below does not
    // pass on a handful of packets.
    ASSERT_GT(a.size(), 100);
    ASSERT_GT(b.size(), 50);
    ASSERT_LT(b.size(), a.size());
    // Finds the later file's first packet in the first file, then demands that all its packets
    // follow there without a gap. The position must be above 0: -1 would mean that the packet was
    // encoded separately, and 0 that the later file did not start later.
    const qsizetype from = a.indexOf(b.first());
    EXPECT_TRUE(from > 0 && a.mid(from, b.size()) == b)
        << "the later file holds the same packets, from its start on: its first at " << from << " of " << a.size()
        << ", " << b.size() << " packets";
    const double secondLength = (end - laterStart).seconds();
    for (const auto& [path, length] : {std::pair{first.outputPath(), 3.0}, std::pair{second.outputPath(), secondLength}}) {
        const QJsonObject probe = ffprobe(path);
        const QJsonObject stream = probe[QStringLiteral("streams")].toArray().first().toObject();
        EXPECT_EQ(stream[QStringLiteral("codec_name")].toString(), QStringLiteral("aac"));
        EXPECT_NEAR(stream[QStringLiteral("duration")].toString().toDouble(), length, 0.03) << path.toStdString();
        QByteArray log;
        // -xerror makes ffmpeg stop with a failure code at the first error, so the exit code and
        // the empty log below check the same thing in two ways.
        EXPECT_EQ(shell(QStringLiteral("ffmpeg -nostdin -v error -xerror -i %1 -map 0:a -f null - 2>&1").arg(quoted(path)),
                        &log),
                  0)
            << log.toStdString();
        EXPECT_TRUE(log.trimmed().isEmpty()) << log.toStdString();
    }
}

TEST(MovieWriter, InputRulesAndStatus) {
    QTemporaryDir dir;
    {
        MovieWriter writer(dir.filePath("rules.mov"));
        VideoOutputSettings odd;
        odd.width = 641;
        EXPECT_FALSE(writer.canApply(odd));
        VideoOutputSettings noRate;
        noRate.averageBitRate = 0;
        EXPECT_FALSE(writer.canApply(noRate));
        AudioOutputSettings floatPcm;
        floatPcm.format = AudioFormat::linearPCM;
        floatPcm.isFloat = true;
        EXPECT_FALSE(writer.canApply(floatPcm));
        AudioOutputSettings bigEndian;
        bigEndian.format = AudioFormat::linearPCM;
        bigEndian.isBigEndian = true;
        EXPECT_FALSE(writer.canApply(bigEndian));
        AudioOutputSettings threeChannels;
        threeChannels.channels = 3;
        EXPECT_FALSE(writer.canApply(threeChannels));

        VideoOutputSettings small;
        small.width = 320;
        small.height = 180;
        auto video = MovieWriterInput::makeVideo(small);
        // An input is not ready by itself: it has to be added to a writer that has started. The
        // LTC input shows the other side, being ready right after startWriting().
        EXPECT_FALSE(video->isReadyForMoreMediaData());
        EXPECT_TRUE(writer.add(video));
        EXPECT_FALSE(writer.add(video));                                   // already added
        EXPECT_FALSE(writer.canAdd(*MovieWriterInput::makeVideo(small)));  // one video input
        AudioOutputSettings pcm;
        pcm.format = AudioFormat::linearPCM;
        pcm.sampleRate = 48000;
        EXPECT_TRUE(writer.add(MovieWriterInput::makeAudio({})));  // AAC
        auto ltc = MovieWriterInput::makeAudio(pcm);
        EXPECT_TRUE(writer.add(ltc));  // and LPCM beside it
        // AAC and LPCM may stand side by side, but a second input of a kind already present is
        // refused, as with video above.
        EXPECT_FALSE(writer.canAdd(*MovieWriterInput::makeAudio(pcm)));
        auto meta = MovieWriterInput::makeMetadata(makeTimelineMetadataFormatDescription());
        EXPECT_TRUE(writer.add(meta));

        EXPECT_EQ(writer.status(), MovieWriterStatus::unknown);
        ASSERT_TRUE(writer.startWriting());
        EXPECT_EQ(writer.status(), MovieWriterStatus::writing);
        EXPECT_FALSE(writer.startWriting());
        EXPECT_FALSE(writer.canAdd(*MovieWriterInput::makeMetadata(std::nullopt)));  // after the start
        EXPECT_TRUE(ltc->isReadyForMoreMediaData());
        AudioBuffer samples;
        samples.format = SampleFormat::int16;
        samples.sampleRate = 48000;
        samples.pts = MediaTime(0, 48000);
        // 3200 bytes are 1600 samples of 16 bits, a thirtieth of a second of mono at 48000 Hz. The
        // same buffer is refused before startSession and taken after it, so the session alone
        // makes the difference; then only the rate is changed to show that refusal.
        samples.bytes.resize(3200);
        EXPECT_FALSE(ltc->appendAudio(samples)) << "no append before the session starts";
        writer.startSession(MediaTime(0, 600));
        EXPECT_TRUE(ltc->appendAudio(samples));
        samples.sampleRate = 44100;
        EXPECT_FALSE(ltc->appendAudio(samples)) << "LPCM is written as it is, at the input's rate";
        ltc->markAsFinished();
        EXPECT_FALSE(ltc->isReadyForMoreMediaData());
        writer.cancelWriting();
        EXPECT_EQ(writer.status(), MovieWriterStatus::cancelled);
        EXPECT_FALSE(QFile::exists(dir.filePath("rules.mov")));
        EXPECT_FALSE(video->isReadyForMoreMediaData());
        // A plain bool is enough here, as the callback has to run inside finishWriting itself; the
        // line after the call checks it without waiting.
        bool called = false;
        writer.finishWriting([&] { called = true; });
        EXPECT_TRUE(called) << "finishing a writer that is not writing completes at once";
    }
    {
        // A file that cannot be created fails the start with an error.
        MovieWriter writer(dir.filePath("missing/folder/x.mov"));
        writer.add(MovieWriterInput::makeMetadata(std::nullopt));
        EXPECT_FALSE(writer.startWriting());
        EXPECT_EQ(writer.status(), MovieWriterStatus::failed);
        ASSERT_TRUE(writer.error());
        EXPECT_TRUE(writer.error()->contains("missing"));
        QString error;
        EXPECT_FALSE(makeAssetWriter(dir.filePath("missing/x.mov"), MovieFileType::quickTimeMovie, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(makeAssetWriter(dir.filePath("ok.mov"), MovieFileType::quickTimeMovie, &error));
    }
    {
        // A metadata input without a format hint takes its keys from the first group.
        const QString path = dir.filePath("hintless.mov");
        MovieWriter writer(path);
        auto meta = MovieWriterInput::makeMetadata(std::nullopt);
        writer.add(meta);
        ASSERT_TRUE(writer.startWriting());
        writer.startSession(MediaTime(5, 1));  // movie time 0 is source time 5 s
        // The session starts at source time 5 s, so this group lies one second before the movie.
        // It must be refused and counted, and must not supply the track's keys or leave its text
        // in the file.
        TimedMetadataGroup early{{{"mdta/x.y", MetadataDataType::utf8, "before"}}, MediaTime(4, 1), MediaTime(1, 1000)};
        TimedMetadataGroup first{{{"mdta/x.y", MetadataDataType::utf8, "first"}}, MediaTime(5, 1), MediaTime(1, 1000)};
        TimedMetadataGroup second{
            {{"mdta/x.y", MetadataDataType::utf8, "second"}}, MediaTime(6, 1), MediaTime(1, 1000)};
        EXPECT_FALSE(meta->appendMetadataGroup(early)) << "a group before the session start is refused";
        EXPECT_EQ(meta->earlyMetadataGroupsRefused(), 1);
        EXPECT_TRUE(meta->appendMetadataGroup(first));
        EXPECT_TRUE(meta->appendMetadataGroup(second));
        EXPECT_EQ(meta->earlyMetadataGroupsRefused(), 1);
        std::atomic<bool> done{false};
        writer.finishWriting([&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done.load(); }));
        EXPECT_EQ(writer.status(), MovieWriterStatus::completed);
        if (haveProgram("exiftool")) {
            QByteArray out;
            shell("exiftool -ee -j -G3 -n " + quoted(path), &out);
            const QJsonObject docs = QJsonDocument::fromJson(out).array()[0].toObject();
            // exiftool forms the tag name MdtaxY from the key "mdta/x.y". The three documents are
            // the samples in order: "first" at 0 for 1 ms, an empty sample from 0.001 up to 1.0,
            // and "second" at 1.0, which is source time 6 s less the session start of 5 s.
            EXPECT_EQ(docs["Doc1:MdtaxY"].toString(), "first") << out.toStdString();
            EXPECT_DOUBLE_EQ(docs["Doc1:SampleTime"].toDouble(), 0.0);
            EXPECT_FALSE(docs.contains("Doc2:MdtaxY")) << "the gap is an empty sample";
            EXPECT_DOUBLE_EQ(docs["Doc2:SampleTime"].toDouble(), 0.001);
            EXPECT_EQ(docs["Doc3:MdtaxY"].toString(), "second");
            EXPECT_DOUBLE_EQ(docs["Doc3:SampleTime"].toDouble(), 1.0);
            EXPECT_DOUBLE_EQ(docs["Doc3:SampleDuration"].toDouble(), 0.001);
            EXPECT_FALSE(out.contains("before")) << "entries before the session are not in the movie";
        }
    }
}

TEST(MovieReader, UnreadableAndEmptyFilesAreNotPlayable) {
    QTemporaryDir dir;
    const QString empty = dir.filePath("empty.mov");
    // Opening for writing creates the file, and the temporary object closes it again at the end of
    // the statement, which leaves a file of 0 bytes.
    QFile(empty).open(QIODevice::WriteOnly);
    const QString garbage = dir.filePath("garbage.mov");
    {
        // The inner block closes the file before the reader opens it, so that all 4096 bytes are
        // on disk. Read as an atom header, they would claim a size of over 1.5 billion bytes.
        QFile f(garbage);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, '\x5A'));
    }
    for (const QString& path : {empty, garbage, dir.filePath("absent.mov")}) {
        QString error;
        EXPECT_FALSE(movieHasPlayableDuration(path, &error)) << path.toStdString();
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(readMovieInfo(path));
    }
    // A movie whose only track has no samples has no playable duration.
    const QString hollow = dir.filePath("hollow.mov");
    // No session is started and nothing is appended, yet the writer finishes and a file exists.
    // The reader therefore has to judge by the duration and not merely by whether the file opens.
    MovieWriter writer(hollow);
    writer.add(MovieWriterInput::makeMetadata(makeTimelineMetadataFormatDescription()));
    ASSERT_TRUE(writer.startWriting());
    std::atomic<bool> done{false};
    writer.finishWriting([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done.load(); }));
    EXPECT_FALSE(movieHasPlayableDuration(hollow));
}
