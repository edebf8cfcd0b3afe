/*
 * Builds and paints the small controls that the settings pages and editor sheets are put together
 * from. The label helpers set font and palette on a plain QLabel, while the buttons, swatches and
 * rows draw themselves and get their symbols from paintSettingsSymbol(). The controls report input
 * through signals and leave the resulting change to their owner, which writes the new state back
 * through setters such as setText() or setShownColour(). A page that is being destroyed first cuts
 * itself off from its children with detachDescendants().
 */
#include "views/settings/SettingsWidgets.h"

#include "views/controls/StatusIndicatorViews.h"
#include "views/settings/SectionRows.h"
#include "views/settings/SettingsColours.h"
#include "views/uploads/UploadSymbols.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvek::views::settings {

namespace {

// Scales the default font and colours the text through the label's own palette. A font set in
// pixels reports a point size of -1, so it is left unscaled. Plain text format keeps markup in a
// name from being interpreted.
QLabel* makeText(const QString& text, double pointScale, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * pointScale);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

}  // namespace

QLabel* makeCaption(const QString& text, QWidget* parent) {
    QLabel* label = makeLabel(text, TextRole::caption, colours::secondary, parent);
    label->setObjectName(QStringLiteral("caption"));
    return label;
}

QLabel* makeFieldLabel(const QString& text, QWidget* parent) {
    QLabel* label = makeText(text, 0.93, colours::secondary, parent);
    label->setObjectName(QStringLiteral("fieldLabel"));
    return label;
}

QLabel* makeSectionHeaderLabel(const QString& text, QWidget* parent) {
    QLabel* label = makeText(text, 1.0, colours::primary, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    label->setObjectName(QStringLiteral("sectionHeader"));
    return label;
}

QWidget* makeLetterBadge(const QString& letter, const QColor& colour, QWidget* parent) {
    TolvekStatusIndicatorBadge::Style style;
    style.size = 18;
    style.cornerRadius = 4;
    style.lineWidth = 2;
    style.inactiveOpacity = 1;
    return new TolvekStatusIndicatorBadge(TolvekFeatureIndicator{letter, colour, true, false, false}, style, parent);
}

// Symbols are laid out on a 12 by 12 grid over the largest square centred in the box. A box 30
// wide and 18 high gives a side of 18, a left offset of 6 and a unit u of 1.5, so at(4, 4) lies 6
// right of and 6 below the square's corner.
void paintSettingsSymbol(QPainter& painter, const QString& name, const QRectF& box, const QColor& colour) {
    const double side = std::min(box.width(), box.height());
    const QRectF r(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    const double u = side / 12;
    auto at = [&](double x, double y) { return QPointF(r.left() + x * u, r.top() + y * u); };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The line scales with the symbol but never gets thinner than 1: a side of 18 gives 1.95,
    // while a side of 6 would give 0.65 and is raised to 1.
    QPen pen(colour, std::max(1.0, 1.3 * u), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    if (name == QLatin1String("xmark.circle.fill") || name == QLatin1String("checkmark.circle.fill")) {
        // A filled disc with the mark cut out.
        QPainterPath disc;
        disc.addEllipse(r.adjusted(0.5 * u, 0.5 * u, -0.5 * u, -0.5 * u));
        QPainterPath mark;
        if (name.startsWith(QLatin1String("xmark"))) {
            mark.moveTo(at(4, 4));
            mark.lineTo(at(8, 8));
            mark.moveTo(at(8, 4));
            mark.lineTo(at(4, 8));
        } else {
            mark.moveTo(at(3.6, 6.2));
            mark.lineTo(at(5.3, 7.9));
            mark.lineTo(at(8.5, 4.4));
        }
        // The mark is an open line without area, so it is first turned into the outline of a
        // stroke 1.4 units wide. Only then can it be subtracted from the disc, which lets the
        // background show through the mark.
        QPainterPathStroker stroker;
        stroker.setWidth(1.4 * u);
        stroker.setCapStyle(Qt::RoundCap);
        stroker.setJoinStyle(Qt::RoundJoin);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawPath(disc.subtracted(stroker.createStroke(mark)));
    } else if (name == QLatin1String("circle")) {
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // The pen straddles the ellipse, so an inset of 1.1 units with half of a 1.3 unit line
        // leaves the outer edge 0.45 units inside the square, close to the filled disc's 0.5.
        painter.drawEllipse(r.adjusted(1.1 * u, 1.1 * u, -1.1 * u, -1.1 * u));
    } else if (name == QLatin1String("photo") || name == QLatin1String("photo.badge.plus")) {
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(at(0.8, 2.2), at(10.2, 10)), u, u);
        painter.drawPolyline(QPolygonF{at(1.6, 9), at(4.4, 6), at(6.6, 8.2), at(8, 6.8), at(9.6, 8.6)});
        painter.drawEllipse(QRectF(at(6.6, 3.6), at(8, 5)));
        if (name.endsWith(QLatin1String("plus"))) {
            painter.setBrush(colour);
            painter.setPen(Qt::NoPen);
            painter.drawEllipse(QRectF(at(8, 0), at(12, 4)));
            // The plus is painted in near black on top of the badge, not cut out as in the disc
            // symbols, so it keeps its colour on any background.
            QPen cut(QColor(0, 0, 0, 220), 0.8 * u, Qt::SolidLine, Qt::RoundCap);
            painter.setPen(cut);
            painter.drawLine(at(10, 0.9), at(10, 3.1));
            painter.drawLine(at(8.9, 2), at(11.1, 2));
        }
    } else if (name == QLatin1String("chevron.right")) {
        painter.setPen(pen);
        painter.drawPolyline(QPolygonF{at(4.5, 2.5), at(8, 6), at(4.5, 9.5)});
    } else if (name == QLatin1String("trash")) {
        // Restored before delegating, so the other painter function starts from the caller's state
        // and gets the original box, not the square. The return keeps the restore at the end from
        // running a second time for one save.
        painter.restore();
        paintUploadSymbol(painter, name, box, colour);
        return;
    }
    painter.restore();
}

QIcon settingsSymbolIcon(const QString& name, const QColor& colour, int size) {
    QPixmap pixmap(size, size);
    // A new pixmap has undefined content, so it must be cleared before the symbol is drawn over
    // it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintSettingsSymbol(painter, name, QRectF(0, 0, size, size), colour);
    painter.end();
    return QIcon(pixmap);
}

SymbolButton::SymbolButton(QString symbol, QColor colour, int side, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), colour_(colour), side_(side) {
    setCursor(Qt::PointingHandCursor);
    // Without focus on click, pressing the symbol does not take the focus from a field being
    // edited.
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(side_, side_);
}

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintSettingsSymbol(painter, symbol_, QRectF(rect()), isDown() ? colour_.lighter(140) : colour_);
}

ClearableTextField::ClearableTextField(const QString& placeholder, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(13, 12, 13, 12);
    row->setSpacing(8);
    edit_ = new QLineEdit(this);
    edit_->setPlaceholderText(placeholder);
    edit_->setFrame(false);
    edit_->setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette palette = edit_->palette();
    // The field's own background is made transparent so that the rounded one drawn in paintEvent()
    // shows through.
    palette.setColor(QPalette::Base, Qt::transparent);
    edit_->setPalette(palette);
    clear_ = new SymbolButton(QStringLiteral("xmark.circle.fill"), colours::secondary, 18, this);
    clear_->setAccessibleName(QStringLiteral("Clear text"));
    row->addWidget(edit_, 1);
    row->addWidget(clear_, 0);
    // textEdited comes only from user edits, not from QLineEdit::setText(), so an owner that
    // writes the text back causes no loop. The clear button is brought up to date before the owner
    // hears of the edit.
    connect(edit_, &QLineEdit::textEdited, this, [this](const QString& text) {
        syncClearButton();
        emit textEdited(text);
    });
    // The click only reports the wish to clear; the text stays until the owner calls setText().
    connect(clear_, &QAbstractButton::clicked, this, &ClearableTextField::clearClicked);
    syncClearButton();
}

// QLineEdit::setText() would move the cursor to the end, hence the comparison. The button is
// synced here as well because a change made by the program does not pass through the textEdited
// handler.
void ClearableTextField::setText(const QString& text) {
    if (edit_->text() != text) edit_->setText(text);
    syncClearButton();
}

QString ClearableTextField::text() const { return edit_->text(); }

void ClearableTextField::syncClearButton() { clear_->setVisible(!edit_->text().isEmpty()); }

void ClearableTextField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colours::systemGray6);
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

ColourSwatch::ColourSwatch(MarkerColor colour, QWidget* parent) : QAbstractButton(parent), colour_(colour) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(colour.rawValue());
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMinimumSize(12, 12);
}

void ColourSwatch::setChosen(bool chosen) {
    if (chosen == chosen_) return;
    chosen_ = chosen;
    update();
}

void ColourSwatch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    const double line = chosen_ ? 2.0 : 1.0;
    QRectF square((width() - side) / 2, (height() - side) / 2, side, side);
    // Pulls the outline in by half its width so that it is not clipped at the widget's edge. A
    // chosen swatch of 40 by 32 has its square from x = 4 to 36; the adjusted path runs from 5 to
    // 35, and the 2 wide pen fills it out to 4 and 36 again.
    square.adjust(line / 2, line / 2, -line / 2, -line / 2);
    painter.setBrush(colour_.color());
    painter.setPen(QPen(colours::withOpacity(Qt::white, chosen_ ? 0.9 : 0.25), line));
    painter.drawRoundedRect(square, 6, 6);
}

ColourSwatchRow::ColourSwatchRow(const std::vector<MarkerColor>& palette, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(20);
    for (MarkerColor colour : palette) {
        auto* swatch = new ColourSwatch(colour, this);
        row->addWidget(swatch, 1);
        swatches_.push_back(swatch);
        // The colour is captured by value because the loop variable is gone when the click comes.
        // A click marks nothing by itself; the mark moves when setShownColour() is called.
        connect(swatch, &QAbstractButton::clicked, this, [this, colour] { emit colourChosen(colour); });
    }
}

void ColourSwatchRow::setShownColour(MarkerColor colour) {
    // Visits every swatch so that the previous mark is removed too; setChosen() repaints only
    // those whose state changes.
    for (ColourSwatch* swatch : swatches_) swatch->setChosen(swatch->colour().rawValue() == colour.rawValue());
}

ColourSwatch* ColourSwatchRow::chosenSwatch() const {
    for (ColourSwatch* swatch : swatches_)
        if (swatch->isChosen()) return swatch;
    return nullptr;
}

NavigationRow::NavigationRow(const QString& title, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(title);
}

// The vertical policy is fixed, so this hint sets the row's height: a font 17 high gives 33 and is
// raised to 36, one 24 high gives 40.
QSize NavigationRow::sizeHint() const { return {200, std::max(36, fontMetrics().height() + 16)}; }

void NavigationRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isDown() ? colours::systemGray5 : colours::systemGray6);
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
    painter.setPen(colours::primary);
    // The 32 kept free at the right hold the chevron: it starts 26 from the edge and is 14 wide,
    // which leaves 6 to the text and 12 to the edge, the same as the left margin.
    painter.drawText(rect().adjusted(12, 0, -32, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, text());
    paintSettingsSymbol(painter, QStringLiteral("chevron.right"), QRectF(width() - 26, (height() - 14) / 2.0, 14, 14),
                        colours::tertiary);
}

SettingsSheet::SettingsSheet(const QString& title, QWidget* parent) : QDialog(parent) {
    setWindowTitle(title);
    setModal(true);
    setMinimumWidth(520);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 16);
    auto* bar = new QWidget(this);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 8, 12, 8);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), bar);
    cancel_->setFlat(true);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then click
    // one of them.
    cancel_->setAutoDefault(false);
    save_ = new QPushButton(QStringLiteral("Save"), bar);
    save_->setFlat(true);
    save_->setAutoDefault(false);
    auto* heading = new QLabel(title, bar);
    heading->setTextFormat(Qt::PlainText);
    heading->setAlignment(Qt::AlignCenter);
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    barRow->addWidget(cancel_);
    barRow->addWidget(heading, 1);
    barRow->addWidget(save_);
    outer->addWidget(bar);
    auto* content = new QWidget(this);
    body_ = new QVBoxLayout(content);
    body_->setContentsMargins(20, 8, 20, 0);
    body_->setSpacing(8);
    outer->addWidget(content, 1);
    // The buttons only emit these signals; closing the sheet is left to the code that handles
    // them.
    connect(save_, &QPushButton::clicked, this, &SettingsSheet::saveClicked);
    connect(cancel_, &QPushButton::clicked, this, &SettingsSheet::cancelClicked);
    // Escape and the window's close button reject: the same as "Cancel".
    connect(this, &QDialog::rejected, this, &SettingsSheet::cancelClicked);
}

// Swallows Enter before QDialog can click a default button, which also covers auto-default buttons
// added to the body later. Other keys go on to QDialog, so Escape still rejects.
void SettingsSheet::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void detachDescendants(QWidget* page) {
    // Must come before the disconnect: losing the focus makes a field emit its final signals, and
    // these have to reach the page while it is still connected.
    if (QWidget* focused = QApplication::focusWidget(); focused && page->isAncestorOf(focused)) focused->clearFocus();
    // Cuts only connections whose receiver or context object is the page, at any depth below it;
    // those between the descendants themselves stay.
    for (QObject* child : page->findChildren<QObject*>()) QObject::disconnect(child, nullptr, page, nullptr);
}

}  // namespace tolvek::views::settings
