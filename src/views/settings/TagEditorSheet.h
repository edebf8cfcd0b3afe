#pragma once
// The "Edit Tag" sheet: the tag's name and one of the ten palette colours,
// over the window's tag-editor state. "Save" writes the tag into
// ShowSettings and closes; "Cancel", Escape or closing the sheet write
// nothing.
//
// Thread: main thread.

#include "views/settings/SettingsWidgets.h"

namespace tolvek {
class ShowSettings;
}

namespace tolvek::views::settings {

class ClearableTextField;
class ColourSwatchRow;
class TagEditorState;

class TagEditorSheet : public SettingsSheet {
    Q_OBJECT

public:
    TagEditorSheet(ShowSettings& showSettings, TagEditorState& editor, QWidget* parent);

    ClearableTextField* nameField() const { return name_; }
    ColourSwatchRow* colourRow() const { return colours_; }

private:
    void sync();

    TagEditorState& editor_;
    ClearableTextField* name_;
    ColourSwatchRow* colours_;
};

}  // namespace tolvek::views::settings
