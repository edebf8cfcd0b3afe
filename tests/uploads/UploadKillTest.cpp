// The program killed (SIGKILL) in the middle of an upload to the fake
// Dropbox: at the next start the record is failed "Upload interrupted", a
// retry sends it again, and Dropbox ends up with one file whose content hash
// is the recording's. The child's upload request stalls at the fake, so the
// kill always lands inside it.

#include "platform/DefaultsStore.h"
#include "platform/Scheduler.h"
#include "support/FakeDropbox.h"
#include "support/TestSupport.h"
#include "uploads/DropboxHttpTransfer.h"
#include "uploads/DropboxUploadManager.h"
#include "uploads/UploadQueueRules.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tolvek;

namespace {

TEST(UploadKill, AnUploadKilledMidTransferIsInterruptedThenRetriedOnce) {
    tolvek::test::FakeDropbox dropbox(QStringLiteral("kill-token"));
    ASSERT_GT(dropbox.port(), 0) << "the fake Dropbox did not start";
    dropbox.control(QStringLiteral("faults"), QJsonArray{QJsonObject{{"route", "files/upload"}, {"stall", 30}}});

    QTemporaryDir dir;
    const QString staging = dir.filePath("TolvekDropboxUploads");
    const QString defaultsPath = dir.filePath("Tolvek.json");
    const QString recording = dir.filePath("Hamlet 1.mov");
    QByteArray data(20 << 20, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
    {
        QFile file(recording);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(data), data.size());
    }

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QStringLiteral(TOLVEK_UPLOAD_CHILD),
                {defaultsPath, staging, dropbox.baseURL(), "kill-token", recording});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(tolvek::test::waitUntil([&] { return dropbox.routes().contains("files/upload"); }));
    child.kill();  // SIGKILL while the request is open
    ASSERT_TRUE(child.waitForFinished());
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit);
    EXPECT_TRUE(dropbox.files().isEmpty());

    DefaultsStore defaults{defaultsPath};
    DropboxHttpTransfer transfer(defaults, [] { return QStringLiteral("kill-token"); }, {});
    DropboxUploadManager manager({&defaults, &Scheduler::system(), {}, &transfer, staging});
    ASSERT_TRUE(tolvek::test::waitUntil([&] { return manager.hasLoadedHistory(); }));
    ASSERT_EQ(manager.queue().uploads().size(), 1);
    EXPECT_EQ(manager.queue().uploads().first().state, UploadState::failed);
    EXPECT_EQ(manager.queue().uploads().first().errorMessage, kUploadInterruptedText);
    EXPECT_TRUE(QFileInfo::exists(staging + "/Hamlet 1.mov"));  // kept for the retry

    manager.setLinked(true);
    manager.queue().retryFailedUploads();
    ASSERT_TRUE(
        tolvek::test::waitUntil([&] { return manager.queue().uploads().first().state == UploadState::completed; },
                                2 * tolvek::test::kGenerousWait))
        << manager.queue().uploads().first().errorMessage.value_or(QString()).toStdString();
    const QJsonObject files = dropbox.files();
    ASSERT_EQ(files.size(), 1) << QJsonDocument(files).toJson().toStdString();
    const QJsonObject stored = files.begin().value().toObject();
    EXPECT_EQ(stored.value("content_hash").toString(), tolvek::test::FakeDropbox::contentHash(data));
    EXPECT_EQ(stored.value("size").toInteger(), data.size());
}

}  // namespace
