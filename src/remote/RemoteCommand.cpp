/*
 * Packs the given objects into a dispatch context marked as remote control and hands it on with
 * the message; a missing view model becomes null services, and the other pointers pass through
 * unchanged.
 */
#include "remote/RemoteCommand.h"

#include "commands/OSCCommandRouter.h"
#include "remote/RemoteCameraViewModel.h"

namespace tolvek::remote {

void runRemoteCommand(const osc::OscMessage& message, OSCSettings* settings, ShowSettings* showSettings,
                      OSCStatus* status, RemoteCameraViewModel* viewModel) {
    commands::OSCDispatchContext context;
    context.source = commands::OSCMessageSource::remoteControl;
    context.oscStatus = status;
    context.oscSettings = settings;
    context.showSettings = showSettings;
    context.cameraViewModel = viewModel ? viewModel->dispatcherServices() : nullptr;
    commands::handleRemoteCommand(message, context);
}

}  // namespace tolvek::remote
