/*
 * Shows the cue lists as rows from which the user picks which to follow, with number 0 standing
 * for all of them. The free functions hold the rules for order, labels, limit and enabled state;
 * the picker holds the options, the selection and the disabled flag. Rows keep no copy of that
 * state and read it from the picker when they paint or react. Input goes from a row to the
 * picker's tapped() or doubleTapped(), which check the rules, store the new selection, refresh the
 * rows and then tell the host. A single click is held back for the double-click interval so that a
 * double click does not toggle first.
 */
#include "views/settings/CueListMultiSelectionPicker.h"

#include "views/settings/SettingsStyle.h"
#include "views/settings/SettingsWidgets.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvek::views::settings {

namespace {

constexpr int kRowSpacing = 8;
constexpr int kItemSpacing = 12;
constexpr int kRowHorizontalPadding = 10;
constexpr int kRowVerticalPadding = 8;
constexpr int kRowCornerRadius = 8;
constexpr int kCheckSize = 20;

const QString kHint = QStringLiteral("Double tap to select only this cue list.");

// The accessible face of a row: one button with label, value and hint.
class CueListRowAccessible : public QAccessibleWidget {
public:
    explicit CueListRowAccessible(CueListPickerRow* row) : QAccessibleWidget(row, QAccessible::Button), row_(row) {}

    // Reads the option and the selection from the row on each query, so the answer follows the
    // picker without any cached text.
    QString text(QAccessible::Text t) const override {
        switch (t) {
            case QAccessible::Name:
                return cueListRowAccessibilityLabel(row_->option());
            case QAccessible::Value:
                return row_->accessibilityValue();
            case QAccessible::Help:
            case QAccessible::Description:
                return kHint;
            default:
                return QAccessibleWidget::text(t);
        }
    }
    // The row paints its number, name and check mark itself, so there are no child elements to
    // expose.
    int childCount() const override { return 0; }

private:
    CueListPickerRow* row_;
};

// Returning null leaves other objects to Qt's remaining factories. The string must equal the row's
// full class name with its namespaces; after a rename that misses it, rows would silently lose
// this interface.
QAccessibleInterface* rowAccessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("tolvek::views::settings::CueListPickerRow")) {
        if (auto* row = qobject_cast<CueListPickerRow*>(object)) return new CueListRowAccessible(row);
    }
    return nullptr;
}

// The static local runs the installation once, however many pickers are created.
void installRowAccessibleFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(&rowAccessibleFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace

// Keeps the first of each duplicated number and puts 0 in front, adding it if it is absent; the
// others keep their order. Numbers 3, 0, 3, 1 become 0, 3, 1. The result is therefore never empty.
QList<EosCueListOption> displayedCueListOptions(const QList<EosCueListOption>& options) {
    QList<EosCueListOption> kept;
    QSet<int> seen;
    for (const EosCueListOption& option : options) {
        if (seen.contains(option.number)) continue;
        seen.insert(option.number);
        kept.append(option);
    }
    const auto all = std::find_if(kept.begin(), kept.end(), [](const EosCueListOption& o) { return o.number == 0; });
    if (all == kept.end()) {
        kept.prepend(EosCueListOption{0, QStringLiteral("All Cue Lists"), std::nullopt, std::nullopt});
    } else if (all != kept.begin()) {
        // Copied before the erase, which invalidates the iterator.
        const EosCueListOption moved = *all;
        kept.erase(all);
        kept.prepend(moved);
    }
    return kept;
}

// A selection that contains 0 follows all lists and is never at the limit, whatever else it holds.
// The comparison also covers a selection that is already over the maximum.
bool isAtCueListSelectionLimit(const QSet<int>& selection) {
    if (selection.contains(0)) return false;
    return selection.size() >= kMaximumFollowedCueLists;
}

// One width for all rows keeps the names aligned. Up to three digits take 36 px, four take 48 and
// five take 60; the row for 0 does not count.
int cueListNumberColumnWidth(const QList<EosCueListOption>& displayed) {
    qsizetype digits = 0;
    for (const EosCueListOption& option : displayed) {
        if (option.number != 0) digits = std::max(digits, QString::number(option.number).size());
    }
    return digits < 4 ? 36 : static_cast<int>(digits) * 12;
}

// For 0 the name given in the option is ignored. A name of blanks counts as missing, so list 7
// then reads "Cue List 7".
QString cueListRowName(const EosCueListOption& option) {
    if (option.number == 0) return QStringLiteral("All Cue Lists");
    const QString trimmed = option.name.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("Cue List %1").arg(option.number) : trimmed;
}

QString cueListRowAccessibilityLabel(const EosCueListOption& option) {
    if (option.number == 0) return QStringLiteral("All cue lists");
    // The name goes in last, so a percent sign with a digit inside it is not taken for a
    // placeholder.
    return QStringLiteral("Cue list %1, %2").arg(option.number).arg(cueListRowName(option));
}

// At the limit only rows that would add a list stop reacting: selected rows can still be switched
// off, and the row for 0 stays available.
bool cueListRowReacts(int number, const QSet<int>& selection, bool isDisabled) {
    if (isDisabled) return false;
    return !(isAtCueListSelectionLimit(selection) && number != 0 && !selection.contains(number));
}

// --- CueListMultiSelectionPicker

CueListMultiSelectionPicker::CueListMultiSelectionPicker(SelectionAction onSelectionChange, QWidget* parent)
    : QWidget(parent), onSelectionChange_(std::move(onSelectionChange)) {
    installRowAccessibleFactory();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kRowSpacing);
    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(kRowSpacing);
    column->addLayout(rowsLayout_);
    footnote_ =
        new QLabel(QStringLiteral("A maximum of %1 cue lists can be followed").arg(kMaximumFollowedCueLists), this);
    footnote_->setTextFormat(Qt::PlainText);
    footnote_->setFont(settingsFont(kFootnotePixels));
    footnote_->setContentsMargins(10, 4, 10, 0);
    QPalette palette = footnote_->palette();
    palette.setColor(QPalette::WindowText, colours::secondary);
    footnote_->setPalette(palette);
    column->addWidget(footnote_);
    // Must come after the footnote is created, because rebuilding ends in refreshRows(), which
    // shows or hides it. With no options given yet, this creates the single row for 0.
    rebuildRows();
}

void CueListMultiSelectionPicker::setOptions(const QList<EosCueListOption>& options) {
    const QList<EosCueListOption> displayed = displayedCueListOptions(options);
    // Compares the cleaned-up list, so options that differ only in duplicates or in the place of 0
    // keep the existing rows, and with them the keyboard focus and any click still waiting.
    if (displayed == displayed_ && !rows_.isEmpty()) return;
    displayed_ = displayed;
    rebuildRows();
}

// Does not call the host back; only tapped() and doubleTapped() do.
void CueListMultiSelectionPicker::setSelection(const QSet<int>& selection) {
    selection_ = selection;
    refreshRows();
}

void CueListMultiSelectionPicker::setPickerDisabled(bool disabled) {
    disabled_ = disabled;
    refreshRows();
}

void CueListMultiSelectionPicker::rebuildRows() {
    if (displayed_.isEmpty()) displayed_ = displayedCueListOptions({});
    for (CueListPickerRow* row : std::as_const(rows_)) {
        rowsLayout_->removeWidget(row);
        // Deleted at once rather than later; a click still waiting in the row's timer is dropped
        // with it.
        delete row;
    }
    rows_.clear();
    const int width = cueListNumberColumnWidth(displayed_);
    for (const EosCueListOption& option : std::as_const(displayed_)) {
        auto* row = new CueListPickerRow(*this, option, this);
        row->setNumberColumnWidth(width);
        rowsLayout_->addWidget(row);
        rows_.append(row);
    }
    refreshRows();
}

void CueListMultiSelectionPicker::refreshRows() {
    for (CueListPickerRow* row : std::as_const(rows_)) row->update();
    // The footnote explains why rows are dimmed by the limit, so it stays hidden while the whole
    // picker is disabled.
    footnote_->setVisible(isAtCueListSelectionLimit(selection_) && !disabled_);
}

// Checks again although the row did so on release: the timer fires later, and the selection or the
// disabled flag may have changed since. The keyboard path has no check of its own and relies on
// this one.
void CueListMultiSelectionPicker::tapped(int number) {
    if (!cueListRowReacts(number, selection_, disabled_)) return;
    const QSet<int> next = toggledCueListSelection(selection_, number);
    // Stored before the callback, so a host that reads selection() from it sees the new set.
    setSelection(next);
    if (onSelectionChange_) onSelectionChange_(next);
}

// Replaces the selection with this one list instead of toggling it. The same check as in tapped()
// applies, so at the limit an unselected row ignores a double click too.
void CueListMultiSelectionPicker::doubleTapped(int number) {
    if (!cueListRowReacts(number, selection_, disabled_)) return;
    const QSet<int> next = normalizedEosCueListSelection({number});
    setSelection(next);
    if (onSelectionChange_) onSelectionChange_(next);
}

// --- CueListPickerRow

CueListPickerRow::CueListPickerRow(CueListMultiSelectionPicker& picker, EosCueListOption option, QWidget* parent)
    : QWidget(parent), picker_(picker), option_(std::move(option)) {
    // Focus comes by Tab and not by click, so the focus outline appears for keyboard users only.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    singleTap_.setSingleShot(true);
    // The timer is a member of the row, so it cannot fire after the row is gone.
    connect(&singleTap_, &QTimer::timeout, this, [this] { picker_.tapped(option_.number); });
}

bool CueListPickerRow::isSelected() const { return picker_.selection().contains(option_.number); }

bool CueListPickerRow::reacts() const {
    return cueListRowReacts(option_.number, picker_.selection(), picker_.isPickerDisabled());
}

QString CueListPickerRow::numberText() const {
    return option_.number == 0 ? QStringLiteral("All") : QString::number(option_.number);
}

QString CueListPickerRow::accessibilityValue() const {
    return isSelected() ? QStringLiteral("Selected") : QStringLiteral("Not selected");
}

void CueListPickerRow::setNumberColumnWidth(int width) {
    numberColumnWidth_ = width;
    // sizeHint() includes the column width, so the layout has to ask again.
    updateGeometry();
    update();
}

// With fonts no taller than the 20 px check mark the row is 36 px high; taller text makes it grow.
// The 160 is room for the name in the preferred width, and the row expands beyond it.
QSize CueListPickerRow::sizeHint() const {
    const int text = std::max(QFontMetrics(settingsFont(kBodyPixels, QFont::Medium)).height(),
                              QFontMetrics(settingsMonospacedFont(kBodyPixels, QFont::DemiBold)).height());
    const int height = std::max(text, kCheckSize) + 2 * kRowVerticalPadding;
    return {2 * kRowHorizontalPadding + numberColumnWidth_ + kItemSpacing + 160, height};
}

void CueListPickerRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set before anything is drawn, so fill, outline, text and check mark dim together.
    if (!reacts()) painter.setOpacity(kDimmedOpacity);
    const bool selected = isSelected();

    QPainterPath background;
    background.addRoundedRect(QRectF(rect()), kRowCornerRadius, kRowCornerRadius);
    QColor fill = selected ? colours::accentFill : colours::systemGray6;
    // A faint grey under an unselected row: at half opacity over the page's
    // dark cell it matched the secondary text and hid the row's number and name.
    fill.setAlphaF(selected ? 0.2f : 0.12f);
    painter.fillPath(background, fill);
    if (hasFocus()) {
        painter.setPen(QPen(colours::blue, 1));
        painter.drawPath(background);
    }

    const QColor textColour = selected ? colours::primary : colours::secondary;
    const QRect inner =
        rect().adjusted(kRowHorizontalPadding, kRowVerticalPadding, -kRowHorizontalPadding, -kRowVerticalPadding);
    const QRect numberBox(inner.left(), inner.top(), numberColumnWidth_, inner.height());
    painter.setPen(textColour);
    painter.setFont(settingsMonospacedFont(kBodyPixels, QFont::DemiBold));
    painter.drawText(numberBox, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, numberText());

    int nameRight = inner.right();
    if (selected) {
        // The + 1 is there because QRect::right() is the last pixel inside: with inner.right() at
        // 309 the mark covers 290 to 309, and the name then ends at 278.
        const QRectF check(inner.right() - kCheckSize + 1, inner.center().y() - kCheckSize / 2.0 + 0.5, kCheckSize,
                           kCheckSize);
        paintSettingsSymbol(painter, QStringLiteral("checkmark.circle.fill"), check, colours::blue);
        nameRight = static_cast<int>(check.left()) - kItemSpacing;
    }
    const QFont nameFont = settingsFont(kBodyPixels, QFont::Medium);
    const QRect nameBox(QPoint(numberBox.right() + 1 + kItemSpacing, inner.top()), QPoint(nameRight, inner.bottom()));
    painter.setPen(textColour);
    painter.setFont(nameFont);
    // A very narrow row can give the name box a negative width, hence the lower bound of 0 for the
    // elision.
    painter.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetrics(nameFont).elidedText(nameText(), Qt::ElideRight, std::max(0, nameBox.width())));
}

void CueListPickerRow::mousePressEvent(QMouseEvent* event) {
    // A double click's second press comes before its double-click event, so
    // this only clears a flag a lost release left behind.
    if (event->button() == Qt::LeftButton) swallowNextRelease_ = false;
}

// A double click arrives as press, release, double-click event, release. The first release starts
// the timer, the double-click event stops it, and the second release is swallowed. A release
// outside the row selects nothing.
void CueListPickerRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    if (swallowNextRelease_) {  // the release of a double click's second press
        swallowNextRelease_ = false;
        return;
    }
    if (!rect().contains(event->position().toPoint()) || !reacts()) return;
    singleTap_.start(QApplication::doubleClickInterval());
}

void CueListPickerRow::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    singleTap_.stop();
    // Without this flag the second release would start the timer again and toggle the list that
    // the double click has just selected.
    swallowNextRelease_ = true;
    picker_.doubleTapped(option_.number);
}

// Keys toggle at once, since there is no double press to wait for. Return and the keypad's Enter
// are separate keys in Qt; other keys go to the base class.
void CueListPickerRow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        picker_.tapped(option_.number);
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace tolvek::views::settings
