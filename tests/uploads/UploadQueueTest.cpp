// The queue both destinations share, over a scripted transport: which check
// a retry makes first, what the transport is told and when, and the ends of
// a transfer. The destinations' own rules are in the Dropbox and iCloud
// Drive tests.

#include "platform/DefaultsStore.h"
#include "support/ManualScheduler.h"
#include "support/TestSupport.h"
#include "uploads/UploadQueue.h"
#include "uploads/UploadQueueRules.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace tolvek;
using tolvek::test::ManualScheduler;

namespace {

class ScriptedTransport final : public UploadQueueTransport {
public:
    bool open = true;
    bool pathsValid = true;
    QList<QUuid> started, forgotten, completed;

    bool canStartTransfer() const override { return open; }
    bool isValidRemotePath(const QString& path) const override { return pathsValid && !path.isEmpty(); }
    void startTransfer(const QUuid& id) override { started.append(id); }
    void forgetRecord(const QUuid& id) override { forgotten.append(id); }
    void transferCompleted(const QUuid& id) override { completed.append(id); }
};

class UploadQueueFixture : public ::testing::Test {
protected:
    void SetUp() override {
        staging = home.path() + "/stage";
        QDir().mkpath(staging);
    }

    std::unique_ptr<UploadQueue> make(UploadQueue::RetryCheckOrder order) {
        UploadQueue::Services s;
        s.defaults = &defaults;
        s.scheduler = &scheduler;
        s.storageKey = "testUploadHistory";
        s.stagingFolder = staging;
        s.logName = "UploadQueueTest";
        s.retryCheckOrder = order;
        return std::make_unique<UploadQueue>(s, transport);
    }

    UploadRecord record(const QString& name, UploadState state) {
        UploadRecord r;
        r.id = QUuid::createUuid();
        r.fileName = name;
        r.localFilePath = staging + "/" + name;
        QFile file(r.localFilePath);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("data");
        r.remotePath = "Videos/" + name;
        r.createdAt = scheduler.wallClockNow();
        r.state = state;
        return r;
    }

    QList<UploadRecord> stored() {
        const auto bytes = defaults.dataValue("testUploadHistory");
        return bytes ? decodeUploadHistory(*bytes).value_or(QList<UploadRecord>{}) : QList<UploadRecord>{};
    }

    tolvek::test::ScopedHome home;
    QString staging;
    DefaultsStore defaults{QString{}};
    ManualScheduler scheduler;
    ScriptedTransport transport;
};

// Each destination names the check a retry makes first; with both failing
// the text says which came first.
TEST_F(UploadQueueFixture, RetryChecksInTheDestinationsOrder) {
    using Order = UploadQueue::RetryCheckOrder;
    struct Row {
        Order order;
        bool pathValid;
        bool fileThere;
        std::optional<QString> text;  // none: queued again
    };
    const Row rows[] = {
        {Order::remotePathFirst, false, false, UploadQueue::kInvalidDestinationText},
        {Order::localFileFirst, false, false, UploadQueue::kLocalFileGoneText},
        {Order::remotePathFirst, true, false, UploadQueue::kLocalFileGoneText},
        {Order::localFileFirst, false, true, UploadQueue::kInvalidDestinationText},
        {Order::localFileFirst, true, true, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "path first " << (row.order == Order::remotePathFirst) << ", path valid "
                                        << row.pathValid << ", file there " << row.fileThere);
        transport.open = false;
        auto queue = make(row.order);
        UploadRecord failed = record("a.mov", UploadState::failed);
        failed.errorMessage = "Upload failed";
        queue->insert(failed);
        if (!row.fileThere) QFile::remove(failed.localFilePath);
        transport.pathsValid = row.pathValid;
        EXPECT_EQ(queue->retryableFailedCount(), row.pathValid && row.fileThere ? 1 : 0);
        queue->retryUpload(failed.id);
        const UploadRecord& after = queue->uploads().first();
        EXPECT_EQ(after.state, row.text ? UploadState::failed : UploadState::queued);
        EXPECT_EQ(after.errorMessage, row.text);
        EXPECT_EQ(stored().first().errorMessage, row.text);  // each outcome is stored
        transport.pathsValid = true;
    }
}

// One transfer at a time; the transport hears of a record leaving the list
// (deleted, trimmed) but not of the end of its transfer, so a retry it keeps
// for a failure survives; a completion is reported before the next starts.
TEST_F(UploadQueueFixture, OneTransferAtATimeAndTheTransportHearsOfRemovals) {
    auto queue = make(UploadQueue::RetryCheckOrder::remotePathFirst);
    int transferring = 0;
    QObject::connect(queue.get(), &UploadQueue::transferringChanged, [&] { ++transferring; });
    const UploadRecord first = record("first.mov", UploadState::queued);
    const UploadRecord second = record("second.mov", UploadState::queued);
    queue->insert(first);
    queue->insert(second);
    ASSERT_EQ(transport.started, QList<QUuid>{first.id});
    EXPECT_EQ(queue->find(first.id)->state, UploadState::uploading);
    EXPECT_EQ(stored().last().state, UploadState::uploading);  // stored before the transfer begins
    queue->deleteUpload(first.id);                             // not while it uploads
    EXPECT_EQ(queue->uploads().size(), 2);

    queue->failUpload(first.id, "Connection failed while uploading");
    EXPECT_TRUE(transport.forgotten.isEmpty());
    ASSERT_EQ(transport.started, (QList<QUuid>{first.id, second.id}));
    queue->completeUpload(second.id);
    EXPECT_EQ(transport.completed, QList<QUuid>{second.id});
    EXPECT_FALSE(QFile::exists(second.localFilePath));  // the staged copy went
    EXPECT_FALSE(queue->isTransferring());
    EXPECT_EQ(transferring, 4);  // on, then off and on again in one call, then off

    queue->deleteUpload(first.id);
    EXPECT_EQ(transport.forgotten, QList<QUuid>{first.id});
    EXPECT_FALSE(QFile::exists(first.localFilePath));

    // Trimming drops the oldest end of the list, whatever its state.
    transport.open = false;
    for (int i = 0; i < kMaxHistoryItems; ++i) queue->insert(record(QString("f%1.mov").arg(i), UploadState::queued));
    EXPECT_EQ(queue->uploads().size(), kMaxHistoryItems);
    EXPECT_TRUE(transport.forgotten.contains(second.id));
}

// A name taken at the destination: queued again under the next name when
// the transport accepts it, and taken again at once.
TEST_F(UploadQueueFixture, RequeueUnderTheNextNameOnlyWhenTheTransportAcceptsIt) {
    auto queue = make(UploadQueue::RetryCheckOrder::localFileFirst);
    const UploadRecord r = record("clip.mov", UploadState::queued);
    queue->insert(r);
    ASSERT_TRUE(queue->requeueWithNextRemotePath(r.id));
    EXPECT_EQ(queue->find(r.id)->remotePath, "Videos/clip_1.mov");
    EXPECT_EQ(transport.started, (QList<QUuid>{r.id, r.id}));
    transport.pathsValid = false;
    EXPECT_FALSE(queue->requeueWithNextRemotePath(r.id));
    EXPECT_EQ(queue->find(r.id)->remotePath, "Videos/clip_1.mov");

    queue->failPendingUploads("iCloud Drive is unavailable");
    EXPECT_EQ(queue->find(r.id)->state, UploadState::failed);
    EXPECT_FALSE(queue->isTransferring());
    EXPECT_EQ(transport.started.size(), 2);  // nothing taken after
}

}  // namespace
