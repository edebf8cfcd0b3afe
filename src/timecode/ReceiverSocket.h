#pragma once
// Socket pieces shared by the UDP timecode receivers (Art-Net, SMPTE over UDP).

#include "platform/Socket.h"

#include <cstdint>

namespace tolvek {

// Lets the socket share its address (SO_REUSEADDR, a failure there is
// ignored) and binds it to the port on every IPv4 interface. 0 on success,
// else the errno of the failed bind.
int bindToAnyIPv4Address(int fd, uint16_t port);

}  // namespace tolvek
