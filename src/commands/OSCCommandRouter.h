#pragma once
// The road of the program's own "/tolvek/" commands, from every source: the
// OSC control server and the web remote hand their messages to
// handleRemoteCommand, the Eos dispatcher hands a console link's messages to
// handleOwnCommand after its own gates.
//
// A command changes only the objects of the context and never answers the
// sender; dropped and unclaimed messages leave no trace. Nothing here reads
// console feedback or keeps any state between calls.
//
// Thread: main thread only (with OSCStatus, the settings objects and the
// camera view model); callbacks run synchronously inside the call.

#include "commands/OSCDispatchContext.h"
#include "platform/osc/OscTypes.h"

#include <QString>

namespace tolvek::commands {

// The address (already rewritten by normalizedOSCAddress) begins "/tolvek/":
// it belongs to the program's commands and never to console feedback.
bool isOwnCommandAddress(const QString& address);

// Hands the message to the first command that claims it, in this order:
// show number, title, venue, appearance and watermark, exposure, tags,
// setting switches, developer QLab marker, recording/photo/sync/stopwatch/
// lock, and last the marker command. `address` is the message's address
// rewritten by normalizedOSCAddress. Returns isOwnCommandAddress(address):
// true when the message was a command address (acted on or not), false when
// it is left for someone else.
bool handleOwnCommand(const osc::OscMessage& message, const QString& address, const OSCDispatchContext& context);

// A message from remote control: only an address that begins "/tolvek/" is
// taken (rewritten, then handed to handleOwnCommand); every other one is
// dropped.
void handleRemoteCommand(const osc::OscMessage& message, const OSCDispatchContext& context);

}  // namespace tolvek::commands
