/*
 * Builds the Debug section and carries one log upload from button press to result alert.
 * sendLogs() raises isSending_, opens the modal sheet and hands the uploader a callback; the
 * callback lowers the flag, removes the sheet, and schedules the alert through setAlertState().
 * refresh() derives the labels and the button's state from the defaults store, the log file and
 * isSending_, so it can run at any moment, also during an upload. Sheet and alert are held by
 * QPointer, because Qt may delete them independently of the section.
 */
#include "views/settings/UserDebugSettingsSection.h"

#include "diagnostics/UserDebugLog.h"
#include "platform/DefaultsStore.h"
#include "platform/gui/IconRegistry.h"
#include "views/settings/SectionRows.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QUuid>
#include <QVBoxLayout>

namespace tolvek::views::settings {

// Integer division drops the remainder, so 1023 bytes read as 0 KB and 2560 as 2 KB. A negative
// size is shown as 0.
QString logSizeText(int64_t bytes) {
    return QStringLiteral("Log size: ") + QString::number(bytes < 0 ? 0 : bytes / 1024) + QStringLiteral(" KB");
}

UserDebugSendingModal::UserDebugSendingModal(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("userDebugSendingModal"));
    setModal(true);
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    setFixedHeight(220);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(20);
    auto* progress = new QProgressBar(this);
    progress->setRange(0, 0);  // indeterminate
    progress->setTextVisible(false);
    // The fractions are cut off: 168 by 8 pixels.
    progress->setFixedSize(int(120 * 1.4), int(6 * 1.4));
    layout->addWidget(progress, 0, Qt::AlignHCenter);
    QLabel* wait = makeLabel(QStringLiteral("Please wait\u2026"), TextRole::headline, {}, this);
    wait->setAlignment(Qt::AlignHCenter);
    layout->addWidget(wait);
    QLabel* uploading =
        makeLabel(QStringLiteral("Uploading debug logs"), TextRole::caption, colours::secondary, this);
    uploading->setAlignment(Qt::AlignHCenter);
    layout->addWidget(uploading);
}

// QDialog itself rejects on Esc, which would hide the sheet while the upload still runs. The key
// is accepted here so that it does not travel on to the parent either.
void UserDebugSendingModal::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// An ignored close event leaves the sheet open. sendLogs() can still take it down because hide()
// sends no close event.
void UserDebugSendingModal::closeEvent(QCloseEvent* event) { event->ignore(); }

namespace {

// The button's trailing glyph: the registry's icon when there is one, otherwise an outline drawn
// by hand in the same colour.
class PaperplaneIcon : public QWidget {
public:
    explicit PaperplaneIcon(QWidget* parent) : QWidget(parent) { setFixedSize(16, 16); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QString name = QStringLiteral("paperplane");
        const auto& icons = IconRegistry::shared();
        if (icons.contains(name)) {
            icons.paint(p, name, QRectF(0, 1, 16, 14), colours::secondary);
            return;
        }
        QPainterPath plane;
        plane.moveTo(1, 7);
        plane.lineTo(15, 1);
        plane.lineTo(10, 15);
        plane.lineTo(7.5, 9);
        plane.closeSubpath();
        p.setPen(QPen(colours::secondary, 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawPath(plane);
        // The fold, from the notch in the lower edge to the nose at (15, 1).
        p.drawLine(QPointF(7.5, 9), QPointF(15, 1));
    }
};

}  // namespace

// The standard defaults store stands in when the environment names none. Store and scheduler are
// kept as references and must outlive the section.
UserDebugSettingsSection::UserDebugSettingsSection(DebugLogUploader::Environment environment, Scheduler& scheduler,
                                                   QWidget* parent)
    : QWidget(parent),
      defaults_(environment.defaults ? *environment.defaults : DefaultsStore::standard()),
      scheduler_(scheduler),
      uploader_(environment, this) {
    setObjectName(QStringLiteral("debugSection"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    QLabel* header = makeLabel(QStringLiteral("Debug"), TextRole::headline, {}, this);
    header->setObjectName(QStringLiteral("debugHeader"));
    layout->addWidget(header);

    sendButton_ = new QPushButton(this);
    sendButton_->setObjectName(QStringLiteral("sendDebugLogsButton"));
    sendButton_->setFlat(true);
    // In a dialog an auto-default button would be triggered by Return pressed in another field.
    sendButton_->setAutoDefault(false);
    auto* buttonRow = new QHBoxLayout(sendButton_);
    buttonRow->setContentsMargins(0, 4, 0, 4);
    QLabel* buttonText = makeLabel(QStringLiteral("Send Debug Logs"), TextRole::body, {}, sendButton_);
    // Label and icon are child widgets on top of the button; without this attribute they would
    // take the clicks meant for it.
    buttonText->setAttribute(Qt::WA_TransparentForMouseEvents);
    buttonRow->addWidget(buttonText);
    buttonRow->addStretch(1);
    auto* plane = new PaperplaneIcon(sendButton_);
    plane->setAttribute(Qt::WA_TransparentForMouseEvents);
    buttonRow->addWidget(plane);
    // A QPushButton computes its size from its own text and icon, both unset here, and not from
    // the layout inside it, so the height needs a floor.
    sendButton_->setMinimumHeight(28);
    connect(sendButton_, &QPushButton::clicked, this, &UserDebugSettingsSection::sendLogs);
    layout->addWidget(sendButton_);

    QVBoxLayout* idLayout = nullptr;
    QWidget* idGroup = makeGroup(idLayout, 2, this);
    idLayout->addWidget(makeCaption(QStringLiteral("User ID"), idGroup));
    userID_ = makeLabel({}, TextRole::monospaced, {}, idGroup);
    userID_->setObjectName(QStringLiteral("debugUserID"));
    userID_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    idLayout->addWidget(userID_);
    size_ = makeCaption({}, idGroup);
    size_->setObjectName(QStringLiteral("debugLogSize"));
    idLayout->addWidget(size_);
    layout->addWidget(idGroup);
    layout->addStretch(1);
    refresh();
}

// The log may have grown while the section was hidden, so the values are read again before it is
// seen.
void UserDebugSettingsSection::showEvent(QShowEvent* event) {
    refresh();
    QWidget::showEvent(event);
}

void UserDebugSettingsSection::refresh() {
    userID_->setText(userDebugUserID(defaults_));
    size_->setText(logSizeText(userDebugLogFileSize()));
    sendButton_->setVisible(makerWebServiceBase(defaults_).has_value());
    // Taken from the flag rather than simply enabled, so that a refresh during an upload does not
    // release the button.
    sendButton_->setEnabled(!isSending_);
}

void UserDebugSettingsSection::sendLogs() {
    // sendLogs() is public, so the disabled button alone does not keep a second upload from
    // starting.
    if (isSending_) return;
    isSending_ = true;
    sendButton_->setEnabled(false);
    modal_ = new UserDebugSendingModal(this);
    modal_->open();
    // The section may be destroyed before the upload ends; the pointer is then null and the
    // callback does nothing.
    QPointer<UserDebugSettingsSection> self(this);
    uploader_.send([self](std::optional<QString> error) {
        if (!self) return;
        // Must come before refresh(), which enables the button from this flag.
        self->isSending_ = false;
        if (self->modal_) {
            // Hidden first, since deleteLater() acts only once control is back in the event loop.
            self->modal_->hide();
            self->modal_->deleteLater();
            self->modal_ = nullptr;
        }
        self->refresh();
        const bool ok = !error.has_value();
        // Only success or failure is carried into the delayed step; the error's text is not shown.
        // The section is checked again there because it can also disappear during the delay.
        self->alertTask_ = self->scheduler_.schedule(self, std::chrono::milliseconds(350), [self, ok] {
            if (!self) return;
            self->setAlertState(
                UserDebugAlertState{QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(),
                                    QString::fromLatin1(ok ? kDebugLogsSentMessage : kDebugLogsFailedMessage)});
        });
    });
}

// Replaces the current alert, if there is one, with a box for the new state; an empty state just
// takes the alert down. The signal is emitted in both cases.
void UserDebugSettingsSection::setAlertState(std::optional<UserDebugAlertState> state) {
    alertState_ = std::move(state);
    if (alertBox_) {
        // alertState_ already holds the new state, so a late finished signal from the old box
        // would clear the wrong one.
        alertBox_->disconnect(this);
        alertBox_->deleteLater();
        alertBox_ = nullptr;
    }
    if (alertState_) {
        alertBox_ = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Debug Logs"), alertState_->message,
                                    QMessageBox::Ok, this);
        alertBox_->setObjectName(QStringLiteral("debugLogsAlert"));
        alertBox_->setTextFormat(Qt::PlainText);
        alertBox_->button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
        // The button and any other dismissal clear the state.
        connect(alertBox_, &QMessageBox::finished, this, [this] {
            if (!alertState_) return;
            alertState_.reset();
            // The box is still emitting its own finished signal here, so it must not be deleted
            // directly.
            if (alertBox_) alertBox_->deleteLater();
            alertBox_ = nullptr;
            emit alertStateChanged();
        });
        // open() returns at once, so alertStateChanged below is emitted while the alert is still
        // up; the dismissal emits it a second time.
        alertBox_->open();
    }
    emit alertStateChanged();
}

}  // namespace tolvek::views::settings
