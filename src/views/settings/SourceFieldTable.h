#pragma once
// The source pages' text fields as a table, one row per draft: the page that
// shows it, how its text is loaded from OSCSettings, its check, what an edit
// of it runs, and how it is committed. The drafts store, the page
// controllers and the window's Done and close steps all read these rows, so a
// field's rules stand in one place.
//
// Pure data and functions over the settings and the drafts; main thread.

#include "views/settings/SourceDrafts.h"

#include <array>

namespace tolvek {
class OSCSettings;
}

namespace tolvek::views {

// Where a field is edited; its change handlers run for the user's edits and,
// for the program's changes, while that page is shown. The OSC commands
// section is part of the form: only the user's edits run its handler.
enum class SourcePage { eosConsole, oscCommands, timecode, qlab };

// What a change of the draft runs (on its page, see SourcePage).
enum class DraftChangeAction {
    none,                    // the QLab page checks and commits its own fields
    validate,                // the field's check
    validateThenApplyLater,  // the check, then the network debounce starts again
    connectionField,         // the Eos link's host or port: the check, then, unless the
                             // drafts are loading, a blank status line and the debounce;
                             // the form blanks the line too, unless loading
};

struct SourceField {
    SourceDraft draft;
    SourcePage page;
    // The draft text of the stored value.
    QString (*load)(const OSCSettings& settings);
    // The message under the field; null for the QLab fields but the
    // passcode, whose check also runs when the drafts are loaded.
    FieldError (*validate)(const QString& text);
    DraftChangeAction onChange;
    // Stores a valid draft that differs from the setting (some refill the
    // draft); true when the setting changed, so what it drives restarts.
    // Null: committed with another field (the Eos host and port together)
    // or by its page (QLab).
    bool (*commit)(OSCSettings& settings, SourceDrafts& drafts);
    // Committed by the network debounce and on leaving the page.
    bool committedAfterTyping;
};

const std::array<SourceField, kSourceDraftCount>& sourceFields();
const SourceField& sourceField(SourceDraft draft);

inline constexpr uint16_t kOSCUdpDefaultPort = 3087;
inline constexpr uint16_t kMIDIDefaultPort = 5004;
inline constexpr uint16_t kArtNetDefaultPort = 6454;

}  // namespace tolvek::views
