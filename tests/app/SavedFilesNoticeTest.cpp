// Where a finished recording went, in the window: the notice names the files
// (one folder: their names and the folder; several: the paths), opens the
// last file's folder, reads as light text on its dark panel, and hides
// kShownFor after the last file, each new file restarting that time.
#include "app/SavedFilesNotice.h"
#include "support/ManualScheduler.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

namespace tolvek::app {
namespace {

// Share of the label's pixels that are much lighter than the panel's corner.
double lightTextShare(QWidget& notice) {
    QLabel* label = notice.findChild<QLabel*>();
    const QImage image = notice.grab().toImage();
    const QRect area = label->geometry();
    const int panel = qGray(image.pixel(notice.width() / 2, 3));
    int light = 0, all = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x, ++all)
            if (qGray(image.pixel(x, y)) - panel > 120) ++light;
    return all ? double(light) / all : 0;
}

TEST(SavedFilesNotice, NamesTheFilesOpensTheirFolderAndHidesAfterTheLastOne) {
    test::ManualScheduler scheduler;
    QWidget window;
    window.resize(1000, 600);
    QStringList opened;
    SavedFilesNotice notice(&window, scheduler, [&](const QString& folder) { opened << folder; });
    window.show();
    EXPECT_FALSE(notice.isVisible());

    const QString day = QDir::homePath() + "/Documents/Tolvek/Videos/Hamlet/2026-12-17";
    SavedFilesAnnouncer::shared().announce(day + "/Hamlet 20.15.mov");
    EXPECT_TRUE(notice.isVisible());
    scheduler.advance(15.0);
    SavedFilesAnnouncer::shared().announce(day + "/Hamlet 20.15 Clean.mov");
    EXPECT_EQ(notice.text(),
              "Saved Hamlet 20.15.mov and Hamlet 20.15 Clean.mov in ~/Documents/Tolvek/Videos/Hamlet/2026-12-17");
    EXPECT_GT(lightTextShare(notice), 0.02) << "the text does not stand out from the panel";
    QDir().mkpath(test::binaryDir() + "/test-artifacts");
    notice.grab().save(test::binaryDir() + "/test-artifacts/saved-files-notice.png");

    notice.openFolderButton()->click();
    EXPECT_EQ(opened, QStringList{day});

    // The second file restarted the time.
    scheduler.advance(15.0);
    EXPECT_TRUE(notice.isVisible());
    scheduler.advance(5.0);
    EXPECT_FALSE(notice.isVisible());

    // A new recording starts a new notice; files in two folders show their paths.
    SavedFilesAnnouncer::shared().announce("/media/show/a.mov");
    SavedFilesAnnouncer::shared().announce("/media/clean/a.mov");
    EXPECT_EQ(notice.text(), "Saved /media/show/a.mov and /media/clean/a.mov");
    notice.openFolderButton()->click();
    EXPECT_EQ(opened.last(), "/media/clean");
}

}  // namespace
}  // namespace tolvek::app
