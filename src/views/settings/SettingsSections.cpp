/*
 * Holds the fixed table of form sections and the two switches that turn a page value into its
 * widget and its title. SettingsView walks the table once while it builds its form, and calls
 * makeSettingsPage and settingsPageTitle later, as the controller's page stack changes. The
 * section and page bodies come from the other factories, so this code decides order, names and
 * dispatch but no content.
 */
#include "views/settings/SettingsSections.h"

#include "views/settings/SettingsController.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tolvek::views::settings {

// The table is built on the first call and shared by later showings; that works because a row
// holds strings and a function pointer, no widget. Row order is screen order, so moving a row
// moves the section.
const std::vector<SettingsSectionEntry>& settingsSections() {
    static const std::vector<SettingsSectionEntry> sections{
        {QStringLiteral("General Information"), QStringLiteral("generalInformationSection"),
         &makeGeneralInformationSection},
        {QStringLiteral("Sources"), QStringLiteral("sourcesSection"), &makeSourcesSection},
        {QString(), QStringLiteral("cueSnapsSection"), &makeCueSnapsSection},
        {QStringLiteral("Tap Markers"), QStringLiteral("tapMarkersSection"), &makeTapMarkersSection},
        {QStringLiteral("Appearance"), QStringLiteral("appearanceSection"), &makeAppearanceSection},
        {QString(), QStringLiteral("recordingSection"), &makeRecordingSection},
        {QStringLiteral("OSC Commands"), QStringLiteral("oscCommandsSection"), &makeOSCCommandsSection},
        {QStringLiteral("RTSP Streaming"), QStringLiteral("rtspSection"), &makeRTSPSection},
        {QStringLiteral("Location"), QStringLiteral("locationSection"), &makeLocationSection},
        {QString(), QStringLiteral("debugSection"), &makeDebugSection},
    };
    return sections;
}

// Plain text format keeps markup-like characters literal, and the disabled state gives the label
// the palette's quieter text colour.
QWidget* makePlaceholderSection(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setEnabled(false);
    return label;
}

QWidget* makeSettingsPage(SettingsPage page, SettingsContext& context, QWidget* parent) {
    switch (page) {
        case SettingsPage::uploads:
            return makeUploadsPage(context, parent);
        case SettingsPage::recordingFormat:
            return makeRecordingFormatPage(context, parent);
        case SettingsPage::eosConsole:
            return makeEosConsolePage(context, parent);
        case SettingsPage::timecode:
            return makeTimecodePage(context, parent);
        case SettingsPage::qlab:
            return makeQLabPage(context, parent);
        case SettingsPage::tapMarkers:
            return makeTapMarkersPage(context, parent);
        case SettingsPage::watermark:
            return makeWatermarkPage(context, parent);
    }
    // Reached only by a value outside the enumerators. It still returns a widget, because
    // syncNavigation sets a property on the result without a null check.
    return makePlaceholderSection(QString(), parent);
}

QString settingsPageTitle(SettingsPage page) {
    switch (page) {
        case SettingsPage::uploads:
            return QStringLiteral("Uploads");
        case SettingsPage::recordingFormat:
            return QStringLiteral("Recording Format");
        case SettingsPage::eosConsole:
            return QStringLiteral("EOS Console");
        case SettingsPage::timecode:
            return QStringLiteral("Timecode");
        case SettingsPage::qlab:
            return QStringLiteral("QLab");
        case SettingsPage::tapMarkers:
            return QStringLiteral("Tap Markers");
        case SettingsPage::watermark:
            return QStringLiteral("Watermark");
    }
    // An empty title matches the empty placeholder that makeSettingsPage returns for the same
    // value.
    return QString();
}

}  // namespace tolvek::views::settings
