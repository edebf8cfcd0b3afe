/*
 * These tests fix the JSON form of upload records and decide which histories the decoder takes.
 * Records are written as an array of objects and read back; one bad record refuses the whole
 * history, with an error text. Two sample records mark the extremes, one with every optional field
 * set and one with none, and the faulty inputs are mostly made by changing a single key of the
 * smaller one. Random damage and the conversion of dates to seconds since 2001 are covered at the
 * end.
 */
#include "model/UploadRecord.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

using namespace tolvek;

namespace {

// UTC is given explicitly, so that the expected seconds do not depend on the time zone of the
// machine.
QDateTime utc(int year, int month, int day, int hour, int minute, int second, int msec = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, msec), Qt::UTC);
}

UploadRecord fullRecord() {
    // Several values are chosen to strain the format: a dash outside ASCII, quotes that need
    // escaping, a date that gives negative seconds, a negative total, and the largest 64-bit
    // integer, which a double cannot hold exactly.
    UploadRecord r;
    r.id = QUuid::fromString(QStringLiteral("6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"));
    r.fileName = "Show 12 – Act 1.mov";
    r.localFilePath = "/home/op/.local/share/Tolvek/Staging/Show 12.mov";
    r.remotePath = "/Tolvek/Videos/Show 12.mov";
    r.createdAt = utc(2024, 5, 1, 19, 30, 0, 125);
    r.mediaType = UploadMediaType::video;
    r.capturedAt = utc(2024, 5, 1, 19, 0, 0);
    r.duration = 3725.25;
    r.thumbnailLocalPath = "/tmp/thumb.jpg";
    r.startedAt = utc(2024, 5, 1, 19, 31, 0, 1);
    r.completedAt = utc(1999, 12, 31, 23, 59, 59, 999);  // before the reference date
    r.progress = 0.1;
    r.bytesSent = 9223372036854775807LL;
    r.totalBytes = -1;
    r.state = UploadState::failed;
    r.errorMessage = "Network \"down\"";
    r.sharingURL = "https://example.invalid/s/abc";
    return r;
}

// Only the fields without a usable default are set. The optional ones stay absent, and their keys
// must then be missing from the JSON rather than null.
UploadRecord minimalRecord() {
    UploadRecord r;
    r.id = QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-000000000000"));
    r.fileName = "a.jpg";
    r.localFilePath = "/a.jpg";
    r.remotePath = "/b.jpg";
    r.createdAt = utc(2001, 1, 1, 0, 1, 0);
    return r;
}

QByteArray compact(const QJsonObject& object) { return QJsonDocument(object).toJson(QJsonDocument::Compact); }

// A minimal valid record object with one key changed (or removed when `value` is undefined).
QByteArray historyWith(const char* key, const QJsonValue& value) {
    // Removing a key and setting it to null are different inputs: null is accepted for an optional
    // field but refused for a required one.
    QJsonObject object = minimalRecord().toJson();
    if (value.isUndefined())
        object.remove(key);
    else
        object.insert(key, value);
    return QJsonDocument(QJsonArray{object}).toJson(QJsonDocument::Compact);
}

}  // namespace

TEST(UploadRecord, JsonFormOfAMinimalRecord) {
    // Keys in the order Qt writes them (sorted); dates are seconds since 2001-01-01 UTC.
    EXPECT_EQ(compact(minimalRecord().toJson()),
              QByteArray("{\"bytesSent\":0,"
                         "\"createdAt\":60,"  // 2001-01-01 00:01:00 UTC
                         "\"fileName\":\"a.jpg\","
                         "\"id\":\"00000000-0000-0000-0000-000000000000\","
                         "\"localFilePath\":\"/a.jpg\","
                         "\"progress\":0,"
                         "\"remotePath\":\"/b.jpg\","
                         "\"state\":\"queued\","
                         "\"totalBytes\":0}"));
}

TEST(UploadRecord, JsonFormOfAFullRecord) {
    const QJsonObject json = fullRecord().toJson();
    // All 17 keys are present, against 9 for the minimal record; the difference is the eight
    // optional fields.
    EXPECT_EQ(json.size(), 17);
    // The id is written in upper case and without braces, although the record was built from
    // lower-case text.
    EXPECT_EQ(json["id"].toString(), "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B");
    EXPECT_EQ(json["createdAt"].toDouble(), 736284600.125);
    // 2000 was a leap year, so the start of that year lies 366 * 86400 = 31622400 s before the
    // reference date; the time used is one millisecond earlier still.
    EXPECT_EQ(json["completedAt"].toDouble(), -31622400.001);
    EXPECT_EQ(json["mediaType"].toString(), "video");
    EXPECT_EQ(json["state"].toString(), "failed");
    // Read as an integer, because a double would round this value up to 2^63.
    EXPECT_EQ(json["bytesSent"].toInteger(), 9223372036854775807LL);
    const QByteArray text = compact(json);
    EXPECT_TRUE(text.contains("\"bytesSent\":9223372036854775807,")) << text.constData();
    EXPECT_TRUE(text.contains("\"createdAt\":736284600.125,")) << text.constData();
}

TEST(UploadRecord, HistoryRoundTripsExactly) {
    UploadRecord photo = minimalRecord();
    photo.id = QUuid::createUuid();
    photo.mediaType = UploadMediaType::photo;
    photo.state = UploadState::completed;
    photo.progress = 1.0;
    const QList<UploadRecord> records = {fullRecord(), minimalRecord(), photo};

    QString error;
    const std::optional<QList<UploadRecord>> decoded = decodeUploadHistory(encodeUploadHistory(records), &error);
    // The assertion ends the test here on failure, before the optional is dereferenced below.
    ASSERT_TRUE(decoded.has_value()) << error.toStdString();
    EXPECT_EQ(*decoded, records);
    // Equal bytes after a second encoding show that reading and writing again does not alter a
    // stored history.
    EXPECT_EQ(encodeUploadHistory(*decoded), encodeUploadHistory(records));
    // The minimal record reads back with every optional field absent.
    EXPECT_EQ((*decoded)[1].mediaType, std::nullopt);
    EXPECT_EQ((*decoded)[1].capturedAt, std::nullopt);
    EXPECT_EQ((*decoded)[1].duration, std::nullopt);
    EXPECT_EQ((*decoded)[1].thumbnailLocalPath, std::nullopt);
}

TEST(UploadRecord, DecodingAcceptsAndRefusesTable) {
    struct Row {
        const char* what;
        QByteArray json;
        bool accepted;
    };
    const QByteArray good = encodeUploadHistory({minimalRecord()});
    // Some rows rule out one shortcut each. The UUID without hyphens has zeros in their place and
    // so keeps the right length of 36. 1e19 is a whole number but above the 64-bit limit of about
    // 9.2e18. In the "bad second record" row, mid() strips the outer brackets from a valid history
    // so that a broken object can be added behind its record.
    const Row rows[] = {
        {"valid", good, true},
        {"empty history", "[]", true},
        {"null optionals", historyWith("mediaType", QJsonValue::Null), true},
        {"lower-case UUID", historyWith("id", "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"), true},
        {"integral double for an integer", historyWith("bytesSent", 12.0), true},
        {"unknown state", historyWith("state", "paused"), false},
        {"upper-case state", historyWith("state", "Queued"), false},
        {"unknown media type", historyWith("mediaType", "audio"), false},
        {"missing state", historyWith("state", QJsonValue::Undefined), false},
        {"missing createdAt", historyWith("createdAt", QJsonValue::Undefined), false},
        {"null required", historyWith("fileName", QJsonValue::Null), false},
        {"number for a text", historyWith("remotePath", 3), false},
        {"text for a date", historyWith("createdAt", "2024-05-01"), false},
        {"text for an optional date", historyWith("startedAt", "yesterday"), false},
        {"fractional integer", historyWith("totalBytes", 1.5), false},
        {"integer beyond 64 bits", historyWith("totalBytes", 1e19), false},
        {"date beyond any calendar", historyWith("createdAt", 1e300), false},
        {"braced UUID", historyWith("id", "{6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b}"), false},
        {"short UUID", historyWith("id", "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4"), false},
        {"UUID without hyphens", historyWith("id", "6f1c2a3b04d5e04f6008a7b09c0d1e2f3a4b"), false},
        {"bad second record fails the history", "[" + good.mid(1, good.size() - 2) + ",{\"id\":1}]", false},
        {"record not an object", "[1]", false},
        {"object instead of array", "{}", false},
        {"not JSON", "garbage", false},
        {"empty input", "", false},
        {"truncated", good.left(good.size() / 2), false},
        {"number out of double range", "[{\"createdAt\":1e400}]", false},
        {"deep nesting", QByteArray(100000, '['), false},
    };
    for (const Row& row : rows) {
        QString error;
        const auto decoded = decodeUploadHistory(row.json, &error);
        EXPECT_EQ(decoded.has_value(), row.accepted) << row.what << ": " << error.toStdString();
        if (!row.accepted) {
            // A refusal must also give a reason, not just an empty result.
            EXPECT_FALSE(error.isEmpty()) << row.what;
        }
    }
}

TEST(UploadRecord, MangledHistoriesNeverCrash) {
    const QByteArray good = encodeUploadHistory({fullRecord(), minimalRecord()});
    // The fixed seed produces the same sequence of damaged inputs on each run, so a failure can be
    // repeated.
    QRandomGenerator random(20240501);
    for (int round = 0; round < 2000; ++round) {
        QByteArray mangled = good;
        const int edits = 1 + random.bounded(4);
        for (int i = 0; i < edits; ++i) {
            // bounded() needs a size above zero. At most four edits remove up to 8 bytes each, 32
            // in all, far less than the two records occupy.
            const int at = random.bounded(static_cast<int>(mangled.size()));
            switch (random.bounded(3)) {
                case 0:
                    // Any byte value may be written, including ones that break the UTF-8 encoding.
                    mangled[at] = static_cast<char>(random.bounded(256));
                    break;
                case 1:
                    mangled.remove(at, 1 + random.bounded(8));
                    break;
                default:
                    // These characters are themselves a valid number, so inside a run of digits
                    // they can make a huge value while the JSON stays well formed, which takes the
                    // damage past the parser to the range checks.
                    mangled.insert(at, "9e99");
                    break;
            }
        }
        const auto decoded = decodeUploadHistory(mangled);
        if (decoded) {
            // Whatever was accepted writes itself back and reads back the same.
            EXPECT_EQ(decodeUploadHistory(encodeUploadHistory(*decoded)), decoded);
        }
    }
}

// Dates before 2001 give negative seconds, and the way back rounds to the nearest millisecond:
// 0.0004 s becomes 0 ms and 0.0006 s becomes 1 ms.
TEST(UploadRecord, ReferenceDateConversions) {
    EXPECT_EQ(secondsSinceReferenceDate(utc(2001, 1, 1, 0, 1, 0)), 60.0);
    EXPECT_EQ(secondsSinceReferenceDate(utc(1970, 1, 1, 0, 0, 0)), -978307200.0);
    EXPECT_EQ(dateFromSecondsSinceReferenceDate(0.0), utc(2001, 1, 1, 0, 0, 0));
    EXPECT_EQ(dateFromSecondsSinceReferenceDate(0.0004), utc(2001, 1, 1, 0, 0, 0));
    EXPECT_EQ(dateFromSecondsSinceReferenceDate(0.0006), utc(2001, 1, 1, 0, 0, 0, 1));
    // None of these has a date: infinities and NaN are not times at all, and 1e19 s would be 1e22
    // ms, more than a 64-bit count can hold. Each gives an empty result instead of a clamped date.
    for (double refused :
         {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), std::nan(""), 1e19, -1e19})
        EXPECT_EQ(dateFromSecondsSinceReferenceDate(refused), std::nullopt) << refused;
}
