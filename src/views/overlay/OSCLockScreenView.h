#pragma once
// The full-window lock screen shown while the console holds local control
// locked: black, the application icon (or the "video.fill" symbol) with
// "OSC LOCKED" in the lock amber, and while the lock safeguard counts down,
// the seconds left in the top-trailing corner; under the title one line says
// that unlocking is done from the remote. It offers no control: input
// that reaches it is swallowed, and only the lock's end removes it.
// Main thread.

#include "views/window/PaintedTexts.h"

#include <QColor>
#include <QImage>
#include <QWidget>

namespace tolvek::views {

class OSCLockScreenView : public QWidget, public PaintsText {
public:
    static const QColor lockAmber;  // sRGB 1.0, 176/255, 0
    static inline const QString title = QStringLiteral("OSC LOCKED");
    static inline const QString unlockHint =
        QStringLiteral("Local control is locked. Unlock it from the remote: OSC /tolvek/unlock.");

    explicit OSCLockScreenView(QWidget* parent = nullptr);

    // 0 while no safeguard countdown runs.
    void setSafeguardSecondsRemaining(int seconds);
    int safeguardSecondsRemaining() const { return seconds_; }
    // The application's icon: the largest size of the application's window
    // icon; null when it has none.
    static QImage appIconImage();
    // Replaces the application icon (a null image shows the symbol).
    void setIcon(QImage icon);
    // The rect of the countdown text, or an empty rect while none is shown.
    QRectF countdownRect() const;
    QList<PaintedText> paintedTexts() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    int seconds_ = 0;
    QImage icon_;
};

}  // namespace tolvek::views
