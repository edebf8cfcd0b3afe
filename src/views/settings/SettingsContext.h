#pragma once
// SettingsContext: the long-lived objects the settings window is handed by the
// main window. The window owns none of them; every one outlives it.
//
// The main window fills it from the application's engine context;
// SettingsView copies the context for one showing and sets `controller` to
// that showing's SettingsController, so every section and page factory
// reaches both the shared objects and the window's view state through the
// one argument.
//
// Thread: main thread.

#include "remote/EngineContext.h"

namespace tolvek {
class Scheduler;
class StorageUploadCoordinator;
}  // namespace tolvek

namespace tolvek::views {
class SourceSettingsController;
}

namespace tolvek::views::settings {

class SettingsController;
class SettingsLocationService;

struct SettingsContext {
    // The program's engines. The window uses the settings, show settings,
    // tap labels, camera view model, both console links, the control
    // server, QLab, the timecode receivers and the SNTP client: each of
    // those is set.
    remote::EngineContext engines;
    StorageUploadCoordinator& storageUploadCoordinator;
    // The window's delayed steps (commits, status refresh, connection wait).
    Scheduler& scheduler;
    // The location manager as the Location section uses it (the application
    // implements it over its location data manager); none: no position
    // backend.
    SettingsLocationService* locationService = nullptr;

    // The showing's view state; set by SettingsView, never null inside a
    // section or page factory.
    SettingsController* controller = nullptr;
    // The showing's source settings (drafts, commits, status rules); set by
    // SettingsView with the controller.
    SourceSettingsController* sourceSettings = nullptr;
};

}  // namespace tolvek::views::settings
