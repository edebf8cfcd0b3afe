// The Debug section's upload against a local HTTPS stand-in with a test CA:
// what is sent, which replies confirm, and that a confirmed upload removes
// only the bytes it sent while every failure keeps the log.

#include "SettingsSectionsFixture.h"
#include "diagnostics/UserDebugLog.h"
#include "diagnostics/UserDebugLogTesting.h"
#include "support/ManualScheduler.h"
#include "views/settings/DebugLogUpload.h"
#include "views/settings/UserDebugSettingsSection.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QTemporaryDir>
#include <QTest>

namespace tolvek::views::settings {
namespace {

using namespace std::chrono_literals;

// Tests the debug log upload from its plain rules up to the settings section that starts it. For
// the network tests, the fixture creates a certificate authority, starts a local Python receiver
// and stores the receiver's address in the defaults, where the uploader looks for its host. The
// receiver therefore has to be started before an upload is sent. It writes each request to a file,
// which the tests read back to compare the body with the log. The section test combines real
// network time with a manually advanced clock for the alert.
TEST(DebugLogUpload, confirmationRule) {
    struct Row {
        int status;
        QByteArray body;
        bool confirmed;
    };
    // Only status 200 confirms, and the body must be exactly OK once surrounding white space is
    // removed. Case and punctuation count, so "ok" and "OK." are refused.
    const Row rows[] = {
        {200, "OK", true},
        {200, "OK\n", true},
        {200, " \r\nOK\t", true},
        {200, "ok", false},
        {200, "OK.", false},
        {201, "OK", false},
        {200, "", false},
        {0, "OK", false},
        {500, "OK", false},
        {200,
         "\xff"
         "OK",
         false},  // not UTF-8
    };
    for (const Row& row : rows)
        EXPECT_EQ(isUploadConfirmed(row.status, row.body), row.confirmed)
            << row.status << " " << row.body.toStdString();
}

TEST(DebugLogUpload, identifierAndAddress) {
    tolvek::test::ScopedHome home;
    DefaultsStore defaults(home.path() + "/store.json");
    defaults.setValue(kUserDebugUIDKey, QString());  // a stored empty text counts as absent
    const QString id = userDebugUserID(defaults);
    EXPECT_TRUE(
        QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$").match(id).hasMatch())
        << id.toStdString();
    // The call that makes the identifier also stores it, so the next call returns the same text
    // instead of a new one.
    EXPECT_EQ(defaults.stringValue(kUserDebugUIDKey), id);
    EXPECT_EQ(userDebugUserID(defaults), id);  // kept for the installation

    const std::pair<QString, std::optional<QString>> bases[] = {
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"example.org", "https://example.org/debug/rx?id=" + id},
        {"https://example.org:8443/ignored", "https://example.org:8443/debug/rx?id=" + id},
        {"http://example.org", std::nullopt},  // https only
        {"ftp://example.org", std::nullopt},
    };
    for (const auto& [setting, expected] : bases) {
        defaults.setValue(kWebServiceHostSettingKey, setting);
        const auto base = makerWebServiceBase(defaults);
        // Comparing presence first, as a fatal check, makes it valid to read the expected address
        // whenever a base was returned.
        ASSERT_EQ(base.has_value(), expected.has_value()) << setting.toStdString();
        if (base) EXPECT_EQ(debugLogUploadUrl(*base, id)->toString(QUrl::FullyEncoded), *expected);
    }
    // The ampersand must be encoded, or it would end the id and begin a second query item.
    const auto url = debugLogUploadUrl(QUrl("https://example.org"), "a b&c");
    EXPECT_EQ(url->query(QUrl::FullyEncoded), "id=a%20b%26c");
}

// One HTTPS stand-in per test, with the test's own CA.
class UploadPeer : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here leaves out the test body but TearDown still runs, which is why that method
        // checks whether a server was started at all.
        if (!tolvek::test::haveProgram("openssl") || !tolvek::test::haveProgram("python3"))
            GTEST_SKIP() << "openssl or python3 missing";
        ASSERT_EQ(tolvek::test::runCommand(QStringLiteral("bash '%1/tests/support/make-test-ca.sh' '%2'")
                                               .arg(tolvek::test::sourceDir(), certs.path())),
                  0);
        testhooks::resetUserDebugLogLocation();
        ca = QSslCertificate::fromPath(certs.filePath("ca.pem"));
        // An unreadable file gives an empty list. Stopping here keeps that from showing up later
        // as a puzzling TLS error.
        ASSERT_EQ(ca.size(), 1);
    }
    void TearDown() override {
        if (server.state() != QProcess::NotRunning) {
            server.kill();
            server.waitForFinished(3000);
        }
        testhooks::resetUserDebugLogLocation();
    }

    // The cert argument names a .pem and .key pair in the certificate folder, so a test can have
    // the receiver present a different identity.
    void startServer(QStringList extra, const QString& cert = "server") {
        server.setProgram("python3");
        server.setArguments(QStringList{tolvek::test::sourceDir() + "/tests/support/fake_debug_rx.py", "--cert",
                                        certs.filePath(cert + ".pem"), "--key", certs.filePath(cert + ".key"),
                                        "--record", certs.filePath("requests.jsonl")} +
                            extra);
        server.start();
        // The receiver announces its port on a line of its own, and the host can be stored only
        // after that. Dropping the five characters of "PORT " leaves the number to append to the
        // address.
        const auto line = tolvek::test::waitForLine(server, "PORT ");
        ASSERT_TRUE(line) << "the fake receiver did not report its port";
        objects.defaults.setValue(kWebServiceHostSettingKey,
                                  QStringLiteral("https://127.0.0.1:") + QString::fromLatin1(line->mid(5)));
    }

    // Gives an empty list while the record file does not exist, so a test can poll this before the
    // first request arrives. The empty piece after a final line break is skipped.
    QList<QJsonObject> requests() const {
        QList<QJsonObject> out;
        QFile file(certs.filePath("requests.jsonl"));
        if (!file.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.isEmpty()) out.append(QJsonDocument::fromJson(line).object());
        return out;
    }

    static QByteArray logBytes() {
        // Flushing first brings entries still waiting to be written into the file, so the bytes
        // read here are comparable with what an upload sends.
        flushUserDebugLog();
        QFile file(userDebugLogFilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The default limit is far longer than any delay these tests ask of the receiver, so only a
    // case with its own short limit is meant to time out.
    DebugLogUploader::Environment environment(std::chrono::milliseconds timeout = 30s) {
        return {&objects.defaults, timeout, ca};
    }

    // Runs one upload to its end; the result's error, or none on success.
    std::optional<QString> upload(DebugLogUploader& uploader, const std::function<void()>& whileInFlight = {}) {
        // A separate flag is needed because an empty result means success and could not be told
        // from a reply that has not come yet.
        bool finished = false;
        std::optional<QString> result;
        uploader.send([&](std::optional<QString> error) {
            finished = true;
            result = error;
        });
        // Runs after the request is started and before the wait for its end, so work done here
        // overlaps with the upload.
        if (whileInFlight) whileInFlight();
        EXPECT_TRUE(tolvek::test::waitUntil([&] { return finished; }));
        return result;
    }

    testing::SettingsObjects objects;
    QTemporaryDir certs;
    QList<QSslCertificate> ca;
    QProcess server;
};

TEST_F(UploadPeer, confirmedUploadRemovesOnlyTheBytesSent) {
    // The delayed reply leaves a gap between the receiver recording the request and the uploader
    // learning that it was confirmed.
    startServer({"--delay", "0.6"});
    TOLVEK_USER_DEBUG_LOG(QStringLiteral("[TEST] before the upload"));
    const QByteArray before = logBytes();
    ASSERT_FALSE(before.isEmpty());

    DebugLogUploader uploader(environment());
    const auto error = upload(uploader, [&] {
        // Written while the request is in flight: not part of this upload.
        ASSERT_TRUE(tolvek::test::waitUntil([&] { return !requests().isEmpty(); }));
        TOLVEK_USER_DEBUG_LOG(QStringLiteral("[TEST] during the upload"));
        flushUserDebugLog();
    });
    EXPECT_FALSE(error.has_value()) << error.value_or("").toStdString();

    const QList<QJsonObject> sent = requests();
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent[0]["path"].toString(), "/debug/rx");
    EXPECT_EQ(sent[0]["query"].toString(), "id=" + userDebugUserID(objects.defaults));
    EXPECT_EQ(sent[0]["content_type"].toString(), "text/plain; charset=utf-8");
    // The body is recorded as hex, which allows a comparison byte for byte with the log as it was
    // before sending.
    EXPECT_EQ(QByteArray::fromHex(sent[0]["body_hex"].toString().toLatin1()), before);

    const QByteArray after = logBytes();
    // The two checks work as a pair: keeping the whole log would fail the first, and clearing the
    // whole file would fail the second.
    EXPECT_FALSE(after.contains("before the upload"));
    EXPECT_TRUE(after.contains("during the upload")) << after.toStdString();
}

TEST_F(UploadPeer, emptyLogIsSentAsEmptyBody) {
    startServer({});
    clearUserDebugLog();
    DebugLogUploader uploader(environment());
    const auto error = upload(uploader);
    EXPECT_FALSE(error.has_value()) << error.value_or("").toStdString();
    // An empty log is no reason to skip the upload: one request still goes out, and its
    // confirmation counts as success.
    ASSERT_EQ(requests().size(), 1);
    EXPECT_EQ(requests()[0]["body_hex"].toString(), "");
}

struct FailureCase {
    const char* name;
    QStringList serverArgs;
    const char* cert;
    std::chrono::milliseconds timeout;
};

TEST_F(UploadPeer, everyFailureKeepsTheLog) {
    // The first four rows get a reply that does not confirm, the fifth gets none within 800 ms.
    // The last uses the receiver's default reply, which confirms in other tests, so the
    // certificate is what makes it fail.
    const FailureCase cases[] = {
        {"status 201", {"--status", "201", "--body", "OK"}, "server", 30s},
        {"lower-case ok", {"--body", "ok"}, "server", 30s},
        {"OK with a full stop", {"--body", "OK."}, "server", 30s},
        {"server error", {"--status", "500", "--body", "OK"}, "server", 30s},
        {"stalled reply", {"--stall"}, "server", 800ms},
        {"untrusted certificate", {}, "rogue", 30s},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The log is not cleared between cases, so it grows by a line each time and the snapshot
        // is taken anew after that line.
        TOLVEK_USER_DEBUG_LOG(QStringLiteral("[TEST] kept through ") + c.name);
        const QByteArray before = logBytes();
        startServer(c.serverArgs, c.cert);
        DebugLogUploader uploader(environment(c.timeout));
        const auto error = upload(uploader);
        EXPECT_TRUE(error.has_value());
        // Equality also means that a failed upload may not add entries of its own to this log.
        EXPECT_EQ(logBytes(), before);
        // The same process object is started again in the next case, which works only after the
        // old process has ended. Removing the record keeps requests from one case out of the next.
        server.kill();
        server.waitForFinished(3000);
        QFile::remove(certs.filePath("requests.jsonl"));
    }
}

TEST_F(UploadPeer, sectionShowsSheetThenAlert) {
    startServer({"--delay", "0.3"});
    // At 2000 characters the log shows at least 1 KB, so the later change to 0 KB is a real one.
    TOLVEK_USER_DEBUG_LOG(QString(2000, QLatin1Char('x')));
    tolvek::test::ManualScheduler scheduler;
    UserDebugSettingsSection section(environment(), scheduler);
    section.resize(600, 160);
    section.show();
    auto* id = section.findChild<QLabel*>("debugUserID");
    auto* size = section.findChild<QLabel*>("debugLogSize");
    auto* button = section.findChild<QPushButton*>("sendDebugLogsButton");
    ASSERT_TRUE(id && size && button);
    EXPECT_EQ(id->text(), userDebugUserID(objects.defaults));
    EXPECT_EQ(size->text(), logSizeText(userDebugLogFileSize()));
    EXPECT_TRUE(size->text().startsWith("Log size: ") && size->text().endsWith(" KB"));
    EXPECT_TRUE(button->isVisible());
    testing::saveScreenshot(section, "debug-section");

    button->click();
    // The receiver holds its reply for 0.3 s, which keeps the upload open while the sheet and the
    // disabled button are examined.
    EXPECT_TRUE(section.isSending());
    EXPECT_FALSE(button->isEnabled());
    ASSERT_NE(section.sendingModal(), nullptr);
    testing::saveScreenshot(*section.sendingModal(), "debug-sending-sheet");
    // Esc does not dismiss the sheet.
    QTest::keyClick(section.sendingModal(), Qt::Key_Escape);
    EXPECT_TRUE(section.sendingModal() && section.sendingModal()->isVisible());

    ASSERT_TRUE(tolvek::test::waitUntil([&] { return !section.isSending(); }));
    EXPECT_EQ(section.sendingModal(), nullptr);
    EXPECT_FALSE(section.alertState().has_value());  // 0.35 s later
    // The manual clock stops at 0.34 s and then moves to 0.36 s, bracketing the 0.35 s delay
    // without relying on an exact sum of fractions.
    scheduler.advance(0.34);
    EXPECT_FALSE(section.alertState().has_value());
    scheduler.advance(0.02);
    ASSERT_TRUE(section.alertState().has_value());
    EXPECT_EQ(section.alertState()->message, kDebugLogsSentMessage);
    ASSERT_NE(section.alert(), nullptr);
    EXPECT_EQ(section.alert()->windowTitle(), "Debug Logs");
    testing::saveScreenshot(*section.alert(), "debug-alert");
    section.alert()->button(QMessageBox::Ok)->click();
    // The state must be empty again here, so that the message checked after the second upload
    // cannot be left over from this one.
    EXPECT_FALSE(section.alertState().has_value());
    EXPECT_EQ(size->text(), "Log size: 0 KB");

    // A failure says so, with the same alert.
    server.kill();
    server.waitForFinished(3000);
    // The stored host still names the port of the stopped receiver, so this upload finds nobody to
    // answer it.
    button->click();
    ASSERT_TRUE(tolvek::test::waitUntil([&] { return !section.isSending(); }));
    scheduler.advance(0.35);
    ASSERT_TRUE(section.alertState().has_value());
    EXPECT_EQ(section.alertState()->message, kDebugLogsFailedMessage);
}

TEST(DebugSection, sizeTextAndNoServiceHidesTheButton) {
    // Sizes are cut down to whole kilobytes and never switch to a larger unit: 1023 bytes give 0,
    // and 1048581 bytes give 1024 with 5 left over.
    EXPECT_EQ(logSizeText(1023), "Log size: 0 KB");
    EXPECT_EQ(logSizeText(1024), "Log size: 1 KB");
    EXPECT_EQ(logSizeText(1024 * 1024 + 5), "Log size: 1024 KB");
    testing::SettingsObjects s;
    tolvek::test::ManualScheduler scheduler;
    UserDebugSettingsSection section({&s.defaults}, scheduler);
    // A child of a hidden window always reports itself as not visible, so the section has to be
    // shown for the next check to mean anything. No host is set in this test, hence no button.
    section.show();
    EXPECT_FALSE(section.findChild<QPushButton*>("sendDebugLogsButton")->isVisible());
}

}  // namespace
}  // namespace tolvek::views::settings
