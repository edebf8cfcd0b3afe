// Factories of the appearance, recording, OSC commands, RTSP, location and
// debug sections and of the Recording Format page (placeholders until built).
#include "views/settings/SettingsSections.h"

#include "views/settings/SettingsController.h"

namespace tolvek::views::settings {

// Appearance.
QWidget* makeAppearanceSection(SettingsContext&, QWidget* parent) {
    return makePlaceholderSection(QStringLiteral("Overlay layout, size, background, watermark"), parent);
}

// Recording section (header with the "C" badge).
QWidget* makeRecordingSection(SettingsContext&, QWidget* parent) {
    return makePlaceholderSection(QStringLiteral("Recording Settings"), parent);
}

// OSC commands.
QWidget* makeOSCCommandsSection(SettingsContext&, QWidget* parent) {
    return makePlaceholderSection(QStringLiteral("OSC control and UDP port"), parent);
}

// RTSP streaming.
QWidget* makeRTSPSection(SettingsContext&, QWidget* parent) {
    return makePlaceholderSection(QStringLiteral("RTSP server options"), parent);
}

// Location.
QWidget* makeLocationSection(SettingsContext&, QWidget* parent) {
    return makePlaceholderSection(QStringLiteral("Venue name and location data"), parent);
}

// Debug log.
QWidget* makeDebugSection(SettingsContext&, QWidget* parent) {
    return makePlaceholderSection(QStringLiteral("Debug"), parent);
}

// Recording Format page.
QWidget* makeRecordingFormatPage(SettingsContext&, QWidget* parent) {
    return makePlaceholderSection(QStringLiteral("Recording Format"), parent);
}

}  // namespace tolvek::views::settings
