/*
 * Checks the texts and records made for markers, scenes and chapters. Raw cue text is cleaned into
 * a chapter title, markers and scenes become timeline events with defaults filled in, and labels
 * and follow or hang codes are looked up in the current state of a cue list. Media times are
 * written as chapter times and events as compact JSON arrays. Zero-width characters run through
 * many cases, since they carry information and have to come out unchanged.
 */
#include "overlay/MarkerChapterText.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

using namespace tolvek;

namespace {

const QString zwsp = QStringLiteral("\u200B");  // zero-width space
const QString zwnj = QStringLiteral("\u200C");  // zero-width non-joiner
const QString wordJoiner = QStringLiteral("\u2060");

// A map with one list and its current cue. The two labels differ, so a look-up that reads the
// wrong one is noticed, and both have blanks around them to show trimming.
CueStatesByList statesWith(const QString& list, const QString& cueNumber, int32_t followMs, int32_t hangMs) {
    // Starts from the empty state, so fields not set below keep their defaults.
    auto state = CueListCurrentCueState::empty(list);
    state.cueNumber = cueNumber;
    state.cueLabel = QStringLiteral("  House out ");
    state.parameters.label = QStringLiteral(" Param label ");
    state.eosCueFollowTimeMs = followMs;
    state.eosCueHangTimeMs = hangMs;
    return {{list, state}};
}

}  // namespace

// Removes a closing percentage, a closing duration and one leading cue number with its separator.
// "Q5 - Blackout 3s 45%" needs the percentage taken off before the duration, because "3s" counts
// only at the end of the text.
TEST(ChapterTitle, CleansCueTexts) {
    struct Row {
        QString text;
        QString cueNumber;
        QString title;
    };
    // The number must be followed by a separator, so cue 5 does not cut into "Q50 Other cue". Text
    // equal to the bare number gives an empty title, while "Q5" alone is kept. One duration goes
    // per title: "Fade 2.5s 3s" keeps "2.5s". With an empty cue number a lone "Q" in front still
    // counts as the prefix.
    const Row rows[] = {
        {QStringLiteral("Q5 - Blackout 3s 45%"), QStringLiteral("5"), QStringLiteral("Blackout")},
        {QStringLiteral("5 Opening (80%)"), QStringLiteral("5"), QStringLiteral("Opening")},
        {QStringLiteral("q5 house out 2.5s"), QStringLiteral("5"), QStringLiteral("house out")},
        {QStringLiteral("Q5 - 3s"), QStringLiteral("5"), QString()},
        {QStringLiteral("5"), QStringLiteral("5"), QString()},
        {QStringLiteral("Q5"), QStringLiteral("5"), QStringLiteral("Q5")},
        {QStringLiteral("  5 - Warm  "), QStringLiteral("5"), QStringLiteral("Warm")},
        {QStringLiteral("Q5 Q5 Twice"), QStringLiteral("5"), QStringLiteral("Q5 Twice")},  // one prefix only
        {QStringLiteral("Q50 Other cue"), QStringLiteral("5"), QStringLiteral("Q50 Other cue")},
        {QStringLiteral("5 Blackout 5% (45%)"), QStringLiteral("5"), QStringLiteral("Blackout")},
        {QStringLiteral("5 Blackout (45%) 5%"), QStringLiteral("5"), QStringLiteral("Blackout (45%)")},
        {QStringLiteral("5 Blackout 1000%"), QStringLiteral("5"), QStringLiteral("Blackout 1000%")},
        {QStringLiteral("5 Fade 2.5s 3s"), QStringLiteral("5"), QStringLiteral("Fade 2.5s")},
        {QStringLiteral("5 Fade\t3s\n"), QStringLiteral("5"), QStringLiteral("Fade")},
        {QStringLiteral("5 Fade\u00A03s"), QStringLiteral("5"),
         QStringLiteral("Fade")},                                             // no-break space is white space
        {QStringLiteral("5 12.5s"), QStringLiteral("5"), QString()},          // a bare duration
        {QStringLiteral("5 3S"), QStringLiteral("5"), QStringLiteral("3S")},  // the unit is a lower-case s
        {QStringLiteral("Q12.5 - Snow"), QStringLiteral("12.5"), QStringLiteral("Snow")},
        {QStringLiteral("  "), QStringLiteral("5"), QString()},
        {QStringLiteral("Q Blackout"), QString(), QStringLiteral("Blackout")},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(chapterTitle(row.text, row.cueNumber), row.title) << row.text.toStdString();
    }
}

// Trimming and the patterns must stop at zero-width characters, or a title would lose its marks.
TEST(ChapterTitle, ZeroWidthCharactersAreNotWhiteSpace) {
    // A title that already carries the invisible follow suffix keeps it, and the
    // blank before the zero-width mark is not trimmed away.
    const QString followTitle = QStringLiteral("Q5 - Blackout >F1.5 ") + zwsp;
    EXPECT_EQ(chapterTitle(followTitle, QStringLiteral("5")), QStringLiteral("Blackout >F1.5 ") + zwsp);

    // The colour tag of a marker title survives trimming at both ends.
    const QString tagged = zwnj + wordJoiner + QStringLiteral("Door") + zwsp + zwsp;
    // The front pair is the tag for blue and the back pair the one for red, as the marker colour
    // tags are written.
    EXPECT_EQ(chapterTitle(tagged, QStringLiteral("5")), tagged);

    // A zero-width mark at the end shields a trailing duration from the
    // end-anchored patterns; one in front shields the cue-number prefix.
    EXPECT_EQ(chapterTitle(QStringLiteral("5 Fade 3s") + zwnj, QStringLiteral("5")), QStringLiteral("Fade 3s") + zwnj);
    EXPECT_EQ(chapterTitle(zwsp + QStringLiteral("5 Fade"), QStringLiteral("5")), zwsp + QStringLiteral("5 Fade"));
    // The cue number alone plus an invisible mark is not the cue number.
    EXPECT_EQ(chapterTitle(QStringLiteral("5") + zwsp, QStringLiteral("5")), QStringLiteral("5") + zwsp);
}

TEST(ChapterTitle, PrefixIsMatchedInWholeCharactersAndCanonically) {
    // The prefix must end on a character boundary: "5 " followed by a combining
    // mark is the character "5" then " \u0301", so nothing is removed.
    EXPECT_EQ(chapterTitle(QStringLiteral("5 \u0301Fade"), QStringLiteral("5")), QStringLiteral("5 \u0301Fade"));
    // A decomposed cue number matches its precomposed form.
    EXPECT_EQ(chapterTitle(QStringLiteral("Q\u00E9 - Fade"), QStringLiteral("e\u0301")), QStringLiteral("Fade"));
    // The comparison with the bare number accepts both forms as well, so nothing is left as title.
    EXPECT_EQ(chapterTitle(QStringLiteral("\u00E9"), QStringLiteral("e\u0301")), QString());
}

// Runs over named colours and one-letter aliases alike; the code is one letter and must lead back
// to the same colour.
TEST(MarkerChapterText, MarkerColorCodes) {
    for (MarkerColor colour : MarkerColor::allCases()) {
        const QString code = markerColorCode(colour);
        // Stops here on a wrong length, before the code is turned back into a colour below.
        ASSERT_EQ(code.size(), 1) << colour.rawValue().toStdString();
        // The one-letter case is its own code; a named colour has its alias's letter.
        EXPECT_EQ(MarkerColor::fromRawValue(code)->color(), colour.color()) << colour.rawValue().toStdString();
        if (colour.rawValue().size() == 1)
            EXPECT_EQ(code, colour.rawValue());
        else
            EXPECT_EQ(code, colour.rawValue().left(1));
    }
    // No colour gives an empty code here; the default letter is filled in by the marker event.
    EXPECT_EQ(markerColorCode(std::nullopt), QString());
}

// Blank input is replaced: the list becomes "1", the text "Marker" and the missing colour "t". The
// cue number is normalized, so " Q12 " becomes "12".
TEST(MarkerChapterText, MarkerEvent) {
    const auto event =
        markerTimelineEvent(QStringLiteral("  "), QStringLiteral(" Q12 "), QStringLiteral(" \n "), std::nullopt);
    EXPECT_EQ(event.eventType, RecordingTimelineMetadataEventType::mark);
    EXPECT_EQ(event.cueList, QStringLiteral("1"));
    EXPECT_EQ(event.cueNumber, QStringLiteral("12"));
    EXPECT_EQ(event.text, QStringLiteral("Marker"));
    EXPECT_EQ(event.colorCode, QStringLiteral("t"));
    // The event is made without any times, and an invalid clock time means that none was recorded.
    EXPECT_EQ(event.cueTimeMs, 0);
    EXPECT_TRUE(event.wallTimestamp.isEmpty());
    EXPECT_TRUE(event.fileTimecode.isEmpty());
    EXPECT_FALSE(event.triggerClockTime.isValid());

    const auto red = markerTimelineEvent(QStringLiteral(" 3 "), QString(), QStringLiteral(" Door "), MarkerColor::red);
    EXPECT_EQ(red.cueList, QStringLiteral("3"));
    // A marker needs no cue, so an empty number stays empty and gets no default.
    EXPECT_EQ(red.cueNumber, QString());
    EXPECT_EQ(red.text, QStringLiteral("Door"));
    EXPECT_EQ(red.colorCode, QStringLiteral("r"));
    EXPECT_EQ(markerTimelineEvent(QString(), QString(), QString(), MarkerColor::a).colorCode, QStringLiteral("a"));
}

// Unlike a marker, a scene is refused without a text or without a cue number.
TEST(MarkerChapterText, SceneEvent) {
    EXPECT_FALSE(sceneTimelineEvent(QStringLiteral("1"), QStringLiteral("5"), QStringLiteral("  ")).has_value());
    EXPECT_FALSE(sceneTimelineEvent(QStringLiteral("1"), QStringLiteral("  "), QStringLiteral("Act 1")).has_value());
    const auto scene = sceneTimelineEvent(QString(), QStringLiteral("q7"), QStringLiteral(" Act 1 "));
    // Fatal on failure, because the lines below read through the optional.
    ASSERT_TRUE(scene.has_value());
    EXPECT_EQ(scene->eventType, RecordingTimelineMetadataEventType::scene);
    EXPECT_EQ(scene->cueList, QStringLiteral("1"));
    EXPECT_EQ(scene->cueNumber, QStringLiteral("7"));
    EXPECT_EQ(scene->text, QStringLiteral("Act 1"));
    // The marker's default colour is not applied to scenes.
    EXPECT_TRUE(scene->colorCode.isEmpty());
    EXPECT_FALSE(scene->triggerClockTime.isValid());
}

TEST(MarkerChapterText, CueStateLookUps) {
    // The state holds "Q5" and is asked for "5": cue numbers are compared in normalized form,
    // while the list is an exact map key.
    const auto states = statesWith(QStringLiteral("2"), QStringLiteral("Q5"), 0, 0);
    EXPECT_EQ(cueParameterLabel(QStringLiteral("2"), QStringLiteral("5"), states), QStringLiteral("Param label"));
    EXPECT_EQ(cueLabel(QStringLiteral("2"), QStringLiteral("5"), states), QStringLiteral("House out"));
    // Another cue in that list, an unknown list, or a key that is not exact: nothing.
    EXPECT_FALSE(cueLabel(QStringLiteral("2"), QStringLiteral("6"), states).has_value());
    EXPECT_FALSE(cueLabel(QStringLiteral("3"), QStringLiteral("5"), states).has_value());
    EXPECT_FALSE(cueLabel(QStringLiteral(" 2"), QStringLiteral("5"), states).has_value());

    // Labels of nothing but blanks count as missing, and so does a parameter label that is not set
    // at all.
    auto blank = statesWith(QStringLiteral("1"), QStringLiteral("5"), 0, 0);
    blank[QStringLiteral("1")].cueLabel = QStringLiteral("  ");
    blank[QStringLiteral("1")].parameters.label = QStringLiteral("\n");
    EXPECT_FALSE(cueLabel(QStringLiteral("1"), QStringLiteral("5"), blank).has_value());
    EXPECT_FALSE(cueParameterLabel(QStringLiteral("1"), QStringLiteral("5"), blank).has_value());
    blank[QStringLiteral("1")].parameters.label.reset();
    EXPECT_FALSE(cueParameterLabel(QStringLiteral("1"), QStringLiteral("5"), blank).has_value());

    struct Row {
        int32_t follow, hang;
        const char* code;
    };
    // Follows the rule of the visible suffix: a code appears when exactly one time is above zero,
    // and both or neither give an empty one.
    const Row rows[] = {{2000, 0, "f"},   {2000, -1, "f"}, {0, 500, "h"}, {-1, 2000, "h"},
                        {1000, 1000, ""}, {0, 0, ""},      {-5, -5, ""}};
    for (const auto& row : rows) {
        const auto s = statesWith(QStringLiteral("1"), QStringLiteral("5"), row.follow, row.hang);
        EXPECT_EQ(followHangCode(QStringLiteral("1"), QStringLiteral("5"), s), QLatin1String(row.code))
            << row.follow << " " << row.hang;
    }
    // The follow time belongs to cue 5, so asking for cue 6 gives nothing although 2000 ms is set.
    EXPECT_EQ(followHangCode(QStringLiteral("1"), QStringLiteral("6"),
                             statesWith(QStringLiteral("1"), QStringLiteral("5"), 2000, 0)),
              QString());
}

// The form is hours, minutes, seconds and hundredths. 37255/10 is 3725.5 seconds, which is 1 hour,
// 2 minutes and 5.5 seconds.
TEST(MarkerChapterText, ChapterTime) {
    struct Row {
        MediaTime time;
        const char* text;
    };
    // Times that are negative, not numeric or too large to be written this way all give zero, so
    // the text keeps its form.
    const Row rows[] = {
        {MediaTime(37255, 10), "01:02:05.50"},
        {MediaTime(90000, 1), "25:00:00.00"},
        {MediaTime(360000001, 1), "100000:00:01.00"},  // hours are not wrapped
        {MediaTime(1999, 1000), "00:00:01.99"},        // hundredths are truncated
        {MediaTime(-1, 1), "00:00:00.00"},
        {MediaTime::invalid(), "00:00:00.00"},
        {MediaTime::indefinite(), "00:00:00.00"},
        {MediaTime::positiveInfinity(), "00:00:00.00"},
        {MediaTime::negativeInfinity(), "00:00:00.00"},
        {MediaTime::zero(), "00:00:00.00"},
        {MediaTime(std::numeric_limits<int64_t>::max(), 1), "00:00:00.00"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(formatChapterTime(row.time), QLatin1String(row.text)) << row.time.debugText();
    }
}

// An event is an array without field names, so the order is the format: kind, list, number, colour
// code, text, cue time, wall timestamp, file timecode.
TEST(MarkerChapterText, JsonForm) {
    auto marker =
        markerTimelineEvent(QStringLiteral("1"), QStringLiteral("12"), QStringLiteral("Marker"), MarkerColor::r);
    // Compares the bytes themselves, which also fixes the absence of blanks and the number 3 for a
    // mark.
    EXPECT_EQ(jsonData(marker), QByteArray(R"([3,"1","12","r","Marker",0,"",""])"));

    // Every kind writes its code first and the cue time as a number, in field order.
    const RecordingTimelineMetadataEventType kinds[] = {
        RecordingTimelineMetadataEventType::cueFired, RecordingTimelineMetadataEventType::cueComplete,
        RecordingTimelineMetadataEventType::mark, RecordingTimelineMetadataEventType::scene};
    // Counts up along the kinds above, so cueFired must be 1 and scene 4; stored data depends on
    // these numbers.
    int code = 1;
    for (auto kind : kinds) {
        RecordingTimelineMetadataEvent event;
        event.eventType = kind;
        event.cueList = QStringLiteral("2");
        event.cueNumber = QStringLiteral("7");
        event.colorCode = QStringLiteral("f");
        // Quotes need escaping and the zero-width space is outside ASCII; both must survive
        // writing and reading back.
        event.text = QStringLiteral("Say \"hi\"") + zwsp;
        event.cueTimeMs = -2500;
        event.wallTimestamp = QStringLiteral("2024-05-01 20:00:00");
        event.fileTimecode = QStringLiteral("00:01:02.03");
        // Set on purpose although the array has no place for it: the size must still be 8.
        event.triggerClockTime = MediaTime(5, 1);
        const auto bytes = jsonData(event);
        ASSERT_TRUE(bytes.has_value());
        const QJsonArray array = QJsonDocument::fromJson(*bytes).array();
        ASSERT_EQ(array.size(), 8);
        EXPECT_EQ(array[0].toInt(), code++);
        EXPECT_EQ(array[1].toString(), QStringLiteral("2"));
        EXPECT_EQ(array[2].toString(), QStringLiteral("7"));
        EXPECT_EQ(array[3].toString(), QStringLiteral("f"));
        EXPECT_EQ(array[4].toString(), event.text);
        // A time written as a string would fail here.
        EXPECT_TRUE(array[5].isDouble());
        EXPECT_EQ(array[5].toInt(), -2500);
        EXPECT_EQ(array[6].toString(), event.wallTimestamp);
        EXPECT_EQ(array[7].toString(), event.fileTimecode);
    }
}
