#pragma once
// The handlers of the program's own commands under "/tolvek/". Each takes
// the message, the normalised address it was routed on and the call's
// context, and returns whether it claimed the message (a claimed message
// reaches no later handler, even when the handler then ignored it).
//
// Every command changes nothing while OSC control is off or no settings
// object is given; what it logs then is given per handler. Commands never
// answer the sender. Main thread only, inside handleOwnCommand
// (commands/OSCCommandRouter.h), which tries them in its order.

#include "commands/OSCDispatchContext.h"
#include "model/OverlayFontScalePreset.h"
#include "platform/osc/OscTypes.h"

#include <QString>

#include <optional>

namespace tolvek::commands {

// --- Show information: show number forms, title, venue.
bool handleShowNumberCommand(const osc::OscMessage& message, const QString& address, const OSCDispatchContext& context);
bool handleShowTitleCommand(const osc::OscMessage& message, const QString& address, const OSCDispatchContext& context);
bool handleShowVenueCommand(const osc::OscMessage& message, const QString& address, const OSCDispatchContext& context);
// Not empty, and every Unicode scalar a letter, mark or number, or "." or "/".
bool isValidShowNumberChunk(const QString& chunk);

// --- Overlay look and exposure.
bool handleAppearanceCommand(const osc::OscMessage& message, const QString& address, const OSCDispatchContext& context);
bool handleExposureCommand(const osc::OscMessage& message, const QString& address, const OSCDispatchContext& context);
// "xsmall", "extrasmall", "extra small", "small", "standard", "large",
// "xlarge" (trimmed, any letter case).
std::optional<OverlayFontScalePreset> overlayFontScalePreset(const QString& word);

// --- Tags, setting switches, markers.
bool handleTagCommand(const osc::OscMessage& message, const QString& address, const OSCDispatchContext& context);
bool handleSetToggleCommand(const osc::OscMessage& message, const QString& address, const OSCDispatchContext& context);
// Acts on every address that begins "/tolvek/mark"; ignores every other one.
void handleMarkCommand(const osc::OscMessage& message, const QString& address, const OSCDispatchContext& context);

// --- Developer QLab test marker.
bool handleDevQLabMarkerCommand(const osc::OscMessage& message, const QString& address,
                                const OSCDispatchContext& context);

// --- Recording, photo, sync-latency, stopwatch and lock commands (exact
// addresses from "/tolvek/start" to "/tolvek/unlock").
bool handleInlineCommand(const QString& address, const OSCDispatchContext& context);

}  // namespace tolvek::commands
