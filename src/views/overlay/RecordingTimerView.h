#pragma once
// The red recording badge at the top centre of the preview: "REC" (or
// "OSC | REC" for a recording a remote command started), a space and the
// duration the view model formats, white bold monospaced text on a red
// capsule 20 points below the top edge. It shows what it is given and takes
// no input. It lies over the preview, so it is repainted with every camera
// frame: the badge is drawn once per text (and place) and blitted. Main
// thread.

#include <QImage>
#include <QRectF>
#include <QString>
#include <QWidget>

namespace tolvek::views {

QString recordingBadgeText(const QString& duration, bool isOSCRecording);

class RecordingTimerView : public QWidget {
public:
    static const QColor badgeRed;

    explicit RecordingTimerView(QWidget* parent = nullptr);

    void setDuration(const QString& duration, bool isOSCRecording);
    QString text() const { return recordingBadgeText(duration_, isOSCRecording_); }
    // The capsule in the view's coordinates.
    QRectF badgeRect() const;
    // Times the badge was drawn (a repaint that shows the same blits it).
    qint64 badgeDrawCount() const { return badgeDraws_; }
    // Times a paint measured the badge's text and place.
    qint64 badgeMeasureCount() const { return measures_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString duration_;
    bool isOSCRecording_ = false;
    bool measured_ = false;  // shownText_ and shownPlace_ hold the current duration's badge at this size
    QString shownText_;
    QRectF shownPlace_;
    qint64 measures_ = 0;
    QImage badge_;  // the badge as drawn, from the whole pixel at its top left
    QString badgeText_;
    QRectF badgePlace_;
    qint64 badgeDraws_ = 0;
};

}  // namespace tolvek::views
