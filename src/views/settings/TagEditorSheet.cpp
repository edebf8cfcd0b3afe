/*
 * Shows the tag being edited and passes user input on to the shared TagEditorState. Typing,
 * clearing and colour choices go to the state, whose changed signal brings them back through
 * sync(). The sheet therefore holds no copy of the edit beyond what its widgets display. Save and
 * cancel also go through the state, which lowers its presented flag.
 */
#include "views/settings/TagEditorSheet.h"

#include "model/ShowSettings.h"
#include "views/settings/SettingsController.h"
#include "views/settings/TagEditorState.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tolvek::views::settings {

TagEditorSheet::TagEditorSheet(ShowSettings& showSettings, TagEditorState& editor, QWidget* parent)
    : SettingsSheet(QStringLiteral("Edit Tag"), parent), editor_(editor) {
    setObjectName(QStringLiteral("tagEditorSheet"));
    body()->addWidget(makeSectionHeaderLabel(QStringLiteral("Tag Name"), this));
    name_ = new ClearableTextField(QStringLiteral("Tag Name"), this);
    name_->setObjectName(QStringLiteral("tagNameField"));
    body()->addWidget(name_);
    body()->addSpacing(12);
    body()->addWidget(makeSectionHeaderLabel(QStringLiteral("Tag Colour"), this));
    colours_ = new ColourSwatchRow(SettingsController::markerPaletteColors(), this);
    colours_->setObjectName(QStringLiteral("tagColourRow"));
    body()->addWidget(colours_);
    body()->addStretch(1);

    connect(name_, &ClearableTextField::textEdited, &editor_, &TagEditorState::setEditingTagName);
    connect(name_, &ClearableTextField::clearClicked, &editor_, &TagEditorState::clearTagName);
    connect(colours_, &ColourSwatchRow::colourChosen, &editor_, &TagEditorState::chooseTagColour);
    connect(&editor_, &TagEditorState::changed, this, &TagEditorSheet::sync);
    // showSettings is captured by reference and not kept as a member, so it must outlive this
    // sheet, as must the editor.
    connect(this, &SettingsSheet::saveClicked, this, [this, &showSettings] { editor_.saveTagEdit(showSettings); });
    connect(this, &SettingsSheet::cancelClicked, &editor_, &TagEditorState::cancelTagEdit);
    // The state may have been filled before this sheet existed, so its present values are fetched
    // once by hand.
    sync();
}

void TagEditorSheet::sync() {
    name_->setText(editor_.editingTagName());
    colours_->setShownColour(editor_.editingTagColor());
}

}  // namespace tolvek::views::settings
