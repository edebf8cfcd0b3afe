#pragma once
// TagEditorState: the "Edit Tag" sheet's view state for one showing of the
// settings window: whether the sheet is shown and the tag being edited (its
// id, name and colour). Typing and colour taps change only this state;
// saveTagEdit() is the one step that writes, into ShowSettings. The window's
// SettingsController owns it (tagEditor()); the Tags grid opens it and the
// sheet edits it.
//
// Thread: main thread.

#include "model/Marker.h"

#include <QObject>
#include <QString>

#include <optional>

namespace tolvek {
class ShowSettings;
}

namespace tolvek::views::settings {

class TagEditorState : public QObject {
    Q_OBJECT

public:
    explicit TagEditorState(QObject* parent = nullptr);

    bool isTagEditorPresented() const { return isTagEditorPresented_; }
    void setIsTagEditorPresented(bool presented);
    std::optional<int> editingTagID() const { return editingTagID_; }
    QString editingTagName() const { return editingTagName_; }
    MarkerColor editingTagColor() const { return editingTagColor_; }
    void setEditingTagID(std::optional<int> id);
    void setEditingTagName(const QString& name);
    void setEditingTagColor(MarkerColor color);

    // A double tap or long press on a tag: ids below 1 open nothing;
    // otherwise fills the edit fields (teal for a tag without colour) and
    // shows the sheet.
    void openTagEditor(int id, const QString& name, std::optional<MarkerColor> color);
    void clearTagName() { setEditingTagName(QString()); }
    void chooseTagColour(MarkerColor color) { setEditingTagColor(color); }
    // "Cancel" and any other dismissal: closes, writes nothing.
    void cancelTagEdit() { setIsTagEditorPresented(false); }
    // "Save": writes the edited tag (when an id is held), then closes.
    void saveTagEdit(ShowSettings& showSettings);
    void commitTagEdit(ShowSettings& showSettings);

signals:
    // Any of the four values changed.
    void changed();

private:
    bool isTagEditorPresented_ = false;
    std::optional<int> editingTagID_;
    QString editingTagName_;
    MarkerColor editingTagColor_ = MarkerColor::teal;
};

}  // namespace tolvek::views::settings
