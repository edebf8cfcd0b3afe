#pragma once
// The labelled input of the source pages: a caption (subheadline, secondary)
// above a rounded grey box that holds a frameless line edit and, while the
// text is not empty, a clear (or reset) button at its trailing end.
//
// The box reports user edits (textEdited, after every keystroke), Return and
// the end of editing; setText() replaces the text only when it differs, so a
// draft written back from the controller never moves the cursor or echoes an
// edit. A password box masks what is typed. A number box holds the house's
// port field (OSCUdpPortTextField): digits input hint, and losing the focus
// always ends editing, also when the text did not change.
//
// Main thread.

#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;

namespace tolvek::views {
class OSCUdpPortTextField;
}

namespace tolvek::views::settings {

class SourceFieldBox : public QWidget {
    Q_OBJECT

public:
    enum class Input { text, password, number };

    SourceFieldBox(const QString& caption, const QString& placeholder, Input input = Input::text,
                   QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    void setPlaceholder(const QString& placeholder);
    // Hides the clear button whatever the text (USB MIDI disables the fields).
    void setClearAllowed(bool allowed);
    // The input ignores edits while read-only.
    void setInputEnabled(bool enabled);

    QLineEdit* lineEdit() const { return edit_; }
    // The port field of a number box; null for the other kinds.
    OSCUdpPortTextField* numberField() const { return number_; }
    QToolButton* clearButton() const { return clear_; }
    QLabel* captionLabel() const { return caption_; }

signals:
    void textEdited(const QString& text);
    void returnPressed();
    void editingFinished();
    void clearClicked();

private:
    void updateClearButton();

    QLabel* caption_ = nullptr;
    QLineEdit* edit_ = nullptr;
    OSCUdpPortTextField* number_ = nullptr;
    QToolButton* clear_ = nullptr;
    bool clearAllowed_ = true;
};

}  // namespace tolvek::views::settings
