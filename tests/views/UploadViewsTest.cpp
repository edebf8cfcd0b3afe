// The upload views: the texts and sections as tables, then the pill, a row,
// the thumbnail and the list rendered offscreen over a coordinator restored
// from a seeded history, probed by pixel and text.

#include "ViewsTestSupport.h"
#include "platform/DefaultsStore.h"
#include "platform/SecretStore.h"
#include "support/ManualScheduler.h"
#include "support/TestSupport.h"
#include "uploads/DropboxUploadManager.h"
#include "uploads/ICloudDriveUploadManager.h"
#include "uploads/StorageUploadCoordinator.h"
#include "views/uploads/DropboxUploadStatusPillView.h"
#include "views/uploads/UploadColours.h"
#include "views/uploads/UploadRowView.h"
#include "views/uploads/UploadThumbnailView.h"
#include "views/uploads/UploadsStatusView.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvek::views {
namespace {

using tolvek::test::waitUntil;

// Passed wherever a test fixes its own dates, so the expected days and texts do not shift with the
// zone of the machine.
const QTimeZone utc = QTimeZone::utc();

// The id is new on each call, so two records with the same name are still different uploads.
// Fields not set here keep their defaults. The local path names no real file, so a test that needs
// a failed record to be retryable must put a written file in its place.
UploadRecord record(UploadState state, const QString& name, const QDateTime& created) {
    UploadRecord r;
    r.id = QUuid::createUuid();
    r.fileName = name;
    r.localFilePath = "/nowhere/" + name;
    r.remotePath = "/Videos/" + name;
    r.createdAt = created;
    r.state = state;
    return r;
}

TEST(UploadViewTexts, RemainingTimeAndDuration) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Seconds are rounded before they are split into units: 59.5 becomes 60 and reads "1m 00s",
    // never "60s". From an hour up the seconds are dropped, so 3659 is still "1h 00m", and hours
    // run on past a day: 90061 is 25 hours, 1 minute and 1 second. Negative values, NaN and minus
    // infinity all read as zero.
    const std::pair<double, const char*> remaining[] = {
        {0, "0s"},        {59.4, "59s"},      {59.5, "1m 00s"}, {61, "1m 01s"}, {3599, "59m 59s"}, {3600, "1h 00m"},
        {3659, "1h 00m"}, {90061, "25h 01m"}, {-3, "0s"},       {nan, "0s"},    {-inf, "0s"}};
    for (const auto& [seconds, text] : remaining) EXPECT_EQ(formatRemainingTime(seconds), text) << seconds;
    // Huge and infinite estimates stay a finite text, never undefined behaviour.
    EXPECT_TRUE(formatRemainingTime(inf).endsWith("m"));
    // 1e300 is finite yet far beyond a 64-bit integer, so a check for infinity alone would not
    // cover it. Only the ending is compared, which leaves the largest shown value open.
    EXPECT_TRUE(formatRemainingTime(1e300).endsWith("m"));

    // Rounding comes first here too: 3599.4 stays at 59:59 while 3599.5 becomes 3600 and gains the
    // hours field. That field has no leading zero, as in 3725 = 3600 + 2 × 60 + 5, shown as
    // 1:02:05.
    const std::pair<double, const char*> durations[] = {{0.4, "00:00"},      {59.5, "01:00"},     {75, "01:15"},
                                                        {3599.4, "59:59"},   {3599.5, "1:00:00"}, {3725, "1:02:05"},
                                                        {36000, "10:00:00"}, {-5, "00:00"}};
    for (const auto& [seconds, text] : durations) EXPECT_EQ(formatUploadDuration(seconds), text) << seconds;
}

TEST(UploadViewTexts, DetailLineByMediaAndDate) {
    const QDateTime created(QDate(2026, 3, 4), QTime(10, 5), utc);
    const QDateTime captured(QDate(2026, 2, 1), QTime(20, 30), utc);
    struct Case {
        std::optional<UploadMediaType> media;
        std::optional<double> duration;
        const char* part;
    };
    // The last part is the duration only when it is a positive number and the record is not a
    // photo. Zero and NaN fall back to the word, a photo ignores its 75 seconds, and a record
    // without a media type is treated as a video.
    const Case cases[] = {{std::nullopt, std::nullopt, "Video"},
                          {std::nullopt, 75.0, "01:15"},
                          {UploadMediaType::video, 0.0, "Video"},
                          {UploadMediaType::video, std::numeric_limits<double>::quiet_NaN(), "Video"},
                          {UploadMediaType::video, 3725.0, "1:02:05"},
                          {UploadMediaType::photo, 75.0, "Photo"}};
    for (const Case& c : cases) {
        UploadRecord r = record(UploadState::completed, "a.mov", created);
        r.mediaType = c.media;
        r.duration = c.duration;
        const QString text = uploadRowDetailText(r, utc);
        // Only the ending and the year are compared, so the table holds whatever the locale makes
        // of the date in front.
        EXPECT_TRUE(text.endsWith(QStringLiteral("  \u2022  ") + c.part)) << text.toStdString();
        EXPECT_TRUE(text.contains("2026")) << text.toStdString();
    }
    // The capture date wins over the creation date. The same record is formatted with and without
    // it, and the text must change from 1 February to 4 March.
    UploadRecord r = record(UploadState::completed, "a.mov", created);
    r.capturedAt = captured;
    const QString withCapture = uploadRowDetailText(r, utc);
    r.capturedAt.reset();
    EXPECT_NE(withCapture, uploadRowDetailText(r, utc));
    // Both sides must take the day in the same zone: 20:30 UTC is already 2 February in a zone
    // four hours ahead. The default locale supplies the month name on both sides, so the check
    // does not depend on an English system.
    EXPECT_TRUE(withCapture.startsWith(QLocale().toString(captured.date(), "MMM d, yyyy")));
}

TEST(UploadViewTexts, ShareModeOnlyForCompletedDropboxRecords) {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    auto with = [&](UploadState state, std::optional<QString> url) {
        UploadRecord r = record(state, "a.mov", now);
        r.sharingURL = std::move(url);
        return r;
    };
    struct Case {
        UploadRecord r;
        StorageProvider provider;
        UploadRowShareMode mode;
    };
    // An empty link counts as no link and is fetched like a missing one. A stored link alone is
    // not enough: the same URL gives no button for iCloud Drive or for a failed upload.
    const Case cases[] = {
        {with(UploadState::completed, std::nullopt), StorageProvider::dropbox, UploadRowShareMode::fetchLink()},
        {with(UploadState::completed, ""), StorageProvider::dropbox, UploadRowShareMode::fetchLink()},
        {with(UploadState::completed, "https://x/s/1"), StorageProvider::dropbox,
         UploadRowShareMode::copyLink("https://x/s/1")},
        {with(UploadState::completed, "https://x/s/1"), StorageProvider::iCloudDrive, UploadRowShareMode::none()},
        {with(UploadState::failed, "https://x/s/1"), StorageProvider::dropbox, UploadRowShareMode::none()},
        {with(UploadState::queued, std::nullopt), StorageProvider::dropbox, UploadRowShareMode::none()},
        {with(UploadState::uploading, std::nullopt), StorageProvider::dropbox, UploadRowShareMode::none()}};
    for (const Case& c : cases) EXPECT_EQ(shareModeFor(c.r, c.provider), c.mode) << c.r.fileName.toStdString();
    // Equality must cover the link and not only the kind of mode, otherwise the copyLink row of
    // the table would pass with the wrong URL.
    EXPECT_NE(UploadRowShareMode::copyLink("a"), UploadRowShareMode::copyLink("b"));
}

// Every date lies close to a midnight or contradicts the record's other date, so grouping by the
// wrong field or by elapsed hours puts a record under the wrong day.
TEST(UploadsStatusSections, StatesAndDayGroupsNewestFirst) {
    const QDateTime now(QDate(2026, 5, 10), QTime(0, 30), utc);  // just after midnight
    // Names the days that are neither today nor yesterday. Returning an ISO date makes it visible
    // which labels came from here: the first two groups must not look like one.
    const auto label = [](const QDateTime& d) { return d.date().toString(Qt::ISODate); };
    auto done = [&](const QString& name, const QDateTime& created, std::optional<QDateTime> captured) {
        UploadRecord r = record(UploadState::completed, name, created);
        r.capturedAt = captured;
        return r;
    };
    const UploadRecord up = record(UploadState::uploading, "up.mov", now);
    const UploadRecord queued = record(UploadState::queued, "q.mov", now);
    const UploadRecord failed = record(UploadState::failed, "f.mov", now);
    // Created nine days ago but captured at 00:29 today, so it belongs to today only if the
    // capture date decides.
    const UploadRecord today = done("today.mov", now.addDays(-9), now.addSecs(-60));
    const UploadRecord sameA = done("a.mov", now.addSecs(-1200), std::nullopt);  // by createdAt
    const UploadRecord sameB = done("b.mov", now.addSecs(-1200), std::nullopt);
    // Captured at 23:30 on 9 May, one hour before now. Less than a day has passed, yet the
    // calendar day differs, so it counts as yesterday.
    const UploadRecord yesterday = done("y.mov", now, now.addSecs(-3600));
    const UploadRecord older = done("o.mov", now, now.addDays(-3));

    // The input is deliberately out of order, except that sameA stands before sameB. Their times
    // are equal (00:10), so only a stable sort is sure to keep that order, after the record from
    // 00:29.
    const UploadsStatusSections s =
        makeUploadsStatusSections({older, sameA, failed, yesterday, up, sameB, today, queued}, now, utc, label);
    EXPECT_EQ(s.uploading, QList<UploadRecord>{up});
    EXPECT_EQ(s.queued, QList<UploadRecord>{queued});
    EXPECT_EQ(s.failed, QList<UploadRecord>{failed});
    ASSERT_EQ(s.completedGroups.size(), 3);
    EXPECT_EQ(s.completedGroups[0].label, "Today");
    // The group starts at midnight in the zone passed in, not at the time of its first record.
    EXPECT_EQ(s.completedGroups[0].dayStart, QDateTime(QDate(2026, 5, 10), QTime(0, 0), utc));
    EXPECT_EQ(s.completedGroups[0].uploads, (QList<UploadRecord>{today, sameA, sameB}));  // stable
    EXPECT_EQ(s.completedGroups[1].label, "Yesterday");
    EXPECT_EQ(s.completedGroups[1].uploads, QList<UploadRecord>{yesterday});
    EXPECT_EQ(s.completedGroups[2].label, "2026-05-07");
    EXPECT_TRUE(makeUploadsStatusSections({}, now, utc, label).isEmpty());
}

// A coordinator restored from a seeded history, not linked: nothing uploads.
class UploadViewsFixture : public ::testing::Test {
protected:
    // The history must be in the defaults before the coordinator is built, because the managers
    // load it from there. Due work is then run, the load is awaited, and posted events are
    // delivered, so a test starts from a settled state. A failed ASSERT here leaves only this
    // helper; the calling test goes on.
    void restore(const QList<UploadRecord>& history) {
        defaults.setValue(DropboxUploadManager::kStorageKey, encodeUploadHistory(history));
        coordinator = std::make_unique<StorageUploadCoordinator>(
            StorageUploadCoordinator::Services{&defaults, &secrets, &scheduler, false, stage()});
        scheduler.runDue();
        ASSERT_TRUE(waitUntil([&] { return coordinator->dropboxManager().hasLoadedHistory(); }));
        QCoreApplication::processEvents();
    }
    // The coordinator and the views under test are given this same folder, which lies inside the
    // temporary home. It is only a path: writeImage or the test itself creates the folder.
    QString stage() const { return home.path() + "/stage"; }
    // The second colour fills the middle third in both directions: for 300 × 60 that is columns
    // 100 to 199 and rows 20 to 39. The format is named explicitly, so the data is JPEG whatever
    // the file name says. JPEG is lossy, so callers compare colours with a tolerance. Writing to
    // the same name replaces the file.
    QString writeImage(const QString& name, QSize size, const QColor& colour, const QColor& middle) {
        QDir().mkpath(stage());
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        for (int x = size.width() / 3; x < 2 * size.width() / 3; ++x)
            for (int y = size.height() / 3; y < 2 * size.height() / 3; ++y) image.setPixelColor(x, y, middle);
        const QString path = stage() + "/" + name;
        EXPECT_TRUE(image.save(path, "JPEG", 95));
        return path;
    }

    // Member order matters. The coordinator holds pointers to the stores and the scheduler, so it
    // is declared after them and destroyed before them, and the home folder outlives them all.
    tolvek::test::ScopedHome home;
    DefaultsStore defaults{QString{}};
    SecretStore secrets{"TolvekUploadViewsTest", std::chrono::milliseconds(300)};
    tolvek::test::ManualScheduler scheduler;
    std::unique_ptr<StorageUploadCoordinator> coordinator;
};

TEST_F(UploadViewsFixture, PillShowsCountBorderAndEstimateBySyncState) {
    const QDateTime now = scheduler.wallClockNow();
    restore({record(UploadState::queued, "1.mov", now), record(UploadState::queued, "2.mov", now),
             record(UploadState::queued, "3.mov", now), record(UploadState::completed, "4.mov", now)});
    // Four records are restored, but the completed one is not pending.
    ASSERT_EQ(coordinator->pendingUploadCount(), 3);
    for (bool active : {true, false}) {
        DropboxUploadStatusPillView pill(*coordinator, scheduler, active, uploadcolours::activeBorder);
        SCOPED_TRACE(active);
        EXPECT_EQ(pill.pendingCountText(active), active ? "3" : "--");
        EXPECT_FALSE(pill.hasActiveUpload());
        EXPECT_EQ(pill.symbolAngle(), 0);
        // The estimate is asked of the manager instead of being assumed, so the checks below hold
        // with or without one.
        const std::optional<double> estimate = coordinator->dropboxManager().estimatedTimeRemaining(now);
        EXPECT_EQ(pill.remainingTimeText(now).has_value(), estimate.has_value());
        // What the pill says: the files waiting, and what the number means.
        EXPECT_EQ(pill.headlineText(), "3");
        // Being switched off takes precedence over any estimate. When on, the caption shows the
        // time left if it is known and otherwise says what the number means.
        EXPECT_EQ(pill.captionText(now), !active    ? QString("uploads off")
                                         : estimate ? *pill.remainingTimeText(now) + " left"
                                                    : QString("to upload"));
        EXPECT_EQ(pill.accessibleName(), "3 files to upload, " + pill.captionText(now));
        const QImage image = testing::renderWidget(pill, pill.size());
        testing::saveArtifact(image, active ? "upload-pill-active" : "upload-pill-off");
        // The border on the left edge, black inside, the white count in the middle.
        const QColor border = active ? uploadcolours::activeBorder : uploadcolours::systemGray3;
        EXPECT_TRUE(testing::containsColour(image, QRect(0, 20, 3, 18), border, 40));
        // Exact, unlike the other probes: this point lies past the border and clear of the text
        // and the symbol, so nothing is blended into it.
        EXPECT_EQ(QColor(image.pixel(10, 10)), QColor(Qt::black));
        EXPECT_TRUE(testing::containsColour(image, QRect(40, 10, 60, 38), Qt::white, 30));
        // When off, the symbol has a grey of its own, different from the grey of the border.
        const QColor symbol = active ? uploadcolours::activeBorder : QColor(150, 150, 155);
        EXPECT_TRUE(testing::containsColour(image, QRect(10, 10, 40, 38), symbol, 40));
    }
    // With iCloud Drive selected nothing is pending there.
    coordinator->setSelectedProvider(StorageProvider::iCloudDrive);
    // The number follows the selected provider. This pill is switched on, so it reads "0" for an
    // empty queue and not the "--" of a pill that is off.
    DropboxUploadStatusPillView pill(*coordinator, scheduler, true, uploadcolours::activeBorder);
    EXPECT_EQ(pill.pendingCountText(true), "0");
    EXPECT_FALSE(pill.remainingTimeText(now).has_value());
}

TEST_F(UploadViewsFixture, RowPartsByStateAndLinkActions) {
    const QDateTime now = scheduler.wallClockNow();
    struct Case {
        UploadState state;
        double progress;
        std::optional<QString> error;
        bool bar;
        int barValue;
        bool errorShown;
        bool trash;
    };
    // The bar counts in thousandths and is clamped: 0.25 gives 250, -0.2 gives 0 and 1.7 gives
    // 1000. A message shows only on a failed row, so the texts "ignored" must not appear. The bar
    // value means nothing in the cases without a bar.
    const Case cases[] = {{UploadState::queued, -0.2, "ignored", true, 0, false, false},
                          {UploadState::uploading, 1.7, std::nullopt, true, 1000, false, false},
                          {UploadState::uploading, 0.25, std::nullopt, true, 250, false, false},
                          {UploadState::completed, 0.5, "ignored", false, 0, false, true},
                          {UploadState::failed, 0.5, "The network connection was lost.", false, 0, true, true},
                          {UploadState::failed, 0.5, std::nullopt, false, 0, false, true}};
    for (const Case& c : cases) {
        UploadRecord r = record(c.state, "A very long recording name that cannot fit the row at all.mov", now);
        r.progress = c.progress;
        r.errorMessage = c.error;
        int retries = 0, deletes = 0;
        // The callbacks capture the counters by reference, so the counters are declared first and
        // outlive the row. The third callback, for the link, can stay empty because this mode has
        // no link button.
        UploadRowView row(r, UploadRowShareMode::none(), {[&] { ++retries; }, [&] { ++deletes; }, {}}, stage());
        row.resize(420, 120);
        SCOPED_TRACE(uploadStatusWord(c.state).toStdString());
        EXPECT_EQ(row.statusLabel()->text(), uploadStatusWord(c.state));
        EXPECT_EQ(row.progressBar() != nullptr, c.bar);
        if (c.bar) EXPECT_EQ(row.progressBar()->value(), c.barValue);
        EXPECT_EQ(row.errorLabel() != nullptr, c.errorShown);
        // Retry goes with the message: a failed record without one has neither, though it can
        // still be deleted.
        EXPECT_EQ(row.retryButton() != nullptr, c.errorShown);
        EXPECT_EQ(row.deleteButton() != nullptr, c.trash);
        EXPECT_EQ(row.linkButton(), nullptr);
        EXPECT_TRUE(row.fileNameLabel()->text().endsWith(QChar(0x2026)));  // cut to one line
        const QImage image = testing::renderWidget(row, row.size());
        // The suffix keeps the two failed cases apart. The two uploading cases share a name, so
        // the picture left on disk is the one at 0.25.
        testing::saveArtifact(image, "upload-row-" + uploadStatusWord(c.state).toLower() + (c.error ? "-error" : ""));
        EXPECT_TRUE(testing::containsColour(image, QRect(200, 0, 220, 30), uploadStatusColour(c.state), 60));
        if (row.retryButton()) QTest::mouseClick(row.retryButton(), Qt::LeftButton);
        if (row.deleteButton()) QTest::mouseClick(row.deleteButton(), Qt::LeftButton);
        EXPECT_EQ(retries, c.errorShown ? 1 : 0);
        EXPECT_EQ(deletes, c.trash ? 1 : 0);
    }

    UploadRecord done = record(UploadState::completed, "done.mov", now);
    // The clipboard is shared by the whole process, so it gets a known text before the check that
    // fetching leaves it alone.
    QGuiApplication::clipboard()->setText("before");
    int fetches = 0;
    UploadRowView fetch(done, UploadRowShareMode::fetchLink(), {{}, {}, [&] { ++fetches; }}, stage());
    ASSERT_NE(fetch.linkButton(), nullptr);
    EXPECT_EQ(fetch.linkButton()->text(), "Copy Link");
    QTest::mouseClick(fetch.linkButton(), Qt::LeftButton);
    EXPECT_EQ(fetches, 1);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");  // fetching copies nothing

    UploadRowView copy(done, UploadRowShareMode::copyLink("https://www.dropbox.com/s/abc"),
                       {{}, {}, [&] { ++fetches; }}, stage());
    // Two clicks show that the button still works after the first copy. The counter is the one
    // used by the row above, so it must stay at 1: a row that has its link does not fetch.
    for (int tap = 0; tap < 2; ++tap) QTest::mouseClick(copy.linkButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://www.dropbox.com/s/abc");
    EXPECT_EQ(fetches, 1);
}

TEST_F(UploadViewsFixture, ThumbnailLoadsStagedFilesOnceAndFillsTheFrame) {
    // The cache is shared by the process, so entries left by earlier tests are dropped first.
    UploadThumbnailCache::shared().clear();
    const QDateTime now = scheduler.wallClockNow();
    // Placeholders: no path, a missing file, a file outside the staging folder.
    const QString outside = home.path() + "/outside.jpg";
    QDir().mkpath(stage());
    // This file exists and is a real image, so its location is the only reason left for the
    // placeholder.
    QImage(40, 40, QImage::Format_RGB32).save(outside, "JPEG");
    struct Case {
        std::optional<UploadMediaType> media;
        std::optional<QString> path;
        const char* symbol;
    };
    const Case placeholders[] = {{std::nullopt, std::nullopt, "video.fill"},
                                 {UploadMediaType::photo, std::nullopt, "photo.fill"},
                                 {UploadMediaType::video, stage() + "/missing.jpg", "video.fill"},
                                 {UploadMediaType::photo, outside, "photo.fill"}};
    for (const Case& c : placeholders) {
        UploadRecord r = record(UploadState::completed, "a", now);
        r.mediaType = c.media;
        r.thumbnailLocalPath = c.path;
        UploadThumbnailView view(r, stage());
        QSignalSpy finished(&view, &UploadThumbnailView::loadFinished);
        // A record without a path is not waited for. For the others the signal must come even when
        // no picture could be loaded, within five seconds.
        ASSERT_TRUE(c.path ? finished.wait(5000) : true);
        EXPECT_FALSE(view.hasImage());
        EXPECT_EQ(view.placeholderSymbol(), c.symbol);
        const QImage image = testing::renderWidget(view, view.size());
        EXPECT_EQ(QColor(image.pixel(36, 8)), uploadcolours::systemGray5);
        // An unsuccessful load must leave nothing in the cache under that path.
        if (c.path) EXPECT_FALSE(UploadThumbnailCache::shared().image(*c.path).has_value());
    }
    testing::saveArtifact(
        testing::renderWidget(*std::make_unique<UploadThumbnailView>(record(UploadState::queued, "v", now), stage()),
                              {72, 48}),
        "upload-thumbnail-placeholder");

    // A wide red picture with a green middle: filled, cropped, never letter-boxed.
    const QString wide = writeImage("wide.jpg", {300, 60}, Qt::red, Qt::green);
    UploadRecord r = record(UploadState::completed, "a", now);
    // Filling 72 × 48 scales the picture by 48 / 60 = 0.8 to 240 × 48 and keeps the middle 72
    // columns. The green third then covers columns 80 to 159 of the scaled picture and the frame
    // shows 84 to 155, so green reaches both sides, in rows 16 to 31. Fitted instead, the picture
    // would be about 14 rows high, with red at the left probe.
    r.thumbnailLocalPath = wide;
    auto first = std::make_unique<UploadThumbnailView>(r, stage());
    ASSERT_TRUE(waitUntil([&] { return first->hasImage(); }));
    const QImage image = testing::renderWidget(*first, first->size());
    testing::saveArtifact(image, "upload-thumbnail-wide");
    EXPECT_TRUE(testing::containsColour(image, QRect(30, 20, 12, 8), Qt::green, 60));
    EXPECT_TRUE(testing::containsColour(image, QRect(4, 20, 4, 8), Qt::green, 60));  // middle third spans the frame
    EXPECT_FALSE(testing::containsColour(image, QRect(10, 2, 52, 4), testing::previewGrey, 10));

    // The file is replaced: a new view for the path shows the cached picture at once.
    writeImage("wide.jpg", {300, 60}, Qt::blue, Qt::blue);
    first.reset();
    // Another record with another id but the same path, so a hit shows that the cache goes by
    // path. The first view is already gone and cannot be the source. No events run before
    // hasImage() is checked, so the picture must be there from construction, and green rather than
    // blue means the file was not read again.
    UploadRecord twin = record(UploadState::completed, "b", now);
    twin.thumbnailLocalPath = wide;
    UploadThumbnailView second(twin, stage());
    EXPECT_TRUE(second.hasImage());
    EXPECT_TRUE(
        testing::containsColour(testing::renderWidget(second, second.size()), QRect(30, 20, 12, 8), Qt::green, 60));
}

TEST_F(UploadViewsFixture, ListSectionsToggleAndActionsOnTheSelectedManager) {
    const QDateTime now = scheduler.wallClockNow();
    UploadRecord failed = record(UploadState::failed, "f.mov", now);
    failed.errorMessage = "The network connection was lost.";
    failed.localFilePath = writeImage("f.mov", {8, 8}, Qt::black, Qt::black);  // still there: retryable
    UploadRecord doneToday = record(UploadState::completed, "today.mov", now);
    doneToday.sharingURL = "https://www.dropbox.com/s/t";
    UploadRecord doneOld = record(UploadState::completed, "old.mov", now.addDays(-3));
    restore({record(UploadState::queued, "q.mov", now), failed, doneToday, doneOld});

    UploadsStatusView page(*coordinator, scheduler);
    page.resize(600, 700);
    // The header of the uploaded section is listed even while collapsed, but its two records have
    // no rows yet: the two rows are the queued and the failed one.
    EXPECT_EQ(page.sectionTitles(), (QStringList{"Queued", "Failed", "Uploaded"}));
    EXPECT_EQ(page.rows().size(), 2);
    EXPECT_FALSE(page.uploadedExpanded());
    ASSERT_NE(page.uploadedHeader(), nullptr);
    // The arrow is found by its object name, which carries the symbol's name.
    EXPECT_NE(page.uploadedHeader()->findChild<QLabel*>("chevron.down"), nullptr);
    ASSERT_EQ(coordinator->dropboxManager().queue().retryableFailedCount(), 1);
    // The page is never shown, so isVisible() would be false for everything in it. isVisibleTo()
    // tells whether the button would appear if the page did.
    EXPECT_TRUE(page.retryFailedButton()->isVisibleTo(&page));

    QTest::mouseClick(page.uploadedHeader(), Qt::LeftButton);
    QCoreApplication::processEvents();
    ASSERT_TRUE(page.uploadedExpanded());
    const QStringList titles = page.sectionTitles();
    ASSERT_EQ(titles.size(), 5);
    EXPECT_EQ(titles[3], "Today");
    EXPECT_EQ(titles[4], uploadDayLabel(doneOld.createdAt, QTimeZone::systemTimeZone()));
    EXPECT_NE(page.uploadedHeader()->findChild<QLabel*>("chevron.up"), nullptr);
    // Rows follow the sections: queued, failed, today, older. The list is fetched again after the
    // toggle, and its pointers should not be used past the next rebuild.
    QList<UploadRowView*> rows = page.rows();
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[2]->shareMode(), UploadRowShareMode::copyLink("https://www.dropbox.com/s/t"));
    EXPECT_EQ(rows[3]->shareMode(), UploadRowShareMode::fetchLink());
    const QImage shot = page.grab().toImage();
    testing::saveArtifact(shot, "uploads-page");
    EXPECT_TRUE(testing::containsColour(shot, shot.rect(), uploadcolours::red, 40));

    // Deleting the failed row reaches the manager; the page rebuilds after the change.
    ASSERT_NE(rows[1]->deleteButton(), nullptr);
    QTest::mouseClick(rows[1]->deleteButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    // The manager is checked first and the page after it, so a row that only vanished from the
    // screen would not pass.
    EXPECT_EQ(coordinator->dropboxManager().queue().uploads().size(), 3);
    EXPECT_EQ(page.sectionTitles().first(), "Queued");
    EXPECT_FALSE(page.sectionTitles().contains("Failed"));

    // The other provider holds nothing: only the empty text, no retry button.
    coordinator->setSelectedProvider(StorageProvider::iCloudDrive);
    QCoreApplication::processEvents();
    EXPECT_TRUE(page.sectionTitles().isEmpty());
    EXPECT_TRUE(page.rows().isEmpty());
    EXPECT_FALSE(page.retryFailedButton()->isVisibleTo(&page));
    const QImage empty = page.grab().toImage();
    testing::saveArtifact(empty, "uploads-page-empty");
    const QList<QLabel*> labels = page.findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return l->text() == "No uploads yet."; }));
}

TEST_F(UploadViewsFixture, WithICloudDriveSelectedTheListShowsItsHistoryWithoutLinks) {
    UploadRecord done = record(UploadState::completed, "cloud.mov", scheduler.wallClockNow());
    done.sharingURL = "https://never.shown/";
    // Both histories and the chosen provider are stored before restore() builds the coordinator.
    // The Dropbox record is there to show up if the page or the pill mixed the two providers.
    defaults.setValue(ICloudDriveUploadManager::kStorageKey, encodeUploadHistory({done}));
    defaults.setValue(StorageUploadCoordinator::kSelectedProviderKey, "iCloudDrive");
    restore({record(UploadState::queued, "dropbox.mov", scheduler.wallClockNow())});
    UploadsStatusView page(*coordinator, scheduler);
    // Called directly instead of through a click; the new sections must be there on return,
    // without processing events.
    page.toggleUploaded();
    EXPECT_EQ(page.sectionTitles(), (QStringList{"Uploaded", "Today"}));
    ASSERT_EQ(page.rows().size(), 1);
    EXPECT_EQ(page.rows().first()->upload().fileName, "cloud.mov");
    EXPECT_EQ(page.rows().first()->linkButton(), nullptr);
    DropboxUploadStatusPillView pill(*coordinator, scheduler, false, uploadcolours::activeBorder);
    // The argument decides between the number and "--", not the state the pill was built with:
    // this one was built switched off.
    EXPECT_EQ(pill.pendingCountText(true), "0");  // the Dropbox record is not counted

    QTest::mouseClick(page.rows().first()->deleteButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(coordinator->iCloudDriveManager().queue().uploads().isEmpty());
    // Deleting goes to the selected provider's manager only, so the Dropbox history keeps its
    // record.
    EXPECT_EQ(coordinator->dropboxManager().queue().uploads().size(), 1);
}

}  // namespace
}  // namespace tolvek::views
