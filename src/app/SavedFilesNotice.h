#pragma once
// Where a finished recording went: each finished movie (the overlay movie
// and, when recorded, the clean one) is printed on standard output ("Saved:
// <path>") and shown in the window in a transient notice with an "Open
// Folder" action. Files that arrive while the notice is up join it; the
// notice hides kShownFor after the last one (or at its close button).
//
// Thread: main thread.

#include <QFrame>
#include <QStringList>

#include <chrono>
#include <functional>

#include "platform/Scheduler.h"

class QLabel;
class QPushButton;

namespace tolvek::app {

class TolvekApp;

// Finished movies are announced from now on (wraps the view model's
// output hand-off; call after it is set).
void announceSavedRecordings(TolvekApp& app);

// The announcements, for the window's notice.
class SavedFilesAnnouncer : public QObject {
    Q_OBJECT

public:
    static SavedFilesAnnouncer& shared();
    void announce(const QString& path);

signals:
    void saved(const QString& path);
};

class SavedFilesNotice : public QFrame {
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kShownFor{20};

    // openFolder empty: the desktop's file manager.
    explicit SavedFilesNotice(QWidget* parent, Scheduler& scheduler = Scheduler::system(),
                              std::function<void(const QString& folder)> openFolder = {});

    void addFile(const QString& path);
    QString text() const;
    QStringList files() const { return files_; }
    // The folder "Open Folder" opens: that of the last file.
    QString folder() const;
    QPushButton* openFolderButton() const { return open_; }

private:
    void place();
    bool eventFilter(QObject* watched, QEvent* event) override;

    Scheduler& scheduler_;
    std::function<void(const QString&)> openFolder_;
    QLabel* label_ = nullptr;
    QPushButton* open_ = nullptr;
    QStringList files_;
    ScheduledTask hide_;
};

}  // namespace tolvek::app
