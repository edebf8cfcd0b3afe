#pragma once
// OSCMessageDispatcher: the entry point of the console links for every OSC
// message they receive apart from the QLab conversation — the Eos console's
// feedback and the program's own "/tolvek/" commands the console sends.
//
// handleOSCMessage drops the primary link's console feedback while
// `ignoresEosFeedback` is set, rewrites the console's wrapped forms
// ("/eos/out/tolvek/", "/eos/out/tovlek/", "/tovlek/") to "/tolvek/", hands
// a "/tolvek/" address to the program's commands (commands/OSCCommandRouter)
// and any other address to the first console-feedback route that claims it.
// A message whose source is remote control goes to the commands' remote road
// at once (commands::handleRemoteCommand) and never passes a feedback route;
// the control server and the web remote use that road directly. Dropped and
// unclaimed messages leave no trace. Commands never answer the sender.
//
// The dispatcher remembers the scene index and the last show file name for
// its whole life; the application keeps one instance for the process and
// gives it to both console links.
//
// Thread: main thread only (with OSCStatus, the settings objects and the
// camera view model); callbacks run synchronously inside the call.

#include "commands/OSCDispatchContext.h"
#include "eos/EosSceneIndex.h"
#include "eos/EosShowFeedback.h"
#include "platform/osc/OscTypes.h"

#include <QString>

#include <optional>
#include <span>

namespace tolvek::eos {

// One console-feedback route: claims the message (its address as routed)
// and handles it, or returns false.
using EosFeedbackRoute = bool (*)(const osc::OscMessage& routed, const commands::OSCDispatchContext& context,
                                  EosFeedbackMemory& memory);

// The console-feedback routes in routing order: cue parameters, cue count,
// cue notify, master cue list metadata, remaining time, active cue, command
// line, show name.
std::span<const EosFeedbackRoute> eosFeedbackRoutes();

class OSCMessageDispatcher {
public:
    OSCMessageDispatcher() : OSCMessageDispatcher(eosFeedbackRoutes()) {}
    // A dispatcher over other feedback routes (the seam for tests); the span
    // must outlive the dispatcher.
    explicit OSCMessageDispatcher(std::span<const EosFeedbackRoute> feedbackRoutes) : feedbackRoutes_(feedbackRoutes) {}
    OSCMessageDispatcher(const OSCMessageDispatcher&) = delete;
    OSCMessageDispatcher& operator=(const OSCMessageDispatcher&) = delete;

    void handleOSCMessage(const osc::OscMessage& message, const commands::OSCDispatchContext& context);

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
    std::span<const EosFeedbackRoute> feedbackRoutes_;
    EosFeedbackMemory memory_;
};

}  // namespace tolvek::eos
