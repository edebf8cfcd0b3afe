/*
 * Paints one gradient bar per channel on a rounded panel and keeps a tool button with the input
 * menu above them. The setters compare the new value with the stored one and, on a change, rebuild
 * the menu, adjust the button or ask for a repaint. Painting hands the layer a key, which sums up
 * the size and the filled heights, along with the drawing callback. drawnKey() notices a new size
 * by itself but not new levels, so whoever replaces the levels must clear the key.
 */
#include "views/window/AudioVUMeterView.h"

#include "platform/gui/IconRegistry.h"

#include <QDataStream>
#include <QIODevice>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

#include <cmath>

namespace tolvek::views {

namespace {

// Must stay below zero: levelFraction() uses it both as the lower clamp and, negated, as the
// divisor.
constexpr double kFloorDecibels = -60.0;

// The menu face: the registry's microphone symbol, white at 80 %.
QIcon menuFaceIcon() {
    const auto& icons = IconRegistry::shared();
    QString name = QStringLiteral("microphone.badge.ellipsis");
    if (!icons.contains(name)) name = QStringLiteral("microphone.circle");
    QPixmap pixmap(QSize(40, 40));
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QSizeF size = icons.size(name, 32);
    // A symbol without a size leaves the icon transparent and avoids a division by zero. Otherwise
    // the symbol is enlarged or shrunk to fit the square: 32 by 24 is scaled by 1.25 to 40 by 30
    // and starts 5 pixels from the top.
    if (!size.isEmpty()) {
        const double scale = std::min(40 / size.width(), 40 / size.height());
        const QSizeF box = size * scale;
        icons.paint(painter, name, QRectF(QPointF((40 - box.width()) / 2, (40 - box.height()) / 2), box),
                    QColor(255, 255, 255, 204));
    }
    return QIcon(pixmap);
}

// The menu's face: its icon alone, centred, painted at the face's opacity
// (no style sheet, no offscreen effect: it is repainted with every camera
// frame beneath it).
class MenuFaceButton : public QToolButton {
public:
    using QToolButton::QToolButton;
    // Setting this does not repaint; the caller has to call update().
    double opacity = 1.0;

protected:
    void paintEvent(QPaintEvent*) override {
        // Repainted with every camera frame beneath: the icon's pixmap is
        // looked up once per icon, size, ratio and state.
        const double ratio = devicePixelRatioF();
        const bool enabled = isEnabled();
        // Whatever goes into the pixmap call must be both compared here and stored below, or a
        // stale face stays on screen. The null test makes the first paint look it up.
        if (face_.isNull() || faceIcon_ != icon().cacheKey() || faceSize_ != iconSize() || faceRatio_ != ratio ||
            faceEnabled_ != enabled) {
            face_ = icon().pixmap(iconSize(), ratio, enabled ? QIcon::Normal : QIcon::Disabled);
            faceIcon_ = icon().cacheKey();
            faceSize_ = iconSize();
            faceRatio_ = ratio;
            faceEnabled_ = enabled;
        }
        QPainter painter(this);
        painter.setOpacity(opacity);
        // The pixmap's size is in device pixels, the widget's is not. At ratio 2 a 16-pixel icon
        // has 32 device pixels; divided back to 16 it sits at 7, 4 in the 30 by 24 face.
        const QSizeF size = QSizeF(face_.size()) / face_.devicePixelRatio();
        painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), face_);
    }

private:
    QPixmap face_;
    qint64 faceIcon_ = 0;
    QSize faceSize_;
    double faceRatio_ = 0;
    bool faceEnabled_ = false;
};

}  // namespace

AudioVUMeterView::AudioVUMeterView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    menuButton_ = new MenuFaceButton(this);
    menuButton_->setObjectName(QStringLiteral("audioInputMenuButton"));
    menuButton_->setPopupMode(QToolButton::InstantPopup);
    menuButton_->setAutoRaise(true);
    menuButton_->setFixedSize(kMenuFaceWidth, kMenuFaceHeight);
    menuButton_->setIcon(menuFaceIcon());
    menuButton_->setIconSize(QSize(16, 16));
    // setMenu() takes no ownership, so the button is made the menu's parent.
    menu_ = new QMenu(menuButton_);
    menuButton_->setMenu(menu_);
    // Needed here because the setters return early on a value equal to the initial one, so setting
    // an empty list would never create the placeholder entry or disable the button.
    rebuildMenu();
    updateMenuState();
}

double AudioVUMeterView::levelFraction(float decibels) {
    if (std::isnan(decibels) || decibels >= 0) return 1.0;
    // For example, −15 dB gives (−15 + 60) / 60 = 0.75, and −90 dB is first raised to −60 and
    // gives 0.
    return (std::max<double>(decibels, kFloorDecibels) - kFloorDecibels) / -kFloorDecibels;
}

void AudioVUMeterView::setLevels(const QList<float>& levels) {
    const bool resized = levels.size() != levels_.size();
    // Measured while the old levels are still in place, and held as a copy because drawnKey()
    // returns a reference to key_, which is cleared below.
    const QByteArray before = drawnKey();
    levels_ = levels;
    key_.clear();
    // The number of bars enters sizeHint(), so the layout has to ask for it again.
    if (resized) updateGeometry();
    // Levels that fill the bars as they are change nothing on screen.
    if (resized || drawnKey() != before) update();
}

void AudioVUMeterView::setAudioOptions(const QList<CaptureInputDeviceOption>& options) {
    if (options == options_) return;
    options_ = options;
    rebuildMenu();
    updateMenuState();
}

void AudioVUMeterView::setSelectedAudioID(const std::optional<QString>& id) {
    if (id == selectedID_) return;
    selectedID_ = id;
    // The selection affects only the check marks; whether the button is enabled does not depend on
    // it.
    rebuildMenu();
}

void AudioVUMeterView::setIsRecording(bool recording) {
    if (recording == isRecording_) return;
    isRecording_ = recording;
    updateMenuState();
}

void AudioVUMeterView::rebuildMenu() {
    menu_->clear();
    if (options_.isEmpty()) {
        menu_->addAction(QStringLiteral("No devices available"))->setEnabled(false);
        return;
    }
    for (const auto& option : options_) {
        QAction* action = menu_->addAction(option.name);
        action->setCheckable(true);
        const bool marked = selectedID_ && *selectedID_ == option.id;
        action->setChecked(marked);
        // The handler runs long after this loop, when options_ may have been replaced, so it holds
        // its own copy of the id.
        const QString id = option.id;
        connect(action, &QAction::triggered, this, [this, id, marked] {
            // Picking the marked entry again changes nothing.
            if (marked) {
                // A checkable action has already switched its mark off when it reports the
                // trigger; the rebuild puts it back.
                rebuildMenu();
                return;
            }
            // The stored selection is left alone here: setSelectedAudioID() has to bring the new
            // id, and its rebuild then moves the mark.
            if (onSelectAudio_) onSelectAudio_(id);
        });
    }
}

void AudioVUMeterView::updateMenuState() {
    menuButton_->setEnabled(!isRecording_ && !options_.isEmpty());
    // The cast holds because the constructor makes the button as a MenuFaceButton and nothing
    // replaces it.
    auto* face = static_cast<MenuFaceButton*>(menuButton_);
    const double opacity = isRecording_ ? 0.5 : 1.0;
    if (face->opacity == opacity) return;
    face->opacity = opacity;
    face->update();
}

double AudioVUMeterView::menuFaceOpacity() const { return static_cast<MenuFaceButton*>(menuButton_)->opacity; }

// Two channels need 2 × 8 + 4 = 20, less than the menu face's 30, so the width is 30 + 20 = 50.
// The height is 24 + 8 + 270 + 20 = 322 for any number of channels.
QSize AudioVUMeterView::sizeHint() const {
    const int count = int(levels_.size());
    const int bars = count > 0 ? count * kBarWidth + (count - 1) * kBarSpacing : 0;
    const int width = std::max(bars, kMenuFaceWidth) + 2 * kInset;
    const int height = kMenuFaceHeight + kMenuSpacing + kBarRowHeight + 2 * kInset;
    return {width, height};
}

QRect AudioVUMeterView::barRect(int index) const {
    const int count = int(levels_.size());
    const int bars = count * kBarWidth + std::max(0, count - 1) * kBarSpacing;
    // The row of bars is centred: at width 50, two bars start at 15 and 27. The index is not
    // checked against the number of levels.
    const int left = (width() - bars) / 2 + index * (kBarWidth + kBarSpacing);
    const int top = kInset + kMenuFaceHeight + kMenuSpacing;
    return {left, top, kBarWidth, kBarRowHeight};
}

const QByteArray& AudioVUMeterView::drawnKey() const {
    if (!key_.isEmpty() && keySize_ == size()) return key_;
    // What the face shows: the size and each bar's filled height, to an
    // eighth of a pixel (levels that fill the same show the same).
    key_.clear();
    QDataStream out(&key_, QIODevice::WriteOnly);
    // Written even without levels, so a measured key is never empty and cannot be mistaken for one
    // still to be measured.
    out << width() << height();
    // At −15 dB a bar gives 270 × 0.75 × 8 = 1620. One step is about 0.03 dB, so smaller changes
    // often leave the key as it is.
    for (int i = 0; i < levels_.size(); ++i)
        out << static_cast<qint32>(std::lround(barRect(i).height() * levelFraction(levels_[i]) * 8));
    keySize_ = size();
    ++measures_;
    return key_;
}

void AudioVUMeterView::paintEvent(QPaintEvent*) {
    // The menu face sits centred at the top; placed here so it follows the size.
    menuButton_->move((width() - kMenuFaceWidth) / 2, kInset);

    QPainter painter(this);
    layer_.paint(painter, *this, drawnKey(), [this](QPainter& p) { drawFace(p); });
}

void AudioVUMeterView::drawFace(QPainter& painter) const {
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    panel.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(panel, QColor(0, 0, 0, 204));

    for (int i = 0; i < levels_.size(); ++i) {
        // Converted to QRectF because its bottom() is top plus height, while that of QRect is one
        // less.
        const QRectF bar = barRect(i);
        QPainterPath capsule;
        capsule.addRoundedRect(bar, bar.width() / 2, bar.width() / 2);
        painter.fillPath(capsule, QColor(255, 255, 255, 26));

        const double fraction = levelFraction(levels_[i]);
        if (fraction <= 0) continue;
        // Runs over the whole bar and not just its filled part, which keeps each colour at its
        // height as the level moves.
        QLinearGradient gradient(bar.bottomLeft(), bar.topLeft());
        gradient.setColorAt(0, Qt::green);
        gradient.setColorAt(0.55, Qt::green);
        gradient.setColorAt(0.75, Qt::yellow);
        gradient.setColorAt(0.95, Qt::red);
        gradient.setColorAt(1, Qt::red);
        const double filled = bar.height() * fraction;
        // Without the restore, the next bar's faint background would be drawn under this bar's
        // clip.
        painter.save();
        // Clipping the full capsule keeps the round ends at the ends of the bar and gives a partly
        // filled one a flat top.
        painter.setClipRect(QRectF(bar.left(), bar.bottom() - filled, bar.width(), filled));
        painter.fillPath(capsule, gradient);
        painter.restore();
    }
}

}  // namespace tolvek::views
