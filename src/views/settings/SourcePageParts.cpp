/*
 * Builds the small widgets and labels from which the source pages are put together. Text is
 * coloured through the palette, while the rounded cell is drawn by a style sheet limited to its
 * object name. A section creates its header, its optional dot and an empty cell; the page then
 * fills the cell through rows() and colours the dot itself. Status lines take their colour from
 * the same tone mapping that is available for dots.
 */
#include "views/settings/SourcePageParts.h"

#include "views/settings/NetworkTextLine.h"
#include "views/settings/SettingsStyle.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tolvek::views::settings {

QColor sourceToneColour(views::SettingsSourceStatusTone tone) {
    switch (tone) {
        case views::SettingsSourceStatusTone::positive:
            return colours::green;
        case views::SettingsSourceStatusTone::warning:
            return colours::orange;
        case views::SettingsSourceStatusTone::negative:
            return colours::red;
        case views::SettingsSourceStatusTone::neutral:
            // Neutral leaves the switch and shares the secondary colour below with any value
            // outside the enum.
            break;
    }
    return colours::secondary;
}

StatusDot::StatusDot(QWidget* parent) : QWidget(parent), colour_(colours::secondary) { setFixedSize(8, 8); }

void StatusDot::setColour(const QColor& colour) {
    if (colour_ == colour) return;
    colour_ = colour;
    // update() only schedules a paint, so several changes in one turn of the event loop end in a
    // single redraw.
    update();
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Without a pen the circle is exactly the filled 8 × 8 area; an outline would spread past the
    // widget's fixed size and be cut off.
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour_);
    painter.drawEllipse(QRectF(0, 0, 8, 8));
}

SourcePageSection::SourcePageSection(const QString& header, bool withDot, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* headerRow = new QHBoxLayout;
    headerRow->setContentsMargins(16, 0, 16, 0);
    headerRow->setSpacing(6);
    if (withDot) {
        // Created only on request, so dot() stays null for a section without one and callers must
        // test it.
        dot_ = new StatusDot(this);
        headerRow->addWidget(dot_, 0, Qt::AlignVCenter);
    }
    header_ = makeTextLabel(header, kFootnotePixels, colours::secondary, this);
    headerRow->addWidget(header_, 1);
    column->addLayout(headerRow);

    auto* cell = new QFrame(this);
    // QLabel derives from QFrame, so a rule without this name would also give each label in the
    // cell the grey rounded background.
    cell->setObjectName(QStringLiteral("sourcePageCell"));
    cell->setStyleSheet(QStringLiteral("QFrame#sourcePageCell { background: rgb(44, 44, 46); border-radius: 10px; }"));
    rows_ = new QVBoxLayout(cell);
    rows_->setContentsMargins(16, 8, 16, 8);
    rows_->setSpacing(8);
    column->addWidget(cell);
}

QLabel* makeTextLabel(const QString& text, int pixels, const QColor& colour, QWidget* parent, bool wraps) {
    auto* label = new QLabel(parent);
    // Plain text keeps characters such as < visible as typed instead of having them read as
    // markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(settingsFont(pixels));
    label->setWordWrap(wraps);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

FieldErrorLine::FieldErrorLine(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setFont(settingsFont(kCaptionPixels));
    QPalette p = palette();
    p.setColor(QPalette::WindowText, colours::red);
    setPalette(p);
    // Hidden explicitly, so showing the page does not show the line with it; it takes no room in
    // the layout until a message arrives.
    setVisible(false);
}

void FieldErrorLine::setMessage(const std::optional<QString>& message) {
    setText(message.value_or(QString()));
    // Visibility follows the presence of a message, not its length: a message that is present but
    // empty would still show a blank line.
    setVisible(message.has_value());
}

StatusLine::StatusLine(QWidget* parent, int pixels) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setFont(settingsFont(pixels));
    setWordWrap(false);
    setMinimumWidth(0);
    // The ignored horizontal policy keeps a long message from widening the page; the label takes
    // the width it is given.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The first text also goes through setStatus(), so the line has its full height before any
    // status is known.
    setStatus({}, views::SettingsSourceStatusTone::neutral);
}

void StatusLine::setStatus(const QString& message, views::SettingsSourceStatusTone tone) {
    tone_ = tone;
    // networkTextLine() runs first, so displayedStatusLine() judges the text that will really be
    // shown, including one that has become blank.
    setText(displayedStatusLine(networkTextLine(message)));
    QPalette p = palette();
    p.setColor(QPalette::WindowText, sourceToneColour(tone));
    setPalette(p);
}

QCheckBox* makeSwitch(const QString& label, QWidget* parent, const QString& accessibleName) {
    auto* toggle = new QCheckBox(label, parent);
    toggle->setFont(settingsFont(kBodyPixels));
    // A switch with no visible label still needs a name for screen readers, which is why the
    // caller can pass one separately.
    toggle->setAccessibleName(accessibleName.isEmpty() ? label : accessibleName);
    QPalette p = toggle->palette();
    p.setColor(QPalette::WindowText, colours::primary);
    toggle->setPalette(p);
    return toggle;
}

}  // namespace tolvek::views::settings
