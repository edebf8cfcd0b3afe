/*
 * Checks the marker value types: colours with their one-letter aliases, quadrants, and markers
 * built from an origin. Colours and quadrants are taken from raw text and compared with the named
 * constants, and colours also go through JSON and back. The tables spell out raw values because
 * these are the stored form, so a changed spelling would stop saved data from decoding. The tests
 * share no state.
 */
#include "model/Marker.h"

#include <gtest/gtest.h>

#include <QJsonValue>
#include <QSet>

#include <unordered_set>

using namespace tolvek;

TEST(MarkerColor, RawValuesAliasesAndColours) {
    struct Row {
        MarkerColor named, alias;
        const char* rawValue;
        const char* aliasRawValue;
        int red, green, blue;
    };
    // Each row pairs a colour with its alias. Both must give the same RGB value, yet they keep
    // separate raw values and compare unequal.
    const Row rows[] = {
        {MarkerColor::red, MarkerColor::r, "red", "r", 162, 25, 31},
        {MarkerColor::magenta, MarkerColor::m, "magenta", "m", 208, 38, 112},
        {MarkerColor::purple, MarkerColor::p, "purple", "p", 73, 29, 139},
        {MarkerColor::blue, MarkerColor::b, "blue", "b", 0, 29, 108},
        {MarkerColor::cyan, MarkerColor::c, "cyan", "c", 0, 83, 154},
        {MarkerColor::teal, MarkerColor::t, "teal", "t", 0, 65, 68},
        {MarkerColor::green, MarkerColor::g, "green", "g", 14, 96, 39},
        {MarkerColor::amber, MarkerColor::a, "amber", "a", 255, 176, 0},
        {MarkerColor::orange, MarkerColor::o, "orange", "o", 254, 97, 0},
        {MarkerColor::violet, MarkerColor::v, "violet", "v", 120, 94, 240},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rawValue);
        EXPECT_EQ(row.named.rawValue(), QLatin1String(row.rawValue));
        EXPECT_EQ(row.alias.rawValue(), QLatin1String(row.aliasRawValue));
        EXPECT_EQ(MarkerColor::fromRawValue(QLatin1String(row.rawValue)), row.named);
        EXPECT_EQ(MarkerColor::fromRawValue(QLatin1String(row.aliasRawValue)), row.alias);
        EXPECT_NE(row.named, row.alias);  // an alias is a value of its own
        for (const QColor& colour : {row.named.color(), row.alias.color(), row.named.uiColor(), row.alias.uiColor()}) {
            // The tolerance absorbs float rounding only. One step of an 8-bit channel is 1/255,
            // about 0.0039, so a component that is off by one still fails.
            EXPECT_NEAR(colour.redF(), row.red / 255.0, 1e-4);
            EXPECT_NEAR(colour.greenF(), row.green / 255.0, 1e-4);
            EXPECT_NEAR(colour.blueF(), row.blue / 255.0, 1e-4);
            EXPECT_EQ(colour.alphaF(), 1.0f);
            EXPECT_EQ(colour.spec(), QColor::Rgb);
        }
        // Stored as the raw value; decoding reads it back exactly.
        EXPECT_EQ(row.alias.toJson(), QJsonValue(QLatin1String(row.aliasRawValue)));
        EXPECT_EQ(MarkerColor::fromJson(row.named.toJson()), row.named);
        EXPECT_EQ(MarkerColor::fromJson(row.alias.toJson()), row.alias);
    }
}

TEST(MarkerColor, CreationIsExactAndCaseSensitive) {
    // No trimming and no case folding: " red", "red " and "Red" are all refused, as is the doubled
    // alias "rr".
    for (const char* text : {"Red", "RED", "R", " red", "red ", "", "pink", "amber\n", "rr"}) {
        EXPECT_FALSE(MarkerColor::fromRawValue(QString::fromUtf8(text)).has_value()) << '"' << text << '"';
    }
    // JSON decoding has to refuse an unknown name, a number and a null value alike, by returning
    // an empty optional.
    EXPECT_FALSE(MarkerColor::fromJson(QJsonValue(QStringLiteral("pink"))).has_value());
    EXPECT_FALSE(MarkerColor::fromJson(QJsonValue(3)).has_value());
    EXPECT_FALSE(MarkerColor::fromJson(QJsonValue()).has_value());
}

TEST(MarkerColor, AllCasesInDeclarationOrderAndHashing) {
    const auto& all = MarkerColor::allCases();
    ASSERT_EQ(all.size(), 20u);
    QStringList rawValues;
    for (MarkerColor colour : all) rawValues << colour.rawValue();
    // Joining the raw values checks spelling and order in one comparison: the ten full names
    // first, then the ten aliases in the same order.
    EXPECT_EQ(rawValues.join(u','), QStringLiteral("red,magenta,purple,blue,cyan,teal,green,amber,orange,violet,"
                                                   "r,m,p,b,c,t,g,a,o,v"));

    // Twenty entries in both containers show that Qt and standard hashing work with an equality
    // that keeps "red" and "r" apart.
    QSet<MarkerColor> qset(all.begin(), all.end());
    std::unordered_set<MarkerColor> stdset(all.begin(), all.end());
    EXPECT_EQ(qset.size(), 20);
    EXPECT_EQ(stdset.size(), 20u);
    EXPECT_TRUE(qset.contains(MarkerColor::r));
    EXPECT_TRUE(qset.contains(MarkerColor::red));
}

TEST(MarkerQuadrant, RawValues) {
    const auto& all = MarkerQuadrant::allCases();
    ASSERT_EQ(all.size(), 4u);
    const char* expected[] = {"a", "b", "c", "d"};
    // The index ties each quadrant to its letter, so changing the order of the cases fails here
    // even if every letter still parses.
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].rawValue(), QLatin1String(expected[i]));
        EXPECT_EQ(MarkerQuadrant::fromRawValue(QLatin1String(expected[i])), all[i]);
    }
    EXPECT_EQ(MarkerQuadrant::fromRawValue(QStringLiteral("d")), MarkerQuadrant::d);
    for (const char* text : {"A", "e", "", "ab", " a"}) {
        EXPECT_FALSE(MarkerQuadrant::fromRawValue(QString::fromUtf8(text)).has_value()) << text;
    }
    QSet<MarkerQuadrant> set(all.begin(), all.end());
    EXPECT_EQ(set.size(), 4);
}

TEST(Marker, OriginGivesType) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The caller passes in the creation time, so it can be compared exactly. The type is not
    // passed: a local origin gives touch and a remote one gives osc.
    const Marker local = Marker::make(3, QStringLiteral("Door"), MarkerOrigin::local, MarkerColor::g, now);
    const Marker remote = Marker::make(4, QStringLiteral("Cue"), MarkerOrigin::remote, std::nullopt, now);
    EXPECT_EQ(local.type, MarkerType::touch);
    EXPECT_EQ(remote.type, MarkerType::osc);
    EXPECT_EQ(local.number, 3);
    EXPECT_EQ(local.color, MarkerColor::g);
    EXPECT_FALSE(remote.color.has_value());
    EXPECT_EQ(local.createdAt, now);
    EXPECT_FALSE(local.id.isNull());
    // Two markers made with the same timestamp must still get different ids.
    EXPECT_NE(local.id, remote.id);
}
