#pragma once
// The inputs of one call of the program's commands or of the Eos dispatcher
// besides the message: its source, the objects the handlers may write (each
// may be absent), the feedback flag and the callbacks to the calling console
// link.
//
// The objects are owned by the application and outlive the call; no call
// keeps any of them. Main thread only.

#include "commands/CameraViewModelServices.h"
#include "commands/OSCMessageSource.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "model/ShowSettings.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tolvek::commands {

// Each callback is optional and called synchronously inside the call. The
// console links bind them weakly (eos::bindLinkCallbacks); remote control
// passes none.
struct OSCDispatchCallbacks {
    // A displayed cue list changed its active cue (cue-list key, cue number).
    std::function<void(const QString& list, const QString& cue)> onActiveCue;
    // The console reported how many cues a list has.
    std::function<void(const QString& list, int64_t count)> onCueCount;
    // The console reported that a cue of a list changed.
    std::function<void(const QString& list, const QString& cue)> onCueNotify;
    // A different show file was loaded on the console.
    std::function<void()> onShowChanged;
    // A lock or unlock command changed local-control locking.
    std::function<void(bool locked)> onLockChanged;
};

struct OSCDispatchContext {
    OSCMessageSource source = OSCMessageSource::remoteControl;
    OSCStatus* oscStatus = nullptr;
    OSCSettings* oscSettings = nullptr;
    ShowSettings* showSettings = nullptr;
    CameraViewModelServices* cameraViewModel = nullptr;
    // Drop console feedback of the primary link while the second link carries
    // it. The link passes false for a reply to its own request: only it
    // receives that reply.
    bool ignoresEosFeedback = false;
    // When a console link read the message from its socket (seconds of the
    // session clock); none for messages from elsewhere.
    std::optional<double> receivedAt;
    OSCDispatchCallbacks callbacks;

    // OSC control is on: a settings object is given and oscControlEnabled holds.
    bool oscControlOn() const;
};

}  // namespace tolvek::commands
