/*
 * Paints a square badge, one bold letter centred in a rounded outline, scaled from the style the
 * constructor stores.
 */
#include "views/settings/LetterBadge.h"

#include <QPainter>

#include <cmath>

namespace tolvek::views::settings {

LetterBadge::LetterBadge(QString letter, QColor colour, Style style, QWidget* parent)
    : QWidget(parent), letter_(std::move(letter)), colour_(colour), style_(style) {
    const int side = int(std::ceil(style_.size));
    setFixedSize(side, side);
    setAccessibleName(letter_);
}

void LetterBadge::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A stroke is centred on its path, so the box moves in by half the line width, which keeps the
    // stroke inside the widget; size 18 with width 2 gives a 16 wide box at (1, 1).
    const double inset = style_.lineWidth * 0.5;
    const QRectF box(inset, inset, style_.size - style_.lineWidth, style_.size - style_.lineWidth);
    p.setPen(QPen(colour_, style_.lineWidth));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(box, style_.cornerRadius, style_.cornerRadius);
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(int(std::round(style_.size * 0.6)));
    p.setFont(font);
    p.drawText(box, Qt::AlignCenter, letter_);
}

}  // namespace tolvek::views::settings
