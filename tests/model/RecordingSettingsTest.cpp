/*
 * Pins the recording choices and the timeline entries that describe a recording. The first half
 * covers raw values, labels, the bit rates offered for each resolution and codec, the replacement
 * of a rate that is not offered, and size estimates. The second half covers timeline events: their
 * compact JSON form, their colour letters and their equality. Raw values and array positions are
 * compared literally, so reordering or renaming one of them shows up here as a failure.
 */
#include "model/RecordingSettings.h"
#include "model/RecordingTimelineEvent.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <limits>
#include <tuple>

using namespace tolvek;

using BitRate = RecordingVideoBitRateSetting;
using Resolution = RecordingVideoResolutionSetting;
using Codec = RecordingVideoCodecSetting;
using Tier = RecordingBitRateTier;

TEST(RecordingSettings, ResolutionAndCodecRawValues) {
    struct ResolutionRow {
        Resolution resolution;
        const char* raw;
        QSize size;
        const char* display;
    };
    const ResolutionRow resolutions[] = {
        {Resolution::r720p, "r720p", {1280, 720}, "720p (1280×720)"},
        {Resolution::r1080p, "r1080p", {1920, 1080}, "1080p (1920×1080)"},
        {Resolution::r4K, "r4K", {3840, 2160}, "4K (3840×2160)"},
    };
    // Collected from the rows, so the list function is checked for order as well as content; the
    // table must stay in the order the function returns.
    QList<Resolution> order;
    for (const ResolutionRow& row : resolutions) {
        order << row.resolution;
        EXPECT_EQ(rawValue(row.resolution), row.raw);
        EXPECT_EQ(recordingVideoResolutionFromRawValue(row.raw), row.resolution);
        EXPECT_EQ(frameSize(row.resolution), row.size);
        EXPECT_EQ(displayText(row.resolution), QString::fromUtf8(row.display));
    }
    EXPECT_EQ(allRecordingVideoResolutions(), order);
    // Matching is exact: a different case, a missing "r" prefix or a leading space gives no
    // resolution, with no trimming or guessing.
    for (const char* unknown : {"r4k", "1080p", "", " r720p"})
        EXPECT_EQ(recordingVideoResolutionFromRawValue(unknown), std::nullopt) << unknown;

    EXPECT_EQ(allRecordingVideoCodecs(), (QList<Codec>{Codec::h264, Codec::h265}));
    EXPECT_EQ(rawValue(Codec::h265), "h265");
    EXPECT_EQ(recordingVideoCodecFromRawValue("h264"), Codec::h264);
    EXPECT_EQ(recordingVideoCodecFromRawValue("H264"), std::nullopt);
    EXPECT_EQ(displayText(Codec::h264), "H264 (More Compatible)");
    EXPECT_EQ(displayText(Codec::h265), "H265 (HEVC, More Efficient)");
}

TEST(RecordingSettings, BitRateRawValuesAndLabels) {
    const QList<int> expectedKbps = {1500, 2000, 2500,  3000,  4000,  5000,  6000,
                                     7000, 8000, 12000, 18000, 22000, 24000, 32000};
    QList<int> actual;
    for (BitRate bitRate : allRecordingVideoBitRates()) {
        actual << kbps(bitRate);
        EXPECT_EQ(recordingVideoBitRateFromKbps(kbps(bitRate)), bitRate);
    }
    EXPECT_EQ(actual, expectedKbps);
    // 4294973296 is 2^32 + 6000. Narrowed to 32 bits before the lookup it would turn into 6000 and
    // be accepted, so the comparison has to happen on the 64-bit value. 6000 * 1000 is the same
    // rate given in bits per second, which is refused too.
    for (int64_t unknown : {0LL, 1499LL, 6001LL, -6000LL, 6000LL * 1000, 4294973296LL})
        EXPECT_EQ(recordingVideoBitRateFromKbps(unknown), std::nullopt) << unknown;

    EXPECT_EQ(bitsPerSecond(BitRate::kbps1500), 1500000);
    // Kilobits divided by 1000, with a decimal only where one is needed: 1500 gives 1.5 but 6000
    // gives 6.
    EXPECT_EQ(megabitsLabel(BitRate::kbps1500), "1.5");
    EXPECT_EQ(megabitsLabel(BitRate::kbps2500), "2.5");
    EXPECT_EQ(megabitsLabel(BitRate::kbps6000), "6");
    EXPECT_EQ(megabitsLabel(BitRate::kbps12000), "12");
    EXPECT_EQ((RecordingVideoBitRatePreset{BitRate::kbps6000, Tier::medium}.label()), "6 Mbps (Medium)");
    EXPECT_EQ(displayText(Tier::veryHigh), "Very High");
}

TEST(RecordingSettings, PresetListsPerResolutionAndCodec) {
    struct Row {
        Resolution resolution;
        Codec codec;
        QList<int> kbps;
    };
    // Rates rise within a row, and the position decides the tier: the first rate goes with the
    // first entry of allRecordingBitRateTiers() and so on.
    const Row rows[] = {
        {Resolution::r720p, Codec::h264, {2000, 3000, 5000, 7000}},
        {Resolution::r720p, Codec::h265, {1500, 2500, 4000, 6000}},
        {Resolution::r1080p, Codec::h264, {4000, 6000, 8000, 12000}},
        {Resolution::r1080p, Codec::h265, {3000, 5000, 6000, 8000}},
        {Resolution::r4K, Codec::h264, {12000, 18000, 24000, 32000}},
        {Resolution::r4K, Codec::h265, {8000, 12000, 18000, 22000}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(rawValue(row.resolution).toStdString() + " " + rawValue(row.codec).toStdString());
        const QList<RecordingVideoBitRatePreset> presets =
            RecordingVideoBitRatePreset::presets(row.resolution, row.codec);
        // Fatal on purpose, because the loop below indexes four presets.
        ASSERT_EQ(presets.size(), 4);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(kbps(presets[i].bitRate), row.kbps[i]);
            EXPECT_EQ(presets[i].tier, allRecordingBitRateTiers()[i]);
        }
    }
    // Pairing stops at the shorter list.
    const auto paired = RecordingVideoBitRatePreset::presets({BitRate::kbps1500, BitRate::kbps2000, BitRate::kbps2500},
                                                             {Tier::high, Tier::low});
    EXPECT_EQ(paired,
              (QList<RecordingVideoBitRatePreset>{{BitRate::kbps1500, Tier::high}, {BitRate::kbps2000, Tier::low}}));
    EXPECT_TRUE(RecordingVideoBitRatePreset::presets({}, allRecordingBitRateTiers()).isEmpty());
}

TEST(RecordingSettings, FittedBitRateTable) {
    struct Row {
        BitRate bitRate;
        Resolution resolution;
        Codec codec;
        BitRate fitted;
    };
    // A rate offered for the resolution and codec is kept whatever its tier. Any other rate
    // becomes the second preset of that list, not the nearest one: 32000 for 4K H265, with presets
    // 8000, 12000, 18000 and 22000, becomes 12000, and 1500 for 1080p H264 becomes 6000 although
    // 4000 is closer.
    const Row rows[] = {
        {BitRate::kbps6000, Resolution::r1080p, Codec::h265, BitRate::kbps6000},  // its high tier
        {BitRate::kbps6000, Resolution::r720p, Codec::h264, BitRate::kbps3000},
        {BitRate::kbps32000, Resolution::r4K, Codec::h265, BitRate::kbps12000},
        {BitRate::kbps32000, Resolution::r4K, Codec::h264, BitRate::kbps32000},
        {BitRate::kbps1500, Resolution::r1080p, Codec::h264, BitRate::kbps6000},
        {BitRate::kbps22000, Resolution::r720p, Codec::h265, BitRate::kbps2500},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(fitted(row.bitRate, row.resolution, row.codec), row.fitted) << kbps(row.bitRate);
    }
    // 6000 is in the 1080p lists of both codecs, so changing codec at that resolution leaves the
    // default alone.
    EXPECT_EQ(defaultRecordingVideoBitRate(), BitRate::kbps6000);
}

TEST(RecordingSettings, ChapterMarkerModeRawValues) {
    const std::tuple<ChapterMarkerMode, int, const char*> rows[] = {
        {ChapterMarkerMode::none, 0, "Off"},
        {ChapterMarkerMode::cues, 1, "Cues Only"},
        {ChapterMarkerMode::markers, 2, "Markers Only"},
        {ChapterMarkerMode::both, 3, "Cues + Markers"},
    };
    // Filled from the rows, so the list function must return the modes in rising raw value.
    QList<ChapterMarkerMode> order;
    for (const auto& [mode, raw, display] : rows) {
        order << mode;
        EXPECT_EQ(rawValue(mode), raw);
        EXPECT_EQ(chapterMarkerModeFromRawValue(raw), mode);
        EXPECT_EQ(displayText(mode), display);
    }
    EXPECT_EQ(allChapterMarkerModes(), order);
    EXPECT_EQ(chapterMarkerModeFromRawValue(4), std::nullopt);
    EXPECT_EQ(chapterMarkerModeFromRawValue(-1), std::nullopt);
}

TEST(RecordingSettings, CompactByteStringTable) {
    // Units are decimal and are chosen before rounding, so 999999 bytes stay in KB and read "1000
    // KB" instead of moving up to 1 MB. Zero and negative counts read "0 MB", whereas a single
    // byte is a real size that rounds down to "0 KB". Only GB carries a decimal, as in 1.5 GB.
    const std::pair<int64_t, const char*> rows[] = {
        {std::numeric_limits<int64_t>::min(), "0 MB"},
        {-5, "0 MB"},
        {0, "0 MB"},
        {1, "0 KB"},
        {999, "1 KB"},
        {999999, "1000 KB"},
        {1000000, "1 MB"},
        {919200000, "919 MB"},
        {999999999, "1000 MB"},
        {1500000000, "1.5 GB"},
        {std::numeric_limits<int64_t>::max(), "9223372036.9 GB"},
    };
    for (const auto& [bytes, text] : rows) {
        EXPECT_EQ(RecordingStorageMetrics::compactByteString(bytes), text) << bytes;
    }
    using RecordingStorageMetrics::CleanFile;
    // 919200000 bytes over 1200 seconds are 766000 bytes or 6128 kilobits per second, so the
    // estimate adds 128 to the chosen 6000. Recording the clean file as well doubles the whole
    // sum, the added part included.
    EXPECT_EQ(RecordingStorageMetrics::estimatedBytesPerTwentyMinutes(BitRate::kbps6000, CleanFile::notRecorded),
              919200000);
    EXPECT_EQ(RecordingStorageMetrics::estimatedBytesPerTwentyMinutes(BitRate::kbps6000, CleanFile::recorded),
              1838400000);
}

TEST(RecordingTimelineEvent, JsonEntryIsCompactArrayOfEightValues) {
    RecordingTimelineMetadataEvent cue;
    cue.eventType = RecordingTimelineMetadataEventType::cueFired;
    cue.cueList = "2";
    cue.cueNumber = "10.5";
    cue.colorCode = "";
    // One text with everything that matters for escaping: quotes and the line break must be
    // escaped, while the slash and the accented letter must come out as they are.
    cue.text = "Q \"Sunrise\"/é\n";
    // Written as a subtraction because 2147483648 does not fit an int, so the plain negative
    // literal would have a wider type.
    cue.cueTimeMs = -2147483647 - 1;
    cue.wallTimestamp = "2024-05-01 20:15:00";
    cue.fileTimecode = "00:01:02.50";
    cue.triggerClockTime = MediaTime(123, 1000);  // not written

    // With list, text and colour all absent, the marker takes list "1", text "Marker" and colour
    // code "t", as its expected row shows.
    const RecordingTimelineMetadataEvent mark = RecordingTimelineMetadataEvent::marker(
        std::nullopt, std::nullopt, std::nullopt, "2024-05-01 20:16:00", MediaTime(5, 1));

    RecordingTimelineMetadataEvent scene = cue;
    scene.eventType = RecordingTimelineMetadataEventType::scene;
    scene.text = "Act 2";
    scene.cueTimeMs = 2147483647;
    scene.fileTimecode = "";

    const std::pair<const RecordingTimelineMetadataEvent*, const char*> rows[] = {
        // kind, list, number, colour, text (escaped quotes and line break), ms, wall clock, file position
        {&cue,
         "[1,\"2\",\"10.5\",\"\",\"Q \\\"Sunrise\\\"/\xC3\xA9\\n\",-2147483648,\"2024-05-01 "
         "20:15:00\",\"00:01:02.50\"]"},
        {&mark, "[3,\"1\",\"\",\"t\",\"Marker\",0,\"2024-05-01 20:16:00\",\"\"]"},
        {&scene, "[4,\"2\",\"10.5\",\"\",\"Act 2\",2147483647,\"2024-05-01 20:15:00\",\"\"]"},
    };
    for (const auto& [event, expected] : rows) {
        const std::optional<QByteArray> entry = event->jsonEntry();
        // Fatal, since the lines below dereference the entry.
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(*entry, QByteArray(expected));
        // Any JSON reader takes it back by position.
        const QJsonArray array = QJsonDocument::fromJson(*entry).array();
        ASSERT_EQ(array.size(), 8);
        EXPECT_EQ(array[4].toString(), event->text);
    }
}

TEST(RecordingTimelineEvent, MarkerEventsAndColourCodes) {
    const RecordingTimelineMetadataEvent event = RecordingTimelineMetadataEvent::marker(
        QString("3"), QString("Door slams"), MarkerColor(MarkerColor::amber), "2024-05-01 20:16:00", MediaTime(7, 1));
    EXPECT_EQ(event.eventType, RecordingTimelineMetadataEventType::mark);
    EXPECT_EQ(event.cueList, "3");
    EXPECT_EQ(event.text, "Door slams");
    EXPECT_EQ(event.colorCode, "a");
    EXPECT_TRUE(event.cueNumber.isEmpty());
    EXPECT_EQ(event.cueTimeMs, 0);
    EXPECT_TRUE(event.fileTimecode.isEmpty());

    // One letter for each colour in the order of allCases(), wrapping after ten: a case at index
    // 10 is expected to share "r" with index 0. Inserting or moving a colour shifts every letter
    // after it.
    const char* letters = "rmpbctgaov";
    for (size_t i = 0; i < MarkerColor::caseCount; ++i) {
        const MarkerColor color = MarkerColor::allCases()[i];
        EXPECT_EQ(timelineColorCode(color), QString(QChar(letters[i % 10]))) << color.rawValue().toStdString();
    }
    // No colour and teal's letter are the same in the output, so a reader of the entry cannot tell
    // them apart.
    EXPECT_EQ(timelineColorCode(std::nullopt), "t");
}

TEST(RecordingTimelineEvent, TypeRawValuesAndEquality) {
    for (int raw = 1; raw <= 4; ++raw) {
        // Fatal, because the next line dereferences the result. The valid raw values start at 1,
        // so 0 is not a type.
        ASSERT_TRUE(recordingTimelineMetadataEventTypeFromRawValue(raw).has_value());
        EXPECT_EQ(rawValue(*recordingTimelineMetadataEventTypeFromRawValue(raw)), raw);
    }
    EXPECT_EQ(recordingTimelineMetadataEventTypeFromRawValue(0), std::nullopt);
    EXPECT_EQ(recordingTimelineMetadataEventTypeFromRawValue(5), std::nullopt);

    RecordingTimelineMetadataEvent a;
    // The trigger time takes part in equality although the JSON entry leaves it out. Two events
    // with identical entries can therefore still be unequal.
    a.triggerClockTime = MediaTime(1, 2);
    RecordingTimelineMetadataEvent b = a;
    b.triggerClockTime = MediaTime(500, 1000);  // the same instant at another timescale
    EXPECT_EQ(a, b);
    b.triggerClockTime = MediaTime(501, 1000);
    EXPECT_NE(a, b);
}

TEST(RecordingTimelineEvent, TextThatCannotBeSerialisedGivesNoEntry) {
    RecordingTimelineMetadataEvent event;
    // Half of a surrogate pair has no UTF-8 form. The whole entry is refused; no replacement
    // character is written in its place.
    event.text = QString(QChar(0xD800));  // a lone surrogate
    EXPECT_EQ(event.jsonEntry(), std::nullopt);
}
