/*
 * Checks a key-value settings store that keeps typed values in one JSON file, along with the
 * functions that decode, encode and read that text. Tests usually change a store, then look at the
 * result from outside it: through the raw bytes, through jq, or through a second store over a
 * renamed copy, so that state held in memory cannot hide what the file lacks. Stores built from a
 * path alone write during each call; the coalesced ones need a scheduler run, a flush or their
 * destruction before the file can be inspected. The last tests drive that scheduler by hand, so
 * elapsed time is exact except where the system scheduler is used on purpose.
 */
#include "platform/DefaultsJson.h"
#include "platform/DefaultsStore.h"

#include "support/FileSizeLimit.h"
#include "support/ManualScheduler.h"
#include "support/TestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QIODevice>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>

using namespace tolvek;

using test::readFile;
using test::writeFile;

namespace {

QString shellQuote(const QString& text) {
    // Inside single quotes the shell has no escape, so each quote in the text closes the string,
    // adds an escaped quote and opens the string again: it's becomes 'it'\''s'.
    QString quoted = text;
    quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// jq's view of one member: its JSON type name.
QString jqType(const QString& file, const QString& key) {
    // The key travels as a jq variable rather than as part of the program, so names such as
    // "$data" need no jq escaping. Both texts go into one arg call, which substitutes them in a
    // single pass: a "%2" inside the key would stay as it is.
    QByteArray out;
    const int code = test::runCommand(
        QStringLiteral("jq -r --arg k %1 '.[$k] | type' %2").arg(shellQuote(key), shellQuote(file)), &out);
    // A failed run gives a text that is no JSON type name, so the caller's comparison fails with a
    // readable cause. An absent key does not end up here: jq reports its type as "null".
    if (code != 0) return QStringLiteral("jq failed");
    return QString::fromUtf8(out).trimmed();
}

// The Qt log lines written while alive.
class CapturedLog {
public:
    // The recorded lines are static because a Qt message handler is a plain function without an
    // object. Instances therefore share one list, and a new one empties it, so only one should be
    // alive at a time. Messages are recorded but not passed on to the previous handler.
    CapturedLog() {
        lines().clear();
        previous_ = qInstallMessageHandler(&record);
    }
    // Restoring the earlier handler keeps later tests from recording into this list and gives them
    // their normal log output back.
    ~CapturedLog() { qInstallMessageHandler(previous_); }
    bool contains(const QString& text) const {
        return std::any_of(lines().cbegin(), lines().cend(), [&](const QString& line) { return line.contains(text); });
    }
    QString all() const { return lines().join(QLatin1Char('\n')); }

private:
    static QStringList& lines() {
        static QStringList recorded;
        return recorded;
    }
    static void record(QtMsgType, const QMessageLogContext&, const QString& message) { lines().append(message); }
    QtMessageHandler previous_ = nullptr;
};

// GoogleTest builds a new fixture for each test, so each starts with its own empty temporary
// folder, which goes when the test ends.
class DefaultsStoreTest : public ::testing::Test {
protected:
    // The Tolvek subfolder does not exist at first. The store creates it on its first write; tests
    // that place a file there beforehand must make it themselves.
    QString path() const { return dir.path() + QStringLiteral("/Tolvek/Tolvek.json"); }
    QTemporaryDir dir;
};

// A copy of the file under another name: a store over it parses the file
// afresh (QSettings caches files it has open by name).
QString freshCopy(const QString& source, const QString& folder, const QString& name) {
    // QFile::copy refuses to overwrite, so an older copy has to go first or the test would read
    // stale content. The copy holds only what has reached the disk by now, not changes a store
    // still keeps in memory.
    const QString target = folder + QLatin1Char('/') + name;
    QFile::remove(target);
    QFile::copy(source, target);
    return target;
}

// The length is given because the text starts with a zero byte, where a plain C string would end.
// Fourteen bytes are written out and the fifteenth is the literal's own terminator, so the value
// also ends in zero. It is not valid UTF-8 and contains the text of the marker used for binary
// data, so treating it as text would damage it.
const QByteArray kBinary = QByteArray("\x00\x01\xff\xfe{\"$data\"}\n", 15);

QVariantMap sampleValues() {
    // The keys that begin with a dollar sign must come back unchanged, although the file itself
    // uses an object with the member "$data" to stand for bytes. The text stored under that very
    // name must not be mistaken for base64. The ratio 3.0 beside the count 3 shows whether kinds
    // survive inside a map too.
    QVariantMap nested;
    nested.insert(QStringLiteral("count"), 3);
    nested.insert(QStringLiteral("ratio"), 3.0);
    nested.insert(QStringLiteral("$data"), QStringLiteral("a text under the marker's name"));
    nested.insert(QStringLiteral("$$already"), true);
    nested.insert(QStringLiteral("blob"), kBinary);
    return {
        {QStringLiteral("flagOn"), true},
        {QStringLiteral("flagOff"), false},
        {QStringLiteral("port"), 3037},
        {QStringLiteral("int64Max"), QVariant::fromValue(std::numeric_limits<qint64>::max())},
        {QStringLiteral("int64Min"), QVariant::fromValue(std::numeric_limits<qint64>::min())},
        {QStringLiteral("negative"), -12},
        {QStringLiteral("wholeDouble"), 2.0},
        {QStringLiteral("tenth"), 0.1},
        {QStringLiteral("hugeDouble"), 1e20},
        {QStringLiteral("tinyDouble"), -5e-324},
        {QStringLiteral("text"), QStringLiteral("Ünïcode \"quoted\" \\ back\nline\ttab \x01 😀")},
        {QStringLiteral("emptyText"), QString()},
        {QStringLiteral("names"), QStringList{QStringLiteral("a"), QStringLiteral("b c")}},
        {QStringLiteral("emptyList"), QVariantList()},
        {QStringLiteral("mixed"),
         QVariantList{1, 2.5, 4.0, QStringLiteral("x"), false, kBinary, QVariantList{QStringLiteral("deep")},
                      QVariantMap{{QStringLiteral("k"), 1}}}},
        {QStringLiteral("dictionary"), nested},
        {QStringLiteral("emptyDictionary"), QVariantMap()},
        {QStringLiteral("data"), kBinary},
        {QStringLiteral("emptyData"), QByteArray()},
        {QStringLiteral("$topLevelDollar"), 7},
    };
}

// The value as the store gives it back: integers as qint64, lists as
// QVariantList, hashes as maps.
QVariant canonicalOf(const QVariant& v) { return *canonicalDefaultsValue(v); }

// Compares kinds before values, because QVariant equality may treat an integer and a double of the
// same amount as equal. Lists and maps are walked element by element for the same reason, with the
// path added to the trace, as in "dictionary.count". A failed ASSERT leaves only the current call;
// the caller goes on with the next element.
void expectSameKindAndValue(const QVariant& actual, const QVariant& expected, const QString& where) {
    SCOPED_TRACE(where.toStdString());
    ASSERT_EQ(actual.typeId(), expected.typeId()) << actual.typeName() << " vs " << expected.typeName();
    if (expected.typeId() == QMetaType::QVariantList) {
        // The sizes must match before the loop, since it indexes both lists by the same position.
        const QVariantList a = actual.toList(), e = expected.toList();
        ASSERT_EQ(a.size(), e.size());
        for (qsizetype i = 0; i < a.size(); ++i)
            expectSameKindAndValue(a[i], e[i], where + QStringLiteral("[%1]").arg(i));
    } else if (expected.typeId() == QMetaType::QVariantMap) {
        const QVariantMap a = actual.toMap(), e = expected.toMap();
        // QMap returns its keys sorted, so this comparison finds missing and extra keys without
        // depending on insertion order.
        ASSERT_EQ(a.keys(), e.keys());
        for (const QString& k : e.keys()) expectSameKindAndValue(a.value(k), e.value(k), where + QLatin1Char('.') + k);
    } else if (expected.typeId() == QMetaType::Double) {
        // The comparison is exact, as a double must survive the trip through text bit for bit. The
        // sign is checked apart because 0.0 and -0.0 compare equal.
        EXPECT_EQ(actual.toDouble(), expected.toDouble());
        EXPECT_EQ(std::signbit(actual.toDouble()), std::signbit(expected.toDouble()));
    } else {
        EXPECT_EQ(actual, expected);
    }
}

}  // namespace

// Follows one set of values through three views: the writing store, an outside JSON reader, and
// new stores that parse the file. The inner scope ends the writer before the file is examined.
TEST_F(DefaultsStoreTest, ValuesKeepTheirKindsAcrossAReload) {
    const QVariantMap values = sampleValues();
    {
        DefaultsStore store(path());
        for (auto it = values.begin(); it != values.end(); ++it) {
            ASSERT_TRUE(store.setValue(it.key(), it.value())) << it.key().toStdString();
        }
        // The writing instance already answers in the canonical kinds.
        for (auto it = values.begin(); it != values.end(); ++it) {
            // The port goes in as an int but is already expected back as a qint64, so callers see
            // the same kind before and after a restart.
            expectSameKindAndValue(store.value(it.key()), canonicalOf(it.value()),
                                   QStringLiteral("writer ") + it.key());
        }
    }

    // The file is valid JSON with the JSON kinds an outside reader expects.
    ASSERT_TRUE(test::haveProgram(QStringLiteral("jq")));
    // With -e, jq's exit status is 0 only when the last result is neither false nor null, so one
    // status check covers both valid syntax and an object at the top.
    ASSERT_EQ(test::runCommand(QStringLiteral("jq -e 'type == \"object\"' %1").arg(shellQuote(path()))), 0)
        << readFile(path()).toStdString();
    EXPECT_EQ(jqType(path(), QStringLiteral("flagOn")), QStringLiteral("boolean"));
    EXPECT_EQ(jqType(path(), QStringLiteral("port")), QStringLiteral("number"));
    EXPECT_EQ(jqType(path(), QStringLiteral("wholeDouble")), QStringLiteral("number"));
    EXPECT_EQ(jqType(path(), QStringLiteral("text")), QStringLiteral("string"));
    EXPECT_EQ(jqType(path(), QStringLiteral("names")), QStringLiteral("array"));
    EXPECT_EQ(jqType(path(), QStringLiteral("dictionary")), QStringLiteral("object"));
    QByteArray base64;
    // Bytes have no JSON type of their own: the file holds them as an object whose "$data" member
    // is base64. The raw output ends in a newline, which is trimmed before decoding.
    ASSERT_EQ(test::runCommand(QStringLiteral("jq -r '.data[\"$data\"]' %1").arg(shellQuote(path())), &base64), 0);
    EXPECT_EQ(QByteArray::fromBase64(base64.trimmed()), kBinary);
    // The fraction has to be in the text itself, for jq calls 2 and 2.0 both "number". Written as
    // 2, the value would be read back as an integer.
    EXPECT_TRUE(readFile(path()).contains("\"wholeDouble\": 2.0"));

    // A new instance over the file (and over a copy, which QSettings must
    // parse afresh) reads every value back in its kind.
    const QString copy = freshCopy(path(), dir.path(), QStringLiteral("copy.json"));
    for (const QString& file : {path(), copy}) {
        DefaultsStore reloaded(file);
        // The loop below looks only for expected keys; the count also catches keys that were never
        // stored.
        EXPECT_EQ(reloaded.allKeys().size(), values.size());
        for (auto it = values.begin(); it != values.end(); ++it) {
            expectSameKindAndValue(reloaded.value(it.key()), canonicalOf(it.value()),
                                   file + QLatin1Char(' ') + it.key());
        }
        EXPECT_EQ(reloaded.dataValue(QStringLiteral("data")), kBinary);
        EXPECT_EQ(reloaded.stringListValue(QStringLiteral("names")),
                  (QStringList{QStringLiteral("a"), QStringLiteral("b c")}));
        // The magnitude of this number is one more than the largest qint64, so a parser that read
        // the digits first and negated them afterwards would overflow.
        EXPECT_EQ(reloaded.int64Value(QStringLiteral("int64Min")), std::numeric_limits<int64_t>::min());
    }
}

// A typed read answers only when the stored kind fits, and otherwise gives no value instead of
// converting: the string "5" is not a number, and the double 5.0 is not an integer even though it
// is whole.
TEST_F(DefaultsStoreTest, TypedReadsRefuseStoredValuesOfAnotherKind) {
    DefaultsStore store(path());
    store.setValue(QStringLiteral("bool"), true);
    store.setValue(QStringLiteral("int"), 5);
    store.setValue(QStringLiteral("double"), 5.0);
    store.setValue(QStringLiteral("string"), QStringLiteral("5"));
    store.setValue(QStringLiteral("strings"), QStringList{QStringLiteral("a")});
    store.setValue(QStringLiteral("mixed"), QVariantList{QStringLiteral("a"), 1});
    store.setValue(QStringLiteral("map"), QVariantMap{{QStringLiteral("a"), 1}});
    store.setValue(QStringLiteral("data"), QByteArray("5"));
    const QString copy = freshCopy(path(), dir.path(), QStringLiteral("kinds.json"));
    DefaultsStore reloaded(copy);

    // The rows fill these fields by position, so a new column has to be added in the same place
    // here and in every row.
    struct Row {
        const char* key;
        bool asBool, asInt, asDouble, asString, asStringList, asList, asMap, asData;
    };
    // Two kinds answer to more than one read. An integer may also be read as a double, and a list
    // made up of strings may be read as a string list or as a general list. Adding the number 1 to
    // such a list leaves only the general read.
    const Row rows[] = {
        // key        bool   int    double string strList list   map    data
        {"bool", true, false, false, false, false, false, false, false},
        {"int", false, true, true, false, false, false, false, false},
        {"double", false, false, true, false, false, false, false, false},
        {"string", false, false, false, true, false, false, false, false},
        {"strings", false, false, false, false, true, true, false, false},
        {"mixed", false, false, false, false, false, true, false, false},
        {"map", false, false, false, false, false, false, true, false},
        {"data", false, false, false, false, false, false, false, true},
        {"absent", false, false, false, false, false, false, false, false},
    };
    // Running the same table over the writer and over a store that parsed the copy shows that
    // kinds do not depend on whether a value came from a call or from the file.
    for (DefaultsStore* s : {&store, &reloaded}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.key);
            const QString key = QString::fromLatin1(row.key);
            EXPECT_EQ(s->boolValue(key).has_value(), row.asBool);
            EXPECT_EQ(s->int64Value(key).has_value(), row.asInt);
            EXPECT_EQ(s->doubleValue(key).has_value(), row.asDouble);
            EXPECT_EQ(s->stringValue(key).has_value(), row.asString);
            EXPECT_EQ(s->stringListValue(key).has_value(), row.asStringList);
            EXPECT_EQ(s->listValue(key).has_value(), row.asList);
            EXPECT_EQ(s->mapValue(key).has_value(), row.asMap);
            EXPECT_EQ(s->dataValue(key).has_value(), row.asData);
        }
        EXPECT_EQ(s->doubleValue(QStringLiteral("int")), 5.0);
        EXPECT_EQ(s->boolValue(QStringLiteral("bool")), true);
    }
}

TEST_F(DefaultsStoreTest, RemovalAndRefusedValues) {
    DefaultsStore store(path());
    QStringList changed;
    // Collects keys in the order of the notifications, so the later comparison checks order and
    // repetition as well as which keys changed.
    QObject::connect(&store, &DefaultsStore::valueChanged, [&](const QString& key) { changed.append(key); });
    ASSERT_TRUE(store.setValue(QStringLiteral("keep"), 1));
    ASSERT_TRUE(store.setValue(QStringLiteral("drop"), QStringLiteral("x")));
    ASSERT_TRUE(store.setValue(QStringLiteral("alsoDrop"), 2));
    EXPECT_TRUE(store.remove(QStringLiteral("drop")));
    EXPECT_TRUE(store.setValue(QStringLiteral("alsoDrop"), QVariant()));  // an invalid value removes
    // Removing a key that was never there succeeds, because the wanted state already holds.
    EXPECT_TRUE(store.remove(QStringLiteral("neverThere")));
    EXPECT_FALSE(store.contains(QStringLiteral("drop")));
    EXPECT_EQ(store.allKeys(), QStringList{QStringLiteral("keep")});
    // Three sets and two removals; the absent key changes nothing.
    EXPECT_EQ(changed, (QStringList{QStringLiteral("keep"), QStringLiteral("drop"), QStringLiteral("alsoDrop"),
                                    QStringLiteral("drop"), QStringLiteral("alsoDrop")}));

    // Taken before the refused calls, so that the byte comparison after them shows that none
    // altered the file.
    const QByteArray before = readFile(path());
    // A date has no kind in the store, NaN and infinity have no JSON number, and the largest
    // quint64 does not fit a qint64. One unsupported element refuses its whole list rather than
    // being dropped from it. Keys are checked as well: an empty one and one with a slash are
    // turned down.
    EXPECT_FALSE(store.setValue(QStringLiteral("when"), QDateTime::currentDateTimeUtc()));
    EXPECT_FALSE(store.setValue(QStringLiteral("nan"), std::nan("")));
    EXPECT_FALSE(store.setValue(QStringLiteral("inf"), INFINITY));
    EXPECT_FALSE(store.setValue(QStringLiteral("big"), QVariant::fromValue(std::numeric_limits<quint64>::max())));
    EXPECT_FALSE(store.setValue(QStringLiteral("list"), QVariantList{1, QDateTime::currentDateTimeUtc()}));
    EXPECT_FALSE(store.setValue(QString(), 1));
    EXPECT_FALSE(store.setValue(QStringLiteral("group/key"), 1));
    EXPECT_EQ(readFile(path()), before);
    EXPECT_EQ(store.allKeys(), QStringList{QStringLiteral("keep")});

    DefaultsStore reloaded(freshCopy(path(), dir.path(), QStringLiteral("removed.json")));
    EXPECT_EQ(reloaded.allKeys(), QStringList{QStringLiteral("keep")});
    // Only the store file itself is left: no temporary files of the atomic writes.
    EXPECT_EQ(QDir(dir.path() + QStringLiteral("/Tolvek")).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("Tolvek.json")});
}

// Loading and setting aside are separate steps: a store over unreadable text starts empty, but the
// text stays in place until a write would replace it. A user who only reads settings therefore
// keeps the damaged file where it was.
TEST_F(DefaultsStoreTest, MalformedFileLoadsEmptyAndIsKeptAsideBeforeTheFirstWrite) {
    QDir().mkpath(dir.path() + QStringLiteral("/Tolvek"));
    const QByteArray garbage = "{\"eosHost\": \"10.0.0.1\", \"eosPort\": 30";  // cut off mid-write
    writeFile(path(), garbage);
    {
        DefaultsStore store(path());
        EXPECT_TRUE(store.allKeys().isEmpty());
        EXPECT_FALSE(store.stringValue(QStringLiteral("eosHost")).has_value());
        EXPECT_TRUE(store.remove(QStringLiteral("eosHost")));  // absent: nothing written
        EXPECT_EQ(readFile(path()), garbage);                  // reading leaves it alone
        EXPECT_FALSE(QFile::exists(path() + QStringLiteral(".corrupt")));

        // The first real change is what sets the old text aside; the new file then holds only
        // values set since the load, with nothing salvaged from the damaged text.
        ASSERT_TRUE(store.setValue(QStringLiteral("qlabPort"), 53000));
        EXPECT_EQ(readFile(path() + QStringLiteral(".corrupt")), garbage);
        EXPECT_EQ(store.allKeys(), QStringList{QStringLiteral("qlabPort")});
    }
    EXPECT_EQ(test::runCommand(QStringLiteral("jq -e '.qlabPort == 53000' %1").arg(shellQuote(path()))), 0);

    // A second malformed file later does not replace the first copy.
    const QByteArray garbage2 = "not json at all";
    // The first store has gone out of scope by now, so no live instance holds older content for
    // this name when the file is replaced from outside.
    writeFile(path(), garbage2);
    DefaultsStore again(path());
    ASSERT_TRUE(again.setValue(QStringLiteral("x"), 1));
    EXPECT_EQ(readFile(path() + QStringLiteral(".corrupt")), garbage);
    // When the plain name is taken, the next copy gets a number, starting at 2, so each damaged
    // text survives under its own name.
    EXPECT_EQ(readFile(path() + QStringLiteral(".corrupt.2")), garbage2);
    EXPECT_EQ(again.allKeys(), QStringList{QStringLiteral("x")});
}

// The failure shows in the return value alone, and the folder stays where it is, unlike the links
// and FIFOs of a later test, which are moved out of the way.
TEST_F(DefaultsStoreTest, UnwritableLocationReportsFailure) {
    // The store's path is a folder: nothing can be written there.
    QDir().mkpath(path());
    DefaultsStore store(path());
    EXPECT_FALSE(store.setValue(QStringLiteral("a"), 1));
    EXPECT_TRUE(QFileInfo(path()).isDir());
}

// Separates the two results of a change: false says that the file was not updated, while the value
// in memory has changed all the same. The file must hold either the complete old text or the
// complete new one.
TEST_F(DefaultsStoreTest, AFailedWriteIsLoggedAndLeavesTheFileWhole) {
    DefaultsStore store(path());
    ASSERT_TRUE(store.setValue(QStringLiteral("small"), 1));
    const QByteArray before = readFile(path());
    const QString large(4096, QLatin1Char('x'));
    CapturedLog log;
    {
        // The limit holds only within this scope, so the write after it can succeed. The large
        // value alone takes 4096 bytes against 256 allowed.
        test::FileSizeLimit limit(256);  // as on a full disk: the new text does not fit
        EXPECT_FALSE(store.setValue(QStringLiteral("large"), large));
        // Removing the small value fails too, although it shortens the text: the store still holds
        // the large value from the failed call, and the whole content is written each time.
        EXPECT_FALSE(store.remove(QStringLiteral("small")));
        // Never replaced by a cut-off text.
        EXPECT_EQ(readFile(path()), before);
        EXPECT_EQ(store.stringValue(QStringLiteral("large")), large);  // kept in memory
    }
    EXPECT_TRUE(log.contains(QStringLiteral("could not be written; the value of large is kept in memory")))
        << log.all().toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("could not be written; the removal of small is kept in memory")));

    // The next write that succeeds carries the kept changes.
    ASSERT_TRUE(store.setValue(QStringLiteral("after"), true));
    DefaultsStore reloaded(freshCopy(path(), dir.path(), QStringLiteral("after.json")));
    // One successful write brings three changes to the file: the new key, the large value, and the
    // absence of "small", whose removal had failed earlier.
    EXPECT_EQ(reloaded.allKeys(), (QStringList{QStringLiteral("after"), QStringLiteral("large")}));
}

TEST_F(DefaultsStoreTest, AFileWithNestedNullsReadsAndStaysWritable) {
    QDir().mkpath(dir.path() + QStringLiteral("/Tolvek"));
    // Nulls are placed in an object, in a list, in a list within a list and at the top level,
    // because each is dropped at its own depth.
    writeFile(path(), R"({"a": 1, "c": {"d": 2, "e": null}, "l": [null, 3, [null]], "n": null})");
    DefaultsStore store(path());
    EXPECT_EQ(store.mapValue(QStringLiteral("c")), (QVariantMap{{QStringLiteral("d"), qint64(2)}}));
    // Dropping a null closes the gap, so 3 moves from position 1 to position 0, and the inner list
    // stays as an empty one instead of vanishing.
    EXPECT_EQ(store.listValue(QStringLiteral("l")), (QVariantList{qint64(3), QVariantList()}));
    EXPECT_FALSE(store.contains(QStringLiteral("n")));

    // Every later write reaches the file, and the file keeps what was read.
    CapturedLog log;
    ASSERT_TRUE(store.setValue(QStringLiteral("x"), 1));
    ASSERT_TRUE(store.remove(QStringLiteral("a")));
    EXPECT_FALSE(log.contains(QStringLiteral("could not be written"))) << log.all().toStdString();
    EXPECT_FALSE(QFile::exists(path() + QStringLiteral(".corrupt")));
    // The has test is needed for the removed key, since reading an absent member in jq gives null
    // just as a stored null would.
    EXPECT_EQ(test::runCommand(QStringLiteral("jq -e '.x == 1 and .c == {\"d\": 2} and .l == [3, []] and "
                                              "(has(\"a\") | not)' %1")
                                   .arg(shellQuote(path()))),
              0)
        << readFile(path()).toStdString();
}

// One number that cannot be represented must not cost the user the other settings, so the file
// counts as readable and only the affected top-level entries are missing.
TEST_F(DefaultsStoreTest, ANumberBeyondTheDoubleRangeReadsAsAbsentAndTheRestIsKept) {
    QDir().mkpath(dir.path() + QStringLiteral("/Tolvek"));
    // A double reaches about 1.8e308, so 1e400 overflows in either sign. Within "deep" the number
    // sits two levels down.
    writeFile(path(), R"({"eosHost": "10.0.0.1", "huge": 1e400, "deep": {"n": [-1e400]}, "eosPort": 3037})");
    DefaultsStore store(path());
    EXPECT_EQ(store.stringValue(QStringLiteral("eosHost")), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(store.int64Value(QStringLiteral("eosPort")), 3037);
    EXPECT_FALSE(store.contains(QStringLiteral("huge")));
    EXPECT_FALSE(store.doubleValue(QStringLiteral("huge")).has_value());
    // Here the whole top-level entry disappears, whereas a nested null costs only its own element:
    // a shortened list would otherwise pass for the stored one.
    EXPECT_FALSE(store.contains(QStringLiteral("deep")));
    ASSERT_TRUE(store.setValue(QStringLiteral("qlabPort"), 53000));
    DefaultsStore reloaded(freshCopy(path(), dir.path(), QStringLiteral("huge.json")));
    EXPECT_EQ(reloaded.allKeys(),
              (QStringList{QStringLiteral("eosHost"), QStringLiteral("eosPort"), QStringLiteral("qlabPort")}));
}

// Opening a FIFO for reading can wait forever for a writer, and /dev/zero never ends, so the store
// has to look at the type of the entry before it reads. Links are judged by what they lead to.
TEST_F(DefaultsStoreTest, WhatIsNotARegularFileIsMovedAsideUnread) {
    // The target lies outside the store's folder, so clearing that folder between the rows does
    // not remove it.
    const QString fifo = dir.path() + QStringLiteral("/elsewhere.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const struct {
        const char* name;
        std::function<bool(const QString&)> make;
        bool isLink;
    } rows[] = {
        {"link to /dev/zero", [](const QString& p) { return QFile::link(QStringLiteral("/dev/zero"), p); }, true},
        {"link to a FIFO", [&](const QString& p) { return QFile::link(fifo, p); }, true},
        {"FIFO", [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Clearing the folder also removes the entry set aside by the previous row; otherwise
        // ".corrupt" would be taken and the name expected below would not be the one used.
        QDir(dir.path() + QStringLiteral("/Tolvek")).removeRecursively();
        QDir().mkpath(dir.path() + QStringLiteral("/Tolvek"));
        ASSERT_TRUE(row.make(path()));
        // Must exist before the store, because the message is logged while the store is being
        // constructed. The move happens at load here, not at the first write as with malformed
        // text.
        CapturedLog log;
        DefaultsStore store(path());  // neither blocks nor reads without end
        EXPECT_TRUE(store.allKeys().isEmpty());
        EXPECT_TRUE(log.contains(QStringLiteral("rather than a regular file; it was moved to ") + path() +
                                 QStringLiteral(".corrupt")))
            << log.all().toStdString();

        ASSERT_TRUE(store.setValue(QStringLiteral("qlabPort"), 53000));
        const QFileInfo written(path());
        // QFileInfo follows links, so isFile alone would also accept a link to a regular file; the
        // second test makes sure the new file replaced the link instead of being written through
        // it.
        EXPECT_TRUE(written.isFile() && !written.isSymLink());
        EXPECT_EQ(test::runCommand(QStringLiteral("jq -e '.qlabPort == 53000' %1").arg(shellQuote(path()))), 0);
        struct stat aside {};
        // lstat describes the entry itself where stat would follow it, so this shows that the link
        // was moved and not its target.
        ASSERT_EQ(::lstat(QFile::encodeName(path() + QStringLiteral(".corrupt")).constData(), &aside), 0);
        EXPECT_EQ(S_ISLNK(aside.st_mode), row.isLink);
        EXPECT_EQ(S_ISFIFO(aside.st_mode), !row.isLink);
    }
}

TEST_F(DefaultsStoreTest, NestingUpToTheLimitIsStoredAndRead) {
    // The top-level object is the first level, each list one more.
    auto nested = [](int lists) {
        // Wraps the text once per pass: nested(2) gives [["core"]]. Adding the enclosing object, a
        // count of kMaxDefaultsNesting - 1 lands exactly on the limit and one more goes past it.
        QVariant v = QStringLiteral("core");
        for (int i = 0; i < lists; ++i) v = QVariantList{v};
        return v;
    };
    DefaultsStore store(path());
    ASSERT_TRUE(store.setValue(QStringLiteral("deep"), nested(kMaxDefaultsNesting - 1)));
    EXPECT_FALSE(store.setValue(QStringLiteral("tooDeep"), nested(kMaxDefaultsNesting)));
    DefaultsStore reloaded(freshCopy(path(), dir.path(), QStringLiteral("deep.json")));
    QVariant v = reloaded.value(QStringLiteral("deep"));
    int depth = 0;
    // Unwraps one list per turn and counts them, so a level lost or added in the file changes the
    // depth. An empty list would yield an invalid value and end the loop.
    while (v.typeId() == QMetaType::QVariantList) {
        v = v.toList().value(0);
        ++depth;
    }
    EXPECT_EQ(depth, kMaxDefaultsNesting - 1);
    EXPECT_EQ(v.toString(), QStringLiteral("core"));
}

TEST(DefaultsStore, StandardStoreLivesInTheConfigFolder) {
    // Has to come before the first call of standard(), since the expected path lies under this
    // home folder and that call returns the same object from then on.
    test::ScopedHome home;
    DefaultsStore& store = DefaultsStore::standard();
    EXPECT_EQ(store.filePath(), home.path() + QStringLiteral("/.config/Tolvek/Tolvek.json"));
    EXPECT_EQ(&store, &DefaultsStore::standard());
    EXPECT_EQ(store.writing(), DefaultsWriting::coalesced);
    ASSERT_TRUE(store.setValue(QStringLiteral("oscControlEnabled"), true));
    // This store writes coalesced, so without the flush the second store below could read the file
    // before the change has reached it.
    store.flush();
    EXPECT_EQ(DefaultsStore(store.filePath()).boolValue(QStringLiteral("oscControlEnabled")), true);
}

TEST(DefaultsStore, WithoutAFileValuesLiveInMemory) {
    // An empty path means no file at all: changes still succeed and keep their kinds, so 2.0 is
    // not readable as an integer here either.
    DefaultsStore store{QString()};
    EXPECT_TRUE(store.setValue(QStringLiteral("a"), 2.0));
    EXPECT_EQ(store.doubleValue(QStringLiteral("a")), 2.0);
    EXPECT_FALSE(store.int64Value(QStringLiteral("a")).has_value());
    EXPECT_TRUE(store.remove(QStringLiteral("a")));
    EXPECT_FALSE(store.contains(QStringLiteral("a")));
}

// Refusal covers the whole text, never a part of it. Several rows are numbers or strings that
// lenient parsers accept, such as a leading zero or plus sign, a bare decimal point or a raw line
// break.
TEST(DefaultsJson, MalformedTextIsRefused) {
    // The brackets balance and the syntax is valid, so what gets this text refused is its depth:
    // 200 lists inside an object.
    const QByteArray deep = QByteArray("{\"a\":") + QByteArray(200, '[') + QByteArray(200, ']') + "}";
    // The second and third rows are valid JSON, but only an object can hold keys. Bytes that do
    // not decode from base64 also refuse the text, instead of being read as an ordinary map.
    const char* const rows[] = {
        "{\"a\":}",
        "[1, 2]",
        "\"text\"",
        "{\"a\": 1,}",
        "{\"a\": 1} trailing",
        "{\"a\": 01}",
        "{\"a\": 1.}",
        "{\"a\": .5}",
        "{\"a\": +1}",
        "{\"a\": NaN}",
        "{\"a\": \"raw\ncontrol\"}",
        "{\"a\": \"bad \\x escape\"}",
        "{\"a\": \"unterminated}",
        "{\"a\": {\"$data\": \"not base64!\"}}",
        "{\"a\": tru}",
        "{a: 1}",
    };
    for (const char* row : rows) {
        SCOPED_TRACE(row);
        EXPECT_FALSE(decodeDefaultsJson(QByteArray(row)).has_value());
    }
    EXPECT_FALSE(decodeDefaultsJson(deep).has_value());
    // Blank text normally decodes to an empty map, so its size, one byte over the limit, is the
    // reason for the refusal here.
    EXPECT_FALSE(decodeDefaultsJson(QByteArray(kMaxDefaultsFileBytes + 1, ' ')).has_value());
}

TEST(DefaultsJson, AcceptedEdgeForms) {
    // Empty and blank texts give an empty map, not a missing result, so a file without content
    // does not count as malformed. A leading UTF-8 byte order mark is skipped.
    EXPECT_EQ(decodeDefaultsJson(QByteArray()), QVariantMap());
    EXPECT_EQ(decodeDefaultsJson(QByteArray(" \n\t")), QVariantMap());
    EXPECT_EQ(decodeDefaultsJson(QByteArray("\xEF\xBB\xBF{}")), QVariantMap());
    const auto map = decodeDefaultsJson(QByteArray(
        R"({"n": null, "list": [null, 1], "big": 9223372036854775808, "esc": "\u00e9\ud83d\ude00\/", "dup": 1, "dup": 2, "exp": 1E2, "huge": 1e999})"));
    ASSERT_TRUE(map.has_value());
    EXPECT_FALSE(map->contains(QStringLiteral("n")));  // a null is no value, at any depth
    EXPECT_EQ(map->value(QStringLiteral("list")).toList(), QVariantList{qint64(1)});
    EXPECT_FALSE(map->contains(QStringLiteral("huge")));                       // beyond the double range: absent
    EXPECT_TRUE(encodeDefaultsJson(*map).has_value());                         // what is read can be written
    EXPECT_EQ(map->value(QStringLiteral("big")).typeId(), QMetaType::Double);  // beyond 64 bits
    EXPECT_EQ(map->value(QStringLiteral("esc")).toString(), QStringLiteral("é😀/"));
    EXPECT_EQ(map->value(QStringLiteral("dup")).toLongLong(), 2);
    // An exponent makes a number a double even when its value is whole, as 1E2 is.
    EXPECT_EQ(map->value(QStringLiteral("exp")).typeId(), QMetaType::Double);
}

namespace {

// A device over bytes that records the largest piece it is asked for; it
// claims its true size, or, as a sequential device (a pipe), none.
class PieceRecordingDevice : public QIODevice {
public:
    PieceRecordingDevice(QByteArray bytes, bool sequential) : bytes_(std::move(bytes)), sequential_(sequential) {
        // Unbuffered mode keeps QIODevice from putting its own read-ahead between the caller and
        // readData, so the recorded sizes are those the reading code asked for.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return sequential_; }
    // As a sequential device it reports 0 although bytes are waiting, so a reader that trusted the
    // size would stop at once or skip the limit.
    qint64 size() const override { return sequential_ ? 0 : bytes_.size(); }
    qint64 largestRequest = 0;
    qint64 bytesRead = 0;

protected:
    // The count of bytes read doubles as the read position, which suits front-to-back reading
    // only. The last piece is cut to what remains, and after it the result is 0.
    qint64 readData(char* data, qint64 maxSize) override {
        largestRequest = std::max(largestRequest, maxSize);
        const qint64 n = std::min<qint64>(maxSize, bytes_.size() - bytesRead);
        std::memcpy(data, bytes_.constData() + bytesRead, static_cast<size_t>(n));
        bytesRead += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray bytes_;
    bool sequential_;
};

}  // namespace

// A defaults file is read for what it holds: neither a request to the device
// nor the text kept is sized to the read limit (64 MB), and the limit still
// holds for a device that claims no size.
TEST(DefaultsJson, ReadingTakesWhatTheFileHoldsNotTheLimit) {
    const QByteArray small("{\"a\": 1}\n");
    // Both kinds of device must give the same text, with neither a request nor the kept buffer
    // above 64 KB for a file of a few bytes.
    for (const bool sequential : {false, true}) {
        SCOPED_TRACE(sequential ? "sequential" : "file");
        PieceRecordingDevice device(small, sequential);
        const auto text = readDefaultsText(device);
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(*text, small);
        EXPECT_LE(device.largestRequest, 64 * 1024);
        EXPECT_LE(text->capacity(), 64 * 1024);
    }
    // A small limit passed in by the test makes the boundary cheap to reach: exactly 100,000 bytes
    // are accepted and 100,001 refused, with or without a claimed size.
    const qsizetype limit = 100'000;
    struct Row {
        qsizetype bytes;
        bool sequential;
        bool accepted;
    };
    for (const Row row : {Row{limit, false, true}, Row{limit, true, true}, Row{limit + 1, false, false},
                          Row{limit + 1, true, false}, Row{10 * limit, true, false}}) {
        SCOPED_TRACE(testing::Message() << row.bytes << (row.sequential ? " sequential" : " file"));
        PieceRecordingDevice device(QByteArray(row.bytes, ' '), row.sequential);
        const auto text = readDefaultsText(device, limit);
        EXPECT_EQ(text.has_value(), row.accepted);
        if (text) {
            EXPECT_EQ(text->size(), row.bytes);
        }
        // A file that claims more than the limit is not read at all; a pipe
        // is read no further than a piece beyond it.
        if (!row.sequential && !row.accepted) {
            EXPECT_EQ(device.bytesRead, 0);
        }
        // For the pipe of 1,000,000 bytes this allows at most 165,536 to be read, which shows that
        // reading stops soon after the limit is passed instead of at the end of the data.
        EXPECT_LE(device.bytesRead, limit + 64 * 1024);
    }
}


namespace {

// The file's content as another reader sees it.
QVariantMap onDisk(const QString& path) { return decodeDefaultsJson(readFile(path)).value_or(QVariantMap()); }

}  // namespace

// An equal value of the same kind (or the removal of an absent key) writes
// nothing and notifies nobody, whichever way the store writes; 1 and 1.0 are
// different values.
TEST_F(DefaultsStoreTest, AnUnchangedValueWritesNothing) {
    for (const DefaultsWriting writing : {DefaultsWriting::immediate, DefaultsWriting::coalesced}) {
        SCOPED_TRACE(writing == DefaultsWriting::immediate ? "immediate" : "coalesced");
        // Both passes share the fixture's folder, so the file of the first has to go; otherwise
        // the second would find its values already stored and write nothing.
        QFile::remove(path());
        // Declared before the store and so destroyed after it, which keeps the scheduler alive
        // while the store still refers to it.
        test::ManualScheduler scheduler;
        DefaultsStore store(path(), writing, &scheduler);
        int notified = 0;
        QObject::connect(&store, &DefaultsStore::valueChanged, [&] { ++notified; });
        // One second is well beyond the write interval, so a pending coalesced write is done
        // before the counts are compared.
        const auto settle = [&] { scheduler.advance(1.0); };
        ASSERT_TRUE(store.setValue(QStringLiteral("title"), QStringLiteral("Hamlet")));
        ASSERT_TRUE(store.setValue(QStringLiteral("port"), 3037));
        settle();
        // Used as a baseline because the number depends on the mode: separate calls may each
        // write, while coalesced changes share a write.
        const int written = store.fileWriteCount();
        EXPECT_GE(written, 1);
        EXPECT_TRUE(store.setValue(QStringLiteral("title"), QStringLiteral("Hamlet")));
        // The int stored earlier is held as a qint64, so this is the same value of the same kind,
        // not a change of type.
        EXPECT_TRUE(store.setValue(QStringLiteral("port"), qint64(3037)));
        EXPECT_TRUE(store.remove(QStringLiteral("neverStored")));
        settle();
        EXPECT_EQ(store.fileWriteCount(), written);
        // Just the two first changes were announced; the three calls that changed nothing stayed
        // silent.
        EXPECT_EQ(notified, 2);
        EXPECT_TRUE(store.setValue(QStringLiteral("port"), 3037.0));
        settle();
        EXPECT_EQ(store.fileWriteCount(), written + 1);
        EXPECT_EQ(onDisk(path()).value(QStringLiteral("port")).typeId(), QMetaType::Double);
    }
}

// Coalesced on the manual scheduler: a change is read back at once; an idle
// store writes it at once, later changes wait out the interval since that
// write and go in one write with the last value of each key; a removal is
// written too.
TEST_F(DefaultsStoreTest, CoalescedChangesAreWrittenTogetherAtMostOncePerInterval) {
    test::ManualScheduler scheduler;
    DefaultsStore store(path(), DefaultsWriting::coalesced, &scheduler);
    ASSERT_TRUE(store.setValue(QStringLiteral("venue"), QStringLiteral("Globe")));
    ASSERT_TRUE(store.setValue(QStringLiteral("title"), QStringLiteral("Title 0")));
    // Even an idle store does not write inside the call. The write is scheduled as due
    // immediately, which lets both changes made before runDue share it.
    EXPECT_EQ(store.fileWriteCount(), 0);
    scheduler.runDue();
    EXPECT_EQ(store.fileWriteCount(), 1);
    EXPECT_EQ(onDisk(path()).value(QStringLiteral("title")), QStringLiteral("Title 0"));

    // No time passes on the manual scheduler during this loop, so 500 changes and the removal all
    // fall within one interval after the first write.
    for (int i = 1; i <= 500; ++i) store.setValue(QStringLiteral("title"), QStringLiteral("Title %1").arg(i));
    ASSERT_TRUE(store.remove(QStringLiteral("venue")));
    EXPECT_EQ(store.stringValue(QStringLiteral("title")), QStringLiteral("Title 500"));
    EXPECT_FALSE(store.contains(QStringLiteral("venue")));
    EXPECT_EQ(store.allKeys(), QStringList{QStringLiteral("title")});
    // The two steps enclose the interval: after 0.19 seconds nothing may be written yet, and at
    // 0.21 seconds in total the write must have happened.
    scheduler.advance(0.19);
    EXPECT_EQ(store.fileWriteCount(), 1) << "within the interval of the last write";
    EXPECT_EQ(onDisk(path()).value(QStringLiteral("title")), QStringLiteral("Title 0"));
    scheduler.advance(0.02);
    EXPECT_EQ(store.fileWriteCount(), 2);
    const QVariantMap written = onDisk(path());
    EXPECT_EQ(written.value(QStringLiteral("title")), QStringLiteral("Title 500"));
    EXPECT_FALSE(written.contains(QStringLiteral("venue")));
    scheduler.advance(5.0);
    EXPECT_EQ(store.fileWriteCount(), 2) << "nothing pending, nothing written";
}

// Whatever is pending is on disk once the store is flushed or goes, before
// any interval has run out; on the system scheduler a change reaches the
// file by itself.
TEST_F(DefaultsStoreTest, PendingChangesAreWrittenAtFlushAndAtTheEnd) {
    test::ManualScheduler scheduler;
    {
        DefaultsStore store(path(), DefaultsWriting::coalesced, &scheduler);
        store.setValue(QStringLiteral("a"), 1);
        scheduler.runDue();
        // This change falls within the interval of the write just made, so without the flush it
        // would still be waiting.
        store.setValue(QStringLiteral("a"), 2);
        store.flush();
        EXPECT_EQ(onDisk(path()).value(QStringLiteral("a")), qint64(2));
        // Neither change gets a flush or a scheduler run, so only the store's destructor can bring
        // them to the file.
        store.setValue(QStringLiteral("a"), 3);
        store.setValue(QStringLiteral("b"), QStringLiteral("last"));
    }
    const QVariantMap written = onDisk(path());
    EXPECT_EQ(written.value(QStringLiteral("a")), qint64(3));
    EXPECT_EQ(written.value(QStringLiteral("b")), QStringLiteral("last"));

    // Without a scheduler argument the store runs on real time, and nothing here calls flush, so
    // the wait below succeeds only if the store writes on its own.
    DefaultsStore live(path(), DefaultsWriting::coalesced);
    for (int i = 0; i < 100; ++i) live.setValue(QStringLiteral("a"), 100 + i);
    // The loop ends with 100 + 99, so seeing 199 in the file means the last change has arrived and
    // not merely an earlier one.
    EXPECT_TRUE(test::waitUntil([&] { return onDisk(path()).value(QStringLiteral("a")) == qint64(199); }));
    // Real timing makes the exact count uncertain; a bound of 10 for 100 changes still shows that
    // they were gathered.
    EXPECT_LT(live.fileWriteCount(), 10);
}
