/*
 * Builds the timecode settings page and keeps its widgets in step with the stored settings. Clicks
 * and typing go to the controller, while what is displayed comes back through signals that run
 * refresh() or re-copy the drafts, so the widgets are a view and not the source of truth. The
 * constructor first creates the widgets, then binds the drafts, then refreshes; the last two steps
 * use the widget pointers and would meet null ones if moved up. Show and hide events tell the
 * controller when the page enters and leaves the screen, unless that has been reported already.
 */
#include "views/settings/TimecodePage.h"

#include "model/OSCSettings.h"
#include "views/settings/SettingsStyle.h"
#include "views/settings/SourceFieldBox.h"
#include "views/settings/SourcePageParts.h"
#include "views/settings/SourceSettingsController.h"
#include "views/settings/SettingsWidgets.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tolvek::views::settings {

namespace {

// The gateway tile as one accessible button: label, value and hint.
class GatewayTileAccessible : public QAccessibleWidget {
public:
    // The Button role makes screen readers announce the tile as a button, although it paints
    // itself.
    explicit GatewayTileAccessible(GatewayTypeTile* tile) : QAccessibleWidget(tile, QAccessible::Button), tile_(tile) {}
    QString text(QAccessible::Text t) const override {
        switch (t) {
            case QAccessible::Name:
                return displayText(tile_->type());
            case QAccessible::Value:
                return tile_->accessibilityValue();
            case QAccessible::Help:
            case QAccessible::Description:
                return tile_->accessibilityHint();
            default:
                return QAccessibleWidget::text(t);
        }
    }

private:
    GatewayTypeTile* tile_;
};

// Qt offers a factory the names from an object's class hierarchy, so the string must match the
// full name with namespaces. Renaming or moving the class without changing it here would silently
// drop the custom texts. Null hands the object on to other factories.
QAccessibleInterface* gatewayTileFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("tolvek::views::settings::GatewayTypeTile")) {
        if (auto* tile = qobject_cast<GatewayTypeTile*>(object)) return new GatewayTileAccessible(tile);
    }
    return nullptr;
}

// An unchosen tile: primary text on the light grey 6; the chosen one: white on blue.
QString sourceTileStyle() {
    // Each arg() call fills the lowest marker still left, so the order of the calls must follow %1
    // to %6: first the background's red, green and blue, then those of the text.
    return QStringLiteral(
               "QPushButton { border: none; border-radius: 8px; padding: 8px; background: rgb(%1, %2, %3); color: "
               "rgb(%4, %5, %6); }"
               "QPushButton:checked { background: rgb(0, 96, 210); color: white; }")
        .arg(colours::systemGray6.red())
        .arg(colours::systemGray6.green())
        .arg(colours::systemGray6.blue())
        .arg(colours::primary.red())
        .arg(colours::primary.green())
        .arg(colours::primary.blue());
}

void setOpacity(QWidget* widget, double opacity) {
    // An opacity effect from an earlier call is reused, so repeated refreshes change one object.
    // Any other kind of effect fails the cast and is replaced, because a widget holds a single
    // graphics effect and deletes the old one.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
}

QVBoxLayout* blockColumn(QWidget* block) {
    // Passing the block to the constructor installs the layout on it, and the block then owns the
    // layout.
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(8);
    return column;
}

}  // namespace

// The order matters beyond the look: sourceTiles_ is filled from this list and later indexed by
// it. Art-Net, for instance, is at index 2 here and its tile is sourceTiles_[2]. The udp source is
// left out and so has no tile.
QList<TimecodeInputSource> offeredTimecodeSources() {
    return {TimecodeInputSource::off, TimecodeInputSource::coreMIDI, TimecodeInputSource::artNet,
            TimecodeInputSource::etcResponseGW};
}

QString timecodeSourceTitle(TimecodeInputSource source) {
    switch (source) {
        case TimecodeInputSource::off:
            return QStringLiteral("Off");
        case TimecodeInputSource::coreMIDI:
            return QStringLiteral("MIDI");
        case TimecodeInputSource::artNet:
            return QStringLiteral("Art-Net");
        case TimecodeInputSource::etcResponseGW:
            return QStringLiteral("ETC Response");
        // The udp source is not offered, so it leaves the switch and gets an empty title. With no
        // default label, compiler switch warnings can point out a newly added enumerator.
        case TimecodeInputSource::udp:
            break;
    }
    return {};
}

// --- GatewayTypeTile

GatewayTypeTile::GatewayTypeTile(ETCResponseGatewayType type, QWidget* parent) : QAbstractButton(parent), type_(type) {
    // The function-local static runs its initialiser once, with the first tile built. Without it,
    // each tile would install the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(&gatewayTileFactory);
        return true;
    }();
    (void)installed;
    // The title is kept as the button's text because paintEvent() draws text().
    setText(displayText(type));
    setFixedWidth(200);
    setMinimumHeight(44);
    setCursor(Qt::PointingHandCursor);
    // Focus comes by the Tab key and not by clicking, so a click on a tile leaves the focus where
    // it was.
    setFocusPolicy(Qt::TabFocus);
}

void GatewayTypeTile::setSelected(bool selected) {
    // refresh() calls this for each gateway tile whatever has changed, so an unchanged state must
    // not cause a repaint.
    if (selected_ == selected) return;
    selected_ = selected;
    update();
}

QString GatewayTypeTile::accessibilityValue() const {
    return selected_ ? QStringLiteral("Selected") : QStringLiteral("Not selected");
}

QString GatewayTypeTile::accessibilityHint() const {
    return QStringLiteral("Sets ETC response gateway type to %1").arg(displayText(type_));
}

void GatewayTypeTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double border = selected_ ? 2 : 1;
    // A pen is centred on its path, so the box shrinks by half the border to keep the stroke
    // inside the widget. At 200 by 44, a selected tile has a border of 2 and a box of 198 by 42
    // starting at 1, 1; an unselected one has 199 by 43 starting at 0.5, 0.5.
    const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    QPainterPath shape;
    shape.addRoundedRect(box, 8, 8);
    painter.fillPath(shape, selected_ ? colours::accentFill : colours::systemGray6);
    painter.setPen(QPen(selected_ ? colours::blue : colours::systemGray4, border));
    painter.drawPath(shape);

    const QColor content = selected_ ? QColor(Qt::white) : colours::primary;
    const QFont font = settingsFont(kSubheadlinePixels, QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(content);
    // The 12 pixel margins also place the mark below, which is measured from this rectangle's
    // right edge.
    const QRect inner = rect().adjusted(12, 0, -12, 0);
    painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
    // "checkmark.circle.fill" when selected, "circle" otherwise.
    const double d = 16;
    // QRect::right() is left plus width minus 1. In a tile of 200 by 44 the inner rectangle runs
    // from 12 to 187, so the mark starts at 187 - 16 = 171 across and 22 - 8 = 14 down.
    const QRectF mark(inner.right() - d, height() / 2.0 - d / 2, d, d);
    paintSettingsSymbol(painter, selected_ ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"), mark,
                        content);
}

// --- TimecodePage

TimecodePage::TimecodePage(SourceSettingsController& controller, OSCSettings& settings, QWidget* parent)
    : QWidget(parent), controller_(controller), settings_(settings) {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    auto* section = new SourcePageSection(QStringLiteral("Timecode"), false, this);
    QVBoxLayout* rows = section->rows();

    // Row 1: caption, tiles, status line.
    auto* sourceRow = new QWidget(section);
    auto* sourceColumn = new QVBoxLayout(sourceRow);
    sourceColumn->setContentsMargins(0, 0, 0, 0);
    sourceColumn->setSpacing(8);
    sourceColumn->addWidget(
        makeTextLabel(QStringLiteral("Timecode Source"), kSubheadlinePixels, colours::secondary, sourceRow));
    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(8);
    for (TimecodeInputSource source : offeredTimecodeSources()) {
        auto* tile = new QPushButton(timecodeSourceTitle(source), sourceRow);
        tile->setCheckable(true);
        tile->setFont(settingsFont(kSubheadlinePixels, QFont::DemiBold));
        tile->setStyleSheet(sourceTileStyle());
        // Ignoring the size hint, together with the equal stretch below, gives the tiles equal
        // widths whatever their titles. In a row 424 wide, three gaps of 8 leave 400, or 100 for
        // each of the four.
        tile->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        tile->setCursor(Qt::PointingHandCursor);
        // A checkable button toggles itself before clicked is emitted, so clicking the chosen tile
        // unchecks it. The controller returns early for an unchanged source and no change signal
        // follows, so refresh() is called here to put the check back.
        connect(tile, &QPushButton::clicked, this, [this, source] {
            controller_.timecode().selectTimecodeSource(source);
            refresh();
        });
        tiles->addWidget(tile, 1);
        sourceTiles_.append(tile);
    }
    sourceColumn->addLayout(tiles);
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(12);
    status_ = new StatusLine(sourceRow, kSubheadlinePixels);
    statusRow->addWidget(status_, 1);
    liveTimecode_ = new QLabel(sourceRow);
    // Plain text stops the label from reading markup into the text it is given.
    liveTimecode_->setTextFormat(Qt::PlainText);
    liveTimecode_->setFont(settingsMonospacedFont(kSubheadlinePixels));
    statusRow->addWidget(liveTimecode_);
    sourceColumn->addLayout(statusRow);
    rows->addWidget(sourceRow);

    // Row 2: the chosen source's settings.
    blocks_ = new QStackedWidget(section);
    // An empty page stands for a source without settings, so the stack has a current widget in
    // that case too.
    noBlock_ = new QWidget(blocks_);
    midiBlock_ = buildMIDIBlock();
    artNetBlock_ = buildArtNetBlock();
    etcBlock_ = buildETCResponseBlock();
    // The builders return blocks without a parent; adding them makes the stack their owner.
    for (QWidget* block : {noBlock_, midiBlock_, artNetBlock_, etcBlock_}) blocks_->addWidget(block);
    rows->addWidget(blocks_);
    page->addWidget(section);
    page->addStretch(1);

    // From here on the field, error and tile pointers are used, so the three blocks must have been
    // built.
    bindDrafts();
    // The signals' arguments are dropped, since refresh() reads the whole state anew. The final
    // call gives the first display, before any signal has come.
    connect(&controller_, &SourceSettingsController::statusInputsChanged, this, [this] { refresh(); });
    connect(&settings_, &OSCSettings::timecodeInputSourceChanged, this, [this] { refresh(); });
    connect(&settings_, &OSCSettings::etcResponseGatewayTypeChanged, this, [this] { refresh(); });
    refresh();
}

// This body runs while the page's members still exist. The child widgets are deleted later, by the
// QWidget destructor.
TimecodePage::~TimecodePage() { detachDescendants(this); }

QWidget* TimecodePage::buildMIDIBlock() {
    auto* block = new QWidget;
    QVBoxLayout* column = blockColumn(block);
    // Host and port share one widget so that refresh() can disable and dim them together. The USB
    // notice is added to the block instead, which keeps it at full strength while the row is
    // dimmed.
    midiRow_ = new QWidget(block);
    auto* row = new QHBoxLayout(midiRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    midiHost_ = new SourceFieldBox(QStringLiteral("MIDI Host"), QStringLiteral("10.24.60.100"));
    midiPort_ = new SourceFieldBox(QStringLiteral("Port"), QStringLiteral("5004"), SourceFieldBox::Input::number);
    midiPort_->setFixedWidth(120);
    row->addWidget(midiHost_, 1);
    row->addWidget(midiPort_);
    column->addWidget(midiRow_);
    usbNotice_ = makeTextLabel(QStringLiteral("USB MIDI Active. Disconnect USB MIDI to use Network MIDI."), kBodyPixels,
                               colours::secondary, block, true);
    column->addWidget(usbNotice_);
    midiHostError_ = new FieldErrorLine(block);
    midiPortError_ = new FieldErrorLine(block);
    column->addWidget(midiHostError_);
    column->addWidget(midiPortError_);
    // The stack gives its pages a common size, so the stretch takes the spare height and keeps the
    // rows at the top.
    column->addStretch(1);
    return block;
}

QWidget* TimecodePage::buildArtNetBlock() {
    auto* block = new QWidget;
    QVBoxLayout* column = blockColumn(block);
    artNetPort_ = new SourceFieldBox(QStringLiteral("Port"), QStringLiteral("6454"), SourceFieldBox::Input::number);
    column->addWidget(artNetPort_);
    artNetPortError_ = new FieldErrorLine(block);
    column->addWidget(artNetPortError_);
    column->addStretch(1);
    return block;
}

QWidget* TimecodePage::buildETCResponseBlock() {
    auto* block = new QWidget;
    QVBoxLayout* column = blockColumn(block);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* left = new QVBoxLayout;
    left->setSpacing(8);
    left->addWidget(makeTextLabel(QStringLiteral("Gateway Type"), kSubheadlinePixels, colours::secondary, block));
    auto* gatewayTiles = new QHBoxLayout;
    gatewayTiles->setSpacing(8);
    for (ETCResponseGatewayType type : {ETCResponseGatewayType::smpte, ETCResponseGatewayType::midi}) {
        auto* tile = new GatewayTypeTile(type, block);
        // The click changes the setting and leaves the tile alone. The selection returns through
        // etcResponseGatewayTypeChanged and refresh(), and since these tiles are not checkable
        // there is no toggled state to repair.
        connect(tile, &QAbstractButton::clicked, this,
                [this, type] { controller_.timecode().selectEtcResponseGatewayType(type); });
        gatewayTiles->addWidget(tile);
        gatewayTiles_.append(tile);
    }
    // The tiles have a fixed width, so the stretch takes what is left and keeps them at the left.
    gatewayTiles->addStretch(1);
    left->addLayout(gatewayTiles);
    row->addLayout(left, 1);
    rxID_ = new SourceFieldBox(QStringLiteral("Timecode ID"), QStringLiteral("1"), SourceFieldBox::Input::number);
    rxID_->setFixedWidth(132);
    row->addWidget(rxID_, 0, Qt::AlignTop);
    column->addLayout(row);
    rxIDError_ = new FieldErrorLine(block);
    column->addWidget(rxIDError_);
    column->addStretch(1);
    return block;
}

void TimecodePage::bindDrafts() {
    // One function copies all four drafts and their errors, whichever of them changed, and so
    // serves both signals as well as the first fill.
    const auto show = [this] {
        midiHost_->setText(controller_.drafts().draft(SourceDraft::midiTimecodeHost));
        midiPort_->setText(controller_.drafts().draft(SourceDraft::midiTimecodePortText));
        artNetPort_->setText(controller_.drafts().draft(SourceDraft::artNetTimecodePortText));
        rxID_->setText(controller_.drafts().draft(SourceDraft::timecodeRxIDText));
        midiHostError_->setMessage(controller_.drafts().error(SourceDraft::midiTimecodeHost));
        midiPortError_->setMessage(controller_.drafts().error(SourceDraft::midiTimecodePortText));
        artNetPortError_->setMessage(controller_.drafts().error(SourceDraft::artNetTimecodePortText));
        rxIDError_->setMessage(controller_.drafts().error(SourceDraft::timecodeRxIDText));
    };
    // The fields are filled before their edit signals are connected, so this first copy cannot be
    // taken for typing.
    show();
    connect(&controller_.drafts(), &SourceDrafts::draftChanged, this, show);
    connect(&controller_.drafts(), &SourceDrafts::errorChanged, this, show);

    // The host commits on Return rather than at editingFinished, unlike the three number fields,
    // so leaving the field does not commit it through this page's connections.
    connect(midiHost_, &SourceFieldBox::textEdited, this,
            [this](const QString& t) { controller_.drafts().setDraft(SourceDraft::midiTimecodeHost, t); });
    connect(midiHost_, &SourceFieldBox::returnPressed, this,
            [this] { controller_.timecode().midiHostReturnPressed(); });
    connect(midiHost_, &SourceFieldBox::clearClicked, this, [this] { controller_.timecode().clearMIDIHostDraft(); });
    connect(midiPort_, &SourceFieldBox::textEdited, this,
            [this](const QString& t) { controller_.drafts().setDraft(SourceDraft::midiTimecodePortText, t); });
    // Each keystroke changes just the draft here. A port typed as 50 on the way to 5004 is thus
    // not committed by the keystroke handler; the commit waits for the end of editing.
    connect(midiPort_, &SourceFieldBox::editingFinished, this,
            [this] { controller_.timecode().commit(SourceDraft::midiTimecodePortText); });
    // Clearing a number field puts a default back, while clearing the host leaves it empty.
    connect(midiPort_, &SourceFieldBox::clearClicked, this, [this] { controller_.timecode().resetMIDIPortDraft(); });
    connect(artNetPort_, &SourceFieldBox::textEdited, this,
            [this](const QString& t) { controller_.drafts().setDraft(SourceDraft::artNetTimecodePortText, t); });
    connect(artNetPort_, &SourceFieldBox::editingFinished, this,
            [this] { controller_.timecode().commit(SourceDraft::artNetTimecodePortText); });
    connect(artNetPort_, &SourceFieldBox::clearClicked, this,
            [this] { controller_.timecode().resetArtNetPortDraft(); });
    connect(rxID_, &SourceFieldBox::textEdited, this,
            [this](const QString& t) { controller_.drafts().setDraft(SourceDraft::timecodeRxIDText, t); });
    connect(rxID_, &SourceFieldBox::editingFinished, this,
            [this] { controller_.timecode().commit(SourceDraft::timecodeRxIDText); });
    connect(rxID_, &SourceFieldBox::clearClicked, this, [this] { controller_.timecode().resetTimecodeRxIDDraft(); });
}

// The index in the offered list is also the index of the tile. A source that is not offered, such
// as udp, gives -1 and so null.
QPushButton* TimecodePage::sourceTile(TimecodeInputSource source) const {
    const qsizetype index = offeredTimecodeSources().indexOf(source);
    return index < 0 ? nullptr : sourceTiles_[index];
}

// Compares types instead of using positions, so it does not depend on the order of the tiles. Null
// means that no tile has the type.
GatewayTypeTile* TimecodePage::gatewayTile(ETCResponseGatewayType type) const {
    for (GatewayTypeTile* tile : gatewayTiles_)
        if (tile->type() == type) return tile;
    return nullptr;
}

// Looks at the stack's current widget and not at its visibility, so the answer also holds while
// the page itself is hidden.
QWidget* TimecodePage::shownSettingsBlock() const {
    QWidget* current = blocks_->currentWidget();
    return current == noBlock_ ? nullptr : current;
}

// Reads settings and controller and writes to widgets alone, which lets any change signal call it
// as often as needed. setChecked() does not emit clicked, so setting the tiles does not select a
// source again.
void TimecodePage::refresh() {
    const TimecodeInputSource source = settings_.timecodeInputSource();
    const QList<TimecodeInputSource> offered = offeredTimecodeSources();
    // When the stored source is not among those offered, no tile is checked.
    for (qsizetype i = 0; i < offered.size(); ++i) sourceTiles_[i]->setChecked(offered[i] == source);

    const SettingsSourceStatus status = controller_.timecode().timecodeSourceStatus();
    status_->setStatus(status.message, controller_.timecode().timecodePageTone());
    liveTimecode_->setText(controller_.timecode().liveTimecode());
    // The label's palette is copied, changed and set back. The timecode takes its colour from the
    // same tone as the status line beside it.
    QPalette live = liveTimecode_->palette();
    live.setColor(QPalette::WindowText, sourceToneColour(controller_.timecode().timecodePageTone()));
    liveTimecode_->setPalette(live);

    switch (source) {
        case TimecodeInputSource::coreMIDI:
            blocks_->setCurrentWidget(midiBlock_);
            break;
        case TimecodeInputSource::artNet:
            blocks_->setCurrentWidget(artNetBlock_);
            break;
        case TimecodeInputSource::etcResponseGW:
            blocks_->setCurrentWidget(etcBlock_);
            break;
        // Both off and udp end here, on the empty page.
        default:
            blocks_->setCurrentWidget(noBlock_);
            break;
    }
    // A hidden widget takes no room in the layout, so the empty page leaves no gap below the
    // status line.
    blocks_->setVisible(blocks_->currentWidget() != noBlock_);

    const bool usb = controller_.timecode().isUSBMIDIActive();
    midiRow_->setEnabled(!usb);
    // The effect stays on the row once created, so full opacity must be set explicitly when USB
    // MIDI goes away.
    setOpacity(midiRow_, usb ? kDimmedOpacity : 1.0);
    midiHost_->setInputEnabled(!usb);
    midiHost_->setClearAllowed(!usb);
    midiPort_->setClearAllowed(!usb);
    usbNotice_->setVisible(usb);

    // The const view keeps the loop from detaching, and so copying, the shared list.
    for (GatewayTypeTile* tile : std::as_const(gatewayTiles_))
        tile->setSelected(tile->type() == settings_.etcResponseGatewayType());
}

void TimecodePage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, as when a minimised window is restored, and
    // do not count as entering the page. The flag pairs each counted show with one hide.
    if (event->spontaneous() || onScreen_) return;
    onScreen_ = true;
    // The window's navigation may have reported the page already.
    if (!controller_.timecode().isTimecodePageShown()) controller_.timecode().timecodePageAppeared();
}

void TimecodePage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous() || !onScreen_) return;
    onScreen_ = false;
    // When the controller already knows that the page is gone, a second report would run its
    // leaving steps, restart and commits included, once more.
    if (controller_.timecode().isTimecodePageShown()) controller_.timecode().timecodePageDisappeared();
}

}  // namespace tolvek::views::settings
