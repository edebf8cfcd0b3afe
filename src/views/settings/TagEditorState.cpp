/*
 * Holds one tag edit as a draft: opening fills it, setters change it and announce the change, and
 * saving hands it to ShowSettings before the sheet is dismissed.
 */
#include "views/settings/TagEditorState.h"

#include "model/ShowSettings.h"
#include "platform/ObservableValue.h"

namespace tolvek::views::settings {

TagEditorState::TagEditorState(QObject* parent) : QObject(parent) {}

void TagEditorState::setIsTagEditorPresented(bool presented) {
    assignAndNotify(this, isTagEditorPresented_, presented, &TagEditorState::changed);
}

void TagEditorState::setEditingTagID(std::optional<int> id) {
    assignAndNotify(this, editingTagID_, id, &TagEditorState::changed);
}

void TagEditorState::setEditingTagName(const QString& name) {
    assignAndNotify(this, editingTagName_, name, &TagEditorState::changed);
}

void TagEditorState::setEditingTagColor(MarkerColor color) {
    assignAndNotify(this, editingTagColor_, color, &TagEditorState::changed);
}

void TagEditorState::openTagEditor(int id, const QString& name, std::optional<MarkerColor> color) {
    if (id < 1) {
        return;
    }
    // The fields are filled before the flag is raised, so whoever reacts to the flag finds the new
    // tag, not the previous one. Id 3 without a colour opens as teal; id 0 leaves the whole state
    // untouched.
    setEditingTagID(id);
    setEditingTagName(name);
    setEditingTagColor(color.value_or(MarkerColor::teal));
    setIsTagEditorPresented(true);
}

void TagEditorState::saveTagEdit(ShowSettings& showSettings) {
    commitTagEdit(showSettings);
    setIsTagEditorPresented(false);
}

void TagEditorState::commitTagEdit(ShowSettings& showSettings) {
    // Closing does not clear the id, so this check stops a commit only while no id has been set.
    if (!editingTagID_) {
        return;
    }
    showSettings.updateTagPreset(*editingTagID_, editingTagName_, editingTagColor_);
}

}  // namespace tolvek::views::settings
