/*
 * Shows a record's thumbnail without blocking the main thread on file reads. loadThumbnail() first
 * tries the shared cache, then reads on the thread pool and posts the result back to the main
 * thread. A generation counter, shared with the running jobs, lets a result in only if no newer
 * load has begun. The cache is used from both sides and guards itself with a mutex; the counter is
 * read and changed on the main thread only.
 */
#include "views/uploads/UploadThumbnailView.h"

#include "uploads/StagedFiles.h"
#include "views/uploads/UploadColours.h"
#include "views/uploads/UploadSymbols.h"

#include <QCache>
#include <QCoreApplication>
#include <QImageReader>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>

namespace tolvek::views {

// Lookups need the lock too, because QCache updates its order of recent use when it finds an
// entry.
struct UploadThumbnailCache::State {
    mutable QMutex mutex;
    // Entries are inserted at the default cost of 1, so the limit counts images, not bytes.
    QCache<QString, QImage> images{160};
};

UploadThumbnailCache::UploadThumbnailCache() : state_(std::make_unique<State>()) {}

UploadThumbnailCache& UploadThumbnailCache::shared() {
    static UploadThumbnailCache cache;  // thread-safe first use
    return cache;
}

std::optional<QImage> UploadThumbnailCache::image(const QString& key) const {
    QMutexLocker lock(&state_->mutex);
    // The copy is made under the lock, since another thread's insert may delete the cached object
    // afterwards. QImage shares its pixels, so the copy is cheap.
    if (const QImage* image = state_->images.object(key)) return *image;
    return std::nullopt;
}

void UploadThumbnailCache::insert(const QString& key, const QImage& image) {
    QMutexLocker lock(&state_->mutex);
    // The cache owns the new object and deletes it on eviction or replacement.
    state_->images.insert(key, new QImage(image));
}

void UploadThumbnailCache::clear() {
    QMutexLocker lock(&state_->mutex);
    state_->images.clear();
}

UploadThumbnailView::UploadThumbnailView(const UploadRecord& upload, QString stagingFolder, QWidget* parent)
    : QWidget(parent), upload_(upload), stagingFolder_(std::move(stagingFolder)) {
    setFixedSize(kWidth, kHeight);
    loadThumbnail();
}

UploadThumbnailView::~UploadThumbnailView() { ++*generation_; }

void UploadThumbnailView::setUpload(const UploadRecord& upload) {
    // Compared before the assignment, which overwrites the old path.
    const bool pathChanged = upload.thumbnailLocalPath != upload_.thumbnailLocalPath;
    upload_ = upload;
    if (pathChanged) loadThumbnail();
    update();
}

QString UploadThumbnailView::placeholderSymbol() const {
    return upload_.mediaType == UploadMediaType::photo ? QStringLiteral("photo.fill") : QStringLiteral("video.fill");
}

void UploadThumbnailView::loadThumbnail() {
    const int generation = ++*generation_;  // cancels a load still running
    if (!upload_.thumbnailLocalPath) {
        loadedImage_ = {};
        update();
        // When the constructor makes this call, the signal goes out before anyone can connect to
        // it, here and on a cache hit; hasImage() tells the result then.
        emit loadFinished();
        return;
    }
    const QString key = QUrl::fromLocalFile(*upload_.thumbnailLocalPath).toLocalFile();
    if (std::optional<QImage> cached = UploadThumbnailCache::shared().image(key)) {
        loadedImage_ = *cached;
        update();
        emit loadFinished();
        return;
    }
    QPointer<UploadThumbnailView> self(this);
    std::shared_ptr<int> current = generation_;
    QThreadPool::globalInstance()->start(
        [self, current, generation, key, staging = stagingFolder_] {
            QImage image;
            if (!staging.isEmpty() && isStagedFile(key, staging)) {
                QImageReader reader(key);
                // Applies the orientation stored in the file, so rotated photos appear upright.
                reader.setAutoTransform(true);
                image = reader.read();
            }
            if (!image.isNull()) UploadThumbnailCache::shared().insert(key, image);
            // Posted to the application object, which lives on the main thread, because the view
            // may be destroyed while the worker runs.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, current, generation, image] {
                    // Tests for a destroyed view first, then for a load that a newer one has
                    // replaced.
                    if (!self || *current != generation) return;
                    self->loadedImage_ = image;
                    self->update();
                    emit self->loadFinished();
                },
                Qt::QueuedConnection);
        },
        QThread::LowPriority);
}

void UploadThumbnailView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame(0, 0, kWidth, kHeight);
    QPainterPath clip;
    clip.addRoundedRect(frame, 8, 8);
    painter.setClipPath(clip);
    if (!loadedImage_.isNull()) {
        // Fill the frame, aspect kept: cut the overflowing side of the source.
        const QSizeF source = loadedImage_.size();
        // The larger ratio fills both sides. A 400 × 400 source gives max(0.18, 0.12) = 0.18, so
        // about 400 × 266.7 of it is shown, starting 66.7 from the top.
        const double scale = std::max(frame.width() / source.width(), frame.height() / source.height());
        const QSizeF shown(frame.width() / scale, frame.height() / scale);
        const QRectF sourceRect((source.width() - shown.width()) / 2, (source.height() - shown.height()) / 2,
                                shown.width(), shown.height());
        painter.drawImage(frame, loadedImage_, sourceRect);
    } else {
        painter.fillRect(frame, uploadcolours::systemGray5);
        paintUploadSymbol(painter, placeholderSymbol(), QRectF(kWidth / 2.0 - 9, kHeight / 2.0 - 9, 18, 18),
                          uploadcolours::secondary);
    }
    // The clip ends here so that it does not trim the border; the inset of 0.25 is half the pen
    // width.
    painter.setClipping(false);
    painter.setPen(QPen(uploadcolours::systemGray4, 0.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(frame.adjusted(0.25, 0.25, -0.25, -0.25), 8, 8);
}

}  // namespace tolvek::views
