// The pure rules of the upload queues: destination paths, renames, back-off,
// connection failures and their texts, the time estimate and the reading of a
// stored history.

#include "uploads/UploadError.h"
#include "uploads/UploadPaths.h"
#include "uploads/UploadQueueRules.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>

using namespace tolvek;

namespace {

// A fixed time handed to the rules in place of the clock, so that ages and estimates come out
// exact on each run.
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Each call makes a new id, so two records built from the same arguments still count as different
// uploads. The age moves only the creation time, in milliseconds so that fractions of a second
// survive. No file exists at the local path; the rules here work on the record alone.
UploadRecord record(UploadState state, double ageSeconds = 0) {
    UploadRecord r;
    r.id = QUuid::createUuid();
    r.fileName = QStringLiteral("clip.mov");
    r.localFilePath = QStringLiteral("/nonexistent/clip.mov");
    r.remotePath = QStringLiteral("/Show/clip.mov");
    r.createdAt = kNow.addMSecs(static_cast<qint64>(-ageSeconds * 1000));
    r.state = state;
    return r;
}

TEST(UploadPaths, NormaliseValidateAppend) {
    struct Case {
        QString in, normalized;
        bool valid;
    };
    // Validity is judged on the text as given, not on its normalised form: "Videos/a.mov"
    // normalises to a valid path but is refused for lacking the leading slash, while blanks around
    // "/a/b" do no harm. Normalising takes off one trailing slash, so "/a//" keeps one, and the
    // root stays as it is.
    const Case cases[] = {
        {"x", "/x", false /* "x" itself is relative */},
        {"/x/", "/x", false},
        {"/", "/", false},
        {"  \n", "", false},
        {"/a//", "/a/", false},
        {"/Videos/a.mov", "/Videos/a.mov", true},
        {"Videos/a.mov", "/Videos/a.mov", false},
        {"", "", false},
        {" /a/b ", "/a/b", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalizedRemotePath(c.in), c.normalized) << c.in.toStdString();
        EXPECT_EQ(isValidRemotePath(c.in), c.valid) << c.in.toStdString();
    }
    // Slashes at both ends of the component are dropped and one is put between the parts. A
    // component of slashes alone adds nothing, and the root gives no double slash.
    EXPECT_EQ(appendingRemotePathComponent("/", "/Videos/"), "/Videos");
    EXPECT_EQ(appendingRemotePathComponent("/a", "/"), "/a");
    EXPECT_EQ(appendingRemotePathComponent("/a", "b"), "/a/b");
    EXPECT_EQ(appendingRemotePathComponent("/a", "//b//"), "/a/b");
}

TEST(UploadPaths, NextRemotePathAfterConflict) {
    // Only digits after the last underscore count up: 09 becomes 10, and in "a_1_3" the 3 moves.
    // Without digits there, or with more than 64 bits can hold, "_1" is added instead. The
    // extension is looked for in the file name, so the dot in the folder "a.b" does not split the
    // path.
    const std::pair<QString, QString> cases[] = {
        {"/a/clip_09.mov", "/a/clip_10.mov"},
        {"/a/notes", "/a/notes_1"},
        {"/a/a_1_3.jpg", "/a/a_1_4.jpg"},
        {"/a/clip_.mov", "/a/clip__1.mov"},
        {"/a/clip_99999999999999999999.mov", "/a/clip_99999999999999999999_1.mov"},
        // The largest 64-bit number cannot count up: still a new name.
        {"/a/clip_9223372036854775807.mov", "/a/clip_9223372036854775807_1.mov"},
        {"/a/clip_9223372036854775806.mov", "/a/clip_9223372036854775807.mov"},
        {"/a.b/clip", "/a.b/clip_1"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(nextRemotePath(in), out) << in.toStdString();
}

TEST(UploadError, BackOffDoublesToAMinute) {
    // The delay is 2^(attempt - 1) seconds, with attempts counted from 1: the sixth waits 32, and
    // the seventh would wait 64 but is held at 60. Attempt 1000 shows that the doubling must not
    // overflow.
    const std::pair<int, int> cases[] = {{1, 1},  {2, 2},  {3, 4},  {4, 8},    {5, 16},
                                         {6, 32}, {7, 60}, {8, 60}, {1000, 60}};
    for (const auto& [attempt, seconds] : cases) EXPECT_EQ(networkRetryDelay(attempt).count(), seconds) << attempt;
}

TEST(UploadError, ConnectionFailuresAndTexts) {
    struct Case {
        UploadError error;
        bool network;
        QString text;
    };
    // The connection text goes with the errors classed as network errors. A failed TLS handshake
    // is not one, though it arrives as a URL error, nor is an answer from the service, even a
    // passing one such as 429. An error of the "other" kind has no code, so its wording decides.
    const Case cases[] = {
        {UploadError::url(urlErrorCode(QNetworkReply::ConnectionRefusedError), "Connection refused"), true,
         kConnectionFailedText},
        {UploadError::url(urlErrorCode(QNetworkReply::RemoteHostClosedError), "closed"), true, kConnectionFailedText},
        {UploadError::url(urlErrorCode(QNetworkReply::HostNotFoundError), "not found"), true, kConnectionFailedText},
        {UploadError::url(urlErrorCode(QNetworkReply::TimeoutError), "x"), true, kConnectionFailedText},
        {UploadError::url(UrlErrorCode::secureConnectionFailed, "TLS handshake failed"), false, "Upload failed"},
        {UploadError::posix(ECONNRESET), true, kConnectionFailedText},
        {UploadError::posix(ENETUNREACH), true, kConnectionFailedText},
        {UploadError::posix(EACCES), false, "Upload failed"},
        {UploadError::service(401, "expired_access_token/"), false, "Dropbox authorization failed"},
        {UploadError::service(429, "too_many_requests: rate limit"), false,
         "Dropbox is temporarily busy, please try again"},
        {UploadError::service(409, "path/insufficient_space/"), false, "Dropbox does not have enough space"},
        {UploadError::service(409, "path/malformed_path/"), false, "Invalid Dropbox destination path"},
        {UploadError::service(500, "internal"), false, "Upload failed"},
        {UploadError::other("The request timed out"), true, kConnectionFailedText},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isNetworkError(c.error), c.network) << c.error.fullDescription.toStdString();
        EXPECT_EQ(uploadErrorMessage(c.error), c.text) << c.error.fullDescription.toStdString();
    }
}

TEST(UploadQueueRules, TimeEstimate) {
    EXPECT_FALSE(estimatedTimeRemaining({}, kNow));
    EXPECT_FALSE(estimatedTimeRemaining({record(UploadState::queued)}, kNow));

    UploadRecord active = record(UploadState::uploading);
    active.startedAt = kNow.addSecs(-10);
    active.bytesSent = 50'000'000;
    active.totalBytes = 100'000'000;
    // 50 MB in 10 seconds leaves the other 50 MB another 10 seconds.
    EXPECT_DOUBLE_EQ(*estimatedTimeRemaining({active}, kNow), 10.0);

    auto done = [](double took) {
        UploadRecord r = record(UploadState::completed);
        r.startedAt = kNow.addSecs(-100);
        r.completedAt = r.startedAt->addMSecs(static_cast<qint64>(took * 1000));
        return r;
    };
    QList<UploadRecord> list{record(UploadState::queued), active, record(UploadState::queued), done(20), done(40)};
    // 10 seconds for the active upload plus two queued ones at the average of the completed, (20 +
    // 40) / 2 = 30 each.
    EXPECT_DOUBLE_EQ(*estimatedTimeRemaining(list, kNow), 70.0);

    // Only the newest five completed uploads count, in whatever order the
    // history lists them: here the two oldest took far longer.
    auto doneAt = [](int completedSecondsAgo, double took) {
        UploadRecord r = record(UploadState::completed);
        r.completedAt = kNow.addSecs(-completedSecondsAgo);
        r.startedAt = r.completedAt->addMSecs(-static_cast<qint64>(took * 1000));
        return r;
    };
    const QList<UploadRecord> history{doneAt(300, 30),  doneAt(900, 500), doneAt(100, 50), doneAt(500, 10),
                                      doneAt(800, 400), doneAt(400, 20),  doneAt(200, 40), record(UploadState::queued)};
    // The uploads completed 100 to 500 seconds ago count. Averaging all seven would give 150, and
    // taking the first five as listed would give 198.
    EXPECT_DOUBLE_EQ(*estimatedTimeRemaining(history, kNow), 30.0) << "(10 + 20 + 30 + 40 + 50) / 5";

    UploadRecord byProgress = record(UploadState::uploading);
    byProgress.startedAt = kNow.addSecs(-30);
    byProgress.progress = 0.25;
    // Without byte counts the progress is used: 30 seconds for a quarter leave 90. The other 30
    // fall to the queued record, although no completed upload gives an average.
    EXPECT_DOUBLE_EQ(*estimatedTimeRemaining({byProgress, record(UploadState::queued)}, kNow), 120.0);
}

TEST(UploadQueueRules, PruneByAgeAndState) {
    struct Case {
        UploadState state;
        double ageDays;
        bool kept;
    };
    // The limits lie at seven days for queued, uploading and completed records and at five for
    // failed ones. These records carry only a creation time, so the age is measured from it.
    const Case cases[] = {
        {UploadState::queued, 6.9, true},    {UploadState::queued, 7.1, false},    {UploadState::uploading, 7.1, false},
        {UploadState::completed, 6.9, true}, {UploadState::completed, 7.1, false}, {UploadState::failed, 4.9, true},
        {UploadState::failed, 5.1, false},
    };
    for (const auto& c : cases) {
        const RecordSplit split = pruneRecords({record(c.state, c.ageDays * 86400)}, kNow);
        EXPECT_EQ(split.kept.size(), c.kept ? 1 : 0) << rawValue(c.state).toStdString() << " " << c.ageDays;
    }
}

TEST(UploadQueueRules, StartupLoad) {
    EXPECT_FALSE(loadStartupUploads(std::nullopt, kNow).shouldPersist);

    // Well-formed JSON whose id is not a string is still no history. The result asks for a write,
    // so that the empty list replaces the unreadable bytes.
    const StartupUploads bad = loadStartupUploads(QByteArray("[{\"id\": 3}]"), kNow);
    EXPECT_TRUE(bad.unreadable);
    EXPECT_TRUE(bad.shouldPersist);
    EXPECT_TRUE(bad.records.isEmpty());

    // Sorted newest first; the interrupted transfer becomes a failure; the
    // oldest beyond 80 and the expired go.
    QList<UploadRecord> stored;
    for (int i = 0; i < 85; ++i) stored.append(record(UploadState::completed, 1000 + i));
    UploadRecord interrupted = record(UploadState::uploading, 10);
    stored.append(interrupted);
    stored.append(record(UploadState::queued, 8 * 86400));
    const StartupUploads loaded = loadStartupUploads(encodeUploadHistory(stored), kNow);
    EXPECT_TRUE(loaded.shouldPersist);
    ASSERT_EQ(loaded.records.size(), 80);
    EXPECT_EQ(loaded.records.first().id, interrupted.id);
    EXPECT_EQ(loaded.records.first().state, UploadState::failed);
    EXPECT_EQ(loaded.records.first().errorMessage, kUploadInterruptedText);
    EXPECT_EQ(loaded.records.first().completedAt, kNow);
    // Of 87 records the one aged eight days expires, and cutting the remaining 86 to 80 drops six
    // more.
    EXPECT_EQ(loaded.dropped.size(), 7);
    // Loading the result again must find nothing to change, otherwise each start would rewrite the
    // history.
    EXPECT_FALSE(loadStartupUploads(encodeUploadHistory(loaded.records), kNow).shouldPersist);
}

TEST(UploadQueueRules, StartupMerge) {
    const auto a = record(UploadState::queued, 1), b = record(UploadState::completed, 5),
               c = record(UploadState::failed, 3);
    EXPECT_FALSE(mergeStartupUploads({a}, {}));
    EXPECT_FALSE(mergeStartupUploads({a}, {a}));
    // An empty result above means that the second list brought nothing new. Here one record is in
    // both lists and must appear once; the result is ordered by age, 1, 3 and 5 seconds, not by
    // list.
    const auto merged = mergeStartupUploads({b}, {a, b, c});
    ASSERT_TRUE(merged);
    ASSERT_EQ(merged->size(), 3);
    EXPECT_EQ((*merged)[0].id, a.id);
    EXPECT_EQ((*merged)[1].id, c.id);
    EXPECT_EQ((*merged)[2].id, b.id);
}

// Both managers end a transfer through these: a requeue must leave nothing of
// the attempt before (a stale total or start time skews the estimate).
TEST(UploadQueueRules, TransferEnds) {
    UploadRecord r = record(UploadState::uploading);
    r.startedAt = kNow.addSecs(-9);
    r.progress = 0.4;
    r.bytesSent = 40;
    r.totalBytes = 100;
    markUploadFailed(r, kNow, QStringLiteral("Connection failed"));
    EXPECT_EQ(r.state, UploadState::failed);
    EXPECT_EQ(r.completedAt, kNow);
    EXPECT_EQ(r.errorMessage, QStringLiteral("Connection failed"));
    EXPECT_EQ(r.bytesSent, 40);  // the list shows how far it got

    ASSERT_TRUE(requeueUnderNextRemotePath(r, isValidRemotePath));
    EXPECT_EQ(r.remotePath, QStringLiteral("/Show/clip_1.mov"));
    EXPECT_EQ(r.state, UploadState::queued);
    // One field still set would make the whole condition true.
    EXPECT_FALSE(r.startedAt || r.completedAt || r.errorMessage);
    EXPECT_EQ(r.progress, 0);
    EXPECT_EQ(r.bytesSent, 0);
    EXPECT_EQ(r.totalBytes, 0);

    markUploadCompleted(r, kNow);
    EXPECT_EQ(r.state, UploadState::completed);
    // Completion sets the progress itself: the requeue above had put it back to 0.
    EXPECT_EQ(r.progress, 1.0);
    EXPECT_FALSE(r.errorMessage);

    // A next name the destination refuses leaves the record as it was.
    const UploadRecord before = r;
    // The next name has to be tested before any field is touched, because the comparison below
    // covers the record, not just its path.
    EXPECT_FALSE(requeueUnderNextRemotePath(r, [](const QString&) { return false; }));
    EXPECT_EQ(r, before);
}

}  // namespace
