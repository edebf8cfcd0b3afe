#pragma once
// Scene index and show file feedback: cue parameter replies fill the scene
// index and the displayed cue's parameters and scene text; the console's show
// file name sets the show display, and a change of show empties the index,
// resets the cue state and asks the link to redo its handshake.
//
// Main thread only.

#include "commands/OSCDispatchContext.h"
#include "eos/EosSceneIndex.h"
#include "platform/osc/OscTypes.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tolvek::eos {

// What the feedback handlers remember across messages, for the life of the
// dispatcher: the scene index and the last show file name received (trimmed;
// none at start and after an empty name).
struct EosFeedbackMemory {
    EosSceneIndex sceneIndex;
    std::optional<QString> lastShowFileName;
};

struct CueReplyAddress {
    QString list;
    QString cue;
    int64_t trailingNumber = 0;
};

// /eos/out/get/cue/<list>/<cue>/<n>, …/<cue>/list/0/<n> or
// …/<cue>/0/list/0/<n>, with n a non-negative decimal integer.
std::optional<CueReplyAddress> parseCueReplyAddress(const QString& address);

// The list whose scenes the overlay shows: "1" without settings; the master
// playback's list (trimmed, "1" when empty) while following it; otherwise
// eosCueList limited to 1…9999.
QString sceneIndexList(const OSCStatus* status, const OSCSettings* settings);
// The list the links ask the console about: "1" without settings or while
// following the master playback; otherwise eosCueList limited to 1…9999.
QString requestedSceneList(const OSCSettings* settings);

// The scene text of the displayed cue ("Sc: Act 1", or "Sc: { Act 1 }" when
// inherited); none when scenes are off, no cue is displayed or none is known.
std::optional<QString> sceneDisplayText(const EosSceneIndex& index, const OSCStatus* status,
                                        const OSCSettings* settings);

// True when the address is a cue parameter reply (then handled here).
bool handleCueParameterList(const osc::OscMessage& message, const commands::OSCDispatchContext& context,
                            EosFeedbackMemory& memory);
// "/eos/out/show/name": needs a string first argument, else dropped.
void handleShowName(const osc::OscMessage& message, const commands::OSCDispatchContext& context,
                    EosFeedbackMemory& memory);
// Called once by the main window at start-up: re-derives the scene text and
// restores the last show file name into an empty eosShowFileName.
void restoreEosShowDisplay(const EosFeedbackMemory& memory, OSCStatus* status, const OSCSettings* settings);

}  // namespace tolvek::eos
