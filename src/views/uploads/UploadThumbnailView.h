#pragma once
// The 72 × 48 picture at the leading edge of an upload row: the thumbnail
// file the managers wrote for the record, or a grey placeholder with a photo
// or video symbol. Files are read on the thread pool, and only when they are
// regular files inside the staging folder; the images go into one process
// cache of 160 entries keyed by the standard form of the path, so rebuilt
// rows show their picture without another read. A file that cannot be read
// gives the placeholder and is tried again by the next view.
//
// The view: main thread. The cache: any thread.

#include "model/UploadRecord.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

namespace tolvek::views {

class UploadThumbnailCache {
public:
    static UploadThumbnailCache& shared();
    std::optional<QImage> image(const QString& key) const;
    void insert(const QString& key, const QImage& image);
    void clear();  // for tests

private:
    UploadThumbnailCache();
    struct State;
    std::unique_ptr<State> state_;
};

class UploadThumbnailView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 72;
    static constexpr int kHeight = 48;

    UploadThumbnailView(const UploadRecord& upload, QString stagingFolder, QWidget* parent = nullptr);
    ~UploadThumbnailView() override;

    // A new record; a changed thumbnail path restarts the load, the old image stays until it ends.
    void setUpload(const UploadRecord& upload);
    bool hasImage() const { return !loadedImage_.isNull(); }
    QString placeholderSymbol() const;
    QSize sizeHint() const override { return {kWidth, kHeight}; }

signals:
    void loadFinished();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void loadThumbnail();

    UploadRecord upload_;
    QString stagingFolder_;
    QImage loadedImage_;
    std::shared_ptr<int> generation_ = std::make_shared<int>(0);
};

}  // namespace tolvek::views
