// The Dropbox HTTP transfer, driven by the upload queue, against the fake
// Dropbox API: single requests and upload sessions, header-safe arguments,
// renames after conflicts, Retry-After, cut connections and expired tokens.

#include "platform/DefaultsStore.h"
#include "support/FakeDropbox.h"
#include "support/ManualScheduler.h"
#include "support/TestSupport.h"
#include "platform/SecretStore.h"
#include "uploads/DropboxAccount.h"
#include "uploads/DropboxHttpTransfer.h"
#include "uploads/DropboxUploadManager.h"
#include "uploads/UploadError.h"
#include "uploads/UploadLog.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace tolvek;
using tolvek::test::FakeDropbox;
using tolvek::test::ManualScheduler;
using tolvek::test::waitUntil;

namespace {

// The fake is started with this token and the fixture's transfer sends it, so uploads are
// authorized until a test expires it.
const QString kToken = QStringLiteral("test-access-token");

// Each test gets its own home, fake server and manual clock. SetUp only prepares settings and the
// staging folder; a test calls start() itself, so that it can choose transfer options or seed the
// fake first. Then enqueue() puts a staged file in the queue, settled() waits for the outcome, and
// last() and the fake's routes and files show what happened.
class DropboxTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running against a server that is not
        // there.
        ASSERT_GT(dropbox.port(), 0) << "fake Dropbox did not start";
        staging = home.path() + "/.cache/Tolvek/TolvekDropboxUploads";
        QDir().mkpath(staging);
        defaults = std::make_unique<DefaultsStore>(QString());
        defaults->setValue("dropboxAPIBaseURL", dropbox.baseURL());
        defaults->setValue("dropboxContentBaseURL", dropbox.baseURL());
    }

    void start(DropboxHttpTransfer::Options options = {}) {
        // Set after the caller's options arrive, so a test cannot choose its own timeout through
        // start().
        options.transferTimeout = std::chrono::seconds(5);
        transfer = std::make_unique<DropboxHttpTransfer>(
            *defaults, [this] { return token; }, options);
        DropboxUploadManager::Services s;
        s.defaults = defaults.get();
        s.scheduler = &scheduler;
        s.transfer = transfer.get();
        s.stagingFolder = staging;
        manager = std::make_unique<DropboxUploadManager>(std::move(s));
        // The clock is manual: work due on it runs only when a test says so. The history has to be
        // loaded before the account is marked linked and files are queued.
        scheduler.runDue();
        ASSERT_TRUE(waitUntil([&] { return manager->hasLoadedHistory(); }));
        manager->setLinked(true);
    }

    // Stages a file of random bytes and queues it, returning the bytes so that a test can compare
    // hashes. The file is named by the record's id, so equal remote names do not collide on disk,
    // and it is written and closed before the insert, because the upload may begin from then on.
    QByteArray enqueue(const QString& remotePath, int size) {
        QByteArray data(size, Qt::Uninitialized);
        for (auto& c : data) c = static_cast<char>(QRandomGenerator::global()->bounded(256));
        UploadRecord r;
        r.id = QUuid::createUuid();
        r.fileName = remotePath.section('/', -1);
        r.localFilePath = staging + "/" + r.id.toString(QUuid::WithoutBraces) + ".mov";
        QFile f(r.localFilePath);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        f.close();
        r.remotePath = remotePath;
        r.createdAt = scheduler.wallClockNow();
        manager->queue().insert(r);
        return data;
    }

    // Settled means nothing is pending, not that the upload succeeded: failed records count too,
    // so tests check the state or the error text afterwards.
    bool settled() {
        return waitUntil([&] { return manager->queue().pendingUploadCount() == 0; });
    }
    // The queue lists the newest record first, so this is the one enqueued last, even when an
    // older one has just changed.
    const UploadRecord& last() { return manager->queue().uploads().first(); }

    // Order matters on the way out: members are destroyed from the bottom up, so the manager goes
    // before the transfer, scheduler and defaults it has raw pointers to, and the transfer before
    // the defaults it refers to.
    tolvek::test::ScopedHome home;
    FakeDropbox dropbox{kToken};
    QString token = kToken;
    QString staging;
    std::unique_ptr<DefaultsStore> defaults;
    ManualScheduler scheduler;
    std::unique_ptr<DropboxHttpTransfer> transfer;
    std::unique_ptr<DropboxUploadManager> manager;
};

TEST_F(DropboxTransfer, SingleRequestAndSessionsStoreTheSameBytes) {
    DropboxHttpTransfer::Options options;
    // 5000 bytes fit in a single request. 10,001 is one over the limit and goes as a session of
    // 4096 + 4096 + 1809 bytes.
    options.singleRequestLimit = 10'000;
    options.chunkSize = 4096;
    start(options);
    const QByteArray small = enqueue("/Show/small.mov", 5000);
    ASSERT_TRUE(settled());
    EXPECT_EQ(last().state, UploadState::completed) << last().errorMessage.value_or("").toStdString();
    // A completed upload removes its staged file.
    EXPECT_FALSE(QFile::exists(last().localFilePath));

    // Accents, a symbol and quotes have to survive the trip through the request's arguments: the
    // file is looked up below under exactly this name.
    const QString name = QString::fromUtf8("/Show/Café ☃ \"quoted\".mov");
    const QByteArray large = enqueue(name, 10'001);
    ASSERT_TRUE(settled());
    EXPECT_EQ(last().state, UploadState::completed) << last().errorMessage.value_or("").toStdString();
    EXPECT_EQ(last().bytesSent, 10'001);

    const QJsonObject files = dropbox.files();
    EXPECT_EQ(files.value("/Show/small.mov").toObject().value("content_hash").toString(),
              FakeDropbox::contentHash(small));
    EXPECT_EQ(files.value(name).toObject().value("content_hash").toString(), FakeDropbox::contentHash(large));
    // The small file gives the first route. The large one gives the rest: start and two appends
    // for its three chunks, then the finish. The filter drops routes outside files/, which are not
    // part of this count.
    EXPECT_EQ(dropbox.routes().filter(QRegularExpression("^files/")),
              QStringList({"files/upload", "files/upload_session/start", "files/upload_session/append_v2",
                           "files/upload_session/append_v2", "files/upload_session/finish_batch_v2"}));
}

TEST_F(DropboxTransfer, SharingLinksAfterCompletion) {
    start();
    enqueue("/Show/linked.mov", 10);
    ASSERT_TRUE(settled());
    // The link may come later than completion, so it has its own wait.
    ASSERT_TRUE(waitUntil([&] { return last().sharingURL.has_value(); }));
    const QString url = *last().sharingURL;
    EXPECT_TRUE(url.startsWith("https://www.dropbox.com/s/")) << url.toStdString();
    EXPECT_EQ(linkForLog(url), "https://www.dropbox.com/...");

    struct Case {
        bool metadata;
        std::optional<QString> expected;
    };
    for (const Case& c : {Case{true, url}, Case{false, std::nullopt}}) {
        dropbox.control("link_metadata", QJsonObject{{"on", c.metadata}});
        // The outer optional tells whether the callback ran, the inner one whether it brought a
        // link; a plain optional could not tell "no link" from "no answer yet".
        std::optional<std::optional<QString>> got;
        transfer->requestSharingLink("/Show/linked.mov", [&](std::optional<QString> link) { got = link; });
        ASSERT_TRUE(waitUntil([&] { return got.has_value(); }));
        EXPECT_EQ(*got, c.expected) << c.metadata;
    }
}

TEST_F(DropboxTransfer, ConflictsAndRouteErrors) {
    // Names conflict without regard to case: CLIP.mov blocks clip.mov and clip_1.mov blocks the
    // first rename, which leaves clip_2.mov.
    dropbox.control("seed", QJsonObject{{"path", "/show/CLIP.mov"}, {"data", "x"}});
    dropbox.control("seed", QJsonObject{{"path", "/Show/clip_1.mov"}, {"data", "x"}});
    dropbox.control("seed", QJsonObject{{"path", "/Notes"}, {"data", "a file"}});
    start();
    enqueue("/Show/clip.mov", 100);
    ASSERT_TRUE(settled());
    EXPECT_EQ(last().state, UploadState::completed);
    EXPECT_EQ(last().remotePath, "/Show/clip_2.mov");

    enqueue("/Notes/clip.mov", 100);  // a file where a folder should be
    ASSERT_TRUE(settled());
    EXPECT_EQ(last().errorMessage, "Invalid Dropbox destination path");
    // Three requests for the renamed clip (clip, clip_1, clip_2) and one for /Notes/clip.mov: a
    // bad folder is not answered with another name.
    EXPECT_EQ(dropbox.routes().count("files/upload"), 4);
}

TEST_F(DropboxTransfer, FailureTexts) {
    struct Case {
        const char* name;
        QJsonArray faults;
        QString text;
        int uploadsSent;
    };
    // An empty text means the upload should complete, and a count of -1 is not checked. One 429
    // costs two requests, the refused one and the one that succeeds; after the fourth 429 in a row
    // the transfer gives up, so no fifth is sent.
    const Case cases[] = {
        {"one 429 waits Retry-After",
         {QJsonObject{{"route", "files/upload"}, {"status", 429}, {"retry_after", 1}}},
         "",
         2},
        {"429 four times",
         {QJsonObject{{"route", "files/upload"},
                      {"status", 429},
                      {"retry_after", 0},
                      {"times", 4},
                      {"body", QJsonObject{{"error_summary", "too_many_requests/"}}}}},
         "Dropbox is temporarily busy, please try again",
         4},
        // Qt sends again once when a reused connection closes, so the cut
        // comes twice and the count of requests is not checked.
        {"cut mid-body",
         {QJsonObject{{"route", "files/upload"}, {"cut", true}, {"times", 2}}},
         kConnectionFailedText,
         -1},
        {"server error", {QJsonObject{{"route", "files/upload"}, {"status", 500}}}, "Upload failed", 1},
    };
    start();
    for (const auto& c : cases) {
        // The fake's list of routes grows over the whole test, so each case counts from where the
        // one before it stopped.
        const int before = static_cast<int>(dropbox.routes().count("files/upload"));
        // Faults are in place before the file is queued, or the first request could get through
        // ahead of them.
        dropbox.control("faults", c.faults);
        enqueue(QStringLiteral("/Show/%1.mov").arg(c.name), 100);
        ASSERT_TRUE(settled()) << c.name;
        if (c.text.isEmpty())
            EXPECT_EQ(last().state, UploadState::completed) << c.name;
        else
            EXPECT_EQ(last().errorMessage, c.text) << c.name;
        if (c.uploadsSent >= 0) EXPECT_EQ(dropbox.routes().count("files/upload") - before, c.uploadsSent) << c.name;
        // Faults left over from one case would otherwise hit the next one's upload.
        dropbox.control("clear_faults", QJsonObject{});
    }
    // The connection failure comes back after a second and lands once.
    const QString cut = "/Show/cut mid-body.mov";
    scheduler.advance(1.0);
    ASSERT_TRUE(settled());
    // Looked up by path on the fake, since last() is now the "server error" record.
    ASSERT_TRUE(waitUntil([&] { return dropbox.files().contains(cut); }));

    // This fixture sets no token refresher, so a refused token ends the upload.
    dropbox.control("expire", QJsonObject{{"token", kToken}});
    enqueue("/Show/expired.mov", 10);
    ASSERT_TRUE(settled());
    EXPECT_EQ(last().errorMessage, "Dropbox authorization failed");
}

TEST_F(DropboxTransfer, ExpiredSessionAndPlainHttpElsewhere) {
    DropboxHttpTransfer::Options options;
    // 300 bytes are over the limit of 100, so this file takes the session route and reaches the
    // finish.
    options.singleRequestLimit = 100;
    options.chunkSize = 64;
    start(options);
    // The finish answers HTTP 200 and reports the failure only inside its entry, so the status
    // alone must not count as success.
    dropbox.control(
        "faults",
        QJsonArray{QJsonObject{
            {"route", "files/upload_session/finish_batch_v2"},
            {"status", 200},
            {"body",
             QJsonObject{{"entries", QJsonArray{QJsonObject{{".tag", "failure"},
                                                            {"failure", QJsonObject{{".tag", "lookup_failed"}}}}}}}}}});
    enqueue("/Show/big.mov", 300);
    ASSERT_TRUE(settled());
    EXPECT_EQ(last().errorMessage, "Upload session expired, please retry");

    // Changed after the transfer was built, so the address has to be read at upload time. It is
    // plain http to another machine, and 10 bytes stay under the limit, so no session is involved.
    defaults->setValue("dropboxContentBaseURL", "http://192.0.2.1:1");
    enqueue("/Show/plain.mov", 10);
    ASSERT_TRUE(settled());
    EXPECT_EQ(last().errorMessage, "Upload failed");
    EXPECT_EQ(DropboxHttpTransfer::headerSafeJson(QJsonObject{{"path", QString::fromUtf8("/é☃\x7f")}}),
              QByteArray("{\"path\":\"/\\u00e9\\u2603\\u007f\"}"));
}

// The whole chain without the fixture: the fake refuses the stored token, the transfer asks the
// account for a new one, and the same upload then completes. The queue sees one ordinary success.
TEST(DropboxAccountLink, ExpiredTokenRefreshesOnceAndStaysInTheSecretStore) {
    tolvek::test::ScopedHome home;
    FakeDropbox dropbox("old-access", "the-refresh");
    ASSERT_GT(dropbox.port(), 0);
    const QString defaultsPath = home.path() + "/.config/Tolvek/Tolvek.json";
    DefaultsStore defaults(defaultsPath);
    defaults.setValue("dropboxAPIBaseURL", dropbox.baseURL());
    defaults.setValue("dropboxContentBaseURL", dropbox.baseURL());
    defaults.setValue(DropboxAccount::kAppKeyKey, "test-app-key");
    // The spaces are deliberate: the UID still has to match the key dbid:1 in the stored tokens.
    defaults.setValue(DropboxAccount::kLinkedUIDKey, " dbid:1 ");
    SecretStore secrets("TolvekUploadsTest", std::chrono::milliseconds(500));
    const QString stored = R"({"dbid:1":{"refresh_token":"the-refresh","access_token":"old-access","expires_at":0}})";
    secrets.writeSecret(DropboxAccount::kTokensSecret, stored);

    DropboxAccount account(defaults, secrets);
    // No sign-in was begun, so a redirect carrying a token is refused; the end of the test checks
    // that "planted" was not stored either.
    EXPECT_FALSE(account.handleRedirectURL("db-test-app-key://2/token#access_token=planted&uid=9&state=x"));
    ASSERT_TRUE(account.isLinked());
    EXPECT_EQ(account.accessToken(), "old-access");
    dropbox.control("expire", QJsonObject{{"token", "old-access"}});

    // The token is fetched through the account at each call rather than copied here, so a request
    // after the refresh can carry the new one.
    DropboxHttpTransfer transfer(defaults, [&] { return account.accessToken(); }, {});
    transfer.setTokenRefresher([&](std::function<void(bool)> done) { account.refreshAccessToken(std::move(done)); });
    ManualScheduler scheduler;
    const QString staging = home.path() + "/stage";
    QDir().mkpath(staging);
    // Services is filled by position: defaults, scheduler, an empty third member, transfer,
    // staging folder. Reordering its fields would break this line.
    DropboxUploadManager manager({&defaults, &scheduler, {}, &transfer, staging});
    scheduler.runDue();
    ASSERT_TRUE(waitUntil([&] { return manager.hasLoadedHistory(); }));
    manager.setLinked(account.isLinked());
    UploadRecord r;
    r.id = QUuid::createUuid();
    r.fileName = "a.mov";
    r.localFilePath = staging + "/a.mov";
    QFile f(r.localFilePath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("bytes");
    f.close();
    r.remotePath = "/Show/a.mov";
    r.createdAt = scheduler.wallClockNow();
    manager.queue().insert(r);
    ASSERT_TRUE(waitUntil([&] { return manager.queue().pendingUploadCount() == 0; }));
    EXPECT_EQ(manager.queue().uploads().first().state, UploadState::completed)
        << manager.queue().uploads().first().errorMessage.value_or("").toStdString();
    // A changed token proves that the refresh took place, and the next line that the new one was
    // saved.
    EXPECT_NE(account.accessToken(), "old-access");
    EXPECT_TRUE(secrets.readSecret(DropboxAccount::kTokensSecret)->contains(account.accessToken()));
    EXPECT_FALSE(secrets.readSecret(DropboxAccount::kTokensSecret)->contains("planted"));

    QFile file(defaultsPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // Neither the refresh token nor the old or new access token may appear in the settings file.
    for (const QByteArray secret :
         {QByteArray("the-refresh"), QByteArray("old-access"), account.accessToken().toUtf8()})
        EXPECT_FALSE(text.contains(secret)) << secret.constData();
}

}  // namespace
