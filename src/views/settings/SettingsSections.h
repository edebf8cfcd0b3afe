#pragma once
// The sections of the settings form and the pages pushed over it: one factory
// each. A section factory returns the section's content (the shell adds the
// plain header of the sections that have one); a page factory returns the
// whole page. Every factory gets the showing's context (context.controller is
// set) and the parent the widget goes into.
//
// The bodies live in one file per group, so each group is edited apart:
// SettingsSectionsGeneral.cpp (general information, cue snaps, tap markers,
// watermark, uploads), SettingsSectionsForm.cpp (appearance, recording, OSC
// commands, RTSP, location, debug, recording format), SettingsSectionsSources.cpp
// (the Sources section) and SettingsSectionsSourcePages.cpp (the EOS Console,
// Timecode and QLab pages).
//
// Thread: main thread.

#include "views/settings/SettingsContext.h"

#include <QString>

#include <vector>

class QWidget;

namespace tolvek::views::settings {

enum class SettingsPage;

// One section of the form, in order.
struct SettingsSectionEntry {
    // Plain header shown by the shell; empty when the section draws its own.
    QString header;
    // Object name of the section's frame (for tests and screenshots).
    QString objectName;
    QWidget* (*make)(SettingsContext& context, QWidget* parent);
};

// The form's sections, in display order.
const std::vector<SettingsSectionEntry>& settingsSections();

// Sections, in form order.
QWidget* makeGeneralInformationSection(SettingsContext& context, QWidget* parent);  // "General Information"
QWidget* makeSourcesSection(SettingsContext& context, QWidget* parent);             // "Sources"
QWidget* makeCueSnapsSection(SettingsContext& context, QWidget* parent);            // own header, "S" badge
QWidget* makeTapMarkersSection(SettingsContext& context, QWidget* parent);          // "Tap Markers"
QWidget* makeAppearanceSection(SettingsContext& context, QWidget* parent);          // "Appearance"
QWidget* makeRecordingSection(SettingsContext& context, QWidget* parent);           // own header, "C" badge
QWidget* makeOSCCommandsSection(SettingsContext& context, QWidget* parent);         // "OSC Commands"
QWidget* makeRTSPSection(SettingsContext& context, QWidget* parent);                // "RTSP Streaming"
QWidget* makeLocationSection(SettingsContext& context, QWidget* parent);            // "Location"
QWidget* makeDebugSection(SettingsContext& context, QWidget* parent);               // its own headers

// Pages pushed over the form.
QWidget* makeUploadsPage(SettingsContext& context, QWidget* parent);
QWidget* makeRecordingFormatPage(SettingsContext& context, QWidget* parent);
QWidget* makeEosConsolePage(SettingsContext& context, QWidget* parent);
QWidget* makeTimecodePage(SettingsContext& context, QWidget* parent);
QWidget* makeQLabPage(SettingsContext& context, QWidget* parent);
QWidget* makeTapMarkersPage(SettingsContext& context, QWidget* parent);
QWidget* makeWatermarkPage(SettingsContext& context, QWidget* parent);

// The page factory and the page's navigation title.
QWidget* makeSettingsPage(SettingsPage page, SettingsContext& context, QWidget* parent);
QString settingsPageTitle(SettingsPage page);

// A one-line placeholder for content another part of the window supplies.
QWidget* makePlaceholderSection(const QString& text, QWidget* parent);

}  // namespace tolvek::views::settings
