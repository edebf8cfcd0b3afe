// The Dropbox upload queue with a scripted transfer: one transfer at a time,
// newest first; the history across restarts; retries with back-off and on
// the network's return; renames after conflicts; and deletes that touch only
// staged files.

#include "platform/DefaultsStore.h"
#include "support/FakeNetworkPathMonitor.h"
#include "support/ManualScheduler.h"
#include "support/TestSupport.h"
#include "uploads/DropboxUploadManager.h"
#include "uploads/UploadError.h"
#include "uploads/UploadQueueRules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

using namespace tolvek;
using tolvek::test::FakeNetworkPathMonitor;
using tolvek::test::ManualScheduler;
using tolvek::test::waitUntil;

namespace {

// Drives a real DropboxUploadManager through a transfer that only records what it is asked to
// send, so a test decides when and how an upload ends. A test calls start() to build the manager,
// inserts records through its queue, answers the newest recorded call with a success, failure or
// conflict, and then reads the queue's list. Retry delays pass only when the manual scheduler is
// advanced, and the network changes only when a path report is pushed into the fake monitor. The
// defaults file and the staging folder outlast a manager, so calling start() again within a test
// acts as a restart.
class ScriptedTransfer final : public UploadTransfer {
public:
    // The record is a copy taken when the transfer began, so a test can check the remote path that
    // was asked for after the queue has moved on. The upload stays in flight until a test runs
    // completion.
    struct Call {
        UploadRecord record;
        Progress progress;
        Completion completion;
    };
    bool authorized = true;
    QList<Call> calls;

    bool isAuthorized() const override { return authorized; }
    void start(const UploadRecord& record, std::optional<int64_t>, Progress progress, Completion completion) override {
        calls.append({record, std::move(progress), std::move(completion)});
    }
    // Answers the newest call, so at least one transfer must have been started.
    void finishLast(const TransferOutcome& outcome) { calls.last().completion(outcome); }
};

TransferOutcome failure(const UploadError& error) {
    TransferOutcome o;
    o.kind = TransferOutcome::Kind::failed;
    o.error = error;
    return o;
}

// The kind goes into the outcome and into the error text alike: "file" gives a 409 with
// path/conflict/file.
TransferOutcome conflict(const QString& kind) {
    TransferOutcome o;
    o.kind = TransferOutcome::Kind::conflict;
    o.conflictKind = kind;
    o.error = UploadError::service(409, "path/conflict/" + kind);
    return o;
}

class DropboxUploadQueue : public ::testing::Test {
protected:
    void SetUp() override {
        staging = home.path() + "/.cache/Tolvek/TolvekDropboxUploads";
        // QFile does not create missing parent folders, so the staging folder has to exist before
        // stagedFile() writes into it.
        QDir().mkpath(staging);
        defaultsPath = home.path() + "/.config/Tolvek/Tolvek.json";
        defaults = std::make_unique<DefaultsStore>(defaultsPath);
    }

    // `path`: the monitor's first report (none: it has not reported yet).
    void start(bool linked = true, std::optional<bool> path = true) {
        // The old manager goes before the new one is built, so two managers never work on the same
        // defaults and staging folder.
        manager.reset();
        DropboxUploadManager::Services s;
        s.defaults = defaults.get();
        s.scheduler = &scheduler;
        s.makeMonitor = [this] {
            auto m = std::make_unique<FakeNetworkPathMonitor>();
            // Ownership passes to the caller of the factory. The raw pointer is kept for pushing
            // reports and is replaced at each start().
            monitor = m.get();
            return m;
        };
        s.transfer = &transfer;
        s.stagingFolder = staging;
        manager = std::make_unique<DropboxUploadManager>(std::move(s));
        // Work on the manual scheduler runs only when told to, so whatever is already due is
        // released before the wait for the history.
        scheduler.runDue();
        ASSERT_TRUE(waitUntil([&] { return manager->hasLoadedHistory(); }));
        if (linked) manager->setLinked(true);
        if (path) {
            monitor->push(FakeNetworkPathMonitor::path(*path));
            ASSERT_TRUE(waitUntil([&] { return manager->isNetworkReachable() == *path; }));
            // If the flag already had the wanted value, the wait above ends at once. Processing
            // events lets a report that is still queued arrive before the test goes on.
            QCoreApplication::processEvents();
        }
    }

    QString stagedFile(const QString& name, const QByteArray& bytes = "data") {
        const QString path = staging + "/" + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    UploadRecord queued(const QString& name, double ageSeconds = 0) {
        UploadRecord r;
        r.id = QUuid::createUuid();
        r.fileName = name;
        r.localFilePath = stagedFile(name);
        r.remotePath = "/Show/" + name;
        // A larger age gives an earlier time: 60 becomes -60000 ms, one minute before the manual
        // clock. The queue orders its list by this time, newest at index 0.
        r.createdAt = scheduler.wallClockNow().addMSecs(static_cast<qint64>(-ageSeconds * 1000));
        r.state = UploadState::queued;
        return r;
    }

    // Reads the file through a second store, so the result is what reached the disk and not what
    // the manager holds in memory. A missing key and undecodable bytes both give nullopt.
    std::optional<QList<UploadRecord>> stored() {
        DefaultsStore reread(defaultsPath);
        const auto bytes = reread.dataValue(DropboxUploadManager::kStorageKey);
        return bytes ? decodeUploadHistory(*bytes) : std::nullopt;
    }

    // Refers into the queue's own list, so take it afresh after each change to the queue.
    const UploadRecord& at(int i) { return manager->queue().uploads().at(i); }

    tolvek::test::ScopedHome home;
    QString staging, defaultsPath;
    std::unique_ptr<DefaultsStore> defaults;
    ManualScheduler scheduler;
    ScriptedTransfer transfer;
    FakeNetworkPathMonitor* monitor = nullptr;
    // Declared last and so destroyed first, while the defaults, scheduler and transfer it points
    // to still exist.
    std::unique_ptr<DropboxUploadManager> manager;
};

TEST_F(DropboxUploadQueue, SendsOneAtATimeNewestFirstAndKeepsTheHistory) {
    start();
    QList<bool> transferring;  // what the idle inhibition follows
    QObject::connect(&manager->queue(), &UploadQueue::transferringChanged,
                     [&](bool active) { transferring.append(active); });
    manager->queue().insert(queued("old.mov", 60));
    manager->queue().insert(queued("new.mov", 10));
    ASSERT_EQ(transfer.calls.size(), 1);
    EXPECT_EQ(transfer.calls[0].record.fileName, "old.mov");  // the first one started before the second came
    // The upload in flight counts as pending along with the queued one.
    EXPECT_EQ(manager->queue().pendingUploadCount(), 2);

    transfer.calls[0].progress(2, 4);
    // old.mov has moved to index 1 behind the newer record; 2 of 4 bytes give 0.5.
    EXPECT_DOUBLE_EQ(at(1).progress, 0.5);
    // A default outcome is a success. The queue picks its next upload within this call, so the
    // second transfer can be checked without waiting.
    transfer.finishLast({});
    ASSERT_EQ(transfer.calls.size(), 2);
    EXPECT_EQ(transfer.calls[1].record.fileName, "new.mov");
    EXPECT_EQ(at(1).state, UploadState::completed);
    EXPECT_FALSE(QFile::exists(at(1).localFilePath));  // the staged copy went
    EXPECT_TRUE(manager->queue().isTransferring());
    EXPECT_EQ(transferring, (QList<bool>{true, false, true}));  // the coordinator reads it once settled

    // Killed mid-transfer: the next run finds it interrupted, retryable.
    auto history = stored();
    ASSERT_TRUE(history);
    // Index 0 is new.mov, whose transfer is still open; this saved state is what a killed process
    // would leave behind.
    EXPECT_EQ(history->at(0).state, UploadState::uploading);
    // Started unlinked, so the interrupted state can be checked before any upload is possible.
    start(false);
    EXPECT_EQ(at(0).state, UploadState::failed);
    EXPECT_EQ(at(0).errorMessage, kUploadInterruptedText);
    // The correction is written back to disk, not only made in memory.
    EXPECT_EQ(stored()->at(0).errorMessage, kUploadInterruptedText);
    EXPECT_EQ(manager->queue().retryableFailedCount(), 1);
    manager->setLinked(true);
    EXPECT_EQ(transfer.calls.size(), 2);  // failures wait for a retry
    manager->queue().retryFailedUploads();
    ASSERT_EQ(transfer.calls.size(), 3);
    EXPECT_EQ(transfer.calls[2].record.fileName, "new.mov");
    transferring.clear();
    // start() built a new manager with a new queue, so the signal has to be connected again.
    QObject::connect(&manager->queue(), &UploadQueue::transferringChanged,
                     [&](bool active) { transferring.append(active); });
    transfer.finishLast({});
    EXPECT_FALSE(manager->queue().isTransferring());
    EXPECT_EQ(transferring, QList<bool>{false});
}

TEST_F(DropboxUploadQueue, UnreadableHistoryIsKeptAsideThenEmptied) {
    // Valid JSON, but its entry is no upload record, so decoding the history fails.
    defaults->setValue(DropboxUploadManager::kStorageKey, QByteArray("[{\"broken\": true}]"));
    start();
    EXPECT_TRUE(manager->queue().uploads().isEmpty());
    // The key must still be there and hold an empty list; a missing key would fail here.
    ASSERT_TRUE(stored());
    EXPECT_TRUE(stored()->isEmpty());
    QFile side(QFileInfo(defaultsPath).absolutePath() + "/dropboxUploadHistory.unreadable");
    ASSERT_TRUE(side.open(QIODevice::ReadOnly));
    EXPECT_EQ(side.readAll(), QByteArray("[{\"broken\": true}]"));
}

TEST_F(DropboxUploadQueue, ConnectionFailuresBackOffAndWaitForTheNetwork) {
    start();
    manager->queue().insert(queued("clip.mov"));
    const QUuid id = at(0).id;
    // Seconds before each retry, doubling every time. After the third failure, 3.99 s bring no new
    // call and the last 0.01 s brings the fourth retry round, with 4 calls in all.
    const double delays[] = {1, 2, 4, 8};
    for (int attempt = 1; attempt <= 4; ++attempt) {
        ASSERT_EQ(transfer.calls.size(), attempt);
        transfer.finishLast(failure(UploadError::posix(ECONNRESET)));
        EXPECT_EQ(at(0).errorMessage, kConnectionFailedText);
        EXPECT_EQ(manager->retryAttemptCount(id), attempt);
        scheduler.advance(delays[attempt - 1] - 0.01);
        EXPECT_EQ(transfer.calls.size(), attempt) << "retried early at attempt " << attempt;
        scheduler.advance(0.01);
    }
    ASSERT_EQ(transfer.calls.size(), 5);

    // Offline: the due retry does nothing; the path's return retries.
    transfer.finishLast(failure(UploadError::url(UrlErrorCode::notConnectedToInternet, "offline")));
    monitor->push(FakeNetworkPathMonitor::path(false));
    // The report arrives through the event loop. Advancing the clock before it has been taken in
    // would let the due retry go out.
    ASSERT_TRUE(waitUntil([&] { return !manager->isNetworkReachable(); }));
    scheduler.advance(120);
    EXPECT_EQ(transfer.calls.size(), 5);
    monitor->push(FakeNetworkPathMonitor::path(true));
    ASSERT_TRUE(waitUntil([&] { return transfer.calls.size() == 6; }));

    // Another failure text ends the retries.
    transfer.finishLast(failure(UploadError::service(401, "invalid_access_token/")));
    EXPECT_EQ(at(0).errorMessage, "Dropbox authorization failed");
    EXPECT_FALSE(manager->hasPendingRetry(id));
    // The count is cleared together with the pending retry, and the two minutes that follow show
    // that no timer was left behind.
    EXPECT_EQ(manager->retryAttemptCount(id), 0);
    scheduler.advance(120);
    EXPECT_EQ(transfer.calls.size(), 6);
}

// The history is read and the account linked before the path monitor has
// said anything: nothing goes out until it has, and then only on a usable path.
TEST_F(DropboxUploadQueue, WaitsForTheFirstPathReport) {
    for (const bool satisfied : {true, false}) {
        SCOPED_TRACE(satisfied ? "satisfied first" : "unsatisfied first");
        // The transfer belongs to the fixture and outlives the manager, so calls from the first
        // round would spoil the counts.
        transfer.calls.clear();
        start(true, std::nullopt);
        manager->queue().insert(queued(satisfied ? "a.mov" : "b.mov"));
        EXPECT_TRUE(transfer.calls.isEmpty());
        monitor->push(FakeNetworkPathMonitor::path(satisfied));
        if (!satisfied) {
            ASSERT_TRUE(waitUntil([&] { return !manager->isNetworkReachable(); }));
            // Gives an upload that was wrongly let through the chance to show up before the list
            // is checked.
            QCoreApplication::processEvents();
            EXPECT_TRUE(transfer.calls.isEmpty());
            monitor->push(FakeNetworkPathMonitor::path(true));
        }
        ASSERT_TRUE(waitUntil([&] { return transfer.calls.size() == 1; }));
        transfer.finishLast({});
        EXPECT_EQ(at(0).state, UploadState::completed);
    }
}

TEST_F(DropboxUploadQueue, ConflictsRenameOnlyForATakenName) {
    start();
    manager->queue().insert(queued("clip.mov"));
    // The rename and the new transfer happen within this call, with no back-off delay.
    transfer.finishLast(conflict("file"));
    ASSERT_EQ(transfer.calls.size(), 2);
    EXPECT_EQ(transfer.calls[1].record.remotePath, "/Show/clip_1.mov");
    transfer.finishLast(conflict("folder"));
    ASSERT_EQ(transfer.calls.size(), 3);
    // The number is counted from the first name: clip_1 is followed by clip_2, not by clip_1_1.
    EXPECT_EQ(transfer.calls[2].record.remotePath, "/Show/clip_2.mov");
    // For these kinds a different file name is not tried: the upload fails and keeps its last
    // path.
    for (const QString kind : {"file_ancestor", "other"}) {
        transfer.finishLast(conflict(kind));
        EXPECT_EQ(at(0).state, UploadState::failed) << kind.toStdString();
        EXPECT_EQ(at(0).errorMessage, "Invalid Dropbox destination path");
        EXPECT_EQ(at(0).remotePath, "/Show/clip_2.mov");
        // Opens a new transfer, so that the next round has a call to answer.
        manager->queue().retryUpload(at(0).id);
    }
}

TEST_F(DropboxUploadQueue, RetryAndDeleteRules) {
    start();
    transfer.authorized = false;
    manager->queue().insert(queued("a.mov"));
    EXPECT_EQ(at(0).errorMessage, "Dropbox is not connected");
    transfer.authorized = true;

    // Deleting a record whose path lies outside the staging folder (a
    // failed preparation's source, or a tampered history) keeps that file.
    QTemporaryDir media;
    const QString source = media.path() + "/Recording.mov";
    QFile(source).open(QIODevice::WriteOnly);
    UploadRecord outside = queued("b.mov");
    // With the staged file gone, the recording outside the staging folder is the only local file
    // this record points to.
    QFile::remove(outside.localFilePath);
    outside.localFilePath = source;
    // The empty destination is what makes the retry below refuse; the local file itself exists.
    outside.remotePath.clear();
    outside.state = UploadState::failed;
    outside.errorMessage = "Unable to prepare file for upload";
    manager->queue().insert(outside);
    manager->queue().retryUpload(outside.id);
    EXPECT_EQ(at(0).errorMessage, "Cannot retry: upload destination path is invalid");
    const QString link = staging + "/link.mov";
    QFile::link(source, link);
    UploadRecord linked = queued("c.mov");
    linked.state = UploadState::failed;
    // The thumbnail path lies in the staging folder but links to the recording outside it.
    // Deleting the record must leave that recording alone.
    linked.thumbnailLocalPath = link;
    manager->queue().insert(linked);
    const QString stagedCopy = linked.localFilePath;
    manager->queue().deleteUpload(outside.id);
    manager->queue().deleteUpload(linked.id);
    EXPECT_TRUE(QFile::exists(source));
    EXPECT_FALSE(QFile::exists(stagedCopy));
    // Only the failed a.mov is left.
    EXPECT_EQ(manager->queue().uploads().size(), 1);

    // A queued or uploading record is neither retried nor deleted.
    manager->queue().insert(queued("d.mov"));
    ASSERT_EQ(at(0).state, UploadState::uploading);
    manager->queue().deleteUpload(at(0).id);
    manager->queue().retryUpload(at(0).id);
    EXPECT_EQ(at(0).state, UploadState::uploading);
    transfer.finishLast(failure(UploadError::other("boom")));
    // The record is failed and could be retried, but its staged file is gone, so the retry ends in
    // a new error instead of a transfer.
    QFile::remove(at(0).localFilePath);
    manager->queue().retryUpload(at(0).id);
    EXPECT_EQ(at(0).errorMessage, "Local file is no longer available");
    EXPECT_EQ(stored()->at(0).errorMessage, "Local file is no longer available");
}

TEST_F(DropboxUploadQueue, TrimsToEightyWithFilesWhateverTheState) {
    start(false);
    QString oldest;
    for (int i = 0; i < 81; ++i) {
        // Ages run from 81 s down to 1 s, so f0 is the oldest. The account is not linked, so all
        // records are still queued, and the 81st insert drops f0 together with its file.
        UploadRecord r = queued(QString("f%1.mov").arg(i), 81 - i);
        if (i == 0) oldest = r.localFilePath;
        manager->queue().insert(r);
    }
    EXPECT_EQ(manager->queue().uploads().size(), 80);
    EXPECT_FALSE(QFile::exists(oldest));
    EXPECT_EQ(stored()->size(), 80);
}

TEST_F(DropboxUploadQueue, HandOffNeedsEnabledAndALinkedAccount) {
    QTemporaryDir media;
    const QString recording = media.path() + "/Hamlet 1.mov";
    ASSERT_TRUE(tolvek::test::writeTestMovie(recording));  // its first frame makes the thumbnail
    start(false);
    // This local name hides the fixture's at() for the rest of the test.
    const QDateTime at = scheduler.wallClockNow();
    manager->enqueueRecordingUpload(recording, at, 3.0, "Hamlet", "/", true);  // not linked
    manager->setLinked(true);
    manager->enqueueRecordingUpload(recording, at, 3.0, "Hamlet", "/", false);  // not enabled
    // No preparation is running, so the empty folder below is a final result and not just an early
    // look.
    EXPECT_EQ(manager->queue().preparationsInFlight(), 0);
    EXPECT_TRUE(QDir(staging).isEmpty());

    // An empty folder gives a path under /Videos. Staging runs in the background, so the transfer
    // has to be waited for.
    manager->enqueueRecordingUpload(recording, at, 3.0, "Hamlet", "", true);
    ASSERT_TRUE(waitUntil([&] { return transfer.calls.size() == 1; }));
    const QString remote = transfer.calls[0].record.remotePath;
    EXPECT_TRUE(remote.startsWith("/Videos/Hamlet/") && remote.endsWith("/Hamlet 1.mov")) << remote.toStdString();
    // The transfer is given the staged copy; the recording itself is neither sent nor moved.
    EXPECT_TRUE(transfer.calls[0].record.localFilePath.startsWith(staging + "/"));
    EXPECT_TRUE(QFile::exists(recording));
}

}  // namespace
