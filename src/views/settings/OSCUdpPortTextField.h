#pragma once
// The port field of the OSC commands section, also used by the timecode
// page: a borderless line edit with the placeholder "3087", a digits input
// hint, no completion. It reports each user edit (never a text set by code)
// and the end of editing; setBoundText() shows the bound text only when it
// differs, so an update caused by the user's own typing leaves the cursor
// where it is.
//
// Thread: main thread.

#include <QLineEdit>

#include <functional>

namespace tolvek::views {

class OSCUdpPortTextField : public QLineEdit {
    Q_OBJECT

public:
    explicit OSCUdpPortTextField(QWidget* parent = nullptr);

    // Run after every change of the text by the user, with the new text.
    void setTextChangeHandler(std::function<void(const QString&)> handler) { onTextChange_ = std::move(handler); }
    // Run when editing in the field ends (focus lost, Return).
    void setEditingDidEndHandler(std::function<void()> handler) { onEditingDidEnd_ = std::move(handler); }

    // Shows the bound text; nothing when it is already shown.
    void setBoundText(const QString& text);

protected:
    // Losing the focus always ends editing, also when the text is unchanged
    // (editingFinished alone is then silent).
    void focusOutEvent(QFocusEvent* event) override;

private:
    void endEditing();

    int endings_ = 0;
    std::function<void(const QString&)> onTextChange_;
    std::function<void()> onEditingDidEnd_;
};

}  // namespace tolvek::views
