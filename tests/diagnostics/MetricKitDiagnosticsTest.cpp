/*
 * Hands made-up MetricKit payloads to the subscriber and checks both results: breadcrumbs with a
 * summary, and JSON files in a diagnostics folder that is pruned to twenty entries. Breadcrumbs
 * are caught by a system log sink and stripped to their messages, which requires a flush first,
 * while the folder is listed straight after the call. The pruning test builds entries with
 * strictly rising creation dates, because age and not name decides what goes. The last test checks
 * that choice on plain lists of dates.
 */
#include "diagnostics/DiagnosticsTesting.h"
#include "diagnostics/MetricKitDiagnostics.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <mutex>
#include <thread>

using namespace tolvek;
namespace diag = tolvek::diagnostics;

namespace {

class MetricKitDiagnosticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        testhooks::resetBreadcrumbLog();
        testhooks::resetDiagnosticsFolder();
        // Runs on whichever thread delivers the text, hence the lock, and must be removed in
        // TearDown because it holds this.
        testhooks::setBreadcrumbSystemLogSink([this](const QByteArray& text) {
            std::lock_guard lock(mutex);
            breadcrumbs.append(QString::fromUtf8(text));
        });
        folder = home.path() + QStringLiteral("/.cache/Tolvek/tolvek-diagnostics");
    }
    void TearDown() override {
        testhooks::resetBreadcrumbLog();
        testhooks::resetDiagnosticsFolder();
        testhooks::setBreadcrumbSystemLogSink({});
    }
    // The messages of the breadcrumbs recorded so far.
    QStringList messages() {
        std::lock_guard lock(mutex);
        QStringList out;
        // Takes the text between the bracketed prefix and the trailing source position: "TOLVEK
        // [... M mem=10MB] hello (A.cpp:5)" gives "hello". The message part is greedy, so
        // parentheses inside a message stay in it.
        static const QRegularExpression form(QStringLiteral("^TOLVEK \\[[^\\]]*\\] (.*) \\([^()]*:\\d+\\)\\n$"));
        for (const QString& line : breadcrumbs) {
            const auto m = form.match(line);
            // A line of another shape is kept with a prefix instead of being skipped, so a
            // comparison of the list fails and shows it.
            out.append(m.hasMatch() ? m.captured(1) : QStringLiteral("malformed: ") + line);
        }
        return out;
    }
    QStringList entries() const {
        // Hidden and system entries are included because pruning counts them too. A folder that
        // does not exist gives an empty list.
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name);
    }

    // Creates an entry whose creation date is later than every earlier one
    // (file system timestamps advance in clock ticks).
    void createEntry(const QString& name, bool folderEntry = false) {
        const QString path = folder + QLatin1Char('/') + name;
        // Creates the entry, reads its creation date and starts over after a pause of at least 1
        // ms if the clock has not moved on. Two entries with equal dates would leave open which
        // one pruning removes first.
        for (int attempt = 0; attempt < 1000; ++attempt) {
            if (folderEntry) {
                // The file inside makes the folder non-empty, so that only a recursive removal can
                // get rid of it.
                QDir().mkpath(path + QStringLiteral("/inner"));
                QFile inner(path + QStringLiteral("/inner/x"));
                ASSERT_TRUE(inner.open(QIODevice::WriteOnly));
            } else {
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write("x");
            }
            const auto created = diag::creationTimeNs(path);
            ASSERT_TRUE(created.has_value());
            if (*created > lastCreated) {
                lastCreated = *created;
                return;
            }
            // The entry has to go before the next attempt, since opening an existing file again
            // would keep its old creation date.
            if (folderEntry) {
                QDir(path).removeRecursively();
            } else {
                QFile::remove(path);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Fatal assertions in this helper end only the helper; the calling test runs on, though it
        // is marked as failed.
        FAIL() << "creation dates do not advance";
    }

    test::ScopedHome home;
    QString folder;
    std::mutex mutex;
    QStringList breadcrumbs;
    // Newest creation date handed out so far, in nanoseconds; 0 lets the first entry pass at once.
    int64_t lastCreated = 0;
};

// One crash with every field set, one with none, and one hang. The CPU exception list stays unset,
// which the breadcrumb reports as 0 while the JSON omits the key.
DiagnosticPayload twoCrashes() {
    DiagnosticPayload payload;
    payload.crashDiagnostics = QList<CrashDiagnostic>{
        {11, 1, QStringLiteral("Namespace SIGNAL, Code 11")},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    payload.hangDiagnostics = QList<HangDiagnostic>{{2.5}};
    return payload;
}

// Time parts are joined by hyphens instead of colons, and the optional number at the end separates
// files written within the same second.
const QRegularExpression kDiagnosticName(
    QStringLiteral("^diagnostic-\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\dZ(-\\d+)?\\.json$"));

}  // namespace

TEST_F(MetricKitDiagnosticsTest, DiagnosticPayloadGivesBreadcrumbsAndAFile) {
    MetricKitDiagnostics subscriber;
    subscriber.didReceiveDiagnosticPayloads({twoCrashes()});
    testhooks::flushBreadcrumbLog();
    EXPECT_EQ(messages(),
              (QStringList{
                  QStringLiteral("MetricKit diagnostics received: crashes=2 hangs=1 cpuExceptions=0"),
                  QStringLiteral("MetricKit crash: signal=11 exceptionType=1 reason=Namespace SIGNAL, Code 11"),
                  QStringLiteral("MetricKit crash: signal=? exceptionType=? reason=?"),
              }));
    const QStringList names = entries();
    ASSERT_EQ(names.size(), 1);
    EXPECT_TRUE(kDiagnosticName.match(names[0]).hasMatch()) << names[0].toStdString();
    QFile file(folder + QLatin1Char('/') + names[0]);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    // Building the payload a second time must give the same bytes, so the comparison also relies
    // on the JSON being deterministic.
    EXPECT_EQ(stored, twoCrashes().jsonRepresentation());
    const QJsonObject json = QJsonDocument::fromJson(stored).object();
    EXPECT_EQ(json.value(QStringLiteral("crashDiagnostics")).toArray().size(), 2);
    EXPECT_EQ(json.value(QStringLiteral("crashDiagnostics"))
                  .toArray()
                  .at(0)
                  .toObject()
                  .value(QStringLiteral("signal"))
                  .toInt(),
              11);
    EXPECT_FALSE(json.contains(QStringLiteral("cpuExceptionDiagnostics")));

    // A second report within the same second keeps the first one's file.
    subscriber.didReceiveDiagnosticPayloads({DiagnosticPayload{}, DiagnosticPayload{}});
    // One file from before plus one for each of the two empty payloads. No flush precedes the
    // listing, so the files must exist when the call returns.
    EXPECT_EQ(entries().size(), 3);
    for (const QString& name : entries()) EXPECT_TRUE(kDiagnosticName.match(name).hasMatch()) << name.toStdString();
}

TEST_F(MetricKitDiagnosticsTest, MetricPayloads) {
    MetricKitDiagnostics subscriber;
    subscriber.didReceiveMetricPayloads({MetricPayload{}});
    testhooks::flushBreadcrumbLog();
    EXPECT_TRUE(messages().isEmpty());
    EXPECT_FALSE(QFile::exists(folder));  // no trace at all, not even the folder

    MetricPayload daily;
    // Eight different numbers, so two swapped counters would show in the text or, for the last
    // one, in the JSON value 8 checked below.
    daily.applicationExitMetrics = ApplicationExitMetrics{{1, 2, 3, 4, 5}, {6, 7, 8}};
    subscriber.didReceiveMetricPayloads({daily});
    testhooks::flushBreadcrumbLog();
    EXPECT_EQ(messages(), QStringList{QStringLiteral(
                              "MetricKit exits (daily): bg[normal=1 abnormal=2 memory=3 watchdog=4 taskTimeout=5] "
                              "fg[abnormal=6 memory=7 watchdog=8]")});
    const QStringList names = entries();
    ASSERT_EQ(names.size(), 1);
    EXPECT_TRUE(names[0].startsWith(QStringLiteral("metrics-")) && names[0].endsWith(QStringLiteral("Z.json")));
    const QJsonObject json = QJsonDocument::fromJson([&] {
                                 QFile f(folder + QLatin1Char('/') + names[0]);
                                 f.open(QIODevice::ReadOnly);
                                 return f.readAll();
                             }())
                                 .object();
    EXPECT_EQ(json.value(QStringLiteral("applicationExitMetrics"))
                  .toObject()
                  .value(QStringLiteral("foregroundExitData"))
                  .toObject()
                  .value(QStringLiteral("cumulativeAppWatchdogExitCount"))
                  .toInt(),
              8);
}

TEST_F(MetricKitDiagnosticsTest, FolderIsPrunedToTheTwentyNewestByCreationDate) {
    QDir().mkpath(folder);
    // 20 entries before a write: 20 after it, without the oldest.
    for (int i = 0; i < 20; ++i) createEntry(QStringLiteral("diagnostic-old-%1.json").arg(i, 2, 10, QLatin1Char('0')));
    MetricKitDiagnostics subscriber;
    // The write makes 21 entries, so exactly one has to go: number 00, created first.
    subscriber.didReceiveDiagnosticPayloads({DiagnosticPayload{}});
    QStringList names = entries();
    EXPECT_EQ(names.size(), 20);
    EXPECT_FALSE(names.contains(QStringLiteral("diagnostic-old-00.json")));
    EXPECT_TRUE(names.contains(QStringLiteral("diagnostic-old-01.json")));

    // 25 entries, some not payload files (hidden, a folder, any name), their
    // names in no date order: the write adds the 26th and leaves the 20 newest.
    for (const QString& name : entries()) {
        const QString path = folder + QLatin1Char('/') + name;
        QFile::remove(path);
    }
    // The folder is empty again, so no earlier date has to be exceeded.
    lastCreated = 0;
    // Listed from oldest to newest, which differs from the alphabetical order; pruning by name
    // would remove other entries.
    const QStringList byAge = {QStringLiteral("zz-oldest.txt"), QStringLiteral(".hidden"), QStringLiteral("sub"),
                               QStringLiteral("aa-third.json"), QStringLiteral("metrics-x.json")};
    for (const QString& name : byAge) createEntry(name, name == QLatin1String("sub"));
    for (int i = 0; i < 20; ++i) createEntry(QStringLiteral("newer-%1").arg(i));
    ASSERT_EQ(entries().size(), 25);
    // 26 entries minus 20 leaves six to remove: the five from byAge and newer-0. What stays is
    // newer-1 to newer-19 and the file just written.
    subscriber.didReceiveDiagnosticPayloads({DiagnosticPayload{}});
    names = entries();
    EXPECT_EQ(names.size(), 20);
    for (const QString& gone : byAge) EXPECT_FALSE(names.contains(gone)) << gone.toStdString();
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/sub")));
    EXPECT_FALSE(names.contains(QStringLiteral("newer-0")));
    EXPECT_TRUE(names.contains(QStringLiteral("newer-1")));
    EXPECT_EQ(names.filter(kDiagnosticName).size(), 1);
}

TEST(DiagnosticsPruning, WhichEntriesGo) {
    using Dates = std::vector<std::optional<int64_t>>;
    struct Row {
        const char* name;
        Dates dates;
        int keep;
        // Positions in dates, in the order of removal with the oldest first.
        std::vector<size_t> removed;
    };
    // In the second row five entries with three to keep lose two: date 10 at position 1, then date
    // 20 at position 3. In the last row date 1 goes first and then the earliest listed of the
    // three equal dates, which gives 3 before 0.
    const Row rows[] = {
        {"at the limit nothing goes", Dates{5, 4, 3}, 3, {}},
        {"oldest first", Dates{50, 10, 40, 20, 30}, 3, {1, 3}},
        {"undated entries count as oldest", Dates{10, std::nullopt, 20, std::nullopt}, 2, {1, 3}},
        {"equal dates keep listing order", Dates{7, 7, 7, 1}, 2, {3, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(diag::entriesToRemove(row.dates, row.keep), row.removed);
    }
}
