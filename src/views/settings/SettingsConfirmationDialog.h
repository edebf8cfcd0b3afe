#pragma once
// The settings window's confirmation card and the overlay that shows it.
//
// SettingsConfirmationDialog: a card with a title, a message that wraps, a
// "Cancel" button and a confirm button whose title the caller gives; at most
// 460 wide and 24 from the window's sides. Neither button is a default
// button or has a shortcut, so Enter never confirms.
//
// SettingsConfirmationOverlay: lies over the whole settings window while the
// controller asks for a confirmation, dims it (black at 35 %), swallows
// clicks on the backdrop and keeps the window behind it from taking input.
// The port-change confirmation wins when both are asked for. The overlay
// fades in and out (0.2 s); a card on its way out takes no input.
//
// Thread: main thread.

#include "views/settings/SettingsContext.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>

class QLabel;
class QPushButton;

namespace tolvek::views {
class OpacityFade;
}

namespace tolvek::views::settings {

enum class SettingsConfirmationKind;

class SettingsConfirmationDialog : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMaxWidth = 460;
    static constexpr int kSideMargin = 24;

    SettingsConfirmationDialog(const QString& title, const QString& message, const QString& confirmTitle,
                               std::function<void()> onConfirm, std::function<void()> onCancel,
                               QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    QLabel* messageLabel() const { return message_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* confirmButton() const { return confirm_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* title_;
    QLabel* message_;
    QPushButton* cancel_;
    QPushButton* confirm_;
};

// The show-file warning's buttons: "OK" stores the switch as on and asks the
// second console link to add the streams if it can; "Cancel" stores nothing.
void confirmAutoConfigureEosRTSP(SettingsContext& context);
void cancelAutoConfigureEosRTSP(SettingsContext& context);
// "Set Port": sends the console the OSC TCP server commands for the stored
// port (3037 when none).
void confirmEosPortChange(SettingsContext& context);

inline const QString kShowFileWarningTitle = QStringLiteral("WARNING: This will modify your showfile.");
QString showFileWarningMessage();

class SettingsConfirmationOverlay : public QWidget {
    Q_OBJECT

public:
    // The card and its backdrop fade in and out.
    static constexpr std::chrono::milliseconds kFade{200};

    // Covers `window` (its parent) and follows its size. `blocked` are the
    // widgets that take no input while a card shows.
    SettingsConfirmationOverlay(SettingsContext& context, QWidget* window, QList<QWidget*> blocked);

    // The card shown now, or none.
    SettingsConfirmationDialog* dialog() const { return dialog_; }
    SettingsConfirmationKind shownKind() const { return shownKind_; }
    OpacityFade* fade() const { return fade_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void sync();
    void placeCard();

    SettingsContext& context_;
    QList<QWidget*> blocked_;
    SettingsConfirmationDialog* dialog_ = nullptr;
    QPointer<SettingsConfirmationDialog> leaving_;
    OpacityFade* fade_ = nullptr;
    SettingsConfirmationKind shownKind_;
};

}  // namespace tolvek::views::settings
