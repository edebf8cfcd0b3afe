/*
 * Turns the line edit's signals into two callbacks, one for user edits and one for the end of
 * editing, with a counter that keeps one focus loss from reporting the end twice.
 */
#include "views/settings/OSCUdpPortTextField.h"

namespace tolvek::views {

OSCUdpPortTextField::OSCUdpPortTextField(QWidget* parent) : QLineEdit(parent) {
    setObjectName(QStringLiteral("oscUdpPortField"));
    setPlaceholderText(QStringLiteral("3087"));
    setFrame(false);
    setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (onTextChange_) onTextChange_(text);
    });
    connect(this, &QLineEdit::editingFinished, this, &OSCUdpPortTextField::endEditing);
}

void OSCUdpPortTextField::endEditing() {
    ++endings_;
    if (onEditingDidEnd_) onEditingDidEnd_();
}

void OSCUdpPortTextField::focusOutEvent(QFocusEvent* event) {
    const int before = endings_;
    QLineEdit::focusOutEvent(event);
    // The base call may already have run endEditing() through editingFinished; an unchanged count
    // shows that it did not.
    if (endings_ == before) endEditing();
}

void OSCUdpPortTextField::setBoundText(const QString& text) {
    if (this->text() == text) return;
    setText(text);
}

}  // namespace tolvek::views
