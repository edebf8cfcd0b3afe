/*
 * Builds the rows that settings sections are put together from, as widgets that only show things.
 * Text passes through makeLabel, which sets the plain-text format, wrapping, the role's font and
 * an optional colour; the other builders then adjust the label they get back. Inner widgets hang
 * on the row's outer widget, so deleting that one frees the whole row.
 */
#include "views/settings/SectionRows.h"

#include "platform/gui/IconRegistry.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tolvek::views::settings {
namespace {

void applyRole(QLabel* label, TextRole role) {
    // Sizes scale from the label's own font: a 10 pt base gives a 9.2 pt subheadline and an 8.5 pt
    // caption. pointSizeF() is -1 for a font sized in pixels, so 10 stands in there.
    QFont font = label->font();
    const double base = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
    switch (role) {
        case TextRole::body:
            break;
        case TextRole::headline:
            font.setBold(true);
            break;
        case TextRole::subheadline:
            font.setPointSizeF(base * 0.92);
            break;
        case TextRole::caption:
            font.setPointSizeF(base * 0.85);
            break;
        case TextRole::captionSemibold:
            font.setPointSizeF(base * 0.85);
            font.setWeight(QFont::DemiBold);
            break;
        case TextRole::monospaced:
            font.setFamily(QStringLiteral("monospace"));
            // The hint lets Qt pick another fixed-width face where no family of that name exists.
            font.setStyleHint(QFont::Monospace);
            break;
    }
    label->setFont(font);
}

// The warning triangle from the icon registry, or a drawn one when the
// registry has no such symbol.
class WarningIcon : public QWidget {
public:
    explicit WarningIcon(QWidget* parent) : QWidget(parent) { setFixedSize(14, 14); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QString name = QStringLiteral("exclamationmark.triangle.fill");
        const auto& icons = IconRegistry::shared();
        if (icons.contains(name)) {
            icons.paint(p, name, QRectF(0, 1, 14, 12), colours::orange);
            return;
        }
        QPainterPath triangle;
        triangle.moveTo(7, 1);
        triangle.lineTo(13.5, 13);
        triangle.lineTo(0.5, 13);
        triangle.closeSubpath();
        p.fillPath(triangle, colours::orange);
        // fillPath draws no outline, so this pen colours just the exclamation mark: a stroke from
        // y = 5 to 9 and a dot at 11.
        p.setPen(QPen(Qt::white, 1.6));
        p.drawLine(QPointF(7, 5), QPointF(7, 9));
        p.drawPoint(QPointF(7, 11));
    }
};

}  // namespace

QLabel* makeLabel(const QString& text, TextRole role, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    applyRole(label, role);
    // The default colour is invalid; the palette is then left alone and the label keeps inheriting
    // its parent's text colour.
    if (colour.isValid()) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, colour);
        label->setPalette(palette);
    }
    return label;
}

QLabel* makeErrorCaption(const QString& text, QWidget* parent) {
    return makeLabel(text, TextRole::caption, colours::red, parent);
}

QWidget* makeWarningLine(const QString& text, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 0);
    layout->setSpacing(4);
    // Top alignment keeps the triangle beside the first line when the text wraps.
    layout->addWidget(new WarningIcon(row), 0, Qt::AlignTop);
    QLabel* label = makeLabel(text, TextRole::captionSemibold, colours::orange, row);
    // Callers receive just the row, so the name is how findChild can reach the text.
    label->setObjectName(QStringLiteral("warningText"));
    layout->addWidget(label, 1);
    return row;
}

TitleValueRow makeTitleValueRow(const QString& title, QWidget* parent) {
    TitleValueRow row;
    row.widget = new QWidget(parent);
    auto* layout = new QHBoxLayout(row.widget);
    layout->setContentsMargins(0, 4, 0, 4);
    row.title = makeLabel(title, TextRole::body, {}, row.widget);
    // makeLabel turned wrapping on; a title and its value must not break at spaces when the row
    // gets narrow.
    row.title->setWordWrap(false);
    row.value = makeLabel({}, TextRole::subheadline, colours::secondary, row.widget);
    row.value->setWordWrap(false);
    row.value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Minimum makes the size hint a lower bound, so a long title cannot squeeze the value.
    row.value->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    layout->addWidget(row.title);
    layout->addStretch(1);
    layout->addWidget(row.value);
    return row;
}

QWidget* makeGroup(QVBoxLayout*& layout, int spacing, QWidget* parent) {
    auto* group = new QWidget(parent);
    // The caller's pointer is overwritten with the new layout, which the group owns.
    layout = new QVBoxLayout(group);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->setAlignment(Qt::AlignTop);
    return group;
}

}  // namespace tolvek::views::settings
