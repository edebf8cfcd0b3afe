/*
 * Shows one confirmation card at a time over the settings window, driven by flags in the
 * controller. Each confirmationChanged signal runs sync(), which compares the wanted kind with the
 * shown one, swaps the card, switches the blocked widgets and starts the fade. A card's buttons do
 * not close it: their callbacks lower the controller's flag, and the resulting signal takes the
 * card away. The overlay and the callbacks keep the context by reference, so it must outlive them.
 */
#include "views/settings/SettingsConfirmationDialog.h"

#include "eos/OSCManager.h"
#include "eos/OSCThirdPartyManager.h"
#include "model/OSCSettings.h"
#include "views/settings/SettingsColours.h"
#include "views/settings/SettingsController.h"
#include "views/window/OpacityFade.h"
#include "views/settings/SourceSettingsController.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvek::views::settings {

SettingsConfirmationDialog::SettingsConfirmationDialog(const QString& title, const QString& message,
                                                       const QString& confirmTitle, std::function<void()> onConfirm,
                                                       std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("settingsConfirmationDialog"));
    setAttribute(Qt::WA_StyledBackground, false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    title_ = new QLabel(title, this);
    title_->setTextFormat(Qt::PlainText);
    title_->setWordWrap(true);
    QFont headline = title_->font();
    headline.setBold(true);
    title_->setFont(headline);
    message_ = new QLabel(message, this);
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    QPalette secondary = message_->palette();
    secondary.setColor(QPalette::WindowText, colours::secondary);
    message_->setPalette(secondary);
    column->addWidget(title_);
    column->addWidget(message_);

    auto* buttons = new QHBoxLayout();
    // With the column spacing at 14 this margin is 2 - 14 + 14 = 2, which puts the buttons 16
    // below the message.
    buttons->setContentsMargins(0, 2 - column->spacing() + 14, 0, 0);
    buttons->setSpacing(10);
    buttons->addStretch(1);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    confirm_ = new QPushButton(confirmTitle, this);
    // Inside a QDialog a push button becomes auto-default by itself and would then answer Enter,
    // so both flags are cleared explicitly.
    for (QPushButton* button : {cancel_, confirm_}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    // The same value as colours::accentFill, written out for the style sheet; the two have to be
    // changed together.
    confirm_->setStyleSheet(
        QStringLiteral("QPushButton { background: rgb(0, 96, 210); color: white; border: none; "
                       "border-radius: 6px; padding: 6px 14px; }"));
    buttons->addWidget(cancel_);
    buttons->addWidget(confirm_);
    column->addLayout(buttons);

    auto* shadow = new QGraphicsDropShadowEffect(this);
    // Alpha 51 of 255 is black at 20 %.
    shadow->setColor(QColor(0, 0, 0, 51));
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 6);
    setGraphicsEffect(shadow);

    // Calling an empty std::function throws, so a card made without a callback gets a button that
    // does nothing.
    connect(cancel_, &QPushButton::clicked, this, [onCancel] {
        if (onCancel) onCancel();
    });
    connect(confirm_, &QPushButton::clicked, this, [onConfirm] {
        if (onConfirm) onConfirm();
    });
}

void SettingsConfirmationDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The separator colour has alpha 153, or 0.6; at 0.35 of that the border is drawn at about
    // 0.21.
    painter.setPen(QPen(colours::withOpacity(colours::separator, 0.35), 1));
    painter.setBrush(colours::cardBackground);
    // The half-pixel inset centres the 1 px border on pixels, so no side of it falls outside the
    // widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

QString showFileWarningMessage() {
    return QStringLiteral(
        "When configured to automatically add streams to Eos, Tolvek will update Video Stream 91 and 92 in your "
        "show file for use with the Tolvek streams. \n\nWarning: Enabling this will overwrite any existing Video "
        "Streams in these locations. If you are using Video Streams 91 or 92 for anything else you must manually "
        "add the RTSP Paths shown.");
}

// Lowering the flag comes first and makes the overlay start removing the card. The setting is then
// stored before the console link is asked, so the link already finds it on.
void confirmAutoConfigureEosRTSP(SettingsContext& context) {
    context.controller->setIsAutoConfigureEosRTSPConfirmationPresented(false);
    context.engines.oscSettings->setAutoConfigureEosRTSP(true);
    context.engines.oscThirdPartyManager->autoConfigureEosRTSPIfNeeded(false);
}

void cancelAutoConfigureEosRTSP(SettingsContext& context) {
    context.controller->setIsAutoConfigureEosRTSPConfirmationPresented(false);
}

void confirmEosPortChange(SettingsContext& context) {
    // Lowers the flag, then sends the two server commands on the second link.
    context.controller->setIsAutoSetEosPortConfirmationPresented(false);
    // Without source settings there is no console to reach, and the press only closes the card.
    if (context.sourceSettings) {
        context.sourceSettings->eosConsole().confirmAutoSetEosPort();
    }
}

SettingsConfirmationOverlay::SettingsConfirmationOverlay(SettingsContext& context, QWidget* window,
                                                         QList<QWidget*> blocked)
    : QWidget(window), context_(context), blocked_(std::move(blocked)), shownKind_(SettingsConfirmationKind::none) {
    setObjectName(QStringLiteral("settingsConfirmationOverlay"));
    // Qt reports a resize of the window to the window alone; the filter is how the overlay learns
    // of it.
    window->installEventFilter(this);
    setGeometry(window->rect());
    connect(context_.controller, &SettingsController::confirmationChanged, this, &SettingsConfirmationOverlay::sync);
    hide();
    fade_ = new OpacityFade(*this, context_.scheduler, kFade);
    // The fade starts from the hidden state, so an overlay created with no confirmation pending
    // does not cover the window.
    fade_->setShownImmediately(false);
    // A card that fades out stays in view until the fade ends.
    connect(fade_, &OpacityFade::finished, this, [this](bool shown) {
        // The signal also ends a fade-in, where there is nothing to remove.
        if (shown || !leaving_) return;
        leaving_->deleteLater();
        leaving_ = nullptr;
    });
    // A flag raised before the connection above was made sends no further signal, so the state is
    // read once here.
    sync();
}

void SettingsConfirmationOverlay::sync() {
    const SettingsConfirmationKind wanted = context_.controller->presentedConfirmation();
    // The signal can come without a change of kind: raising the RTSP flag while the port card
    // shows still yields the port kind, and that card stays as it is.
    if (wanted == shownKind_) return;
    // A card still fading from an earlier round is dropped at once, so a new one never shares the
    // overlay with it.
    if (leaving_) {
        leaving_->deleteLater();
        leaving_ = nullptr;
    }
    if (dialog_) {
        if (wanted == SettingsConfirmationKind::none) {
            leaving_ = dialog_;
            // The card stays visible during the fade; disabling it keeps a second press from
            // running the callback again.
            leaving_->setEnabled(false);
        } else {
            dialog_->hide();
            // This can run inside a click of the very card being replaced. deleteLater postpones
            // the deletion until control is back in the event loop, so the button and its callback
            // outlive the call.
            dialog_->deleteLater();
        }
        dialog_ = nullptr;
    }
    shownKind_ = wanted;
    // The callbacks capture this reference and so reach the context itself, without going through
    // the overlay's `this`.
    SettingsContext& context = context_;
    switch (wanted) {
        case SettingsConfirmationKind::autoSetEosPort:
            dialog_ = new SettingsConfirmationDialog(
                QStringLiteral("Confirm Eos Config Change"),
                context.sourceSettings ? context.sourceSettings->eosConsole().eosPortChangeConfirmationMessage()
                                       : QString(),
                QStringLiteral("Set Port"), [&context] { confirmEosPortChange(context); },
                [&context] { context.controller->setIsAutoSetEosPortConfirmationPresented(false); }, this);
            break;
        case SettingsConfirmationKind::autoConfigureEosRTSP:
            dialog_ = new SettingsConfirmationDialog(
                kShowFileWarningTitle, showFileWarningMessage(), QStringLiteral("OK"),
                [&context] { confirmAutoConfigureEosRTSP(context); },
                [&context] { cancelAutoConfigureEosRTSP(context); }, this);
            break;
        case SettingsConfirmationKind::none:
            break;
    }
    const bool shown = dialog_ != nullptr;
    for (QWidget* widget : blocked_) widget->setEnabled(!shown);
    // While it fades out, clicks pass to the window again.
    setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
    fade_->setShown(shown);
    if (shown) {
        raise();
        // The card is sized and centred before it is shown, so it does not appear first at its
        // default place.
        placeCard();
        dialog_->show();
        // Focus goes to the card and not to a button, so the space bar presses neither.
        dialog_->setFocus();
    }
}

void SettingsConfirmationOverlay::placeCard() {
    if (!dialog_) return;
    // A window 800 wide leaves 752, so the card gets its full 460; at 400 wide it gets 352. Below
    // 48 the result would be negative and is held at 0.
    const int available = width() - 2 * SettingsConfirmationDialog::kSideMargin;
    const int cardWidth = std::max(0, std::min(SettingsConfirmationDialog::kMaxWidth, available));
    dialog_->setFixedWidth(cardWidth);
    // The message wraps, so the height depends on the width and is asked for after the width is
    // fixed. heightForWidth() gives -1 when a layout has no such dependence; the size hint is used
    // then.
    const int cardHeight =
        dialog_->heightForWidth(cardWidth) > 0 ? dialog_->heightForWidth(cardWidth) : dialog_->sizeHint().height();
    dialog_->setFixedHeight(cardHeight);
    // In a window lower than the card the top stays at 0, which keeps the title in view.
    dialog_->move((width() - cardWidth) / 2, std::max(0, (height() - cardHeight) / 2));
}

bool SettingsConfirmationOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    // The event is passed on, so the window still handles its own resize.
    return QWidget::eventFilter(watched, event);
}

// The filter's setGeometry leads here, which centres the card again and refits its width.
void SettingsConfirmationOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeCard();
}

void SettingsConfirmationOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // int(0.35 * 255) cuts 89.25 down to an alpha of 89.
    painter.fillRect(rect(), QColor(0, 0, 0, int(0.35 * 255)));
}

// The backdrop has no action of its own: clicks stop here.
void SettingsConfirmationOverlay::mousePressEvent(QMouseEvent* event) { event->accept(); }
// An accepted mouse event is not offered to the parent, here the settings window.
void SettingsConfirmationOverlay::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }

}  // namespace tolvek::views::settings
