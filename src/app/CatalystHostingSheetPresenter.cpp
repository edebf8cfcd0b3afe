/*
 * Builds a dimming layer and a sheet as sibling children of the window for each presentation and
 * discards both on dismissal. The property setter and closings that begin inside the sheet meet in
 * dismiss(). One event filter, installed on the window, the sheet and its content, drives
 * relayout, Escape and content close. The widgets are held in QPointers because the window, as
 * their parent, may delete them first.
 */
#include "app/CatalystHostingSheetPresenter.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QRegion>
#include <QVBoxLayout>
#include <QWidget>

namespace tolvek::app {

namespace {
constexpr int kFadeMs = 200;
}

CatalystHostingSheetPresenter::CatalystHostingSheetPresenter(QWidget& window, QSize preferredContentSize,
                                                             ContentFactory makeContent, QObject* parent)
    : QObject(parent),
      window_(window),
      preferredContentSize_(preferredContentSize),
      makeContent_(std::move(makeContent)) {
    window_.installEventFilter(this);
}

CatalystHostingSheetPresenter::~CatalystHostingSheetPresenter() {
    window_.removeEventFilter(this);
    delete sheet_;
    delete dimming_;
}

QRect CatalystHostingSheetPresenter::presentedFrame(QSize container, QSize desired) {
    if (container.isEmpty()) return {};
    // An 800x600 container leaves a 752x552 area at (24, 24); a desired 600x700 is then cut to
    // 600x552 and centred, giving a frame at (100, 24).
    const QRect area = QRect(QPoint(0, 0), container).adjusted(kInset, kInset, -kInset, -kInset);
    // A container of 48 px or less in either direction has no room between the insets and yields a
    // null rectangle.
    if (area.isEmpty()) return {};
    const QSize size(std::min(desired.width(), area.width()), std::min(desired.height(), area.height()));
    QRect frame(QPoint(0, 0), size);
    frame.moveCenter(area.center());
    return frame;
}

void CatalystHostingSheetPresenter::setIsPresented(bool presented) {
    if (presented == isPresented_) {
        if (presented && !sheet_) present();
        return;
    }
    // The flag changes first and the signal goes out last, so a listener finds sheet() already
    // matching the new value.
    isPresented_ = presented;
    if (presented) {
        present();
    } else {
        dismiss();
    }
    emit isPresentedChanged(presented);
}

void CatalystHostingSheetPresenter::setPreferredContentSize(QSize size) {
    preferredContentSize_ = size;
    layout();
}

void CatalystHostingSheetPresenter::present() {
    auto* dimming = new QWidget(&window_);
    dimming->setAttribute(Qt::WA_StyledBackground);
    // The alpha is written on the 0 to 255 scale: 0.28 * 255 is 71.4, cut to 71.
    dimming->setStyleSheet(QStringLiteral("background-color: rgba(0, 0, 0, %1);").arg(int(kDimmingAlpha * 255)));
    auto* fade = new QGraphicsOpacityEffect(dimming);
    fade->setOpacity(0);
    dimming->setGraphicsEffect(fade);
    // No start value is set, so the fade begins at the effect's current opacity, the 0 set above.
    auto* fadeIn = new QPropertyAnimation(fade, "opacity", dimming);
    fadeIn->setDuration(kFadeMs);
    fadeIn->setEndValue(1.0);
    dimming_ = dimming;

    auto* sheet = new QWidget(&window_);
    sheet->setObjectName(QStringLiteral("sheet"));
    sheet->setAttribute(Qt::WA_StyledBackground);
    sheet->setAutoFillBackground(true);
    auto* box = new QVBoxLayout(sheet);
    box->setContentsMargins(0, 0, 0, 0);
    // Without a factory, or when it returns null, the sheet is shown empty. The layout reparents
    // the content to the sheet, so it is deleted along with it.
    if (QWidget* content = makeContent_ ? makeContent_() : nullptr) {
        box->addWidget(content);
        // A content that closes itself ends the sheet.
        content->installEventFilter(this);
        content_ = content;
    }
    sheet->installEventFilter(this);
    sheet_ = sheet;
    layout();
    dimming->show();
    // The order of the two raise() calls matters: the sheet is raised second and so ends up above
    // the dimming.
    dimming->raise();
    sheet->show();
    sheet->raise();
    // Key presses reach the filter only through the focus widget and its parents, so Escape needs
    // the focus inside the sheet.
    sheet->setFocus();
    fadeIn->start(QAbstractAnimation::DeleteWhenStopped);
}

void CatalystHostingSheetPresenter::dismiss() {
    // Gone from the window at once; deleted once the event that closed it
    // has been handled.
    if (sheet_) {
        sheet_->hide();
        sheet_->deleteLater();
    }
    // Cleared now, not at the deferred deletion, so present() can build a new pair at once and
    // layout() leaves the old one alone.
    sheet_ = nullptr;
    if (dimming_) {
        dimming_->hide();
        dimming_->deleteLater();
    }
    dimming_ = nullptr;
}

void CatalystHostingSheetPresenter::handleDismissal() {
    dismiss();
    // Emits only if the flag was still set, so a close that arrives after setIsPresented(false)
    // sends no second signal.
    if (isPresented_) {
        isPresented_ = false;
        emit isPresentedChanged(false);
    }
}

void CatalystHostingSheetPresenter::layout() {
    const QSize container = window_.size();
    if (dimming_) dimming_->setGeometry(QRect(QPoint(0, 0), container));
    if (!sheet_) return;
    const QRect frame = presentedFrame(container, preferredContentSize_);
    sheet_->setGeometry(frame);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(frame.size())), kCornerRadius, kCornerRadius);
    sheet_->setMask(QRegion(rounded.toFillPolygon().toPolygon()));
}

bool CatalystHostingSheetPresenter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &window_ && event->type() == QEvent::Resize) layout();
    if (watched == content_ && watched && event->type() == QEvent::Close) {
        handleDismissal();
        // False lets the content finish its own close; Escape below returns true, so the key goes
        // no further.
        return false;
    }
    if (watched == sheet_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        handleDismissal();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tolvek::app
