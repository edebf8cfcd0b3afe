#pragma once
// The show-control events the second console link sends to the console
// ("/eos/sc/tolvek_" + event).
//
// Plain values and pure functions; any thread.

#include "platform/osc/OscTypes.h"

namespace tolvek::eos {

struct EosShowControlEvent {
    enum class Kind { recording, locked, connected, started, stopped, markerPlaced, lock, unlock };

    Kind kind = Kind::connected;
    bool value = false;  // recording and locked only

    static EosShowControlEvent recording(bool on) { return {Kind::recording, on}; }
    static EosShowControlEvent locked(bool on) { return {Kind::locked, on}; }
    static EosShowControlEvent connected() { return {Kind::connected, false}; }
    static EosShowControlEvent started() { return {Kind::started, false}; }
    static EosShowControlEvent stopped() { return {Kind::stopped, false}; }
    static EosShowControlEvent markerPlaced() { return {Kind::markerPlaced, false}; }
    static EosShowControlEvent lock() { return {Kind::lock, false}; }
    static EosShowControlEvent unlock() { return {Kind::unlock, false}; }

    friend bool operator==(const EosShowControlEvent&, const EosShowControlEvent&) = default;
};

// The event's message: recording and locked carry the integer 1 or 0, the
// others no argument.
osc::OscMessage oscMessage(const EosShowControlEvent& event);

}  // namespace tolvek::eos
