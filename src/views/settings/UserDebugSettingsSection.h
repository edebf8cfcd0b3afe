#pragma once
// The "Debug" section, last of the settings form: the installation's debug
// user identifier (selectable), the log size in whole kilobytes, and "Send
// Debug Logs". While an upload runs a modal sheet that cannot be dismissed
// says so and the button is disabled; 0.35 s after it ends an alert "Debug
// Logs" says whether it worked. Without a maker's web service the button is
// not shown.
//
// Thread: main thread.

#include "platform/Scheduler.h"
#include "views/settings/DebugLogUpload.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;

namespace tolvek::views::settings {

inline constexpr char kDebugLogsSentMessage[] = "Logs sent successfully.";
inline constexpr char kDebugLogsFailedMessage[] = "Error sending logs, please try again.";

// "Log size: " + whole kilobytes + " KB".
QString logSizeText(int64_t bytes);

// The sheet shown during the upload; Esc and closing do nothing.
class UserDebugSendingModal : public QDialog {
public:
    explicit UserDebugSendingModal(QWidget* parent);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};

struct UserDebugAlertState {
    QString id;  // a new UUID per alert
    QString message;
};

class UserDebugSettingsSection : public QWidget {
    Q_OBJECT

public:
    UserDebugSettingsSection(DebugLogUploader::Environment environment, Scheduler& scheduler,
                             QWidget* parent = nullptr);

    bool isSending() const { return isSending_; }
    const std::optional<UserDebugAlertState>& alertState() const { return alertState_; }
    // Shown while sending; null otherwise.
    UserDebugSendingModal* sendingModal() const { return modal_; }
    QMessageBox* alert() const { return alertBox_; }

    // The button's action.
    void sendLogs();
    // Reads the identifier and the log size again (the section's "draw").
    void refresh();

signals:
    void alertStateChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setAlertState(std::optional<UserDebugAlertState> state);

    DefaultsStore& defaults_;
    Scheduler& scheduler_;
    DebugLogUploader uploader_;
    QPushButton* sendButton_ = nullptr;
    QLabel* userID_ = nullptr;
    QLabel* size_ = nullptr;
    QPointer<UserDebugSendingModal> modal_;
    QPointer<QMessageBox> alertBox_;
    bool isSending_ = false;
    std::optional<UserDebugAlertState> alertState_;
    ScheduledTask alertTask_;
};

}  // namespace tolvek::views::settings
