#pragma once
// The "Uploads" page: every record of the selected provider in sections
// "Currently Uploading", "Queued", "Failed" and a collapsible "Uploaded" with
// its day groups ("Today", "Yesterday", dates), or "No uploads yet."; a
// "Retry Failed" button while the selected manager can retry something.
// Rebuilt after every change of the coordinator; the actions go to the
// manager selected when they run.
//
// Main thread.

#include "views/uploads/UploadViewTexts.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tolvek {
class Clock;
class StorageUploadCoordinator;
}  // namespace tolvek

namespace tolvek::views {

class UploadRowView;

class UploadsStatusView : public QWidget {
    Q_OBJECT

public:
    // `clock` gives the current date of "Today" and "Yesterday".
    UploadsStatusView(StorageUploadCoordinator& coordinator, const Clock& clock, QWidget* parent = nullptr);

    UploadsStatusSections sections() const;
    bool uploadedExpanded() const { return uploadedExpanded_; }
    void toggleUploaded();

    // For the page's tests: the shown section titles in order, the rows, the buttons.
    QStringList sectionTitles() const;
    QList<UploadRowView*> rows() const;
    QPushButton* retryFailedButton() const { return retryFailed_; }
    QPushButton* uploadedHeader() const { return uploadedHeader_; }

    void rebuild();

private:
    UploadRowView* makeRow(const UploadRecord& record);
    void addTitle(const QString& title, bool small);

    StorageUploadCoordinator& coordinator_;
    const Clock& clock_;
    bool uploadedExpanded_ = false;
    QPushButton* retryFailed_ = nullptr;
    QPushButton* uploadedHeader_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;
    QStringList titles_;
};

}  // namespace tolvek::views
