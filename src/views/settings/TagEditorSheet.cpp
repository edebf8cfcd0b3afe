#include "views/settings/TagEditorSheet.h"

#include "model/ShowSettings.h"
#include "views/settings/SettingsController.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tolvek::views::settings {

TagEditorSheet::TagEditorSheet(ShowSettings& showSettings, SettingsController& controller, QWidget* parent)
    : SettingsSheet(QStringLiteral("Edit Tag"), parent), controller_(controller) {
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

    connect(name_, &ClearableTextField::textEdited, &controller_, &SettingsController::setEditingTagName);
    connect(name_, &ClearableTextField::clearClicked, &controller_, &SettingsController::clearTagName);
    connect(colours_, &ColourSwatchRow::colourChosen, &controller_, &SettingsController::chooseTagColour);
    connect(&controller_, &SettingsController::tagEditorChanged, this, &TagEditorSheet::sync);
    connect(this, &SettingsSheet::saveClicked, this, [this, &showSettings] { controller_.saveTagEdit(showSettings); });
    connect(this, &SettingsSheet::cancelClicked, &controller_, &SettingsController::cancelTagEdit);
    sync();
}

void TagEditorSheet::sync() {
    name_->setText(controller_.editingTagName());
    colours_->setShownColour(controller_.editingTagColor());
}

}  // namespace tolvek::views::settings
