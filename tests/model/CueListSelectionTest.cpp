// Eos cue-list selection rules and the discovered cue lists of OSCSettings.
#include "model/EosCueListOption.h"
#include "model/OSCSettings.h"

#include "SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace tolvek;
using namespace std::chrono_literals;

namespace {

// Initialised before the tests run, so the bus address already points at a missing socket when the
// first settings object is built. qputenv returns false on failure, which a test can assert.
const bool kNoSessionBus = qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tolvek-settings-no-bus");

// Index and proxy number stay absent unless given, so an expected list without them also checks
// that nothing was filled in.
EosCueListOption list(int number, QString name, std::optional<int> index = std::nullopt,
                      std::optional<int> proxy = std::nullopt) {
    return EosCueListOption{number, std::move(name), index, proxy};
}

QList<int> numbers(const QList<EosCueListOption>& lists) {
    QList<int> result;
    for (const auto& option : lists) result.append(option.number);
    return result;
}

TEST(CueListSelection, Normalisation) {
    struct Row {
        QList<int> input;
        QSet<int> expected;
    };
    // A 0 swallows the other numbers, an empty input becomes {1}, and the rest are clamped to 1 to
    // 9999. Clamping can make new members: -4 turns into 1, not into 0.
    for (const Row& row : {Row{{0, 5}, {0}}, Row{{}, {1}}, Row{{-4, 12000}, {1, 9999}}, Row{{3, 3, 7}, {3, 7}},
                           Row{{9999, 10000}, {9999}}, Row{{0}, {0}}}) {
        EXPECT_EQ(normalizedEosCueListSelection(row.input), row.expected) << row.input.size();
    }
    // The extremes of the 64-bit range must clamp too; narrowing to int before the clamp could
    // wrap them into some other number.
    EXPECT_EQ(normalizedCueListNumber(INT64_MIN), 1);
    EXPECT_EQ(normalizedCueListNumber(INT64_MAX), 9999);
}

TEST(CueListSelection, Toggling) {
    struct Row {
        QSet<int> selection;
        int tapped;
        QSet<int> expected;
    };
    // Tapping an absent list adds it and tapping a present one removes it. Number 0 follows its
    // own rule: tapping it replaces the whole selection, and a numbered tap replaces it. Since -7
    // is clamped to 1, that row adds list 1 instead of switching to 0.
    const std::vector<Row> rows = {
        {{0}, 3, {3}},
        {{3}, 3, {3}},  // the last member stays
        {{3, 4}, 3, {4}},
        {{3}, 4, {3, 4}},
        {{3, 4}, 0, {0}},
        {{0}, 0, {0}},
        {{}, 5, {1, 5}},          // an empty selection counts as {1}
        {{0, 4}, 2, {2}},         // a selection holding 0 is "all"
        {{2}, 12000, {2, 9999}},  // the tapped number is clamped
        {{2}, -7, {1, 2}},
        // The model sets no limit on the number of lists; the picker stops at six.
        {{1, 2, 3, 4, 5, 6}, 7, {1, 2, 3, 4, 5, 6, 7}},
        {{1, 2, 3, 4, 5, 6}, 6, {1, 2, 3, 4, 5}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(toggledCueListSelection(row.selection, row.tapped), row.expected) << row.tapped;
    }
}

TEST(CueListSelection, CueListOrder) {
    // Lists with an index come first in index order, and equal indexes are ordered by number: 9
    // has index 0, then 1 and 3 share index 2. Lists without an index follow by number, here 2 and
    // 7.
    QList<EosCueListOption> lists{list(7, "g"), list(3, "c", 2), list(2, "b"), list(9, "i", 0), list(1, "a", 2)};
    const auto sorted = sortedWithProxyNumbers(lists);
    EXPECT_EQ(numbers(sorted), (QList<int>{9, 1, 3, 2, 7}));
    // Proxy numbers follow the sorted position, not the list number, so list 9 gets 8001 and list
    // 7 gets 8005.
    for (qsizetype i = 0; i < sorted.size(); ++i) EXPECT_EQ(sorted[i].proxyNumber, 8001 + i);
}

// Googletest builds a new fixture for each test. The tests keep the loaded settings in locals, so
// these are destroyed before the file and the secret store they were built from.
class CueListSettingsTest : public ::testing::Test {
protected:
    std::unique_ptr<OSCSettings> load() { return std::make_unique<OSCSettings>(file.store(), secrets, nullptr); }
    test::SettingsStoreFile file;
    SecretStore secrets{QStringLiteral("TolvekSettingsTest"), 2s};
};

TEST_F(CueListSettingsTest, SelectionDerivesTheFollowedList) {
    ASSERT_TRUE(kNoSessionBus);
    auto settings = load();
    QSignalSpy cueList(settings.get(), &OSCSettings::eosCueListChanged);
    // Several lists at once give the followed list 0, while a single one is followed itself.
    settings->setEosCueListSelection({2, 5});
    EXPECT_EQ(settings->eosCueList(), 0);
    settings->setEosCueListSelection({5});
    EXPECT_EQ(settings->eosCueList(), 5);
    // Repeating the same selection must not signal again: the two counted changes are the step to
    // 0 and the step from 0 to 5.
    settings->setEosCueListSelection({5});
    EXPECT_EQ(cueList.count(), 2);
    settings->setEosCueListSelection({0, 7});
    EXPECT_EQ(settings->eosCueListSelection(), QSet<int>{0});
    EXPECT_EQ(settings->eosCueList(), 0);
    settings->setEosCueListSelection({});
    EXPECT_EQ(settings->eosCueListSelection(), QSet<int>{1});
    EXPECT_EQ(settings->eosCueList(), 1);
    // What gets stored is the normalised selection rather than the empty set passed in, and the
    // derived list is written along with it.
    EXPECT_EQ(file.store().value("eosCueListSelection"), QVariant(QVariantList{qint64(1)}));
    EXPECT_EQ(file.store().value("eosCueList"), QVariant(qint64(1)));
}

TEST_F(CueListSettingsTest, StoredSelectionsAreReadLeniently) {
    struct Row {
        const char* name;
        QVariantMap stored;
        int cueList;
        QSet<int> selection;
    };
    // The stored list and the stored selection are read separately, so 0 beside [3] stays 0. A
    // missing selection, or one that is not an array, takes the stored list, while an array
    // without a usable entry gives {1}. Within an array, "x" is skipped, 6.9 becomes 6 and 1e300
    // is clamped to 9999. In the mixed row the 1 can come from "-2" or from true, so that row does
    // not tell the two apart.
    const std::vector<Row> rows = {
        {"list 0, no selection", {{"eosCueList", qint64(0)}}, 0, {0}},
        {"list 12, no selection", {{"eosCueList", qint64(12)}}, 12, {12}},
        {"list 0 with [3]", {{"eosCueList", qint64(0)}, {"eosCueListSelection", QVariantList{qint64(3)}}}, 0, {3}},
        {"texts and numbers", {{"eosCueListSelection", QVariantList{"3", "x", qint64(5)}}}, 1, {3, 5}},
        {"signed text, blank, double",
         {{"eosCueListSelection", QVariantList{"+4", "", 6.9, "-2", true}}},
         1,
         {1, 4, 6}},
        {"empty array", {{"eosCueListSelection", QVariantList{}}}, 1, {1}},
        {"nothing usable", {{"eosCueListSelection", QVariantList{"a", QVariantMap{}}}}, 1, {1}},
        {"not an array", {{"eosCueList", qint64(4)}, {"eosCueListSelection", "3"}}, 4, {4}},
        {"huge double", {{"eosCueListSelection", QVariantList{1e300}}}, 1, {9999}},
        {"list out of range", {{"eosCueList", qint64(-3)}}, 1, {1}},
        {"list too large", {{"eosCueList", qint64(12000)}}, 9999, {9999}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row has its own store, so a key written by an earlier row cannot reach a row that
        // leaves it out and expects the default.
        test::SettingsStoreFile caseFile;
        for (auto it = row.stored.cbegin(); it != row.stored.cend(); ++it)
            ASSERT_TRUE(caseFile.store().setValue(it.key(), it.value()));
        OSCSettings settings(caseFile.reopen(), secrets, nullptr);
        EXPECT_EQ(settings.eosCueList(), row.cueList);
        EXPECT_EQ(settings.eosCueListSelection(), row.selection);
    }
}

TEST_F(CueListSettingsTest, UpsertKeepsListsSortedWithProxiesFrom8001) {
    auto settings = load();
    QSignalSpy changes(settings.get(), &OSCSettings::discoveredEosCueListsChanged);
    // Without a name the list is called after its number.
    settings->upsertDiscoveredCueList(7, std::nullopt, std::nullopt);
    EXPECT_EQ(settings->discoveredEosCueLists(), (QList{list(7, "Cue List 7", std::nullopt, 8001)}));

    // The name is trimmed, and index 0 puts list 3 ahead of list 7, which has none. List 7 thereby
    // moves from 8001 to 8002: an upsert renumbers the proxies, so a proxy number must not be kept
    // across changes.
    settings->upsertDiscoveredCueList(3, QString("  Main  "), 0);
    EXPECT_EQ(settings->discoveredEosCueLists(),
              (QList{list(3, "Main", 0, 8001), list(7, "Cue List 7", std::nullopt, 8002)}));

    settings->upsertDiscoveredCueList(3, QString("   "), std::nullopt);  // blank name keeps "Main", index cleared
    settings->upsertDiscoveredCueList(7, QString("Side"), 1);
    // The number is clamped to 9999 before it is stored.
    settings->upsertDiscoveredCueList(12000, QString("Far"), std::nullopt);
    EXPECT_EQ(settings->discoveredEosCueLists(), (QList{list(7, "Side", 1, 8001), list(3, "Main", std::nullopt, 8002),
                                                        list(9999, "Far", std::nullopt, 8003)}));
    EXPECT_EQ(settings->cueListNumberByProxyNumber(), (QHash<int, int>{{8001, 7}, {8002, 3}, {8003, 9999}}));
    // One signal for each of the five upserts, as each of them changed the lists.
    EXPECT_EQ(changes.count(), 5);
    // Discovered lists live in memory only and are not written to the settings file.
    EXPECT_FALSE(file.store().contains("discoveredEosCueLists"));
}

TEST_F(CueListSettingsTest, UpdateReplacesOnlyWhenTheSortedListsDiffer) {
    auto settings = load();
    EXPECT_TRUE(settings->updateDiscoveredCueLists({list(2, "B"), list(1, "A")}));
    EXPECT_EQ(settings->discoveredEosCueLists(),
              (QList{list(1, "A", std::nullopt, 8001), list(2, "B", std::nullopt, 8002)}));
    QSignalSpy changes(settings.get(), &OSCSettings::discoveredEosCueListsChanged);
    // The proxy number 1 passed in is replaced by renumbering before the comparison. After
    // sorting, the lists are again A at 8001 and B at 8002, so nothing is replaced or signalled.
    EXPECT_FALSE(settings->updateDiscoveredCueLists({list(2, "B", std::nullopt, 1), list(1, "A")}));
    EXPECT_EQ(changes.count(), 0);
    EXPECT_TRUE(settings->updateDiscoveredCueLists({list(1, "A"), list(2, "B2")}));
    // An empty result is a real update that clears the lists, not a lack of news.
    EXPECT_TRUE(settings->updateDiscoveredCueLists({}));
    EXPECT_TRUE(settings->discoveredEosCueLists().isEmpty());
}

TEST_F(CueListSettingsTest, ReconcileDropsListsTheConsoleLacks) {
    struct Row {
        QSet<int> selection;
        QSet<int> after;
        bool reset;
    };
    // Only lists 1 and 2 are discovered. The result is true just when no selected list survives
    // and the selection falls back to {1}; dropping 9 from {2, 9} still returns false. 0 is kept
    // although no discovered list has that number.
    for (const Row& row : {Row{{2, 9}, {2}, false}, Row{{9}, {1}, true}, Row{{0}, {0}, false},
                           Row{{1, 2}, {1, 2}, false}, Row{{8, 9}, {1}, true}}) {
        auto settings = load();
        // The rows share one settings file, but discovered lists are not stored, so each newly
        // loaded object has to be given them again.
        settings->updateDiscoveredCueLists({list(1, "A"), list(2, "B")});
        settings->setEosCueListSelection(row.selection);
        EXPECT_EQ(settings->reconcileCueListSelection(), row.reset);
        EXPECT_EQ(settings->eosCueListSelection(), row.after);
    }
    // With nothing discovered every numbered selection falls back to list 1.
    auto settings = load();
    settings->setEosCueListSelection({4});
    EXPECT_TRUE(settings->reconcileCueListSelection());
    EXPECT_EQ(settings->eosCueList(), 1);
}

TEST_F(CueListSettingsTest, PickerOptions) {
    auto settings = load();
    settings->setEosCueListSelection({4});
    EXPECT_EQ(settings->availableCueListOptions(), (QList{list(0, "All"), list(1, "Cue List 1"), list(4, "")}));

    // Discovered lists replace the entry for list 1 and appear in index order, so 2 comes before
    // 5.
    settings->updateDiscoveredCueLists({list(5, "Five", 1), list(2, "Two", 0)});
    settings->setEosCueListSelection({0});
    EXPECT_EQ(numbers(settings->availableCueListOptions()), (QList<int>{0, 2, 5}));
    settings->setEosCueListSelection({3, 5});
    const auto options = settings->availableCueListOptions();
    EXPECT_EQ(numbers(options), (QList<int>{0, 2, 5, 3}));  // listed lists before the unlisted one
    EXPECT_EQ(options[3], list(3, ""));
}

TEST_F(CueListSettingsTest, DiscoveryCompleteness) {
    auto settings = load();
    EXPECT_FALSE(settings->isCueListDiscoveryComplete());
    // An expected count of 0 does not count as complete, even though zero lists have been
    // discovered.
    settings->setExpectedDiscoveredCueListCount(0);
    EXPECT_FALSE(settings->isCueListDiscoveryComplete());
    settings->setExpectedDiscoveredCueListCount(3);
    settings->upsertDiscoveredCueList(1, QString("A"), 0);
    settings->upsertDiscoveredCueList(2, QString("B"), 1);
    EXPECT_FALSE(settings->isCueListDiscoveryComplete());
    settings->upsertDiscoveredCueList(3, QString("C"), 2);
    EXPECT_TRUE(settings->isCueListDiscoveryComplete());
    EXPECT_FALSE(file.store().contains("expectedDiscoveredCueListCount"));
}

TEST_F(CueListSettingsTest, LaterListWinsARepeatedProxyNumber) {
    auto settings = load();
    // This setter keeps the proxy numbers as given. Renumbering would move list 2 to 8002, and the
    // clash tested here would not arise.
    settings->setDiscoveredEosCueLists({list(1, "A", 0, 8001), list(2, "B", 1, 8001)});
    EXPECT_EQ(settings->cueListNumberByProxyNumber(), (QHash<int, int>{{8001, 2}}));
}

}  // namespace
