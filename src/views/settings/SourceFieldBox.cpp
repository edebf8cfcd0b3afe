/*
 * Builds a captioned input around either a plain line edit or the port field and reports both
 * through the same signals. The constructor does nearly all the work and leaves edit_ as the
 * common handle, so the rest of the class need not know which kind it holds. A user's edit
 * refreshes the clear button first and is then passed on as textEdited. Pressing the clear button
 * changes no text here: clearClicked leaves it to the owner whether to empty the field or put a
 * default back.
 */
#include "views/settings/SourceFieldBox.h"

#include "views/settings/OSCUdpPortTextField.h"
#include "views/settings/SettingsStyle.h"
#include "views/settings/SettingsWidgets.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvek::views::settings {

SourceFieldBox::SourceFieldBox(const QString& caption, const QString& placeholder, Input input, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    caption_ = new QLabel(caption, this);
    caption_->setTextFormat(Qt::PlainText);
    caption_->setFont(settingsFont(kSubheadlinePixels));
    QPalette captionPalette = caption_->palette();
    captionPalette.setColor(QPalette::WindowText, colours::secondary);
    caption_->setPalette(captionPalette);
    column->addWidget(caption_);

    auto* box = new QFrame(this);
    // The name ties the style rule to this one frame; a bare QFrame selector would also match
    // frame-derived widgets placed inside it.
    box->setObjectName(QStringLiteral("sourceFieldBox"));
    box->setStyleSheet(QStringLiteral("QFrame#sourceFieldBox { background: rgb(%1, %2, %3); border-radius: 8px; }")
                           .arg(colours::systemGray6.red())
                           .arg(colours::systemGray6.green())
                           .arg(colours::systemGray6.blue()));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(13, 12, 13, 12);
    row->setSpacing(6);
    if (input == Input::number) {
        number_ = new OSCUdpPortTextField(box);
        number_->setObjectName(QStringLiteral("sourceNumberField"));
        // Both pointers refer to the same widget, so the set-up below can go through edit_ for
        // every kind of input.
        edit_ = number_;
    } else {
        edit_ = new QLineEdit(box);
        edit_->setFrame(false);
    }
    edit_->setPlaceholderText(placeholder);
    edit_->setFont(settingsFont(kBodyPixels));
    // The text in the primary colour: the box is the light grey 6.
    edit_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; color: rgb(%1, %2, %3); }")
                             .arg(colours::primary.red())
                             .arg(colours::primary.green())
                             .arg(colours::primary.blue()));
    if (input == Input::password) {
        edit_->setEchoMode(QLineEdit::Password);
        // setInputMethodHints() replaces the whole set instead of adding to it, so this has to
        // follow setEchoMode(). A number box gets no hints here and keeps its own.
        edit_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    } else if (input == Input::text) {
        edit_->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    }
    edit_->setAccessibleName(caption);
    row->addWidget(edit_, 1);
    clear_ = new QToolButton(box);
    clear_->setAutoRaise(true);
    clear_->setIcon(settingsSymbolIcon(QStringLiteral("xmark.circle.fill"), colours::secondary, 18));
    clear_->setIconSize({18, 18});
    clear_->setCursor(Qt::ArrowCursor);
    // Without focus of its own, a click on the button leaves the cursor in the edit and does not
    // end editing before clearClicked is sent.
    clear_->setFocusPolicy(Qt::NoFocus);
    clear_->setAccessibleName(QStringLiteral("Clear %1").arg(caption));
    clear_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    row->addWidget(clear_);
    column->addWidget(box);

    // The button is brought up to date before the signal goes out, so a receiver already sees it
    // match the new text.
    const auto edited = [this](const QString& text) {
        updateClearButton();
        emit textEdited(text);
    };
    if (number_) {
        // The port field reports edits and every end of editing itself.
        number_->setTextChangeHandler(edited);
        number_->setEditingDidEndHandler([this] { emit editingFinished(); });
    } else {
        // QLineEdit::textEdited stays silent for setText(), which keeps the program's own changes
        // out of this path.
        connect(edit_, &QLineEdit::textEdited, this, edited);
        connect(edit_, &QLineEdit::editingFinished, this, &SourceFieldBox::editingFinished);
    }
    // textChanged also fires for text set by the program, so the button follows a draft that is
    // written back.
    connect(edit_, &QLineEdit::textChanged, this, [this] { updateClearButton(); });
    connect(edit_, &QLineEdit::returnPressed, this, &SourceFieldBox::returnPressed);
    connect(clear_, &QToolButton::clicked, this, &SourceFieldBox::clearClicked);
    updateClearButton();
}

QString SourceFieldBox::text() const { return edit_->text(); }

void SourceFieldBox::setText(const QString& text) {
    // Setting a line edit's text also drops its selection and undo history, which an equal text
    // must not cost the user.
    if (edit_->text() != text) edit_->setText(text);
}

void SourceFieldBox::setPlaceholder(const QString& placeholder) { edit_->setPlaceholderText(placeholder); }

void SourceFieldBox::setClearAllowed(bool allowed) {
    clearAllowed_ = allowed;
    updateClearButton();
}

// Only the edit is disabled; the clear button stays clickable until setClearAllowed(false) hides
// it.
void SourceFieldBox::setInputEnabled(bool enabled) { edit_->setEnabled(enabled); }

void SourceFieldBox::updateClearButton() { clear_->setVisible(clearAllowed_ && !edit_->text().isEmpty()); }

}  // namespace tolvek::views::settings
