#pragma once
// Puts the source settings into one showing of the settings window: makes
// that showing's SourceSettingsController over the window's shared objects
// and ties it to the window's own controller: the appear, leave and Done
// steps, the status line (the window logs its changes), the two
// confirmation flags, the OSC UDP port buffer of the OSC commands section,
// and which source page is on screen (its draft handlers, the EOS page's
// cue-list count request, the Timecode page's leaving commits).
//
// Thread: main thread.

#include "views/settings/SettingsContext.h"

namespace tolvek::views {
class SourceSettingsController;
}

namespace tolvek::views::settings {

// The controller is a child of context.controller, so it lives exactly as
// long as the showing.
SourceSettingsController* attachSourceSettings(SettingsContext& context);

}  // namespace tolvek::views::settings
