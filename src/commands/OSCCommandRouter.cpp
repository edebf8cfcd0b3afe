/*
 * Offers a command message to the handlers one after another until one claims it. Messages come in
 * through handleOwnCommand with an address already normalised, or through handleRemoteCommand,
 * which normalises it first.
 */
#include "commands/OSCCommandRouter.h"

#include "commands/OSCArgumentReaders.h"
#include "commands/OSCCommandHandlers.h"
#include "model/OSCSettings.h"

namespace tolvek::commands {

// Missing settings count as control switched off.
bool OSCDispatchContext::oscControlOn() const { return oscSettings && oscSettings->oscControlEnabled(); }

bool isOwnCommandAddress(const QString& address) { return address.startsWith(u"/tolvek/"); }

bool handleOwnCommand(const osc::OscMessage& message, const QString& address, const OSCDispatchContext& context) {
    if (!isOwnCommandAddress(address)) return false;
    if (handleShowNumberCommand(message, address, context)) return true;
    if (handleShowTitleCommand(message, address, context)) return true;
    if (handleShowVenueCommand(message, address, context)) return true;
    if (handleAppearanceCommand(message, address, context)) return true;
    if (handleExposureCommand(message, address, context)) return true;
    if (handleTagCommand(message, address, context)) return true;
    if (handleSetToggleCommand(message, address, context)) return true;
    if (handleDevQLabMarkerCommand(message, address, context)) return true;
    if (handleInlineCommand(address, context)) return true;
    // Comes last because it reports no claim. The message counts as claimed either way, so an
    // unknown address under "/tolvek/" also returns true.
    handleMarkCommand(message, address, context);
    return true;
}

void handleRemoteCommand(const osc::OscMessage& message, const OSCDispatchContext& context) {
    const QString& raw = message.address;
    // Tests the address as received, so forms that would become "/tolvek/" only by normalising,
    // such as "/eos/out/tolvek/", are dropped here.
    if (!raw.startsWith(u"/tolvek/")) return;
    handleOwnCommand(message, normalizedOSCAddress(raw), context);
}

}  // namespace tolvek::commands
