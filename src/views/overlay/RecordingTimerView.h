#pragma once
// The red recording badge at the top centre of the preview: "REC" (or
// "OSC | REC" for a recording a remote command started), a space and the
// duration the view model formats, white bold monospaced text on a red
// capsule 20 points below the top edge. It shows what it is given and takes
// no input. Main thread.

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

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString duration_;
    bool isOSCRecording_ = false;
};

}  // namespace tolvek::views
