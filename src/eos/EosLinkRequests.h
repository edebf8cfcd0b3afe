#pragma once
// The operations of a console link that the OSC dispatcher reaches back to
// through its callbacks, and the binding of the callbacks to one link.
//
// Thread: main thread only.

#include <QString>

#include <cstdint>

class QObject;

namespace tolvek::commands {
struct OSCDispatchCallbacks;
}

namespace tolvek::eos {

class EosLinkRequests {
public:
    virtual ~EosLinkRequests() = default;

    // Asks the console for the parameters of one cue ("/eos/get/cue/<list>/<cue>").
    virtual void requestCue(const QString& list, const QString& cue) = 0;
    // Asks the console for every cue of the list by index (count as the
    // console reported it, 0 or more; the link bounds what it sends).
    virtual void requestCueIndexes(const QString& list, int64_t count) = 0;
    // Redoes the subscription and cue-list discovery.
    virtual void performHandshake(bool resetDiscoveredCueLists) = 0;
    // Local control was locked or unlocked by a command on this link.
    virtual void localControlLockChanged(bool locked) = 0;
};

// Callbacks bound to the link: onActiveCue and onCueNotify to requestCue,
// onCueCount to requestCueIndexes, onShowChanged to performHandshake(true),
// onLockChanged to localControlLockChanged. Each holds `lifetime` weakly and
// does nothing once it is destroyed; `lifetime` is the QObject that owns the
// link (usually the link itself).
commands::OSCDispatchCallbacks bindLinkCallbacks(QObject* lifetime, EosLinkRequests* link);

}  // namespace tolvek::eos
