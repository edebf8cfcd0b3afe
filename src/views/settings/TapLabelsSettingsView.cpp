/*
 * Runs the tap marker page as two loops around shared state. The switches write straight into
 * TapLabelSettings, whose change signals run sync() to update switches, dimming and cards. A card
 * click instead starts a draft in TapLabelsEditor, whose changed signal runs syncSheet() to
 * create, fill or close the sheet. The draft reaches the settings on save, and their signals then
 * repaint the cards.
 */
#include "views/settings/TapLabelsSettingsView.h"

#include "model/TapLabelSettings.h"
#include "views/settings/SettingsController.h"
#include "views/settings/SettingsWidgets.h"

#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tolvek::views::settings {

// Applies to the text alone; the card's outline keeps colour.color(). A teal card thus has its
// label in (14, 95, 99), while a colour without a case here uses the same value for both.
QColor labelTextColor(MarkerColor colour) {
    switch (MarkerColor::Value(colour)) {
        case MarkerColor::purple:
        case MarkerColor::p:
            return QColor(119, 57, 230);
        case MarkerColor::blue:
        case MarkerColor::b:
            return QColor(69, 86, 249);
        case MarkerColor::teal:
        case MarkerColor::t:
            return QColor(14, 95, 99);
        default:
            return colour.color();
    }
}

// ---- TapLabelsEditor ----

TapLabelsEditor::TapLabelsEditor(TapLabelSettings& settings, QObject* parent) : QObject(parent), settings_(settings) {}

void TapLabelsEditor::beginEditing(MarkerQuadrant quadrant) {
    if (!settings_.isEnabled()) return;
    editText_ = settings_.label(quadrant);
    editColor_ = settings_.color(quadrant);
    editingQuadrant_ = quadrant;
    isEditorPresented_ = true;
    // One signal after all four fields are set, so syncSheet() never sees the new quadrant with
    // the old text. It is sent even when the values equal the last edit, since the sheet still has
    // to open.
    emit changed();
}

void TapLabelsEditor::setEditText(const QString& text) {
    // Equal text ends the round trip: the field reports typing, changed runs syncSheet(), and that
    // writes the text back into the field. Should the same text be reported again, it stops here.
    if (text == editText_) return;
    editText_ = text;
    emit changed();
}

void TapLabelsEditor::selectColor(MarkerColor colour) {
    if (colour == editColor_) return;
    editColor_ = colour;
    emit changed();
}

void TapLabelsEditor::saveEdit() {
    // Both writes happen while the editor still counts as presented, so the settings' own signals
    // update the cards before the sheet goes. Without a quadrant nothing is written, but the
    // editor still closes.
    if (editingQuadrant_) {
        settings_.setLabel(editText_, *editingQuadrant_);
        settings_.setColor(editColor_, *editingQuadrant_);
    }
    isEditorPresented_ = false;
    emit changed();
}

void TapLabelsEditor::cancelEdit() {
    // Makes a repeated dismissal harmless: a cancel that arrives after saveEdit() has lowered the
    // flag emits nothing.
    if (!isEditorPresented_) return;
    isEditorPresented_ = false;
    emit changed();
}

// ---- QuadrantCard ----

QuadrantCard::QuadrantCard(MarkerQuadrant quadrant, QWidget* parent) : QAbstractButton(parent), quadrant_(quadrant) {
    setFixedHeight(100);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

// The text is kept in the button's own text property, which paintEvent() reads back; the colour
// has no such property, hence the explicit update().
void QuadrantCard::setLabel(const QString& label, MarkerColor colour) {
    setText(label);
    setAccessibleName(label);
    colour_ = colour;
    update();
}

void QuadrantCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour_.color(), 3));
    painter.setBrush(Qt::NoBrush);
    // A 3-wide pen is centred on its path, so the outline is inset by half of that. On a card 200
    // wide the path runs from 1.5 to 198.5 and the stroke from 0 to 200, so no edge is clipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 12, 12);
    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(16);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(labelTextColor(colour_));
    painter.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, text());
}

// ---- TapLabelsSettingsView ----

TapLabelsSettingsView::TapLabelsSettingsView(TapLabelSettings& settings, QWidget* parent)
    : QWidget(parent), settings_(settings), editor_(new TapLabelsEditor(settings, this)) {
    setObjectName(QStringLiteral("tapLabelsSettingsView"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 12, 20, 16);
    column->setSpacing(20);

    enable_ = new QCheckBox(QStringLiteral("Enable Tap Markers"), content);
    enable_->setObjectName(QStringLiteral("tapMarkersEnabledSwitch"));
    showTargets_ = new QCheckBox(QStringLiteral("Show Targets During Recording"), content);
    showTargets_->setObjectName(QStringLiteral("tapMarkersShowTargetsSwitch"));
    column->addWidget(enable_);
    column->addWidget(showTargets_);
    column->addWidget(makeCaption(QStringLiteral("Tap to edit markers below"), content));

    grid_ = new QWidget(content);
    grid_->setObjectName(QStringLiteral("quadrantGrid"));
    auto* cells = new QGridLayout(grid_);
    cells->setContentsMargins(0, 0, 0, 0);
    cells->setHorizontalSpacing(12);
    cells->setVerticalSpacing(12);
    for (MarkerQuadrant q : MarkerQuadrant::allCases()) {
        auto* card = new QuadrantCard(q, grid_);
        card->setObjectName(QStringLiteral("quadrantCard_") + q.rawValue());
        // The quadrant's value is both the array slot and the grid position, so values must stay
        // within 0 to 3: value 1 goes to row 0, column 1, and value 2 to row 1, column 0.
        cards_[int(MarkerQuadrant::Value(q))] = card;
        cells->addWidget(card, int(q) / 2, int(q) % 2);
        connect(card, &QAbstractButton::clicked, editor_, [this, q] { editor_->beginEditing(q); });
    }
    column->addWidget(grid_);
    column->addWidget(makeCaption(
        QStringLiteral("Tap Markers allow you to quickly add markers directly to a recording from your device. \n"
                       "During recording, the screen is split into invisible quadrants that add the markers shown "
                       "above when tapped."),
        content));
    column->addStretch(1);
    // Handed over after its layout is complete, as QScrollArea expects; the scroll area owns the
    // content from here on.
    scroll->setWidget(content);

    connect(enable_, &QCheckBox::toggled, &settings_, &TapLabelSettings::setIsEnabled);
    connect(showTargets_, &QCheckBox::toggled, &settings_, &TapLabelSettings::setShowTargetsDuringRecording);
    // Each quadrant has its own label and colour signal, and all eight lead to the same full
    // sync(). Saving one marker may therefore run it twice, once per changed property.
    for (auto signal : {&TapLabelSettings::labelAChanged, &TapLabelSettings::labelBChanged,
                        &TapLabelSettings::labelCChanged, &TapLabelSettings::labelDChanged})
        connect(&settings_, signal, this, &TapLabelsSettingsView::sync);
    for (auto signal : {&TapLabelSettings::colorAChanged, &TapLabelSettings::colorBChanged,
                        &TapLabelSettings::colorCChanged, &TapLabelSettings::colorDChanged})
        connect(&settings_, signal, this, &TapLabelsSettingsView::sync);
    connect(&settings_, &TapLabelSettings::isEnabledChanged, this, &TapLabelsSettingsView::sync);
    connect(&settings_, &TapLabelSettings::showTargetsDuringRecordingChanged, this, &TapLabelsSettingsView::sync);
    connect(editor_, &TapLabelsEditor::changed, this, &TapLabelsSettingsView::syncSheet);
    sync();
}

// Done in the destructor body, while the members still exist. The base class deletes child widgets
// later, when sheetLabel_ and sheetColours_ are gone, yet the sheet's destroyed handler writes to
// both.
TapLabelsSettingsView::~TapLabelsSettingsView() { detachDescendants(this); }

QuadrantCard* TapLabelsSettingsView::card(MarkerQuadrant quadrant) const {
    return cards_[int(MarkerQuadrant::Value(quadrant))];
}

SettingsSheet* TapLabelsSettingsView::sheet() const { return sheet_.data(); }

// Copies the settings into the widgets and can be run at any time, since it depends on no earlier
// call beyond the constructor's setup.
void TapLabelsSettingsView::sync() {
    const bool enabled = settings_.isEnabled();
    if (enable_->isChecked() != enabled) {
        // Without the blocker, setChecked() would emit toggled and send the value just read from
        // the settings back into them.
        const QSignalBlocker block(enable_);
        enable_->setChecked(enabled);
    }
    if (showTargets_->isChecked() != settings_.showTargetsDuringRecording()) {
        const QSignalBlocker block(showTargets_);
        showTargets_->setChecked(settings_.showTargetsDuringRecording());
    }
    // Off: the second switch cannot change, the grid is dimmed (cards stay
    // tappable, the editor ignores them).
    showTargets_->setEnabled(enabled);
    auto dim = [enabled](QWidget* widget) {
        if (enabled) {
            // Passing null also deletes the installed effect, because the widget owns it; no
            // pointer to it may be kept between calls.
            widget->setGraphicsEffect(nullptr);
            return;
        }
        // A repeated sync while disabled reuses the effect already in place. On the grid, a single
        // effect covers all the cards inside it.
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(widget);
            widget->setGraphicsEffect(effect);
        }
        effect->setOpacity(0.4);
    };
    dim(showTargets_);
    dim(grid_);
    for (MarkerQuadrant q : MarkerQuadrant::allCases()) card(q)->setLabel(settings_.label(q), settings_.color(q));
}

// Brings the sheet in line with the editor in three steps: create it if one is wanted and missing,
// fill its fields, close it if no longer wanted. A tap on a card runs the first two, a keystroke
// the second, and save or cancel the second and third.
void TapLabelsSettingsView::syncSheet() {
    if (editor_->isEditorPresented() && !sheet_) {
        auto* sheet = new SettingsSheet(QStringLiteral("Edit Tap Marker"), this);
        sheet->setObjectName(QStringLiteral("tapMarkerEditorSheet"));
        // Closing deletes the sheet, so each edit builds a new one; sheet_, a QPointer, then
        // becomes null by itself.
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->body()->addWidget(makeSectionHeaderLabel(QStringLiteral("Marker Label"), sheet));
        sheetLabel_ = new ClearableTextField(QStringLiteral("Label"), sheet);
        sheet->body()->addWidget(sheetLabel_);
        sheet->body()->addSpacing(12);
        sheet->body()->addWidget(makeSectionHeaderLabel(QStringLiteral("Marker Colour"), sheet));
        sheetColours_ = new ColourSwatchRow(SettingsController::markerPaletteColors(), sheet);
        sheet->body()->addWidget(sheetColours_);
        sheet->body()->addStretch(1);
        connect(sheetLabel_, &ClearableTextField::textEdited, editor_, &TapLabelsEditor::setEditText);
        connect(sheetLabel_, &ClearableTextField::clearClicked, editor_, &TapLabelsEditor::clearText);
        connect(sheetColours_, &ColourSwatchRow::colourChosen, editor_, &TapLabelsEditor::selectColor);
        connect(sheet, &SettingsSheet::saveClicked, editor_, &TapLabelsEditor::saveEdit);
        connect(sheet, &SettingsSheet::cancelClicked, editor_, &TapLabelsEditor::cancelEdit);
        // The two field pointers are plain ones and die with the sheet, so they have to be cleared
        // by hand.
        connect(sheet, &QObject::destroyed, this, [this] {
            sheetLabel_ = nullptr;
            sheetColours_ = nullptr;
        });
        // Set before open(), so that a changed signal arriving during that call finds a sheet and
        // does not build a second one.
        sheet_ = sheet;
        sheet->open();
    }
    if (sheet_ && sheetLabel_) {
        sheetLabel_->setText(editor_->editText());
        sheetColours_->setShownColour(editor_->editColor());
    }
    if (!editor_->isEditorPresented() && sheet_) {
        // The members are cleared before accept(), which may set off further signals. If one leads
        // back here, sheet_ is already null and the sheet is not closed twice.
        SettingsSheet* sheet = sheet_;
        sheet_ = nullptr;
        sheetLabel_ = nullptr;
        sheetColours_ = nullptr;
        sheet->accept();
    }
}

}  // namespace tolvek::views::settings
