#pragma once
// Cue list and command-line feedback: cue counts and cue notices (which only
// lead to requests through the link's callbacks), the master playback's
// cue-list metadata, the remaining follow or hang time of a bound list, and
// one console user's command line.
//
// Address shapes are matched on components (split at "/", empty ones
// dropped, compared exactly). Every log line goes through logOSCDebug.
// Main thread only.

#include "commands/OSCDispatchContext.h"
#include "platform/osc/OscTypes.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tolvek::eos {

// /eos/out/get/cue/<list>/count → list.
std::optional<QString> cueCountList(const QString& address);
// /eos/out/notify/cue/<list>/list/0/2 → list.
std::optional<QString> notifyCueList(const QString& address);
// /eos/out/cuelist/<N> with N a decimal integer of at least 8000 → N.
std::optional<int64_t> remainingTimeCueList(const QString& address);
// /eos/out/user/<n>/cmd with n a decimal integer from 0 to 99 → n.
std::optional<int64_t> commandLineUser(const QString& address);
// The first whitespace-separated token of the first argument's text, when it
// begins with a numeric character.
std::optional<QString> listNumberText(const osc::OscMessage& message);

void handleCueCount(const osc::OscMessage& message, const QString& list, const commands::OSCDispatchContext& context);
// True when the address is a cue notify (then handled here).
bool handleCueNotify(const osc::OscMessage& message, const commands::OSCDispatchContext& context);
// Exactly "/eos/out/cuelist/8000".
void handleMasterCueListMetadata(const osc::OscMessage& message, const commands::OSCDispatchContext& context);
void handleRemainingTime(const osc::OscMessage& message, int64_t proxyNumber,
                         const commands::OSCDispatchContext& context);
void handleCommandLine(const osc::OscMessage& message, int64_t user, const commands::OSCDispatchContext& context);

}  // namespace tolvek::eos
