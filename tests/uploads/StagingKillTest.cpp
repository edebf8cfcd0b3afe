// A preparation killed (SIGKILL) in the middle of staging a recording: what
// it left in the staging folder (the claimed name, any partial copy),
// and the next start of the upload manager sweeps them away while the source
// recording stays. The source is a sparse 8 GiB file (made at once, copied
// as 8 GiB), so the kill lands inside the copy.

#include "platform/DefaultsStore.h"
#include "platform/Scheduler.h"
#include "support/TestSupport.h"
#include "uploads/DropboxUploadManager.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>

using namespace tolvek;

namespace {

QStringList leftovers(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QFileInfoList leftoverFiles(const QString& folder) {
    return QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

TEST(StagingKill, AHalfStagedCopyIsSweptAtTheNextStart) {
    QTemporaryDir dir;
    const QString source = dir.filePath("Hamlet 1.mov");
    const QString staging = dir.filePath("TolvekDropboxUploads");
    {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(8) << 30));
    }

    QProcess child;
    child.start(QStringLiteral(TOLVEK_STAGE_CHILD), {source, staging});
    ASSERT_TRUE(child.waitForStarted());
    // The final name is claimed before the copy begins; the copy of 8 GiB
    // takes seconds, so a kill soon after lands inside it.
    ASSERT_TRUE(tolvek::test::waitUntil([&] { return QFileInfo::exists(staging + "/Hamlet 1.mov"); }));
    // The copy is under way: bytes have reached the staging folder.
    ASSERT_TRUE(tolvek::test::waitUntil([&] {
        qint64 bytes = 0;
        for (const QFileInfo& file : leftoverFiles(staging)) bytes += file.size();
        return bytes > 0;
    }));
    child.kill();  // SIGKILL
    ASSERT_TRUE(child.waitForFinished());
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << "the copy ended before the kill";
    const QStringList left = leftovers(staging);
    ASSERT_FALSE(left.isEmpty());
    ASSERT_TRUE(left.contains("Hamlet 1.mov")) << left.join(", ").toStdString();  // the claimed name

    // The leftovers are older than the start: the clock has passed their
    // second (whole seconds on some file systems).
    qint64 newest = 0;
    for (const QFileInfo& file : leftoverFiles(staging))
        newest = std::max(newest, file.lastModified().toSecsSinceEpoch());
    ASSERT_TRUE(tolvek::test::waitUntil([&] { return QDateTime::currentSecsSinceEpoch() > newest; }));
    DefaultsStore defaults{dir.filePath("Tolvek.json")};
    DropboxUploadManager manager({&defaults, &Scheduler::system(), {}, nullptr, staging});
    ASSERT_TRUE(tolvek::test::waitUntil([&] { return manager.hasLoadedHistory(); }));
    ASSERT_TRUE(tolvek::test::waitUntil([&] { return leftovers(staging).isEmpty(); }))
        << leftovers(staging).join(", ").toStdString();
    EXPECT_TRUE(manager.queue().uploads().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(source));
}

}  // namespace
