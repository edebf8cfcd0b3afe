#pragma once
// OSCMessageDispatcher: the one entry point for every OSC message the
// program acts on apart from the QLab conversation — the Eos console's
// feedback from both console links, and the program's own "/tolvek/"
// commands from the console links, the OSC UDP control server and the web
// remote.
//
// handleOSCMessage gates the message by its source (remote control reaches
// only "/tolvek/" addresses; the primary link's console feedback is dropped
// while `ignoresEosFeedback` is set), rewrites the console's wrapped forms
// ("/eos/out/tolvek/", "/eos/out/tovlek/", "/tovlek/") to "/tolvek/", and
// hands the message to the first handler that claims it. Dropped and
// unclaimed messages leave no trace. Commands never answer the sender.
//
// The dispatcher remembers the scene index and the last show file name for
// its whole life; the application keeps one instance for the process and
// gives it to both console links and to remote control.
//
// Thread: main thread only (with OSCStatus, the settings objects and the
// camera view model); callbacks run synchronously inside the call.

#include "eos/EosSceneIndex.h"
#include "eos/EosShowFeedback.h"
#include "eos/OSCDispatchContext.h"
#include "platform/osc/OscTypes.h"

#include <QString>

#include <optional>

namespace tolvek::eos {

class OSCMessageDispatcher {
public:
    OSCMessageDispatcher() = default;
    OSCMessageDispatcher(const OSCMessageDispatcher&) = delete;
    OSCMessageDispatcher& operator=(const OSCMessageDispatcher&) = delete;

    void handleOSCMessage(const osc::OscMessage& message, const OSCDispatchContext& context);

    // The scene stored for exactly this cue, and the scene inherited from the
    // nearest earlier scene-start cue (for the camera view model's cue fires).
    std::optional<QString> sceneLabel(const QString& list, const QString& cue) const {
        return memory_.sceneIndex.sceneLabel(list, cue);
    }
    std::optional<QString> inheritedSceneLabel(const QString& list, const QString& cue) const {
        return memory_.sceneIndex.inheritedSceneLabel(list, cue);
    }
    const EosSceneIndex& sceneIndex() const { return memory_.sceneIndex; }
    std::optional<QString> lastShowFileName() const { return memory_.lastShowFileName; }

    // Called once by the main window at start-up.
    void restoreEosShowDisplay(OSCStatus* status, const OSCSettings* settings) const {
        eos::restoreEosShowDisplay(memory_, status, settings);
    }

private:
    // The console-feedback and command rows, in routing order; true when a
    // handler claimed the message.
    bool routeCommandsAndFeedback(const osc::OscMessage& message, const QString& address,
                                  const OSCDispatchContext& context);
    bool routeActiveCue(const osc::OscMessage& message, const QString& address, const OSCDispatchContext& context);

    EosFeedbackMemory memory_;
};

}  // namespace tolvek::eos
