/*
 * Lays a centred card with two setting switches over a dimmed area and keeps it in step with the
 * settings and the recording state. The constructor builds the rows with optionRow(), wires the
 * signals and calls refresh() last, once the widgets it touches exist. A click writes to the
 * settings, and refresh() then copies the settings back into the switches, so the panel has no
 * state of its own to fall out of step. Each refresh and each resize ends in placeCard(), which
 * sizes the card and moves the shadow plate along with it.
 */
#include "views/controls/CatalystQuickControlsModalView.h"

#include "platform/gui/IconRegistry.h"
#include "views/controls/StatusIndicatorViews.h"
#include "views/controls/StatusIndicators.h"
#include "viewmodel/RecordingControl.h"

#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvek::views {
namespace {

QColor white(double alpha) {
    QColor colour(Qt::white);
    colour.setAlphaF(float(alpha));
    return colour;
}

// Writes the colour in style sheet form with the alpha as a fraction: for white(0.65) the first
// three values are 255 and the last is about 0.65.
QString colourCss(const QColor& colour) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(colour.alphaF());
}

// Labels wrap, so a row's height depends on the card's width, which is why placeCard() asks for
// the height at a given width. A caller that wants a single line must turn wrapping off, as the
// panel's title does.
QLabel* label(const QString& text, int pixelSize, bool semibold, const QColor& colour, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    QFont font = l->font();
    font.setPixelSize(pixelSize);
    font.setWeight(semibold ? QFont::DemiBold : QFont::Normal);
    l->setFont(font);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colourCss(colour)));
    return l;
}

// The card's face: a rounded black plate with a faint white outline.
class Card : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath plate;
        // The half-pixel inset puts the 1-pixel outline on pixel centres, so it stays sharp and is
        // not cut off at the widget's edge.
        plate.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 22, 22);
        painter.fillPath(plate, QColor(0, 0, 0, 230));
        QPen outline(white(0.18), 1);
        outline.setMiterLimit(10);
        painter.setPen(outline);
        painter.drawPath(plate);
    }
    // Clicks on the card never reach the backdrop.
    void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
    // An ignored mouse event would be passed on to the parent, which is the backdrop. Taking the
    // press also means that a drag begun on the card and let go outside it ends here, because Qt
    // sends the release to the widget that was pressed.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
};

// The card's shadow, drawn by a plate of the card's shape behind it (an
// effect on the card itself would stop the row's own dimming from drawing).
class ShadowPlate : public QWidget {
public:
    explicit ShadowPlate(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setColor(QColor(0, 0, 0, 115));
        shadow->setBlurRadius(24);
        shadow->setOffset(0, 14);
        setGraphicsEffect(shadow);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath plate;
        plate.addRoundedRect(QRectF(rect()), 22, 22);
        // The card lets about 10 % through (25 of 255); with this plate of equal alpha beneath it,
        // only about 1 % of the preview still shows.
        painter.fillPath(plate, QColor(0, 0, 0, 230));
    }
};

// The close button: the filled circle with a cross, white at 86 %.
class CloseButton : public QAbstractButton {
public:
    // The text is set but not drawn, since paintEvent() paints the icon alone. The fixed size
    // keeps the clickable area at 26 by 26 whatever size the icon has.
    explicit CloseButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(26, 26);
        setCursor(Qt::PointingHandCursor);
        setText(QStringLiteral("Close"));
        setAccessibleName(QStringLiteral("Close quick controls"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QSizeF size = IconRegistry::shared().size(QStringLiteral("xmark.circle.fill"), 20);
        // Centres the icon by its real size, which need not be square: one 20 wide starts at x =
        // 3.
        const QRectF box(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
        IconRegistry::shared().paint(painter, QStringLiteral("xmark.circle.fill"), box, white(0.86));
    }
};

// The parts of a row that the panel changes later. Qt's parent widgets own them, so the struct can
// be copied and dropped freely; note is null when the row was built without note text.
struct Row {
    QWidget* widget;
    QuickControlSwitch* toggle;
    QLabel* note;
};

Row optionRow(const QString& letter, const QColor& colour, const QString& title, const QString& description,
              const QString& note, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(14);
    TolvekStatusIndicatorBadge::Style style;
    style.size = 24;
    style.cornerRadius = 6;
    style.lineWidth = 2;
    style.inactiveOpacity = 1.0;
    // The badge gets a fixed indicator and no pointer to it is kept, so flipping the switch does
    // not change it.
    layout->addWidget(new TolvekStatusIndicatorBadge({letter, colour, true, false, false}, style, row), 0,
                      Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(label(title, 15, true, white(0.96), row));
    texts->addWidget(label(description, 12, false, white(0.65), row));
    QLabel* noteLabel = nullptr;
    if (!note.isEmpty()) {
        noteLabel = label(note, 12, false, colour, row);
        texts->addWidget(noteLabel);
    }
    // The stretch gives the texts all the width that the badge and the switch leave over, which
    // lines the switches up at the right edge in both rows.
    layout->addLayout(texts, 1);
    layout->addSpacing(12);
    auto* toggle = new QuickControlSwitch(colour, row);
    toggle->setAccessibleName(title);
    layout->addWidget(toggle, 0, Qt::AlignVCenter);
    return {row, toggle, noteLabel};
}

}  // namespace

// Being checkable, the button flips its own state on a click before clicked() is sent. The fixed
// size must agree with sizeHint() in the header.
QuickControlSwitch::QuickControlSwitch(QColor tint, QWidget* parent) : QAbstractButton(parent), tint_(tint) {
    setCheckable(true);
    setFixedSize(51, 31);
    setCursor(Qt::PointingHandCursor);
}

void QuickControlSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.6);
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? tint_ : QColor(120, 120, 128, 92));
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // At 51 by 31 the track is 50 by 30 and the knob 26 wide, with a gap of 2 all round. Its left
    // edge is at 2.5 when off and at 50.5 - 2 - 26 = 22.5 when on.
    const double knob = track.height() - 4;
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

// The shadow plate is made before the card, so it lies below it among the children. Members are
// initialised in the order of their declaration, so swapping the two fields would put the shadow
// on top. The settings and the recording control are held by reference and must outlive the panel.
CatalystQuickControlsModalView::CatalystQuickControlsModalView(OSCSettings& settings,
                                                               const viewmodel::RecordingControl& recording,
                                                               QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      recording_(recording),
      shadow_(new ShadowPlate(this)),
      card_(new Card(this)) {
    setAccessibleName(QStringLiteral("Dismiss quick controls"));
    setAttribute(Qt::WA_TranslucentBackground);

    auto* layout = new QVBoxLayout(card_);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(18);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    QLabel* title = label(QStringLiteral("Quick Controls"), 17, true, white(0.95), card_);
    title->setWordWrap(false);
    header->addWidget(title);
    header->addStretch(1);
    closeButton_ = new CloseButton(card_);
    header->addWidget(closeButton_, 0, Qt::AlignVCenter);
    layout->addLayout(header);

    auto* divider = new QWidget(card_);
    divider->setFixedHeight(1);
    // A plain widget needs this attribute to be sure of painting its style sheet background, and
    // the line has nothing else to show.
    divider->setAttribute(Qt::WA_StyledBackground);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(colourCss(white(0.14))));
    layout->addWidget(divider);

    const Row clean = optionRow(QStringLiteral("C"), indicatorBlue(), QStringLiteral("Clean Recording"),
                                QStringLiteral("Tolvek will record a second video file with no overlays"), {}, card_);
    const Row snaps = optionRow(QStringLiteral("S"), indicatorAmber(), QStringLiteral("Enable Cue Snaps"),
                                QStringLiteral("Take a CueSnap on completion (100%) of every cue"),
                                QStringLiteral("CueSnaps are currently only enabled during a recording, turn off in "
                                               "Settings"),
                                card_);
    cleanRow_ = clean.widget;
    cleanSwitch_ = clean.toggle;
    cueSnapsSwitch_ = snaps.toggle;
    cueSnapsNote_ = snaps.note;
    layout->addWidget(clean.widget);
    layout->addWidget(snaps.widget);
    // refresh() casts the row's graphics effect to this type without a check, so the effect must
    // be set before the first refresh and not be replaced by another kind.
    cleanRow_->setGraphicsEffect(new QGraphicsOpacityEffect(cleanRow_));

    connect(closeButton_, &QAbstractButton::clicked, this, &CatalystQuickControlsModalView::dismissRequested);
    // A switch writes its setting at once; the settings' notifications bring
    // the panel back in step (also for changes made elsewhere).
    connect(cleanSwitch_, &QAbstractButton::clicked, this, [this](bool on) {
        // The switch has already flipped when this runs, so refusing the change also means
        // refreshing, which sets it back to the stored value.
        if (recording_.isRecording()) return refresh();
        settings_.setRecordCleanVideo(on);
        refresh();
    });
    // Unlike the clean recording, this setting may be changed while a recording runs. Listening to
    // clicked() and not toggled() keeps the setChecked() calls in refresh() from writing settings.
    connect(cueSnapsSwitch_, &QAbstractButton::clicked, this, [this](bool on) {
        settings_.setEosCueSnaps(on);
        refresh();
    });
    connect(&settings_, &OSCSettings::recordCleanVideoChanged, this, &CatalystQuickControlsModalView::refresh);
    connect(&settings_, &OSCSettings::eosCueSnapsChanged, this, &CatalystQuickControlsModalView::refresh);
    // No switch here edits this setting; it is followed so that the note is shown or hidden afresh
    // when it changes.
    connect(&settings_, &OSCSettings::eosCueSnapsOnlyWhileRecordingChanged, this,
            &CatalystQuickControlsModalView::refresh);
    connect(&recording_, &viewmodel::RecordingControl::isRecordingChanged, this,
            &CatalystQuickControlsModalView::refresh);
    refresh();
}

// Asked anew on each call, so the answer fits the settings and the recording state of that moment.
bool CatalystQuickControlsModalView::isCueSnapsSuppressed() const {
    return settings_.shouldSuppressCueSnaps(recording_.isRecording());
}

bool CatalystQuickControlsModalView::isRecording() const { return recording_.isRecording(); }

// Safe to repeat: it only copies state into the widgets, so a click that also triggers a change
// signal just runs it twice.
void CatalystQuickControlsModalView::refresh() {
    const bool recording = isRecording();
    cleanSwitch_->setChecked(settings_.recordCleanVideo());
    cleanSwitch_->setEnabled(!recording);
    static_cast<QGraphicsOpacityEffect*>(cleanRow_->graphicsEffect())->setOpacity(recording ? 0.48 : 1.0);
    cueSnapsSwitch_->setChecked(settings_.eosCueSnaps());
    cueSnapsNote_->setVisible(isCueSnapsSuppressed());
    // Showing or hiding the note changes the card's height, so the card must be measured and
    // centred again, after the note's visibility is set.
    placeCard();
}

// Keeps the margin at both sides until the card reaches its greatest width. A panel 400 wide gives
// a card of 400 - 48 = 352 at x = 24; one 800 wide gives 520 at x = 140. Below 48 the width stops
// at 0 and does not turn negative.
void CatalystQuickControlsModalView::placeCard() {
    const int available = std::max(0, width() - 2 * kCardMargin);
    const int cardWidth = std::min(kMaximumCardWidth, available);
    card_->setFixedWidth(cardWidth);
    // The layout has to take in the new width and any label just shown or hidden before its height
    // is read.
    card_->layout()->activate();
    const int cardHeight = card_->layout()->heightForWidth(cardWidth) > 0 ? card_->layout()->heightForWidth(cardWidth)
                                                                          : card_->sizeHint().height();
    card_->setFixedHeight(cardHeight);
    card_->move((width() - cardWidth) / 2, (height() - cardHeight) / 2);
    // Must follow the card's final size and move, as the plate copies its geometry.
    shadow_->setGeometry(card_->geometry());
}

void CatalystQuickControlsModalView::resizeEvent(QResizeEvent*) { placeCard(); }

void CatalystQuickControlsModalView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 133));
}

void CatalystQuickControlsModalView::mouseReleaseEvent(QMouseEvent* event) {
    // The backdrop: everywhere outside the card.
    if (!card_->geometry().contains(event->position().toPoint())) emit dismissRequested();
}

}  // namespace tolvek::views
