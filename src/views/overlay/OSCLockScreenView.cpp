/*
 * Covers its area with a black screen showing the icon, a title, the unlock hint and, while at
 * least one second is left, a countdown, and swallows pointer input. lockLayout places the centred
 * column for both paintEvent and paintedTexts, so the reported text boxes follow what is drawn.
 * The seconds come from outside through setSafeguardSecondsRemaining; nothing here counts them
 * down.
 */
#include "views/overlay/OSCLockScreenView.h"

#include "platform/gui/IconRegistry.h"
#include "views/overlay/LiveOverlayText.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>

namespace tolvek::views {
namespace {

constexpr double iconBox = 120;
constexpr double columnSpacing = 16;
constexpr double titleSize = 22;
constexpr double countdownSize = 17;
constexpr double hintSize = 15;
constexpr double hintGap = 10;

QFont titleFont() {
    QFont font = QApplication::font();
    font.setPixelSize(int(titleSize));
    font.setBold(true);
    return font;
}

QFont hintFont() {
    QFont font = QApplication::font();
    font.setPixelSize(int(hintSize));
    return font;
}

// Light grey on the black screen, quieter than the title.
const QColor hintColour(210, 210, 215);

// The title and hint boxes span the full width, and their text is centred when it is drawn or
// reported.
struct LockLayout {
    QRectF icon, title, hint;
};

// Centres the column as a whole. With a title line of 26 and a hint line of 18 it is 120 + 16 + 26
// + 10 + 18 = 190 high, so in a height of 590 the icon starts at 200, the title at 336 and the
// hint at 372. In a window lower than the column the top turns negative and both ends are cut
// equally.
LockLayout lockLayout(QSizeF size) {
    const double titleHeight = lineHeight(titleFont());
    const double hintHeight = lineHeight(hintFont());
    const double columnHeight = iconBox + columnSpacing + titleHeight + hintGap + hintHeight;
    const double top = (size.height() - columnHeight) / 2;
    LockLayout layout;
    layout.icon = QRectF((size.width() - iconBox) / 2, top, iconBox, iconBox);
    layout.title = QRectF(0, layout.icon.bottom() + columnSpacing, size.width(), titleHeight);
    layout.hint = QRectF(0, layout.title.bottom() + hintGap, size.width(), hintHeight);
    return layout;
}

}  // namespace

const QColor OSCLockScreenView::lockAmber = QColor::fromRgbF(1.0f, 176.0f / 255.0f, 0.0f, 1.0f);

// The opaque attribute tells Qt not to clear the background, so paintEvent has to fill the whole
// rect itself. Touch events have to be switched on for event() to see and swallow them. The
// application icon is read once here; a later one has to come through setIcon.
OSCLockScreenView::OSCLockScreenView(QWidget* parent) : QWidget(parent), icon_(appIconImage()) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_AcceptTouchEvents);
    setAccessibleName(title);
}

// Returns a null image when the application has no icon or the icon lists no sizes; paintEvent
// then draws a camera symbol in its place.
QImage OSCLockScreenView::appIconImage() {
    const QIcon icon = QApplication::windowIcon();
    const QList<QSize> sizes = icon.availableSizes();
    if (icon.isNull() || sizes.isEmpty()) return {};
    return icon.pixmap(sizes.last()).toImage();
}

void OSCLockScreenView::setIcon(QImage icon) {
    icon_ = std::move(icon);
    update();
}

void OSCLockScreenView::setSafeguardSecondsRemaining(int seconds) {
    if (seconds == seconds_) return;
    seconds_ = seconds;
    // The description follows the same limit as the painted number: below 1 both are gone.
    setAccessibleDescription(seconds_ >= 1 ? QStringLiteral("Unlock in %1 seconds").arg(seconds_) : QString());
    update();
}

// Sits 40 from the top and right edges and grows to the left: in a width of 800, a number 20 wide
// starts at 740. Below 1 second the rect is null.
QRectF OSCLockScreenView::countdownRect() const {
    if (seconds_ < 1) return {};
    const QFont font = monoFont(countdownSize);
    const QString text = QString::number(seconds_);
    const double w = textWidth(text, font);
    return QRectF(width() - 40 - w, 40, w, lineHeight(font));
}

// Reports each text with a box as wide as the text itself, centred like the painted line. A text,
// font or condition changed in paintEvent has to be changed here too.
QList<PaintedText> OSCLockScreenView::paintedTexts() const {
    const LockLayout layout = lockLayout(size());
    const auto centred = [this](const QRectF& line, const QFont& font, const QString& text) {
        const double w = textWidth(text, font);
        return QRectF((width() - w) / 2, line.top(), w, line.height());
    };
    QList<PaintedText> texts{{title, centred(layout.title, titleFont(), title), titleFont()},
                             {unlockHint, centred(layout.hint, hintFont(), unlockHint), hintFont()}};
    if (seconds_ >= 1) texts.append({QString::number(seconds_), countdownRect(), monoFont(countdownSize)});
    return texts;
}

// These events end here without reaching QWidget's handlers, and accepting them keeps them from
// passing on to a parent. Other events, key presses among them, take the normal way.
bool OSCLockScreenView::event(QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::Gesture:
            // Nothing beneath the lock takes input while it stands.
            event->accept();
            return true;
        default:
            return QWidget::event(event);
    }
}

void OSCLockScreenView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), Qt::black);

    const QFont font = titleFont();
    const LockLayout layout = lockLayout(size());
    const QRectF box = layout.icon;
    if (!icon_.isNull()) {
        // The image is fitted into the box without distortion: 200 × 100 becomes 120 × 60, centred
        // with 30 free above and below.
        const QSizeF fitted = QSizeF(icon_.size()).scaled(box.size(), Qt::KeepAspectRatio);
        const QRectF target(box.center().x() - fitted.width() / 2, box.center().y() - fitted.height() / 2,
                            fitted.width(), fitted.height());
        QPainterPath clip;
        // The rounded corners belong to the box, not the image, so an image that does not fill the
        // box keeps square corners wherever it stays clear of the curve.
        clip.addRoundedRect(box, 27, 27);
        painter.save();
        painter.setClipPath(clip);
        painter.drawImage(target, icon_);
        painter.restore();
    } else {
        const QString symbol = QStringLiteral("video.fill");
        const IconRegistry& icons = IconRegistry::shared();
        if (icons.contains(symbol)) {
            const QSizeF size = icons.size(symbol, 64);
            icons.paint(painter, symbol, QRectF(box.center() - QPointF(size.width() / 2, size.height() / 2), size),
                        Qt::white);
        } else {
            // A camera body and lens, the symbol's shape.
            painter.setPen(Qt::NoPen);
            // The lens is placed relative to the body, starting 4 to its right and widening from
            // 12 to 40 high, so moving the body moves both.
            painter.setBrush(Qt::white);
            const QRectF body(box.center().x() - 40, box.center().y() - 24, 56, 48);
            painter.drawRoundedRect(body, 10, 10);
            QPolygonF lens;
            lens << QPointF(body.right() + 4, body.center().y() - 6) << QPointF(body.right() + 26, body.top() + 4)
                 << QPointF(body.right() + 26, body.bottom() - 4) << QPointF(body.right() + 4, body.center().y() + 6);
            painter.drawPolygon(lens);
        }
    }
    painter.setFont(font);
    painter.setPen(lockAmber);
    painter.drawText(layout.title, Qt::AlignHCenter | Qt::AlignTop, title);
    painter.setFont(hintFont());
    painter.setPen(hintColour);
    painter.drawText(layout.hint, Qt::AlignHCenter | Qt::AlignTop, unlockHint);

    if (seconds_ >= 1) {
        // The top left corner of countdownRect is the starting point, so the drawn number and the
        // box in paintedTexts agree.
        drawText(painter, QString::number(seconds_), monoFont(countdownSize), withOpacity(lockAmber, 0.8),
                 countdownRect().topLeft(), false);
    }
}

}  // namespace tolvek::views
