/*
 * Pins the pure functions around QLab cue markers: merging a live list into the current one, time
 * text, symbol and colour lookup, instant cues and the raw values of two enums. Most cases are
 * rows of a table, so a new case is a new row, and each loop labels its failures with the row's
 * input. The marker cases build their data through two small helpers, and no state passes from one
 * test to another.
 */
#include "model/QLabCueMarker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tolvek;

namespace {

// Each call draws a new random id, so two calls with the same label give different markers. A test
// that needs an equal pair has to copy one, as the equality test does.
QLabCueMarker makeMarker(QLabCueMarker::Origin origin, const QString& label) {
    QLabCueMarker marker;
    marker.id = QUuid::createUuid();
    marker.origin = origin;
    marker.label = label;
    return marker;
}

QStringList labels(const QList<QLabCueMarker>& markers) {
    QStringList result;
    for (const QLabCueMarker& marker : markers) result << marker.label;
    return result;
}

}  // namespace

TEST(QLabCueMarker, MergeReplacesLiveMarkersAndKeepsDeveloperMarkersAfterThem) {
    using O = QLabCueMarker::Origin;
    // Live and developer markers alternate here, so the result shows both that old1 and old2 are
    // gone and that dev1 still comes before dev2.
    const QList<QLabCueMarker> current = {makeMarker(O::live, "old1"), makeMarker(O::developer, "dev1"),
                                          makeMarker(O::live, "old2"), makeMarker(O::developer, "dev2")};
    const QList<QLabCueMarker> live = {makeMarker(O::live, "new1"), makeMarker(O::live, "new2"),
                                       makeMarker(O::live, "new3")};

    EXPECT_EQ(labels(composeQLabCueMarkers(live, current)), (QStringList{"new1", "new2", "new3", "dev1", "dev2"}));
    // An empty live list still replaces the old live markers; it does not mean "no change".
    EXPECT_EQ(labels(composeQLabCueMarkers({}, current)), (QStringList{"dev1", "dev2"}));
    EXPECT_EQ(composeQLabCueMarkers(live, {}), live);
}

TEST(QLabCueMarker, FormatTimeTable) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Row {
        std::optional<double> seconds;
        std::optional<QString> text;
    };
    // Hundredths are cut off, not rounded: 59.999 gives 59.99 and never rolls over to 1:00.00. The
    // sign comes from the value before cutting, so -0.001 keeps its minus as -0.00, while negative
    // zero has none.
    const Row rows[] = {
        {std::nullopt, std::nullopt},
        {0.0, "0.00"},
        {-0.0, "0.00"},
        {5.678, "5.67"},
        {59.999, "59.99"},
        {60.0, "1:00.00"},
        {65.5, "1:05.50"},
        {3599.99, "59:59.99"},
        {3600.0, "1:00:00.00"},
        {3725.25, "1:02:05.25"},
        {-2.5, "-2.50"},
        {-0.001, "-0.00"},
        {-3725.25, "-1:02:05.25"},
        {360000.0, "100:00:00.00"},
        // Largest magnitudes whose hundredths still fit 64 bits.
        {9.2e16, "25555555555555:33:20.00"},
        // Values from the network that have no 64-bit count of hundredths give no text.
        {9.3e16, std::nullopt},
        {-9.3e16, std::nullopt},
        {std::numeric_limits<double>::max(), std::nullopt},
        {-std::numeric_limits<double>::max(), std::nullopt},
        {inf, std::nullopt},
        {-inf, std::nullopt},
        {std::nan(""), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.seconds ? std::to_string(*row.seconds) : std::string("none"));
        EXPECT_EQ(QLabCueMarker::formatTime(row.seconds), row.text);
    }
}

TEST(QLabCueMarker, SymbolNameTable) {
    // Case and surrounding white space are ignored, but the whole name must match: "midi note"
    // gets the fallback play.circle although "midi" has its own symbol.
    const std::pair<const char*, const char*> rows[] = {
        {"GoTo", "arrow.right.circle"},
        {" goto ", "arrow.right.circle"},
        {"Audio", "play.circle"},
        {"", "play.circle"},
        {"\tPause\n", "pause.circle"},
        {"timecode", "timer"},
        {"MIC", "microphone.circle"},
        {"microphone", "microphone.circle"},
        {"camera", "video.circle"},
        {"video", "film.circle"},
        {"midi", "music.note.arrow.trianglehead.clockwise"},
        {"midi note", "play.circle"},
        {"disarm", "arrow.down.circle.dotted"},
        {"target", "arrow.down.right.square.fill"},
        {"load", "circle.dotted.circle"},
    };
    for (const auto& [type, symbol] : rows) {
        EXPECT_EQ(QLabCueMarker::symbolNameForCueType(type), symbol) << type;
    }
}

TEST(QLabCueMarker, InstantCueTable) {
    struct Row {
        const char* type;
        double duration;
        bool instant;
    };
    // A cue is instant through its type or its duration. Memo stays instant at 3 seconds, while a
    // fade becomes instant at -1 or NaN. NaN fails every ordered comparison, so rewriting the
    // duration check the other way round can flip that row.
    const Row rows[] = {
        {"fade", 3, false},
        {"Audio", 0.5, false},
        {"memo", 3, true},
        {" MIDI Note ", 3, true},
        {"audio", 0, true},
        {"fade", -1, true},
        {"fade", std::nan(""), true},
        {"group", 10, false},
        {"network", 2, true},
        {"goto", 1, true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(QLabCueMarker::isInstantCue(row.type, row.duration), row.instant) << row.type << " " << row.duration;
    }
}

TEST(QLabCueMarker, PaletteTable) {
    struct Row {
        std::optional<QString> name;
        QColor fill;
        QColor outline;
    };
    const QColor defaultFill(24, 83, 12), defaultOutline(6, 57, 10);
    // Case is ignored but spaces are not trimmed, so " red" falls back to the default, unlike the
    // cue type lookup. Only the spelling "gray" is known.
    const Row rows[] = {
        {"Sky Blue", {50, 56, 62}, {118, 180, 226}}, {"RED", {59, 34, 35}, {246, 28, 45}},
        {"hot pink", {66, 36, 49}, {251, 0, 109}},   {"gray", {44, 43, 46}, {124, 117, 135}},
        {"grey", defaultFill, defaultOutline},       {" red", defaultFill, defaultOutline},
        {std::nullopt, defaultFill, defaultOutline}, {"", defaultFill, defaultOutline},
    };
    for (const Row& row : rows) {
        // The placeholder keeps the absent name distinguishable from the empty one in a failure
        // message.
        SCOPED_TRACE(row.name.value_or("<absent>").toStdString());
        EXPECT_EQ(QLabCueMarker::darkColorForQLabColorName(row.name), row.fill);
        EXPECT_EQ(QLabCueMarker::brightColorForQLabColorName(row.name), row.outline);
        EXPECT_EQ(QLabCueMarker::darkColorForQLabColorName(row.name).alpha(), 255);
    }
}

TEST(QLabCueMarker, DisplayAndTimerModeRawValues) {
    EXPECT_EQ(allQLabDisplayModes(),
              (QList<QLabDisplayMode>{QLabDisplayMode::topHorizontal, QLabDisplayMode::bottomHorizontal,
                                      QLabDisplayMode::bottomVertical}));
    for (QLabDisplayMode mode : allQLabDisplayModes()) EXPECT_EQ(qlabDisplayModeFromRawValue(rawValue(mode)), mode);
    EXPECT_EQ(rawValue(QLabDisplayMode::bottomVertical), 2);
    // The raw values run from 0 to 2, so 3 and -1 probe just outside both ends.
    EXPECT_EQ(qlabDisplayModeFromRawValue(3), std::nullopt);
    EXPECT_EQ(qlabDisplayModeFromRawValue(-1), std::nullopt);

    EXPECT_EQ(rawValue(QLabTimerMode::qlabTimerShowRemaining), 0);
    EXPECT_EQ(qlabTimerModeFromRawValue(1), QLabTimerMode::qlabTimerShowElapsed);
    EXPECT_EQ(qlabTimerModeFromRawValue(2), std::nullopt);
    EXPECT_EQ(allQLabTimerModes().size(), 2);
}

TEST(QLabCueMarker, EqualityComparesColoursByValue) {
    QLabCueMarker a = makeMarker(QLabCueMarker::Origin::live, "Q1");
    a.fillColor = QLabCueMarker::darkColorForQLabColorName(QString("red"));
    QLabCueMarker b = a;
    // Built from numbers instead of copied, so the match rests on the colour's components.
    b.fillColor = QColor(59, 34, 35);
    EXPECT_EQ(a, b);
    b.isPaused = true;
    EXPECT_NE(a, b);
}
