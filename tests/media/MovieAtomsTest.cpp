// QuickTime atoms byte by byte, the byte sinks, and the track-format factories.
#include "CountingSink.h"
#include "media/ByteSink.h"
#include "media/MovieAtoms.h"
#include "media/MovieMuxer.h"
#include "media/TrackFormats.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>

using namespace tolvek;
using namespace tolvek::media;

namespace {

std::vector<uint8_t> bytesOf(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

}  // namespace

TEST(MovieAtoms, FileTypeAndMdatHeaders) {
    MemorySink sink;
    atoms::writeFtyp(sink);
    EXPECT_EQ(sink.data(), bytesOf({0,   0,   0,   20,  'f', 't', 'y', 'p',  // size 20, type
                                    'q', 't', ' ', ' ',                      // major brand
                                    0,   0,   2,   0,                        // minor version
                                    'q', 't', ' ', ' '}));                   // compatible brand

    MemorySink small;
    EXPECT_EQ(atoms::writeMdatHeader(small, 100), 8u);
    EXPECT_EQ(small.data(), bytesOf({0, 0, 0, 108, 'm', 'd', 'a', 't'}));  // 32-bit size incl. header

    MemorySink large;
    EXPECT_EQ(atoms::writeMdatHeader(large, 5ull << 30), 16u);
    EXPECT_EQ(large.data(), bytesOf({0, 0, 0, 1, 'm', 'd', 'a', 't',   // size 1: 64-bit size follows
                                     0, 0, 0, 1, 0x40, 0, 0, 0x10}));  // 5 GiB + 16
}

// The last payload whose atom fits a 32-bit size, and the first that does
// not: 2^32 - 9 bytes make an atom of 2^32 - 1 with its 8-byte header.
constexpr uint64_t kLastCompactPayload = (1ull << 32) - 9;
constexpr uint64_t kFirstLargePayload = (1ull << 32) - 8;

TEST(MovieAtoms, SizeFieldWidensAtThe32BitBoundary) {
    struct Row {
        uint64_t payload;
        bool large;
    } rows[] = {{kLastCompactPayload - 1, false},
                {kLastCompactPayload, false},
                {kFirstLargePayload, true},
                {kFirstLargePayload + 1, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.payload);
        const uint64_t header = row.large ? 16 : 8;

        MemorySink mdat;
        EXPECT_EQ(atoms::writeMdatHeader(mdat, row.payload), header);
        test::CountingSink mdatBytes;
        mdatBytes.write(mdat.data());
        EXPECT_EQ(mdatBytes.u32At(0), row.large ? 1u : uint32_t(row.payload + 8));
        if (row.large) {
            EXPECT_EQ(mdatBytes.u64At(8), row.payload + 16);
        }

        // 'free' takes its total size, header included.
        test::CountingSink free;
        EXPECT_EQ(atoms::writeFree(free, row.payload + 8), row.payload + 8);
        EXPECT_EQ(free.position(), row.payload + 8);
        EXPECT_EQ(free.u32At(0), row.large ? 1u : uint32_t(row.payload + 8));
        if (row.large) {
            EXPECT_EQ(free.u64At(8), row.payload + 8);
        }

        // A box begun with the 64-bit field takes any of these sizes.
        test::CountingSink box;
        const uint64_t start = beginBox(box, "mdat", BoxSize::large);
        box.skip(row.payload);
        EXPECT_EQ(endBox(box, start, BoxSize::large), row.payload + 16);
        EXPECT_EQ(box.u32At(0), 1u);
        EXPECT_EQ(box.u64At(8), row.payload + 16);
        EXPECT_TRUE(box.ok());
    }
}

// A box begun with the 32-bit field that grew past what it can say fails
// its sink: the size is never cut to its low 32 bits.
TEST(ByteSinks, CompactBoxPast4GiBFailsTheSink) {
    struct Row {
        uint64_t payload;
        bool fits;
    } rows[] = {{kLastCompactPayload, true}, {kFirstLargePayload, false}, {5ull << 30, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.payload);
        test::CountingSink sink;
        const uint64_t start = beginBox(sink, "moov");
        sink.skip(row.payload);
        const uint64_t length = endBox(sink, start);
        EXPECT_EQ(sink.ok(), row.fits);
        if (row.fits) {
            EXPECT_EQ(length, row.payload + 8);
            EXPECT_EQ(sink.u32At(0), 0xFFFFFFFFu);
        } else {
            EXPECT_EQ(length, 0u);
            EXPECT_EQ(sink.u32At(0), 0u);  // the placeholder, not a cut-off size
            EXPECT_TRUE(sink.errorText().contains("32-bit size")) << sink.errorText().toStdString();
            EXPECT_FALSE(sink.write(bytesOf({1, 2, 3})));  // sticky
        }
    }
}

// A fragment whose media sits right at the boundary: the track run's data
// offset (counted from the moof, over the mdat header) and the finished
// movie's chunk offset both point at the first media byte, whichever header
// the mdat took. 4 GiB of media go through a sink that only counts them.
TEST(MovieMuxer, FragmentAtThe32BitBoundaryPointsAtItsMedia) {
    constexpr uint64_t kSampleBytes = 16ull << 20;
    auto shared = std::make_shared<EncodedPacket>();
    shared->data.assign(kSampleBytes, 0x42);
    for (uint64_t payload : {kLastCompactPayload, kFirstLargePayload}) {
        SCOPED_TRACE(payload);
        auto owned = std::make_unique<test::CountingSink>();
        test::CountingSink& sink = *owned;
        MuxOptions options;
        options.fragmentIntervalSeconds = 100;
        options.firstFragmentSeconds = 0;  // all of it in one fragment
        options.maxFragmentBytes = 16ull << 30;
        options.finishStepLimit = 1;  // the moof keeps its name (retiring it renames it 'free')
        MovieMuxer muxer(std::move(owned), options);
        MuxTrackConfig config;
        config.format.kind = atoms::TrackKind::video;
        config.format.width = 320;
        config.format.height = 180;
        config.timescale = 30;
        const int track = muxer.addTrack(config);
        ASSERT_TRUE(muxer.start());
        const uint64_t fullSamples = payload / kSampleBytes;
        auto tail = std::make_shared<EncodedPacket>();
        tail->data.assign(payload - fullSamples * kSampleBytes, 0x43);
        for (uint64_t i = 0; i <= fullSamples; ++i) {
            MuxSample sample;
            sample.packet = i < fullSamples ? shared : tail;
            sample.decodeTime = static_cast<int64_t>(i);
            sample.duration = 1;
            sample.sync = i == 0;
            ASSERT_TRUE(muxer.append(track, std::move(sample)));
        }
        ASSERT_TRUE(muxer.finish(0, {})) << muxer.errorText().toStdString();
        ASSERT_EQ(muxer.fragmentCount(), 1);

        const std::vector<uint64_t> moofs = sink.findBoxes("moof");
        ASSERT_EQ(moofs.size(), 1u);
        const uint64_t moof = moofs[0];
        const uint64_t moofSize = *sink.u32At(moof);
        const uint64_t mdat = moof + moofSize;
        const uint64_t header = payload + 8 <= 0xFFFFFFFFull ? 8 : 16;
        ASSERT_EQ(*sink.bytesAt(mdat + 4, 4), bytesOf({'m', 'd', 'a', 't'}));
        if (header == 8) {
            EXPECT_EQ(sink.u32At(mdat), payload + 8);
        } else {
            EXPECT_EQ(sink.u32At(mdat), 1u);
            EXPECT_EQ(sink.u64At(mdat + 8), payload + 16);
        }
        const uint64_t media = mdat + header;

        const std::vector<uint8_t> moofBytes = *sink.bytesAt(moof, moofSize);
        const std::string text(moofBytes.begin(), moofBytes.end());
        const size_t trun = text.find("trun");
        ASSERT_NE(trun, std::string::npos);
        EXPECT_EQ(moof + *sink.u32At(moof + trun - 4 + 16), media);  // size, type, flags, count, data offset

        // The finished movie (the second moov) names the same first chunk.
        const std::vector<uint64_t> moovs = sink.findBoxes("moov");
        ASSERT_EQ(moovs.size(), 2u);
        const std::vector<uint8_t> moovBytes = *sink.bytesAt(moovs[1], *sink.u32At(moovs[1]));
        const std::string moovText(moovBytes.begin(), moovBytes.end());
        const size_t stco = moovText.find("stco");
        ASSERT_NE(stco, std::string::npos);
        EXPECT_EQ(*sink.u32At(moovs[1] + stco - 4 + 16), media);  // size, type, flags, count, first offset
    }
}

TEST(MovieAtoms, ChapterTextDescriptionIsTheSixtyByteRecord) {
    const auto format = makeChapterTextFormatDescription();
    ASSERT_TRUE(format);
    std::array<uint8_t, 60> expected{};
    expected[3] = 60;  // size of the description
    expected[4] = 't';
    expected[5] = 'e';
    expected[6] = 'x';
    expected[7] = 't';  // format
    expected[15] = 1;   // data reference index
    expected[19] = 1;   // display flags
    expected[23] = 1;   // justification (centred)
    // background colour, text box, reserved, font, face, foreground colour,
    // empty name: all zero up to byte 60.
    EXPECT_EQ(format->sampleDescription, expected);
    EXPECT_EQ(format->displayFlags(), 1u);
    EXPECT_EQ(format->textJustification(), 1u);
    EXPECT_STREQ(TextFormatDescription::mediaType, "text");

    // In the sample table the description is the whole entry.
    MemorySink stsd;
    atoms::TrackFormat track;
    track.kind = atoms::TrackKind::text;
    track.text = *format;
    atoms::writeStsd(stsd, track);
    ASSERT_EQ(stsd.data().size(), 16u + 60u);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), stsd.data().begin() + 16));
}

TEST(MovieAtoms, TextSamplesNeedAnEndAfterTheStart) {
    const auto format = *makeChapterTextFormatDescription();
    const std::vector<uint8_t> data = {0, 2, 'Q', '1'};
    struct Row {
        MediaTime start, end;
        bool made;
    } rows[] = {
        {MediaTime(0, 1000), MediaTime(1500, 1000), true},
        {MediaTime(500, 1000), MediaTime(500, 1000), false},  // zero length
        {MediaTime(900, 1000), MediaTime(500, 1000), false},  // end before start
        {MediaTime::invalid(), MediaTime(500, 1000), false},
        {MediaTime(0, 1000), MediaTime::indefinite(), false},
    };
    for (const Row& row : rows) {
        const auto sample = makeTextSampleBuffer(data, format, row.start, row.end);
        EXPECT_EQ(sample.has_value(), row.made) << row.start.debugText() << " " << row.end.debugText();
        if (sample) {
            EXPECT_EQ(sample->sampleSize(), 4u);
            EXPECT_EQ(sample->presentationTime, row.start);
            EXPECT_EQ(sample->decodeTime, row.start);
            EXPECT_EQ(sample->duration, MediaTime(1500, 1000));
        }
    }
}

TEST(MovieAtoms, MetadataItemsAreTrimmedOrLeftOut) {
    EXPECT_FALSE(makeMovieMetadataItem(metadata_id::comment, "   \n\t "));
    const auto item = makeMovieMetadataItem(metadata_id::comment, "  Preview night \n");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->value, "Preview night");
    EXPECT_EQ(item->dataType, MetadataDataType::utf8);
    EXPECT_EQ(mdtaKey(metadata_id::comment), "com.apple.quicktime.comment");
    EXPECT_EQ(mdtaKey("udta/x"), "");
    EXPECT_EQ(mdtaKey("mdta/"), "");
}

TEST(MovieAtoms, TimelineFormatAndMebxEntry) {
    const auto description = makeTimelineMetadataFormatDescription();
    ASSERT_TRUE(description);
    ASSERT_EQ(description->keyDescriptors.size(), 1u);
    EXPECT_EQ(description->keyDescriptors[0].identifier, "mdta/com.tolvek.timeline.v1");

    MemorySink sink;
    atoms::writeMebxSampleEntry(sink, *description);
    const std::string key = "com.tolvek.timeline.v1";                                  // 22 bytes
    std::vector<uint8_t> expected = bytesOf({0,   0,   0,   0x52, 'm', 'e', 'b', 'x',  // entry size 82, format
                                             0,   0,   0,   0,    0,   0,   0,   1,    // reserved, data reference 1
                                             0,   0,   0,   0x42, 'k', 'e', 'y', 's',  // key table, 66 bytes
                                             0,   0,   0,   0x3A, 0,   0,   0,   1,    // key 1: 58 bytes, local id 1
                                             0,   0,   0,   0x22, 'k', 'e', 'y', 'd',  // declaration, 34 bytes
                                             'm', 'd', 't', 'a'});                     // key space
    expected.insert(expected.end(), key.begin(), key.end());                           // key
    const auto dtyp = bytesOf({0, 0, 0, 0x10, 'd', 't', 'y', 'p',                      // data type, 16 bytes
                               0, 0, 0, 0, 0, 0, 0, 1});                               // well-known, UTF-8
    expected.insert(expected.end(), dtyp.begin(), dtyp.end());
    EXPECT_EQ(sink.data(), expected);

    MemorySink sample;
    const std::vector<MetadataItem> items = {
        {description->keyDescriptors[0].identifier, MetadataDataType::utf8, "[97]"},
        {"mdta/other.key", MetadataDataType::utf8, "x"}};
    EXPECT_EQ(atoms::writeMetadataSample(sample, *description, items), 1);  // the unknown key is left out
    EXPECT_EQ(sample.data(), bytesOf({0, 0, 0, 12, 0, 0, 0, 1,              // item size 12, local key id 1
                                      '[', '9', '7', ']'}));                // value
}

TEST(MovieAtoms, FileMetadataKeysAndItemList) {
    MemorySink sink;
    atoms::writeMeta(sink, {{"mdta/a.b", MetadataDataType::utf8, "Hi"}, {"udta/skip", MetadataDataType::utf8, "no"}});
    EXPECT_EQ(sink.data(), bytesOf({
                               0,   0,   0, 0x66, 'm', 'e', 't', 'a',  // meta, 102 bytes, no version field
                               0,   0,   0, 0x21, 'h', 'd', 'l', 'r', 0,   0,   0,   0,  // handler, 33 bytes
                               0,   0,   0, 0,    'm', 'd', 't', 'a',  // no component type, handler mdta
                               0,   0,   0, 0,    0,   0,   0,   0,   0,   0,   0,   0, 0,  // reserved, empty name
                               0,   0,   0, 0x1B, 'k', 'e', 'y', 's', 0,   0,   0,   0,     // keys, 27 bytes
                               0,   0,   0, 1,                                        // one key (udta item left out)
                               0,   0,   0, 0x0B, 'm', 'd', 't', 'a', 'a', '.', 'b',  // key size 11, key space, key
                               0,   0,   0, 0x22, 'i', 'l', 's', 't',                 // item list, 34 bytes
                               0,   0,   0, 0x1A, 0,   0,   0,   1,                   // item for key 1, 26 bytes
                               0,   0,   0, 0x12, 'd', 'a', 't', 'a',                 // value atom, 18 bytes
                               0,   0,   0, 1,    0,   0,   0,   0,                   // UTF-8, default locale
                               'H', 'i',                                              // value
                           }));
}

TEST(MovieAtoms, MoofDataOffsetsArePatchable) {
    atoms::TrackFragment fragment;
    fragment.trackId = 2;
    fragment.baseMediaDecodeTime = 44100;
    fragment.defaultSampleFlags = atoms::kSyncSampleFlags;
    atoms::TrackRun run;
    run.samples.push_back({1024, 300, 0, 0});
    fragment.runs.push_back(run);
    MemorySink sink;
    uint64_t size = 0;
    const auto fields = atoms::writeMoof(sink, 7, {fragment}, &size);
    ASSERT_EQ(fields.size(), 1u);
    sink.patchU32(fields[0], 0x11223344);
    EXPECT_EQ(sink.data(),
              bytesOf({
                  0,    0,    0,    0x64, 'm', 'o', 'o',  'f',                  // moof, 100 bytes
                  0,    0,    0,    0x10, 'm', 'f', 'h',  'd',  0, 0, 0, 0,     // fragment header
                  0,    0,    0,    7,                                          // sequence number
                  0,    0,    0,    0x4C, 't', 'r', 'a',  'f',                  // track fragment, 76 bytes
                  0,    0,    0,    0x14, 't', 'f', 'h',  'd',  0, 2, 0, 0x20,  // header: base is moof, default flags
                  0,    0,    0,    2,                                          // track id
                  2,    0,    0,    0,                                          // default flags: sync
                  0,    0,    0,    0x14, 't', 'f', 'd',  't',  1, 0, 0, 0,     // decode time, version 1
                  0,    0,    0,    0,    0,   0,   0xAC, 0x44,                 // 44100
                  0,    0,    0,    0x1C, 't', 'r', 'u',  'n',  0, 0, 3, 1,     // run: offset, duration, size
                  0,    0,    0,    1,                                          // one sample
                  0x11, 0x22, 0x33, 0x44,                                       // data offset (patched)
                  0,    0,    4,    0,    0,   0,   1,    0x2C,                 // duration 1024, size 300
              }));
    EXPECT_EQ(size, 0x64u);
}

TEST(MovieAtoms, ChunkOffsetsWidenPast4GiB) {
    atoms::SampleTables tables;
    tables.chunkOffsets = {8, 0xFFFFFFFFull};
    MemorySink narrow;
    atoms::writeChunkOffsets(narrow, tables);
    EXPECT_EQ(std::string(narrow.data().begin() + 4, narrow.data().begin() + 8), "stco");
    EXPECT_EQ(narrow.data().size(), 16u + 8u);
    tables.chunkOffsets.push_back(0x100000000ull);
    MemorySink wide;
    atoms::writeChunkOffsets(wide, tables);
    EXPECT_EQ(std::string(wide.data().begin() + 4, wide.data().begin() + 8), "co64");
    EXPECT_EQ(wide.data().size(), 16u + 24u);
    EXPECT_EQ(std::vector<uint8_t>(wide.data().end() - 8, wide.data().end()), bytesOf({0, 0, 0, 1, 0, 0, 0, 0}));
}

TEST(ByteSinks, FilePatchesReachFlushedAndBufferedBytes) {
    QTemporaryDir dir;
    const QString path = dir.filePath("sink.bin");
    QString error;
    auto sink = FileSink::create(path, &error);
    ASSERT_TRUE(sink) << error.toStdString();
    const uint64_t box = beginBox(*sink, "mdat", BoxSize::large);
    std::vector<uint8_t> payload((1 << 20) + 5000, 0xAB);  // past the buffer: handed to the file
    sink->write(payload);
    sink->u32(0xCAFEBABE);  // still buffered
    endBox(*sink, box, BoxSize::large);
    sink->patchU32(sink->position() - 4, 0x01020304);  // inside the buffer
    sink->patchU32(100, 0x05060708);                   // inside the file
    ASSERT_TRUE(sink->close()) << sink->errorText().toStdString();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_EQ(bytes.size(), 16 + static_cast<int>(payload.size()) + 4);
    EXPECT_EQ(bytes.mid(0, 8).toHex(), QByteArray("000000016d646174"));  // size 1, 'mdat'
    EXPECT_EQ(bytes.mid(8, 8).toHex(), QByteArray("000000000010139c"));  // 64-bit size: 16 + payload + 4
    EXPECT_EQ(bytes.mid(100, 4).toHex(), QByteArray("05060708"));
    EXPECT_EQ(bytes.right(4).toHex(), QByteArray("01020304"));
    EXPECT_FALSE(sink->patch(bytes.size() - 2, std::vector<uint8_t>(4, 0)));  // beyond the written bytes
}

TEST(ByteSinks, UnwritablePathFails) {
    QString error;
    EXPECT_FALSE(FileSink::create("/nonexistent-folder/x.mov", &error));
    EXPECT_TRUE(error.contains("nonexistent-folder"));
}

// The creation time reaches mvhd, tkhd and mdhd (creation and modification
// fields); past 2040 (beyond 32 bits) each header widens to version 1.
TEST(MovieAtoms, CreationTimeInEveryHeaderWidensPast32Bits) {
    EXPECT_EQ(atoms::quickTimeSeconds(0), 2082844800u);  // 1970-01-01 in seconds since 1904
    EXPECT_EQ(atoms::quickTimeSeconds(-3000000000), 0u);
    struct Case {
        uint64_t time;
        int version;
    };
    for (const Case c : {Case{atoms::quickTimeSeconds(1765000000), 0}, Case{(1ull << 32) + 5, 1}}) {
        atoms::MovieBox movie;
        movie.header.creationTime = c.time;
        atoms::TrackBox track;
        track.format.kind = atoms::TrackKind::video;
        movie.tracks.push_back(track);
        MemorySink sink;
        atoms::writeMoov(sink, movie);
        const std::vector<uint8_t>& bytes = sink.data();
        int found = 0;
        for (const char* box : {"mvhd", "tkhd", "mdhd"}) {
            auto at = std::search(bytes.begin(), bytes.end(), box, box + 4);
            ASSERT_NE(at, bytes.end()) << box;
            const size_t version = size_t(at - bytes.begin()) + 4;
            EXPECT_EQ(bytes[version], c.version) << box;
            const int width = c.version ? 8 : 4;
            for (int field = 0; field < 2; ++field) {  // creation, modification
                uint64_t value = 0;
                for (int i = 0; i < width; ++i) value = value << 8 | bytes[version + 4 + field * width + i];
                EXPECT_EQ(value, c.time) << box << " field " << field;
            }
            ++found;
        }
        EXPECT_EQ(found, 3);
    }
}
