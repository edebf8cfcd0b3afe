#pragma once
// One row of the uploads list: the thumbnail, the file name (one line, cut),
// the status word in its colour, the date and media line, a progress bar while
// the record waits or uploads, the error and "Retry" of a failed record, the
// "Copy Link" button by share mode, and a trash button on completed and
// failed rows. The row changes no data: every action is the list's.
//
// Main thread.

#include "model/UploadRecord.h"
#include "views/uploads/UploadViewTexts.h"

#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QToolButton;

namespace tolvek::views {

class UploadThumbnailView;

QString uploadStatusWord(UploadState state);
QColor uploadStatusColour(UploadState state);

class UploadRowView : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> onRetry;
        std::function<void()> onDelete;
        std::function<void()> onFetchLink;  // may be empty
    };

    UploadRowView(const UploadRecord& upload, UploadRowShareMode shareMode, Actions actions, QString stagingFolder,
                  QWidget* parent = nullptr);

    const UploadRecord& upload() const { return upload_; }
    UploadRowShareMode shareMode() const { return shareMode_; }
    QString detailText() const { return uploadRowDetailText(upload_); }

    // The parts that are present, for the list and its tests; null when absent.
    QLabel* fileNameLabel() const { return fileName_; }
    QLabel* statusLabel() const { return status_; }
    QProgressBar* progressBar() const { return progress_; }
    QLabel* errorLabel() const { return error_; }
    QPushButton* retryButton() const { return retry_; }
    QToolButton* linkButton() const { return link_; }
    QToolButton* deleteButton() const { return delete_; }
    UploadThumbnailView* thumbnail() const { return thumbnail_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elideFileName();

    UploadRecord upload_;
    UploadRowShareMode shareMode_;
    Actions actions_;
    UploadThumbnailView* thumbnail_ = nullptr;
    QLabel* fileName_ = nullptr;
    QLabel* status_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* retry_ = nullptr;
    QToolButton* link_ = nullptr;
    QToolButton* delete_ = nullptr;
};

}  // namespace tolvek::views
