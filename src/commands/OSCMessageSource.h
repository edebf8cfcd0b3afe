#pragma once
// Who delivered an OSC message to the dispatcher. The numeric codes are the
// ones the console links and the remote-control side pass.
//
// Plain values; any thread.

#include <QString>

#include <cstdint>

namespace tolvek::commands {

enum class OSCMessageSource : uint8_t {
    primaryLink = 0,     // the primary Eos link on the console's custom port
    thirdPartyLink = 1,  // the second Eos link, console user 993
    remoteControl = 2,   // the OSC UDP control server and the web remote
};

// "OSC", "OSC ThirdParty", "OSC UDP".
QString logName(OSCMessageSource source);

}  // namespace tolvek::commands
