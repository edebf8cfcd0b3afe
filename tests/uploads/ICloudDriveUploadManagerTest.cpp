// The iCloud Drive upload manager over a fake container (a temporary root
// whose item states the test scripts), the manual scheduler and a private
// defaults file: availability, the copy into the root, the status polls,
// name conflicts, identity changes, the start-up load and the rules.

#include "platform/DefaultsStore.h"
#include "support/ManualScheduler.h"
#include "support/TestSupport.h"
#include "uploads/ICloudDriveUploadManager.h"
#include "uploads/UbiquityContainer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace tolvek;
using tolvek::test::waitUntil;

namespace {

// Runs the iCloud Drive upload manager against a container that is a plain temporary folder, with
// an identity flag and an item status set by the test. A recording handed to the manager is
// staged, copied under the container root and then polled until its status, a time limit or a lost
// identity settles it. Staging and copying take real time and are awaited with waitUntil, while
// later polls run only when the manual scheduler is advanced. Defaults, scheduler and container
// belong to the fixture, so a second make() reads the history the first manager saved. The rules
// test needs no manager and calls the helper functions directly.
class FakeContainer final : public UbiquityContainer {
public:
    bool identity = true;
    QString root;
    // What a status read gives; nothing fails the read.
    std::optional<UbiquityItemStatus> status = UbiquityItemStatus{};
    UbiquityError readError{UbiquityErrorCode::other, "The ubiquity server is busy"};
    std::function<void()> handler;

    bool hasIdentity() const override { return identity; }
    std::optional<QString> documentsRoot() const override {
        return identity ? std::optional<QString>(root) : std::nullopt;
    }
    std::optional<UbiquityItemStatus> itemStatus(const QString&, UbiquityError* error) const override {
        // The error is written only when there is no status, so a caller has to look at the
        // returned value first.
        if (!status && error) *error = readError;
        return status;
    }
    void setIdentityChangedHandler(std::function<void()> h) override { handler = std::move(h); }
    void changeIdentity(bool has) {
        // The flag changes before the handler runs, so a manager that asks again from inside the
        // handler sees the new state.
        identity = has;
        if (handler) handler();
    }
};

TEST(ICloudUploadRules, ErrorTextsPathsAndJoins) {
    // A known code decides the text whatever the description says. For other, the words iCloud or
    // ubiquity are looked for without regard to case, and anything else becomes the general
    // failure.
    const std::pair<UbiquityError, const char*> texts[] = {
        {{UbiquityErrorCode::fileExists, "x"}, "A file with this name already exists"},
        {{UbiquityErrorCode::fileWriteUnknown, "x"}, "Unable to create the iCloud Drive destination folder"},
        {{UbiquityErrorCode::fileReadNoSuchFile, "x"}, "iCloud Drive upload is still pending"},
        {{UbiquityErrorCode::other, "No iCloud account"}, "iCloud Drive is unavailable"},
        {{UbiquityErrorCode::other, "UBIQUITY lost"}, "iCloud Drive is unavailable"},
        {{UbiquityErrorCode::other, "Disk full"}, "Upload failed"}};
    for (const auto& [error, text] : texts) EXPECT_EQ(iCloudUploadErrorMessage(error), text);

    // A remote path is relative to the root and must end in a file name; a leading slash, a
    // trailing slash or a blank text makes it invalid.
    const std::pair<const char*, bool> paths[] = {
        {"Videos/a.mov", true}, {"/Videos/a.mov", false}, {"Videos/", false}, {"", false}, {"  ", false}};
    for (const auto& [path, valid] : paths) EXPECT_EQ(isValidICloudRemotePath(path), valid) << path;

    // Slashes at the outer ends and at the join are dropped, and an empty part adds no slash of
    // its own.
    const std::tuple<const char*, const char*, const char*> joins[] = {
        {"/Shows/Videos/", "/a.mov", "Shows/Videos/a.mov"}, {"", "a.mov", "a.mov"}, {"Videos", "", "Videos"}};
    for (const auto& [a, b, joined] : joins) EXPECT_EQ(joinedRelativePath(a, b), joined);

    // The copy never leaves the root, and never overwrites.
    tolvek::test::ScopedHome home;
    const QString root = home.path() + "/root";
    QFile source(home.path() + "/s.mov");
    ASSERT_TRUE(source.open(QIODevice::WriteOnly));
    source.write("data");
    // Written bytes may stay in the buffer until the file is closed, and the copy opens the source
    // by name.
    source.close();
    // The function returns an error or nothing, so a value here means the copy was refused.
    EXPECT_TRUE(coordinatedCopy(source.fileName(), "../escape.mov", root).has_value());
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/escape.mov"));
    EXPECT_EQ(coordinatedCopy(source.fileName(), "/", root)->description, "Invalid iCloud Drive destination");
    EXPECT_FALSE(coordinatedCopy(source.fileName(), "Videos/x/a.mov", root).has_value());
    // Nothing in this test creates this folder, so it comes from coordinatedCopy itself.
    EXPECT_TRUE(QFileInfo::exists(root + "/CueSnaps"));
    // The same copy a second time finds its own earlier result. The code tells a taken name apart
    // from other failures.
    EXPECT_EQ(coordinatedCopy(source.fileName(), "Videos/x/a.mov", root)->code, UbiquityErrorCode::fileExists);
}

class ICloudManagerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        container.root = home.path() + "/container/Documents";
        // The date also becomes a folder in the destination, 2025-03-01, which the tests below
        // spell out.
        scheduler.setWallClockSeconds(1740830400.0);  // 2025-03-01 12:00 UTC: the records are fresh
        // A real movie: its first frame makes the thumbnail.
        ASSERT_TRUE(tolvek::test::writeTestMovie(sourcePath()));
    }
    std::unique_ptr<ICloudDriveUploadManager> make() {
        return std::make_unique<ICloudDriveUploadManager>(
            ICloudDriveUploadManager::Services{&defaults, &scheduler, &container, home.path() + "/stage"});
    }
    QString sourcePath() const { return home.path() + "/Hamlet 1.mov"; }
    // Needs a list that is not empty, so callers check or wait for a record first.
    const UploadRecord& only(const ICloudDriveUploadManager& m) { return m.queue().uploads().first(); }
    void enqueue(ICloudDriveUploadManager& m) {
        m.enqueueRecordingUpload(sourcePath(), scheduler.wallClockNow(), 12.0, "Hamlet", "/", true);
    }

    tolvek::test::ScopedHome home;
    DefaultsStore defaults{QString{}};
    tolvek::test::ManualScheduler scheduler;
    FakeContainer container;
};

TEST_F(ICloudManagerFixture, WithoutIdentityFilesBecomeFailedRecordsAndTheSourceStays) {
    // The platform's own container has no identity here either, and it must give the same message
    // as the fake.
    const std::unique_ptr<UbiquityContainer> platform = UbiquityContainer::createSystem();
    ICloudDriveUploadManager system({&defaults, &scheduler, platform.get(), home.path() + "/stage"});
    EXPECT_FALSE(system.isAvailable());
    EXPECT_EQ(system.availabilityMessage(),
              "iCloud container unavailable. Check iCloud Drive sign-in and signing capabilities.");
    container.identity = false;
    auto m = make();
    EXPECT_EQ(m->availabilityMessage(),
              "iCloud container unavailable. Check iCloud Drive sign-in and signing capabilities.");
    // With uploads switched off the call leaves no trace, not even a failed record.
    m->enqueueRecordingUpload(sourcePath(), scheduler.wallClockNow(), 3.0, "Hamlet", "/", false);
    EXPECT_TRUE(m->queue().uploads().isEmpty());
    enqueue(*m);
    ASSERT_EQ(m->queue().uploads().size(), 1);
    EXPECT_EQ(only(*m).state, UploadState::failed);
    EXPECT_EQ(only(*m).errorMessage, m->availabilityMessage());
    // No destination was ever worked out, which is why the failed record does not count as
    // retryable below.
    EXPECT_TRUE(only(*m).remotePath.isEmpty());
    EXPECT_EQ(m->queue().retryableFailedCount(), 0);
    m->queue().deleteUpload(only(*m).id);
    EXPECT_TRUE(m->queue().uploads().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(sourcePath()));  // the user's recording is not ours to delete
}

TEST_F(ICloudManagerFixture, CopiesIntoTheRootPollsAndCompletes) {
    auto m = make();
    ASSERT_TRUE(m->isAvailable());
    EXPECT_EQ(m->availabilityMessage(), "Ready: " + container.root);
    // The first flag false keeps the manager polling. Setting it to true further down lets the
    // next poll complete the upload.
    container.status = UbiquityItemStatus{false, true, std::nullopt};
    enqueue(*m);
    // The list is tested for a record first, because only() on an empty list would be invalid.
    ASSERT_TRUE(waitUntil([&] { return !m->queue().uploads().isEmpty() && m->isPolling(only(*m).id); }));
    EXPECT_EQ(only(*m).remotePath, "Videos/Hamlet/2025-03-01/Hamlet 1.mov");
    EXPECT_EQ(only(*m).state, UploadState::uploading);
    // A finished local copy counts as 0.9; the rest is added when the status says the item is
    // uploaded.
    EXPECT_DOUBLE_EQ(only(*m).progress, 0.9);
    // The cast drops the fraction: a file of 1005 bytes gives 904, not 904.5.
    EXPECT_EQ(only(*m).bytesSent, int64_t(0.9 * QFileInfo(sourcePath()).size()));
    EXPECT_EQ(m->queue().pendingUploadCount(), 1);
    const QString staged = only(*m).localFilePath;
    EXPECT_TRUE(staged.startsWith(home.path() + "/stage"));

    container.status = UbiquityItemStatus{true, false, std::nullopt};
    // One second is enough for the next poll to fall due.
    scheduler.advance(1.0);
    EXPECT_EQ(only(*m).state, UploadState::completed);
    EXPECT_DOUBLE_EQ(only(*m).progress, 1.0);
    EXPECT_FALSE(m->isPolling(only(*m).id));
    // Of the three files only the staged copy goes; the one in the container and the user's
    // recording stay.
    EXPECT_FALSE(QFileInfo::exists(staged));
    EXPECT_TRUE(QFileInfo::exists(container.root + "/Videos/Hamlet/2025-03-01/Hamlet 1.mov"));
    EXPECT_TRUE(QFileInfo::exists(sourcePath()));

    // The history survives a restart.
    auto again = make();
    ASSERT_EQ(again->queue().uploads().size(), 1);
    EXPECT_EQ(again->queue().uploads().first().state, UploadState::completed);
}

TEST_F(ICloudManagerFixture, AnExistingNameGoesToTheNextPath) {
    QDir().mkpath(container.root + "/Shows/Videos/Hamlet/2025-03-01");
    QFile taken(container.root + "/Shows/Videos/Hamlet/2025-03-01/Hamlet 1.mov");
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.close();
    auto m = make();
    // Already uploaded at the first status read, so this test never has to advance the clock.
    container.status = UbiquityItemStatus{true, false, std::nullopt};
    m->enqueueRecordingUpload(sourcePath(), scheduler.wallClockNow(), 12.0, "Hamlet", "/Shows/", true);
    ASSERT_TRUE(waitUntil([&] { return !m->queue().uploads().isEmpty() && only(*m).state == UploadState::completed; }));
    // Only the start of the new name is fixed here; what is added to it is left open.
    EXPECT_TRUE(only(*m).remotePath.startsWith("Shows/Videos/Hamlet/2025-03-01/Hamlet 1"));
    EXPECT_NE(only(*m).remotePath, "Shows/Videos/Hamlet/2025-03-01/Hamlet 1.mov");
    EXPECT_TRUE(QFileInfo::exists(container.root + "/" + only(*m).remotePath));
    // The size is read from the disk again. The file was made empty, so a recording copied over it
    // would show.
    EXPECT_EQ(taken.size(), 0);  // the file already there is untouched
}

TEST_F(ICloudManagerFixture, UnreadableStatusFailsAfterFiveMinutesAndLostIdentityFailsPending) {
    auto m = make();
    // Without a status, each read gives readError instead.
    container.status.reset();
    enqueue(*m);
    ASSERT_TRUE(waitUntil([&] { return !m->queue().uploads().isEmpty() && m->isPolling(only(*m).id); }));
    scheduler.advance(299.0);
    EXPECT_EQ(only(*m).state, UploadState::uploading);
    // 299 s are still within the limit of 300; these two make it 301, and the next failed read
    // ends the upload.
    scheduler.advance(2.0);
    EXPECT_EQ(only(*m).state, UploadState::failed);
    EXPECT_EQ(only(*m).errorMessage, "iCloud Drive is unavailable");  // the read error names ubiquity
    // This record has a destination, so unlike one that failed for want of an identity it can be
    // retried.
    EXPECT_EQ(m->queue().retryableFailedCount(), 1);

    // Retried, then the identity goes while it uploads: failed, and its poll ends.
    container.status = UbiquityItemStatus{};
    m->queue().retryUpload(only(*m).id);
    ASSERT_TRUE(waitUntil([&] { return m->isPolling(only(*m).id); }));
    container.changeIdentity(false);
    // The handler does its work within changeIdentity(), so no wait is needed.
    EXPECT_EQ(only(*m).state, UploadState::failed);
    EXPECT_EQ(only(*m).errorMessage, "iCloud Drive is unavailable");
    EXPECT_FALSE(m->isPolling(only(*m).id));
    EXPECT_FALSE(m->queue().activeUploadID().has_value());
    // The poll timer is taken off the scheduler, not merely ignored when it fires.
    EXPECT_EQ(scheduler.pendingCount(), 0);
}

TEST_F(ICloudManagerFixture, StartUpFailsInterruptedRecordsAndKeepsUnreadableHistory) {
    UploadRecord r;
    r.id = QUuid::createUuid();
    r.fileName = "a.mov";
    r.remotePath = "Videos/a.mov";
    r.createdAt = scheduler.wallClockNow();
    // The state a process leaves in the history when it ends during an upload.
    r.state = UploadState::uploading;
    defaults.setValue(ICloudDriveUploadManager::kStorageKey, encodeUploadHistory({r}));
    {
        auto m = make();
        ASSERT_EQ(m->queue().uploads().size(), 1);
        EXPECT_EQ(only(*m).state, UploadState::failed);
        EXPECT_EQ(only(*m).errorMessage, "Upload interrupted");
    }
    // The manager is gone by now, so this shows that the failed state was saved and not only held
    // in memory.
    const auto stored = decodeUploadHistory(*defaults.dataValue(ICloudDriveUploadManager::kStorageKey));
    ASSERT_TRUE(stored && stored->size() == 1);
    EXPECT_EQ(stored->first().state, UploadState::failed);

    defaults.setValue(ICloudDriveUploadManager::kStorageKey, QByteArray("[{\"id\": 3}]"));
    auto m = make();
    EXPECT_TRUE(m->queue().uploads().isEmpty());
    // The bytes stay under their key as they were, whereas the Dropbox manager moves them to a
    // side file and stores an empty list.
    EXPECT_EQ(defaults.dataValue(ICloudDriveUploadManager::kStorageKey), QByteArray("[{\"id\": 3}]"));
}

TEST_F(ICloudManagerFixture, EstimateByPendingRecords) {
    container.identity = false;  // nothing is taken from the queue
    // Nothing is pending, so there is no estimate at all rather than one of zero.
    EXPECT_FALSE(make()->estimatedTimeRemaining(scheduler.wallClockNow()).has_value());
    QList<UploadRecord> queued;
    for (int i = 0; i < 3; ++i) {
        UploadRecord r;
        r.id = QUuid::createUuid();
        r.fileName = QString("%1.mov").arg(i);
        r.remotePath = r.fileName;
        r.createdAt = scheduler.wallClockNow();
        queued.append(r);
    }
    defaults.setValue(ICloudDriveUploadManager::kStorageKey, encodeUploadHistory(queued));
    // With no upload running, three pending records give 3 s, one second for each.
    EXPECT_EQ(make()->estimatedTimeRemaining(scheduler.wallClockNow()), 3.0);

    // One uploading for 10 s and one queued: 20 s.
    container.identity = true;
    // Unreadable status keeps the first upload in flight, so the second record has to stay queued.
    container.status.reset();
    // Otherwise the three records from above would be loaded again and counted.
    defaults.remove(ICloudDriveUploadManager::kStorageKey);
    auto m = make();
    enqueue(*m);
    ASSERT_TRUE(waitUntil([&] { return !m->queue().uploads().isEmpty() && m->isPolling(only(*m).id); }));
    enqueue(*m);
    ASSERT_TRUE(waitUntil([&] { return m->queue().uploads().size() == 2; }));
    // The later time is only passed in and the scheduler stays still, so no poll runs. Ten seconds
    // so far, times two pending records, make 20.
    EXPECT_EQ(m->estimatedTimeRemaining(scheduler.wallClockNow().addSecs(10)), 20.0);
}

}  // namespace
