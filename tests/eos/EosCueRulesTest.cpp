// The cue-text and scene-index rules of the console feedback, as tables.
#include "eos/EosActiveCueFeedback.h"
#include "eos/EosSceneIndex.h"

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::eos;

// gtest finds this overload through the global namespace of QString and uses it to print failed
// comparisons as quoted text.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

TEST(EosCueText, ProgressFollowHangAndDisplayNumberTable) {
    struct PercentRow {
        int32_t total, remaining;
        double percent;
    };
    // The percentage is the elapsed share, held between 0 and 100: (10000 - 2500) / 10000 gives
    // 75, and 200 left of 100 would be negative and gives 0. A total of 0 or less cannot be
    // divided by, so the row is 100 when nothing remains and 0 otherwise.
    const PercentRow percents[] = {
        {10000, 2500, 75}, {0, 0, 100}, {0, 5, 0}, {10000, 0, 100}, {10000, -3, 100}, {100, 200, 0}, {-5, -5, 100},
    };
    for (const PercentRow& row : percents) {
        EXPECT_DOUBLE_EQ(cuePercentComplete(row.total, row.remaining), row.percent)
            << row.total << " " << row.remaining;
    }

    EXPECT_EQ(cueProgressParts(2500, 75).seconds, QStringLiteral("2.5s"));
    EXPECT_EQ(cueProgressParts(2500, 42.6).percent, QStringLiteral("43%"));
    // 40 ms would round to 0.0s, so both parts are left empty, the percentage too; 50 ms is the
    // first value here that shows, as 0.1s.
    EXPECT_EQ(cueProgressParts(40, 99).seconds, QString());  // reads 0.0s
    EXPECT_EQ(cueProgressParts(40, 99).percent, QString());
    EXPECT_EQ(cueProgressParts(-5, 100).seconds, QString());
    EXPECT_EQ(cueProgressParts(50, 99).seconds, QStringLiteral("0.1s"));

    // The first two values only choose the letter, F or H; the number shown is the third, the
    // remaining time in milliseconds. Both set, neither set or no time left gives no text. 250 ms
    // reads 0.2, where rounding half up would give 0.3.
    EXPECT_EQ(followHangText(3000, 0, 1500), QStringLiteral("(F1.5)"));
    EXPECT_EQ(followHangText(0, 2000, 250), QStringLiteral("(H0.2)"));
    EXPECT_EQ(followHangText(3000, 2000, 1500), std::nullopt);
    EXPECT_EQ(followHangText(0, 0, 1500), std::nullopt);
    EXPECT_EQ(followHangText(3000, 0, 0), std::nullopt);

    // The list is put in front unless it is list 1 or empty, and without a cue number there is no
    // text at all, whatever the list.
    EXPECT_EQ(cueDisplayNumber(QStringLiteral(" 12 "), QStringLiteral("3")), QStringLiteral("3/12"));
    EXPECT_EQ(cueDisplayNumber(QStringLiteral("12"), QStringLiteral("1")), QStringLiteral("12"));
    EXPECT_EQ(cueDisplayNumber(QStringLiteral("12"), QString()), QStringLiteral("12"));
    EXPECT_EQ(cueDisplayNumber(QString(), QStringLiteral("3")), QString());

    EXPECT_EQ(cueRemainderText(QStringLiteral("Sound 12"), 2500, 75), QStringLiteral("Sound 12 2.5s 75%"));
    EXPECT_EQ(cueRemainderText(QString(), 0, 100), QString());
}

TEST(EosSceneIndex, CueNumberOrderAndInheritance) {
    // Numbers compare by value, so 5, 5.0 and 05 name the same cue and 5.5 comes before 10, which
    // plain text order would reverse.
    EXPECT_EQ(compareCueNumbers(QStringLiteral("5"), QStringLiteral("5.0")), 0);
    EXPECT_EQ(compareCueNumbers(QStringLiteral("05"), QStringLiteral("5")), 0);
    EXPECT_LT(compareCueNumbers(QStringLiteral("5.5"), QStringLiteral("10")), 0);
    EXPECT_LT(compareCueNumbers(QStringLiteral("a"), QStringLiteral("B2")), 0);
    EXPECT_LT(compareCueNumbers(QStringLiteral("B2"), QStringLiteral("b10")), 0);  // digit runs by value
    EXPECT_EQ(compareCueNumbers(QStringLiteral("Ab"), QStringLiteral("aB")), 0);
    EXPECT_GT(compareCueNumbers(QStringLiteral("B"), QStringLiteral("A")), 0);

    EosSceneIndex index;
    // Stored out of order on purpose, 1, 10, 5.5: the lookups below must go by cue number. The
    // blank label and the blank cue are ignored, which leaves three cues.
    index.storeScene(QStringLiteral(" Act 1 "), QStringLiteral("1"), QStringLiteral("1"));
    index.storeScene(QStringLiteral("Act 2"), QStringLiteral("1"), QStringLiteral("10"));
    index.storeScene(QStringLiteral("Storm"), QStringLiteral("1"), QStringLiteral("5.5"));
    index.storeScene(QStringLiteral("  "), QStringLiteral("1"), QStringLiteral("6"));
    index.storeScene(QStringLiteral("Nope"), QStringLiteral("1"), QStringLiteral(" "));
    EXPECT_EQ(index.cueCount(QStringLiteral("1")), 3);
    EXPECT_EQ(index.sceneLabel(QStringLiteral("1"), QStringLiteral("1")), QStringLiteral("Act 1"));
    EXPECT_EQ(index.sceneLabel(QStringLiteral("1"), QStringLiteral("10.0")), QStringLiteral("Act 2"));
    EXPECT_EQ(index.sceneLabel(QStringLiteral("1"), QStringLiteral("7")), std::nullopt);
    EXPECT_EQ(index.sceneLabel(QStringLiteral("2"), QStringLiteral("1")), std::nullopt);
    // Inheritance takes the nearest scene strictly below the cue: 7 gets the one at 5.5, and 1
    // gets none, as its own scene does not count.
    EXPECT_EQ(index.inheritedSceneLabel(QStringLiteral("1"), QStringLiteral("7")), QStringLiteral("Storm"));
    EXPECT_EQ(index.inheritedSceneLabel(QStringLiteral("1"), QStringLiteral("5")), QStringLiteral("Act 1"));
    EXPECT_EQ(index.inheritedSceneLabel(QStringLiteral("1"), QStringLiteral("1")), std::nullopt);
    EXPECT_EQ(index.inheritedSceneLabel(QStringLiteral("1"), QStringLiteral("0.5")), std::nullopt);
    EXPECT_EQ(index.inheritedSceneLabel(QStringLiteral("1"), QStringLiteral("99")), QStringLiteral("Act 2"));

    // Bounded: a console cannot grow one list without limit.
    EosSceneIndex full;
    for (int cue = 1; cue <= EosSceneIndex::kMaxCuesPerList + 5; ++cue) {
        full.storeScene(QStringLiteral("S"), QStringLiteral("1"), QString::number(cue));
    }
    EXPECT_EQ(full.cueCount(QStringLiteral("1")), EosSceneIndex::kMaxCuesPerList);
    // A full list still accepts a new label for cue 1.
    full.storeScene(QStringLiteral("Renamed"), QStringLiteral("1"), QStringLiteral("1"));
    EXPECT_EQ(full.sceneLabel(QStringLiteral("1"), QStringLiteral("1")), QStringLiteral("Renamed"));
}
