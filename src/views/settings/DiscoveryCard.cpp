/*
 * Paints a clickable card of two text lines, each with a leading text and an optional trailing
 * one. The constructor cleans the four texts once, and the accessible name, the measuring and the
 * painting all use the cleaned form. layoutLine() divides the current width and elides, for
 * paintEvent() as well as for shownTitle() and shownDetail(), so these report the text as drawn.
 * lineHeight() serves both sizeHint() and paintEvent(), which keeps the card's height in step with
 * its lines.
 */
#include "views/settings/DiscoveryCard.h"

#include "views/settings/NetworkTextLine.h"
#include "views/settings/SettingsStyle.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tolvek::views::settings {

namespace {

void cleanLine(DiscoveryCardText& text) { text.text = networkTextLine(text.text); }

// The leading font counts even when its text is empty, so a card without detail keeps its full
// height; an empty trailing text adds nothing.
int lineHeight(const DiscoveryCardText& leading, const DiscoveryCardText& trailing) {
    int height = QFontMetrics(leading.font).height();
    if (!trailing.text.isEmpty()) height = std::max(height, QFontMetrics(trailing.font).height());
    return height;
}

}  // namespace

DiscoveryCard::DiscoveryCard(DiscoveryCardContent content, QWidget* parent)
    : QAbstractButton(parent), content_(std::move(content)) {
    cleanLine(content_.title);
    cleanLine(content_.titleTrailing);
    cleanLine(content_.detail);
    cleanLine(content_.detailTrailing);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // The layout sets the width whatever the hint says, so a long name is elided instead of
    // widening the card. The height stays at that of sizeHint().
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    QString accessible = content_.title.text;
    for (const QString& part : {content_.titleTrailing.text, content_.detail.text, content_.detailTrailing.text}) {
        if (!part.isEmpty()) accessible += QStringLiteral(", ") + part;
    }
    setAccessibleName(accessible);
}

int DiscoveryCard::innerWidth() const { return std::max(0, width() - 2 * kHorizontalPadding); }

// Gives the trailing text its share first and the leading text the rest. With 200 pixels
// available, a spacing of 8 and a trailing text 60 wide, trailing gets 62 and leading 130; a
// trailing text 150 wide is cut to 100 and leaves 92.
DiscoveryCard::LineLayout DiscoveryCard::layoutLine(const DiscoveryCardText& leading,
                                                    const DiscoveryCardText& trailing) const {
    LineLayout line;
    const int available = innerWidth();
    int leadingWidth = available;
    if (!trailing.text.isEmpty()) {
        const QFontMetrics metrics(trailing.font);
        // The trailing text keeps its width while it fits in half the line.
        // (+2: elision must not bite at exactly the text's own width)
        line.trailingWidth = std::min(metrics.horizontalAdvance(trailing.text) + 2, available / 2);
        line.trailing = metrics.elidedText(trailing.text, Qt::ElideRight, line.trailingWidth);
        leadingWidth = std::max(0, available - line.trailingWidth - content_.trailingSpacing);
    }
    line.leading = QFontMetrics(leading.font).elidedText(leading.text, Qt::ElideRight, leadingWidth);
    return line;
}

QString DiscoveryCard::shownTitle() const { return layoutLine(content_.title, content_.titleTrailing).leading; }

QString DiscoveryCard::shownDetail() const { return layoutLine(content_.detail, content_.detailTrailing).leading; }

QSize DiscoveryCard::sizeHint() const {
    const int height = 2 * kVerticalPadding + lineHeight(content_.title, content_.titleTrailing) +
                       content_.lineSpacing + lineHeight(content_.detail, content_.detailTrailing);
    return {160, height};
}

QSize DiscoveryCard::minimumSizeHint() const { return {2 * kHorizontalPadding, sizeHint().height()}; }

void DiscoveryCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so the box, the outline and the texts fade together.
    if (!isEnabled()) painter.setOpacity(kDimmedOpacity);
    // The half-pixel inset centres the 1-pixel outline on the pixel grid, so its straight edges
    // stay sharp and inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, kCornerRadius, kCornerRadius);
    painter.fillPath(shape, isDown() ? colours::systemGray4 : colours::systemGray6);
    painter.setPen(QPen(hasFocus() ? colours::blue : colours::systemGray3, 1));
    painter.drawPath(shape);

    int top = kVerticalPadding;
    // Each call moves top down past its line, so the title must be drawn before the detail.
    const auto drawLine = [&](const DiscoveryCardText& leading, const DiscoveryCardText& trailing) {
        const LineLayout line = layoutLine(leading, trailing);
        const int height = lineHeight(leading, trailing);
        const QRect lineRect(kHorizontalPadding, top, innerWidth(), height);
        painter.setFont(leading.font);
        painter.setPen(leading.colour);
        painter.drawText(lineRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line.leading);
        if (!line.trailing.isEmpty()) {
            painter.setFont(trailing.font);
            painter.setPen(trailing.colour);
            painter.drawText(lineRect, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, line.trailing);
        }
        top += height + content_.lineSpacing;
    };
    drawLine(content_.title, content_.titleTrailing);
    drawLine(content_.detail, content_.detailTrailing);
}

}  // namespace tolvek::views::settings
