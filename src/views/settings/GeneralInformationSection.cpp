/*
 * Builds the title, show number and tag controls and keeps them in step with ShowSettings, which
 * holds the values. An edit, step or tap writes to the settings, and their change signals bring
 * the stored value back to the widgets through syncTitle(), syncNumber() and rebuildTags(). Each
 * tag button sorts mouse input into a tap, which selects the tag, and a hold or double click,
 * which opens the tag editor. Two timers and two flags in the button keep one gesture from being
 * counted as both.
 */
#include "views/settings/GeneralInformationSection.h"

#include "model/ShowSettings.h"
#include "model/TagPreset.h"
#include "views/settings/GeneralInformationRules.h"
#include "views/settings/SettingsColours.h"
#include "views/settings/SettingsController.h"
#include "views/settings/SettingsWidgets.h"
#include "views/settings/SourceFieldValidation.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyleHints>
#include <QVBoxLayout>

namespace tolvek::views::settings {

namespace {

constexpr int kNumberColumnWidth = 158;

// The rounded grey backdrop behind the show number row; it paints itself and leaves the contents
// to the layout placed on it.
class GreyBox : public QWidget {
public:
    explicit GreyBox(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colours::systemGray6);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
};

QPushButton* makeStepButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFixedSize(28, 28);
    // Without this, a push button inside a dialog could be pressed by the Enter key meant for a
    // text field. The focus policy below likewise lets a click step the number without taking the
    // keyboard focus from a field.
    button->setAutoDefault(false);
    button->setFocusPolicy(Qt::NoFocus);
    QFont font = button->font();
    font.setBold(true);
    button->setFont(font);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 6px; }"
                       " QPushButton:pressed { background: %3; }")
            .arg(colours::systemGray5.name(), colours::primary.name(), colours::systemGray4.name()));
    return button;
}

}  // namespace

// ---- TagButton ----

TagButton::TagButton(int id, QWidget* parent) : QAbstractButton(parent), id_(id) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumHeight(44);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    longPress_.setSingleShot(true);
    longPress_.setInterval(kLongPressMs);
    // The hold has lasted long enough while the button is still down. The flag tells the coming
    // release that the gesture is used up, and a tap still waiting from before is dropped, so the
    // tag is edited without also being selected.
    connect(&longPress_, &QTimer::timeout, this, [this] {
        longPressFired_ = true;
        singleTap_.stop();
        emit editRequested(id_);
    });
    singleTap_.setSingleShot(true);
    connect(&singleTap_, &QTimer::timeout, this, [this] { emit tapped(id_); });
}

void TagButton::setTag(const QString& name, std::optional<MarkerColor> color, bool selected) {
    setText(name);
    setAccessibleName(name);
    color_ = color;
    selected_ = selected;
    update();
}

// Starts a new gesture: the hold timer runs from here, and the flag of an earlier hold is cleared.
// The base class handler is not called, so the pressed state is set by hand, and the mouse is
// reported through tapped and editRequested instead of clicked.
void TagButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressAt_ = event->position().toPoint();
    longPressFired_ = false;
    longPress_.start();
    setDown(true);
}

void TagButton::mouseMoveEvent(QMouseEvent* event) {
    if (!longPress_.isActive()) return;
    // Distance is the sum of the horizontal and vertical offsets, so 3 across and 4 down count as
    // 7. Moving too far cancels only the hold; a release inside the button still counts as a tap.
    if ((event->position().toPoint() - pressAt_).manhattanLength() >= kLongPressSlop) longPress_.stop();
}

void TagButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    longPress_.stop();
    setDown(false);
    // The edit request has already gone out for this gesture, so its release must not start a tap.
    // After a double click this is the second release, which also clears the flag so that the next
    // tap works again.
    if (longPressFired_ || inDoubleClick_) {
        inDoubleClick_ = false;
        return;
    }
    // Dragging off the button before letting go abandons the tap.
    if (!rect().contains(event->position().toPoint())) return;
    // Wait for a possible second tap: a double tap edits and selects nothing.
    singleTap_.start(QApplication::styleHints()->mouseDoubleClickInterval());
}

// Qt delivers the second press of a double click here instead of to mousePressEvent(), so the
// order is press, release, double click, release. The first release has started singleTap_, which
// must stop here or the tag would be selected as well as edited.
void TagButton::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    singleTap_.stop();
    longPress_.stop();
    inDoubleClick_ = true;
    emit editRequested(id_);
}

void TagButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const TagButtonColours c = tagButtonColours(color_, selected_, colours::secondary);
    QColor ring = c.ring;
    if (!selected_) ring.setAlphaF(ring.alphaF() * 0.85);
    const double border = selected_ ? 5.0 : 2.0;
    // A pen stroke is centred on its path, so the rectangle shrinks by half the border to keep the
    // outline within the widget: 2.5 on each side for the selected width of 5, 1 for the
    // unselected width of 2. The swatch below does the same with its own line width.
    const QRectF area = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    painter.setPen(QPen(ring, border));
    painter.setBrush(colours::systemGray6);
    painter.drawRoundedRect(area, 8, 8);

    // Swatch, name, flexible space, check symbol; 10 apart.
    const double swatchLine = selected_ ? 2.5 : 1.5;
    QRectF swatch(12, (height() - 16) / 2.0, 16, 16);
    painter.setPen(QPen(c.swatchOutline, swatchLine));
    painter.setBrush(c.swatchFill);
    painter.drawRoundedRect(swatch.adjusted(swatchLine / 2, swatchLine / 2, -swatchLine / 2, -swatchLine / 2), 4, 4);

    const double symbolSide = 16;
    const QRectF symbol(width() - 12 - symbolSide, (height() - symbolSide) / 2.0, symbolSide, symbolSide);
    paintSettingsSymbol(painter, selected_ ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"), symbol,
                        selected_ ? c.ring : colours::secondary);

    // The name gets what the fixed parts leave. At a width of 200 the swatch ends at 28 and the
    // symbol starts at 172, so the text runs from 38 to 162.
    const QRectF textBox(swatch.right() + 10, 0, symbol.left() - 10 - (swatch.right() + 10), height());
    QFont font = this->font();
    // Shrinks to 85 % before the name is cut.
    const double full = font.pointSizeF() > 0 ? font.pointSizeF() : 12;
    font.setPointSizeF(full);
    // The size drops in a single step, for example from 12 to 10.2 points, and the width is then
    // measured again for the elision below.
    if (QFontMetricsF(font).horizontalAdvance(text()) > textBox.width()) font.setPointSizeF(full * 0.85);
    painter.setFont(font);
    painter.setPen(colours::primary);
    const QString shown = QFontMetricsF(font).elidedText(text(), Qt::ElideRight, textBox.width());
    painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, shown);
}

// ---- GeneralInformationSection ----

GeneralInformationSection::GeneralInformationSection(ShowSettings& showSettings, SettingsController& controller,
                                                     QWidget* parent)
    : QWidget(parent), show_(showSettings), controller_(controller) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Row one: title (takes the width) and show number (158 wide), top-aligned.
    auto* top = new QWidget(this);
    auto* topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(0, 4, 0, 4);
    topRow->setSpacing(14);
    topRow->setAlignment(Qt::AlignTop);

    auto* titleColumn = new QWidget(top);
    titleColumn->setObjectName(QStringLiteral("titleColumn"));
    auto* titleBox = new QVBoxLayout(titleColumn);
    titleBox->setContentsMargins(0, 0, 0, 0);
    titleBox->setSpacing(8);
    titleBox->addWidget(makeFieldLabel(QStringLiteral("Title"), titleColumn));
    title_ = new ClearableTextField(QStringLiteral("Enter Title"), titleColumn);
    title_->setObjectName(QStringLiteral("titleField"));
    titleBox->addWidget(title_);
    titleBox->addWidget(makeCaption(
        QStringLiteral("Include ## in the Title to insert the show number, and $$ to insert the Eos show file name."),
        titleColumn));
    titleBox->addStretch(1);

    auto* numberColumn = new QWidget(top);
    numberColumn->setObjectName(QStringLiteral("showNumberColumn"));
    numberColumn->setFixedWidth(kNumberColumnWidth);
    auto* numberBox = new QVBoxLayout(numberColumn);
    numberBox->setContentsMargins(0, 0, 0, 0);
    numberBox->setSpacing(8);
    numberBox->addWidget(makeFieldLabel(QStringLiteral("Show Number"), numberColumn));
    auto* numberRow = new GreyBox(numberColumn);
    auto* numberItems = new QHBoxLayout(numberRow);
    numberItems->setContentsMargins(10, 8, 10, 8);
    numberItems->setSpacing(8);
    minus_ = makeStepButton(QStringLiteral("-"), numberRow);
    minus_->setObjectName(QStringLiteral("showNumberDown"));
    plus_ = makeStepButton(QStringLiteral("+"), numberRow);
    plus_->setObjectName(QStringLiteral("showNumberUp"));
    number_ = new QLineEdit(numberRow);
    number_->setObjectName(QStringLiteral("showNumberField"));
    number_->setPlaceholderText(QStringLiteral("0000"));
    number_->setAlignment(Qt::AlignCenter);
    number_->setFixedWidth(52);
    number_->setFrame(false);
    number_->setInputMethodHints(Qt::ImhDigitsOnly);
    numberItems->addWidget(minus_);
    numberItems->addWidget(number_);
    numberItems->addWidget(plus_);
    numberItems->addStretch(1);
    numberBox->addWidget(numberRow, 0, Qt::AlignLeft);
    numberBox->addStretch(1);

    topRow->addWidget(titleColumn, 1, Qt::AlignTop);
    topRow->addWidget(numberColumn, 0, Qt::AlignTop);
    column->addWidget(top);

    // Block two: the tags.
    auto* tags = new QWidget(this);
    tags->setObjectName(QStringLiteral("tagsBlock"));
    auto* tagsBox = new QVBoxLayout(tags);
    tagsBox->setContentsMargins(0, 4, 0, 4);
    tagsBox->setSpacing(8);
    tagsBox->addWidget(makeFieldLabel(QStringLiteral("Tags"), tags));
    auto* gridHolder = new QWidget(tags);
    grid_ = new QGridLayout(gridHolder);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(12);
    grid_->setVerticalSpacing(12);
    grid_->setColumnStretch(0, 1);
    grid_->setColumnStretch(1, 1);
    tagsBox->addWidget(gridHolder);
    tagsBox->addWidget(makeCaption(QStringLiteral("Tap to select. Press and hold to edit."), tags));
    column->addWidget(tags);

    connect(title_, &ClearableTextField::textEdited, &show_, &ShowSettings::setShowName);
    connect(title_, &ClearableTextField::clearClicked, this, &GeneralInformationSection::clearShowName);
    connect(&show_, &ShowSettings::showNameChanged, this, &GeneralInformationSection::syncTitle);
    // QLineEdit emits textEdited for the user's edits but not for setText(), so the correction by
    // syncNumber() does not come back here as another edit.
    connect(number_, &QLineEdit::textEdited, this, [this](const QString& text) {
        show_.setShowNumber(text);
        // The stored value may be cut or filtered; show what it holds.
        syncNumber();
    });
    // This also covers changes made outside the field, such as the step buttons. Filtering may
    // store a new number before syncNumber() runs, which is why that method reads the settings and
    // not the value passed in.
    connect(&show_, &ShowSettings::showNumberChanged, this, [this](const QString& value) {
        sanitizeShowNumber(value);
        syncNumber();
    });
    connect(minus_, &QPushButton::clicked, this, &GeneralInformationSection::stepShowNumberDown);
    connect(plus_, &QPushButton::clicked, this, &GeneralInformationSection::stepShowNumberUp);
    // Both signals lead to the same method, since a new selection changes how the buttons look and
    // rebuildTags() keeps the existing buttons when the set of tags is unchanged.
    connect(&show_, &ShowSettings::tagPresetsChanged, this, &GeneralInformationSection::rebuildTags);
    connect(&show_, &ShowSettings::selectedTagPresetIDChanged, this, &GeneralInformationSection::rebuildTags);

    // The connections report only later changes, so the stored values are loaded once here. This
    // comes last because the three methods use the fields and the grid created above.
    syncTitle();
    syncNumber();
    rebuildTags();
}

// Gives null when no button has this id, for instance when the layout order names a tag that has
// no preset.
TagButton* GeneralInformationSection::tagButton(int id) const {
    for (TagButton* button : tagButtons_)
        if (button->tagID() == id) return button;
    return nullptr;
}

void GeneralInformationSection::syncTitle() { title_->setText(show_.showName()); }

void GeneralInformationSection::syncNumber() {
    // setText() moves the cursor to the end, so an equal text is left alone; otherwise typing in
    // the middle of the number would lose its place. The blocker keeps the field from announcing a
    // text that only mirrors the settings.
    if (number_->text() != show_.showNumber()) {
        const QSignalBlocker block(number_);
        number_->setText(show_.showNumber());
    }
}

void GeneralInformationSection::rebuildTags() {
    // The local list must live as long as the method, because presetWith() returns pointers into
    // it.
    const QList<TagPreset> presets = show_.tagPresets();
    auto presetWith = [&](int id) -> const TagPreset* {
        for (const TagPreset& preset : presets)
            if (preset.id == id) return &preset;
        return nullptr;
    };
    // The cells in order: ids of the layout order that a preset has.
    std::vector<int> wanted;
    for (int id : SettingsController::tagButtonOrder())
        if (presetWith(id)) wanted.push_back(id);
    // Buttons are replaced only when the ids or their order differ; a new name, colour or
    // selection updates them in place. The size check comes first, so the loop cannot index past
    // the end of tagButtons_.
    bool same = wanted.size() == tagButtons_.size();
    for (std::size_t i = 0; same && i < wanted.size(); ++i) same = tagButtons_[i]->tagID() == wanted[i];
    if (!same) {
        // This method can run inside a button's own signal: a tap selects a tag, and the settings
        // may report that change at once. Deleting directly could then destroy the button while it
        // is still emitting, so deletion waits for the event loop.
        for (TagButton* button : tagButtons_) button->deleteLater();
        tagButtons_.clear();
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            auto* button = new TagButton(wanted[i], grid_->parentWidget());
            button->setObjectName(QStringLiteral("tagButton%1").arg(wanted[i]));
            // Two buttons to a row, filled from left to right: index 0 goes to row 0 column 0,
            // index 1 to row 0 column 1, index 2 to row 1 column 0.
            grid_->addWidget(button, int(i / 2), int(i % 2));
            connect(button, &TagButton::tapped, this, &GeneralInformationSection::selectTag);
            connect(button, &TagButton::editRequested, this, &GeneralInformationSection::openTagEditor);
            tagButtons_.push_back(button);
        }
    }
    for (TagButton* button : tagButtons_) {
        // The pointer cannot be null: by now the buttons match the wanted ids, and each of those
        // was kept because a preset has it.
        const TagPreset* preset = presetWith(button->tagID());
        button->setTag(preset->name, preset->color, show_.selectedTagPresetID() == preset->id);
    }
}

void GeneralInformationSection::clearShowName() { show_.setShowName(QString()); }

// Both steps start from the stored number and not from the field's text; the field follows through
// showNumberChanged.
void GeneralInformationSection::stepShowNumberDown() { show_.setShowNumber(steppedShowNumberDown(show_.showNumber())); }

void GeneralInformationSection::stepShowNumberUp() { show_.setShowNumber(steppedShowNumberUp(show_.showNumber())); }

void GeneralInformationSection::sanitizeShowNumber(const QString& value) {
    const QString filtered = sanitizedPasscodeInput(value);
    // Storing the filtered text can signal another change and lead back here. The comparison ends
    // that as soon as the filter leaves the text as it is.
    if (filtered != value) show_.setShowNumber(filtered);
}

void GeneralInformationSection::selectTag(int id) { show_.selectTagPreset(id); }

// The preset is looked up at the moment of the request, so the editor opens with the current name
// and colour. An id without a preset opens nothing.
void GeneralInformationSection::openTagEditor(int id) {
    for (const TagPreset& preset : show_.tagPresets()) {
        if (preset.id == id) {
            controller_.tagEditor().openTagEditor(id, preset.name, preset.color);
            return;
        }
    }
}

}  // namespace tolvek::views::settings
