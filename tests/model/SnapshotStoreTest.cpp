/*
 * These tests check OverlaySnapshotStore, a bounded history of overlay snapshots looked up by
 * media time or by an offset back from the newest entry. Each appended snapshot carries its own
 * number, so that a lookup's result can be traced back to the append that made it. The cases go
 * from an empty store through ordering, ties and eviction to a reader running against a writer on
 * another thread. The remaining tests pin the placeholder's field values, the font scale tables
 * and the age at which network timecode counts as stale.
 */
#include "model/OverlayFontScalePreset.h"
#include "model/OverlaySnapshot.h"
#include "model/OverlaySnapshotStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace tolvek;

namespace {

// A snapshot that says which append it came from.
OverlaySnapshot numbered(int number) {
    // The number goes into two separate fields, the name and the version. The threaded test
    // compares the two, which shows up a snapshot whose fields come from different appends.
    OverlaySnapshot snapshot = OverlaySnapshot::placeholder();
    snapshot.showName = QStringLiteral("snapshot %1").arg(number);
    snapshot.watermarkVersion = number;
    return snapshot;
}

// A null snapshot gives -1, a number that no append here uses, so a lookup that finds nothing
// fails the comparison instead of dereferencing null.
int numberOf(const SharedOverlaySnapshot& snapshot) {
    return snapshot ? static_cast<int>(snapshot->watermarkVersion) : -1;
}

// At 600 units a second the values passed here are exact: 2.5 s is 1500/600 and 0.5 s is 300/600.
MediaTime seconds(double value) { return MediaTime::fromSeconds(value, 600); }

MediaTime frames(int64_t count) {
    return MediaTime(count, 30);  // 1/30 s each
}

TEST(OverlaySnapshotStore, EmptyStoreAnswersNothing) {
    OverlaySnapshotStore store;
    EXPECT_EQ(store.snapshot(seconds(1)), nullptr);
    EXPECT_EQ(store.snapshotOffsetFromLatest(frames(1)), nullptr);
    EXPECT_EQ(store.latestSnapshot(), nullptr);
    EXPECT_EQ(store.size(), 0u);
}

TEST(OverlaySnapshotStore, LooksUpTheSnapshotInForceAtATime) {
    OverlaySnapshotStore store;
    store.append(numbered(1), seconds(1));
    store.append(numbered(2), seconds(2));
    store.append(numbered(3), seconds(3));

    // The answer is the entry nearest the end whose time is not after the one asked for, or the
    // oldest if there is none. 1999999/1000000 is a microsecond short of 2 s and so still finds
    // snapshot 1; rounded to 600ths it would become 1200/600 and wrongly find 2.
    const struct {
        MediaTime time;
        int expected;
    } cases[] = {
        {seconds(2.5), 2},
        {seconds(3), 3},
        {seconds(10), 3},
        {seconds(0.5), 1},  // before the history: the oldest, not nothing
        {seconds(1), 1},
        {seconds(2), 2},
        {MediaTime(1999999, 1000000), 1},  // another timescale, compared exactly
        {MediaTime(2000000, 1000000), 2},
        // Other kinds in the media time order: -inf before every number,
        // indefinite, +inf and invalid after every number.
        {MediaTime::positiveInfinity(), 3},
        {MediaTime::indefinite(), 3},
        {MediaTime::invalid(), 3},
        {MediaTime::negativeInfinity(), 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(numberOf(store.snapshot(c.time)), c.expected) << c.time.debugText();
    }
    EXPECT_EQ(numberOf(store.latestSnapshot()), 3);
}

TEST(OverlaySnapshotStore, EqualTimestampsYieldTheLaterAppend) {
    OverlaySnapshotStore store;
    store.append(numbered(1), seconds(1));
    store.append(numbered(2), seconds(2));
    store.append(numbered(3), seconds(2));
    // Snapshots 2 and 3 are both stamped 2 s. The search starts at the newest, so it meets 3
    // first, and 2 is no longer reachable by time.
    EXPECT_EQ(numberOf(store.snapshot(seconds(2))), 3);
    EXPECT_EQ(numberOf(store.snapshot(seconds(1.5))), 1);
}

TEST(OverlaySnapshotStore, AppendsWithoutOrderingCheckAndWalksFromTheNewest) {
    OverlaySnapshotStore store;
    store.append(numbered(1), seconds(1));
    store.append(numbered(3), seconds(3));
    store.append(numbered(2), seconds(2));  // out of order, kept at the end
    // The walk stops at the first entry that is not after 3.5 s. That is snapshot 2 at 2 s,
    // although snapshot 3 at 3 s lies closer to the time asked for. At 1.5 s both are too late and
    // the walk goes on to 1.
    EXPECT_EQ(numberOf(store.snapshot(seconds(3.5))), 2);
    EXPECT_EQ(numberOf(store.snapshot(seconds(1.5))), 1);
    EXPECT_EQ(numberOf(store.latestSnapshot()), 2);
}

TEST(OverlaySnapshotStore, KeepsTheLast240Entries) {
    OverlaySnapshotStore store;
    // The 241 appends are numbered 0 to 240, one more than fits, so exactly one entry, number 0,
    // has to go.
    for (int i = 0; i < 241; ++i) store.append(numbered(i), frames(i));
    EXPECT_EQ(store.size(), OverlaySnapshotStore::capacity);
    // The first append is gone: its time now finds the oldest remaining entry.
    EXPECT_EQ(numberOf(store.snapshot(frames(0))), 1);
    EXPECT_EQ(numberOf(store.snapshot(frames(1))), 1);
    EXPECT_EQ(numberOf(store.latestSnapshot()), 240);
}

// A long run: the ring has wrapped many times over.
TEST(OverlaySnapshotStore, LooksUpInAFullHistoryByTimeAndByOffset) {
    OverlaySnapshotStore store;
    constexpr int appended = 1000;
    // Number and frame index are the same here, so an expected result can be read straight from
    // the time. After 1000 appends the entries 760 to 999 remain.
    for (int i = 0; i < appended; ++i) store.append(numbered(i), frames(i));
    ASSERT_EQ(store.size(), 240u);
    const int oldest = appended - 240;

    const struct {
        MediaTime time;
        int expected;
    } byTime[] = {
        {frames(999), 999},           {frames(5000), 999}, {frames(oldest), oldest},
        {frames(oldest - 1), oldest}, {frames(0), oldest}, {MediaTime(2 * 900 + 1, 60), 900},  // half a frame after 900
    };
    for (const auto& c : byTime) {
        EXPECT_EQ(numberOf(store.snapshot(c.time)), c.expected) << c.time.debugText();
    }

    // The offset is taken off the newest entry's time and the result is looked up as a time. Two
    // seconds are 60 frames, so 999 - 60 gives 939; 239 frames reach 760, the oldest; 60 s are
    // 1800 frames and run past the start of the history.
    const struct {
        MediaTime offset;
        int expected;
    } byOffset[] = {
        {frames(1), 998},         // one frame: the snapshot appended just before the newest
        {MediaTime(1, 60), 998},  // half a frame back lies between 998 and 999
        {frames(10), 989},        {seconds(2), 939},
        {frames(239), oldest},    {seconds(60), oldest},  // beyond the history: the oldest
        {MediaTime::zero(), 999},                         // not greater than zero: the newest
        {frames(-5), 999},        {MediaTime::invalid(), 999},
    };
    for (const auto& c : byOffset) {
        EXPECT_EQ(numberOf(store.snapshotOffsetFromLatest(c.offset)), c.expected) << c.offset.debugText();
    }
}

TEST(OverlaySnapshotStore, ReturnedSnapshotsOutliveTheirEviction) {
    OverlaySnapshotStore store;
    OverlaySnapshot first = numbered(7);
    first.watermarkImage = QImage(4, 4, QImage::Format_ARGB32_Premultiplied);
    first.watermarkImage->fill(Qt::red);
    store.append(first, seconds(0));
    // The shared pointer gives the test its own hold on the snapshot, independent of the store's
    // entry for it.
    const SharedOverlaySnapshot held = store.latestSnapshot();
    // 300 further appends exceed the capacity of 240, so the entry behind the held snapshot has
    // been evicted by the time it is inspected.
    for (int i = 1; i <= 300; ++i) store.append(numbered(100 + i), seconds(i));
    ASSERT_TRUE(held);
    EXPECT_EQ(held->showName, QStringLiteral("snapshot 7"));
    ASSERT_TRUE(held->watermarkImage);
    EXPECT_EQ(held->watermarkImage->pixelColor(0, 0), QColor(Qt::red));
    // A stored copy shares the image with the caller's value rather than copying pixels.
    EXPECT_EQ(held->watermarkImage->constBits(), first.watermarkImage->constBits());
}

TEST(OverlaySnapshotStore, ReadersOnAnotherThreadSeeOnlyWholeNewerSnapshots) {
    OverlaySnapshotStore store;
    // One entry must be in place before the reader starts, because the reader dereferences the
    // result of its lookup without a null check.
    store.append(numbered(0), frames(0));
    std::atomic<bool> done = false;
    std::atomic<int> regressions = 0;
    // The lambda captures the store and both atomics by reference, so the thread has to be joined
    // before they go out of scope.
    std::thread reader([&] {
        int last = 0;
        while (!done.load()) {
            // Positive infinity sorts after every frame time, so this lookup yields the newest
            // entry by way of the time search.
            const SharedOverlaySnapshot latest = store.snapshot(MediaTime::positiveInfinity());
            const int number = numberOf(latest);
            // Appends only count upwards, so a number below the last one seen means that the
            // reader went back in time. A name that disagrees with the number means a mixture of
            // two snapshots.
            if (number < last || latest->showName != QStringLiteral("snapshot %1").arg(number)) ++regressions;
            last = number;
            // The result is dropped on purpose: the call only runs the offset lookup alongside the
            // appends.
            store.snapshotOffsetFromLatest(frames(3));
        }
    });
    // 3000 appends pass the capacity about twelve times over, so the reads also overlap with
    // evictions.
    for (int i = 1; i <= 3000; ++i) store.append(numbered(i), frames(i));
    done = true;
    // After the join no reader is left, and the counter and the store have their final values.
    reader.join();
    EXPECT_EQ(regressions.load(), 0);
    EXPECT_EQ(numberOf(store.latestSnapshot()), 3000);
}

TEST(OverlaySnapshot, PlaceholderIsTheEmptyOverlay) {
    const OverlaySnapshot& p = OverlaySnapshot::placeholder();
    EXPECT_EQ(p.showName, QStringLiteral("Title"));
    EXPECT_TRUE(p.showNumber.isEmpty());
    EXPECT_TRUE(p.cueText.isEmpty());
    EXPECT_TRUE(p.timestamp.isEmpty());
    for (const QColor& color : {p.tagColor, p.timestampColor, p.eosShowFileNameColor, p.eosCueTextColor}) {
        EXPECT_EQ(color, QColor(Qt::white));
    }
    EXPECT_FALSE(p.remoteOverlayImage);
    EXPECT_FALSE(p.watermarkImage);
    EXPECT_FALSE(p.resolvedTimecode);
    EXPECT_TRUE(p.currentCueStatesByList.isEmpty());
    EXPECT_TRUE(p.discoveredCueListNumbers.isEmpty());
    EXPECT_TRUE(p.markers.isEmpty());
    EXPECT_TRUE(p.qlabCueMarkers.isEmpty());
    EXPECT_EQ(p.selectedCueList, 1);
    EXPECT_EQ(p.selectedCueListSelection, QSet<int>{1});
    // The flags are joined with "or", so a single one that is set fails the check, though the
    // failure does not say which.
    EXPECT_FALSE(p.isConnectedToEos || p.stopwatchVisible || p.eosCommandLineShow || p.watermarkIsText);
    EXPECT_EQ(p.eosCuePercentComplete, 0);
    EXPECT_EQ(p.watermarkVersion, 0);
    EXPECT_EQ(p.overlayFontScalePreset, OverlayFontScalePreset::standard);
    EXPECT_EQ(p.qlabDisplayMode, QLabDisplayMode::bottomHorizontal);
    EXPECT_EQ(p.qlabTimerMode, QLabTimerMode::qlabTimerShowRemaining);
}

TEST(OverlayFontScalePreset, RawValuesAndFactors) {
    // Text scale and layout scale agree up to large; at extraLarge the text grows to 1.5 while the
    // layout stays at 1.2. Raw values on either side of -1 to 3 have no preset, and the zeros in
    // those rows are never compared.
    const struct {
        int raw;
        std::optional<OverlayFontScalePreset> preset;
        double scale;
        double layoutScale;
    } cases[] = {
        {-2, std::nullopt, 0, 0},
        {-1, OverlayFontScalePreset::extraSmall, 0.5, 0.5},
        {0, OverlayFontScalePreset::small, 0.75, 0.75},
        {1, OverlayFontScalePreset::standard, 1.0, 1.0},
        {2, OverlayFontScalePreset::large, 1.2, 1.2},
        {3, OverlayFontScalePreset::extraLarge, 1.5, 1.2},
        {4, std::nullopt, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(overlayFontScalePresetFromRawValue(c.raw), c.preset);
        // This has to come before the lines below, which dereference the optional.
        if (!c.preset) continue;
        EXPECT_EQ(rawValue(*c.preset), c.raw);
        EXPECT_DOUBLE_EQ(scaleFactor(*c.preset), c.scale);
        EXPECT_DOUBLE_EQ(layoutScaleFactor(*c.preset), c.layoutScale);
    }
    EXPECT_EQ(defaultOverlayFontScalePreset, OverlayFontScalePreset::standard);
    // Starting at -2 forces the first preset to have raw value -1. Each following one must be
    // exactly one higher, and the end value 3 then proves that the list is ascending and has no
    // gaps.
    int previous = -2;
    for (OverlayFontScalePreset preset : allOverlayFontScalePresets) {
        EXPECT_EQ(rawValue(preset), previous + 1);
        previous = rawValue(preset);
    }
    EXPECT_EQ(previous, 3);
    QSet<OverlayFontScalePreset> presets(allOverlayFontScalePresets.begin(), allOverlayFontScalePresets.end());
    EXPECT_EQ(presets.size(), 5);
}

}  // namespace

namespace {

// The network timecode is stale only once more than 10 s have passed since it
// was last received; exactly 10 s is still fresh.
TEST(NetTimeCodeStaleness, StaleOnlyAfterMoreThanTenSeconds) {
    // A fixed "now" keeps the ages exact to the millisecond and the result independent of the
    // clock.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    struct Case {
        std::optional<qint64> receivedMsBefore;
        bool stale;
    };
    const Case cases[] = {{std::nullopt, false}, {0, false},     {9'999, false},
                          {10'000, false},       {10'001, true}, {600'000, true}};
    for (const Case& c : cases) {
        std::optional<QDateTime> received;
        // An absent value stays absent and stands for timecode that was never received, which does
        // not count as stale. Otherwise 10'001 puts the reception 10.001 s before now, just over
        // the limit.
        if (c.receivedMsBefore) received = now.addMSecs(-*c.receivedMsBefore);
        EXPECT_EQ(isNetTimeCodeStale(received, now), c.stale) << c.receivedMsBefore.value_or(-1);
    }
}

}  // namespace
