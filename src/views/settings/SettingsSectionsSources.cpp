// Factory of the Sources section: one row per source, each opening its page.
#include "views/settings/SettingsSections.h"

#include "views/settings/SettingsController.h"
#include "views/settings/SourceSettingsController.h"
#include "views/settings/SourcesSectionView.h"

namespace tolvek::views::settings {

namespace {

// Translates a source row into its page: a timecode row, for example, gives
// SettingsPage::timecode.
SettingsPage pageOf(SettingsSourceKind kind) {
    switch (kind) {
        case SettingsSourceKind::eos:
            return SettingsPage::eosConsole;
        case SettingsSourceKind::timecode:
            return SettingsPage::timecode;
        case SettingsSourceKind::qlab:
            return SettingsPage::qlab;
    }
    // Only a value outside the enumerators gets here, and it falls back to the EOS page.
    return SettingsPage::eosConsole;
}

}  // namespace

QWidget* makeSourcesSection(SettingsContext& context, QWidget* parent) {
    // A window without source settings still shows the section, as a line of text with no rows to
    // open.
    if (!context.sourceSettings) {
        return makePlaceholderSection(QStringLiteral("Lighting, timecode and QLab sources"), parent);
    }
    auto* section = new SourcesSectionView(*context.sourceSettings, parent);
    SettingsController* window = context.controller;
    // The controller is the receiver, so the connection ends with it. A push makes SettingsView
    // build the page.
    QObject::connect(section, &SourcesSectionView::sourceActivated, window,
                     [window](SettingsSourceKind kind) { window->push(pageOf(kind)); });
    return section;
}

}  // namespace tolvek::views::settings
