// Tracked cues as overlay markers: which cues get a marker, their times and
// their order.

#include "qlab/QLabCueMarkers.h"

#include <gtest/gtest.h>

namespace tolvek::qlab {
namespace {

// The tests fill a table of cue states, turn it into payloads with lightingCuePayloads and pass
// both to makeCueMarkers, then compare the resulting IDs in order. This helper builds a running
// cue whose label is its ID; the start time matters most, because the order of the markers depends
// on it.
QLabCueState state(const QString& id, const QString& type, std::optional<QString> number, double startedAt,
                   double duration = 10, double elapsed = 0) {
    QLabCueState s = QLabCueState::created(id, startedAt);
    s.cueType = type;
    s.cueNumber = std::move(number);
    s.label = id;
    s.duration = duration;
    s.actionElapsed = elapsed;
    s.isRunning = true;
    return s;
}

QStringList idsOf(const QList<QLabCueMarker>& markers) {
    QStringList ids;
    for (const QLabCueMarker& m : markers) ids.append(m.cueID.value_or("?"));
    return ids;
}

TEST(QLabCueMarkers, LightCuesAndSuppressedCuesGetNoMarker) {
    QMap<QString, QLabCueState> table;
    table.insert("L", state("L", " Light ", QString("1"), 1));
    table.insert("A", state("A", "Audio", QString("12"), 2));
    table.insert("U", state("U", "Audio", QString(" \t"), 3));
    table.insert("K", state("K", "Audio", QString("13"), 4));
    // Maps a child's ID to its parent's number, not to the parent's ID: "12" is the number of A.
    // So K comes right after A although U started earlier, and K is the one dropped when group
    // children are suppressed. U's blank number counts as none, and " Light " is recognised
    // despite its spaces.
    const QHash<QString, QString> parents{{"K", "12"}};
    const auto payloads = lightingCuePayloads(table);
    EXPECT_EQ(idsOf(makeCueMarkers(payloads, table, parents, {})), (QStringList{"A", "K", "U"}));
    EXPECT_EQ(idsOf(makeCueMarkers(payloads, table, parents, {.suppressUnnumbered = true})), (QStringList{"A", "K"}));
    EXPECT_EQ(idsOf(makeCueMarkers(payloads, table, parents, {.suppressGroupChildren = true})),
              (QStringList{"A", "U"}));
}

TEST(QLabCueMarkers, ChildrenFollowTheirGroup) {
    QMap<QString, QLabCueState> table;
    table.insert("G", state("G", "Group", QString("5"), 100.0));
    table.insert("X", state("X", "Audio", QString("9"), 100.5));
    table.insert("C", state("C", "Audio", QString("5.1"), 101.0));
    table.insert("O", state("O", "Audio", QString("7"), 100.2));  // parent number 3 is not listed
    const QHash<QString, QString> parents{{"C", "5"}, {"O", "3"}};
    // C started last (101.0) but is pulled up behind its group G. O's parent is not in the table,
    // so O is placed by its own start time, 100.2, ahead of X at 100.5.
    EXPECT_EQ(idsOf(makeCueMarkers(lightingCuePayloads(table), table, parents, {})), (QStringList{"G", "C", "O", "X"}));
}

TEST(QLabCueMarkers, ProgressAndTimes) {
    struct Row {
        QString type;
        double duration, elapsed, percent;
        std::optional<double> remaining, elapsedShown;
    };
    // Remaining time is elapsed minus duration: 4 - 10 = -6. Past the end, progress stops at 1.0
    // and the remaining column shows the elapsed 12. The Script row has progress but no times, and
    // a duration of 0 gives progress 0 instead of a division by zero.
    const Row rows[] = {
        {"Audio", 10, 4, 0.4, -6.0, 4.0},
        {"Audio", 10, 12, 1.0, 12.0, 12.0},
        {"Script", 5, 2, 0.4, std::nullopt, std::nullopt},
        {"Audio", 0, 3, 0, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        const QLabCueMarker marker = cueMarker(state("A", row.type, std::nullopt, 1, row.duration, row.elapsed), {});
        EXPECT_DOUBLE_EQ(marker.percentComplete, row.percent) << row.type.toStdString() << row.elapsed;
        EXPECT_EQ(marker.remainingSeconds, row.remaining);
        EXPECT_EQ(marker.elapsedSeconds, row.elapsedShown);
        EXPECT_FALSE(marker.cueNumber);
        EXPECT_EQ(marker.origin, QLabCueMarker::Origin::live);
    }
}

TEST(QLabCueMarkers, PayloadsAreOldestUpdateFirst) {
    QMap<QString, QLabCueState> table;
    table.insert("A", state("A", "Audio", std::nullopt, 5));
    table.insert("B", state("B", "Audio", QString("2"), 3));
    // The payload's startedAt carries this update time, 9, not the original start of 5, so A sorts
    // behind B. The missing number arrives as an empty string.
    table["A"].lastUpdatedAt = 9;
    const auto payloads = lightingCuePayloads(table);
    ASSERT_EQ(payloads.size(), 2);
    EXPECT_EQ(payloads[0].cueID, "B");
    EXPECT_EQ(payloads[1].cueNumber, "");
    EXPECT_EQ(payloads[1].startedAt, 9);
}

}  // namespace
}  // namespace tolvek::qlab
