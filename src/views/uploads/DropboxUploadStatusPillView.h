#pragma once
// The upload pill of the main window's status column: a black rounded badge,
// 112 × 58, with the sync symbol (turning once a second while a record
// uploads) and the number of files waiting, and under them what the number
// means: "uploads off" while uploads are switched off, otherwise the
// remaining time when the selected manager has an estimate, else "to
// upload". Redrawn every second and on every change of the coordinator;
// display only.
//
// Main thread.

#include "views/window/PaintedTexts.h"

#include <QColor>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace tolvek {
class Clock;
class StorageUploadCoordinator;
}  // namespace tolvek

namespace tolvek::views {

class DropboxUploadStatusPillView : public QWidget, public PaintsText {
    Q_OBJECT

public:
    static constexpr int kWidth = 112;
    static constexpr int kHeight = 58;

    // `clock` dates the ticks the estimate is asked for.
    DropboxUploadStatusPillView(StorageUploadCoordinator& coordinator, const Clock& clock, bool isSyncActive,
                                QColor activeBorderColor, QWidget* parent = nullptr);

    void setSyncActive(bool active);
    bool isSyncActive() const { return isSyncActive_; }

    bool hasActiveUpload() const;
    QString pendingCountText(bool isActive) const;
    // The second row for the tick date, absent without pending records or estimate.
    std::optional<QString> remainingTimeText(const QDateTime& at) const;
    // The two lines the pill shows at a tick date.
    QString headlineText() const;
    QString captionText(const QDateTime& at) const;
    QList<PaintedText> paintedTexts() const override;
    // The symbol's angle in degrees, 0 at rest.
    double symbolAngle() const;

    QSize sizeHint() const override { return {kWidth, kHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void updateAccessibleName();
    struct Lines {
        QRectF headline, caption;
    };
    Lines lines(const QString& headline, const QString& caption) const;

    StorageUploadCoordinator& coordinator_;
    const Clock& clock_;
    bool isSyncActive_;
    QColor activeBorderColor_;
    QTimer tick_;
    QTimer spin_;
    QElapsedTimer spinClock_;
};

}  // namespace tolvek::views
