/*
 * Paints small status pictures: letter badges, a row of such badges, a round photo button and a
 * battery gauge. Each painted widget keeps the inputs it was last given and draws from them, so
 * its setter has to call update() for a change to show. A pulsing badge also reads the clock at
 * each paint and runs a timer to be repainted. The row does not edit its badges but deletes and
 * rebuilds them on each call.
 */
#include "views/controls/StatusIndicatorViews.h"

#include <QHBoxLayout>
#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace tolvek::views {

TolvekStatusIndicatorBadge::TolvekStatusIndicatorBadge(TolvekFeatureIndicator indicator, Style style, QWidget* parent)
    : QWidget(parent), indicator_(std::move(indicator)), style_(style) {
    // The widget is larger than the square so that the outline, half of which lies outside it, and
    // the slanted bar are not cut off. A size of 24 gives 31.2, rounded up to 32.
    const int side = int(std::ceil(style_.size * 1.3));
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    redraw_.setInterval(kRedrawIntervalMs);
    connect(&redraw_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    // Comes after the interval and the connection are set, since it may start the timer at once.
    animateIfPulsing();
}

void TolvekStatusIndicatorBadge::setIndicator(const TolvekFeatureIndicator& indicator) {
    indicator_ = indicator;
    animateIfPulsing();
    update();
}

// Starting a running timer would begin its interval again, so frequent calls could hold the next
// repaint back; hence the check for an active timer.
void TolvekStatusIndicatorBadge::animateIfPulsing() {
    // Only a pulse changes the picture over time: a steady badge is
    // repainted when its indicator changes, not on a clock.
    if (indicator_.isPulsing && !redraw_.isActive()) redraw_.start();
    if (!indicator_.isPulsing) redraw_.stop();
}

// The phase of a pulse comes from the time at painting and not from a count of timer ticks, so
// late or lost ticks do not slow it down.
double TolvekStatusIndicatorBadge::currentOpacity() const {
    return badgeDrawOpacity(indicator_.enabled, indicator_.isPulsing, style_.inactiveOpacity,
                            secondsSinceReferenceDate());
}

QColor TolvekStatusIndicatorBadge::letterColour() const {
    // On: a dark letter on the filled square; off: a grey letter in the
    // dimmed outline, still readable on the dark window.
    return indicator_.enabled ? QColor(16, 16, 16) : QColor(174, 174, 178);
}

QFont TolvekStatusIndicatorBadge::letterFont() const {
    QFont font = this->font();
    // The letter takes 0.6 of the square but is never under 12 pixels: 24 gives 14.4, so 14, while
    // 16 would give 10 and is raised to 12.
    font.setPixelSize(std::max(12, int(std::lround(style_.size * 0.6))));
    font.setBold(true);
    return font;
}

// Centred in the widget: a square of 24 in a widget of 32 runs from 4 to 28.
QRectF TolvekStatusIndicatorBadge::squareRect() const {
    const QPointF centre = QRectF(rect()).center();
    return {centre.x() - style_.size / 2, centre.y() - style_.size / 2, style_.size, style_.size};
}

// Reports the same letter, box and font that paintEvent() draws with, so the two must be changed
// together.
QList<PaintedText> TolvekStatusIndicatorBadge::paintedTexts() const {
    return {{indicator_.letter, squareRect(), letterFont()}};
}

// On and off differ in more than brightness: an enabled badge is a square
// filled with its colour, a disabled one an outline at the inactive opacity.
void TolvekStatusIndicatorBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The letter has an opacity apart from the square's. A steady badge draws it in full even when
    // off, so only the outline fades; a pulsing one moves it as if the badge were on, without the
    // inactive opacity.
    const double pulse = indicator_.isPulsing ? badgeDrawOpacity(true, true, 1.0, secondsSinceReferenceDate()) : 1.0;
    const QRectF square = squareRect();
    const QPointF centre = square.center();
    QPen pen(indicator_.color, style_.lineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setOpacity(currentOpacity());
    painter.setPen(pen);
    painter.setBrush(indicator_.enabled ? QBrush(indicator_.color) : QBrush(Qt::NoBrush));
    painter.drawRoundedRect(square, style_.cornerRadius, style_.cornerRadius);
    painter.setOpacity(pulse);
    painter.setFont(letterFont());
    painter.setPen(letterColour());
    painter.drawText(square, Qt::AlignCenter, indicator_.letter);
    if (indicator_.isStruckThrough) {
        // The letter was drawn with the other opacity, so the square's has to be set again for the
        // bar.
        painter.setOpacity(currentOpacity());
        painter.translate(centre);
        // Turns the bar so that it rises from lower left to upper right. The painter stays moved
        // and turned afterwards, so anything drawn in widget coordinates has to come before this.
        painter.rotate(-45);
        const double length = style_.size * 1.3;
        // Laid around the origin, which is now the badge's centre: at size 24 the bar is 31.2
        // long, from -15.6 to 15.6.
        const QRectF bar(-length / 2, -style_.lineWidth / 2, length, style_.lineWidth);
        // On the filled square the bar is cut out of the fill.
        painter.setPen(indicator_.enabled ? QPen(QColor(16, 16, 16), 1) : Qt::NoPen);
        painter.setBrush(indicator_.color);
        painter.drawRoundedRect(bar, style_.lineWidth / 2, style_.lineWidth / 2);
    }
}

TolvekFeatureStatusIndicators::TolvekFeatureStatusIndicators(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
}

// Replaces the whole row. With a tap action each badge is wrapped in a button; with an empty one
// the badges are bare and cannot be clicked. An empty list leaves the row empty.
void TolvekFeatureStatusIndicators::setIndicators(const QList<TolvekFeatureIndicator>& indicators,
                                                  TapAction onIndicatorTap) {
    // The list holds just the outer widget of each item, so a wrapped badge is deleted once, by
    // its button. Deleting a widget also takes it out of the layout.
    qDeleteAll(badges_);
    badges_.clear();
    auto* row = static_cast<QHBoxLayout*>(layout());
    for (const auto& indicator : indicators) {
        // Larger than the quick controls' badges' neighbours on the bar, so
        // the letters read from the operator's chair.
        auto* badge = new TolvekStatusIndicatorBadge(indicator, {24, 6, 2, 0.3});
        QWidget* item = badge;
        if (onIndicatorTap) {
            auto* button = new QToolButton(this);
            button->setAutoRaise(true);
            button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; }"));
            button->setFixedSize(badge->size());
            // The badge was made without a parent and is given one in either branch, which then
            // owns it. It lets mouse events through, so a click on it reaches the button of equal
            // size beneath.
            badge->setParent(button);
            button->setAccessibleName(featureIndicatorAccessibilityLabel(indicator));
            button->setAccessibleDescription(QStringLiteral("Opens quick controls"));
            // The action and the indicator are captured by value, because the caller's arguments
            // may be gone by the time of a tap.
            connect(button, &QToolButton::clicked, this, [onIndicatorTap, indicator] { onIndicatorTap(indicator); });
            item = button;
        } else {
            badge->setParent(this);
        }
        row->addWidget(item, 0, Qt::AlignVCenter);
        badges_ << item;
    }
}

TolvekPhotoCaptureButton::TolvekPhotoCaptureButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(60, 60);
    setAccessibleName(QStringLiteral("camera.fill"));
}

// The flash chooses the fill, while the two cue-snap flags choose the ring's colour and dashes.
// Disabling stops clicks only; paintEvent() draws the button the same way.
void TolvekPhotoCaptureButton::setState(bool photoFlash, bool isCueSnapsEnabled, bool isCueSnapsSuppressed,
                                        bool isDisabled) {
    photoFlash_ = photoFlash;
    cueSnapsEnabled_ = isCueSnapsEnabled;
    cueSnapsSuppressed_ = isCueSnapsSuppressed;
    setEnabled(!isDisabled);
    update();
}

void TolvekPhotoCaptureButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The disc has a radius of 29 and the ring, 2 wide, is centred on its edge, so it reaches 30
    // and just fits the 60-pixel widget.
    const QRectF disc(1, 1, 58, 58);
    painter.setPen(Qt::NoPen);
    painter.setBrush(photoFlash_ ? photoButtonGold() : photoButtonNearBlack());
    painter.drawEllipse(disc);
    QPen ring(cueSnapsEnabled_ ? photoButtonGold() : photoButtonLightGrey(), 2, Qt::SolidLine, Qt::FlatCap,
              Qt::MiterJoin);
    if (cueSnapsSuppressed_) ring.setDashPattern({2, 2});  // 4 on, 4 off at width 2
    painter.setPen(ring);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(disc);
    // camera.fill: a body with a lens, white.
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    const QRectF body(15, 22, 30, 19);
    painter.drawRoundedRect(body, 3, 3);
    painter.drawRect(QRectF(24, 18, 12, 5));
    // The lens takes the disc's own colour, so it looks like a hole in the white body, also during
    // a flash.
    painter.setBrush(photoFlash_ ? photoButtonGold() : photoButtonNearBlack());
    painter.drawEllipse(body.center(), 6, 6);
}

TolvekBatteryStatusIndicator::TolvekBatteryStatusIndicator(QWidget* parent) : QWidget(parent) {}

void TolvekBatteryStatusIndicator::setInputs(const Inputs& inputs) {
    inputs_ = inputs;
    setAccessibleName(batteryAccessibilityLabel(inputs.batteryLevelPercent, inputs.isBatteryCharging));
    // The font sizes and the spacing feed sizeHint(), so the layout has to ask for it again.
    updateGeometry();
    update();
}

QSize TolvekBatteryStatusIndicator::sizeHint() const {
    QFont font;
    font.setPixelSize(int(inputs_.percentageFontSize));
    // Measured with the longest text, so the width stays the same as the level falls.
    const int text = QFontMetrics(font).horizontalAdvance(QStringLiteral("100%"));
    const int icon = int(inputs_.iconFontSize * 1.8);
    return {text + int(inputs_.spacing) + icon, int(std::max(inputs_.iconFontSize, inputs_.percentageFontSize) * 1.3)};
}

void TolvekBatteryStatusIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font;
    font.setPixelSize(int(inputs_.percentageFontSize));
    font.setBold(true);
    font.setStyleHint(QFont::Monospace);
    painter.setFont(font);
    const QString text = batteryPercentageText(inputs_.batteryLevelPercent);
    // The number is right-aligned in a box wide enough for 100%, which keeps the icon in place
    // when the digits change.
    const int textWidth = QFontMetrics(font).horizontalAdvance(QStringLiteral("100%"));
    const double iconWidth = inputs_.iconFontSize * 1.8, iconHeight = inputs_.iconFontSize * 0.9;
    const double midY = height() / 2.0;
    double textX = 0, iconX = textWidth + inputs_.spacing;
    if (!inputs_.isPercentageLeading) {
        iconX = 0;
        textX = iconWidth + inputs_.spacing;
    }
    QColor textColour(Qt::white);
    textColour.setAlphaF(0.78f);
    painter.setPen(textColour);
    painter.drawText(QRectF(textX, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignRight, text);

    const QColor symbol = batterySymbolColor(inputs_.batteryLevelPercent, inputs_.isBatteryCharging,
                                             inputs_.lowPowerMode, inputs_.lowPowerColor);
    // Three pixels of the icon's width are left for the contact at the right, which takes a gap of
    // 0.5 and a width of 2. With an icon font size of 20 the body is 33 by 18.
    const QRectF body(iconX, midY - iconHeight / 2, iconWidth - 3, iconHeight);
    painter.setPen(QPen(symbol, 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(body, 3, 3);
    painter.setPen(Qt::NoPen);
    painter.setBrush(symbol);
    painter.drawRect(QRectF(body.right() + 0.5, midY - iconHeight / 5, 2, iconHeight / 2.5));
    const QString name = batterySymbolName(inputs_.batteryLevelPercent);
    // The fill follows the symbol's name and not the exact level, so it moves in the steps the
    // names have. Eight characters are dropped and the rest is read as a number: battery.50 gives
    // 0.5. A rest that is no number gives 0 and an empty body.
    const double fill = name.mid(8).toDouble() / 100.0;
    painter.drawRect(QRectF(body.left() + 2, body.top() + 2, (body.width() - 4) * fill, body.height() - 4));
    if (inputs_.isBatteryCharging) {
        // bolt.fill, white, over the symbol's centre.
        const QPointF c = body.center();
        // The bolt is as tall as its font size, s above and s below the centre. Its second half
        // mirrors the first through that centre, so points have to be changed in pairs.
        const double s = inputs_.boltFontSize / 2;
        QPainterPath bolt;
        bolt.moveTo(c.x() + s * 0.2, c.y() - s);
        bolt.lineTo(c.x() - s * 0.6, c.y() + s * 0.15);
        bolt.lineTo(c.x(), c.y() + s * 0.15);
        bolt.lineTo(c.x() - s * 0.2, c.y() + s);
        bolt.lineTo(c.x() + s * 0.6, c.y() - s * 0.15);
        bolt.lineTo(c.x(), c.y() - s * 0.15);
        bolt.closeSubpath();
        painter.setBrush(Qt::white);
        painter.drawPath(bolt);
    }
}

}  // namespace tolvek::views
