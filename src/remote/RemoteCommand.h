#pragma once
// The step the OSC control server and the web remote share to carry out a
// remote-control message: the program's commands (commands::
// handleRemoteCommand) with the objects the server holds, as the
// remote-control source and without link callbacks. Any object may be null.
//
// Thread: main thread only, like the objects.

#include "platform/osc/OscTypes.h"

namespace tolvek {
class OSCSettings;
class OSCStatus;
class ShowSettings;
}  // namespace tolvek

namespace tolvek::remote {

class RemoteCameraViewModel;

void runRemoteCommand(const osc::OscMessage& message, OSCSettings* settings, ShowSettings* showSettings,
                      OSCStatus* status, RemoteCameraViewModel* viewModel);

}  // namespace tolvek::remote
