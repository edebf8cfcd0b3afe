/*
 * Binds a UDP receiver's socket to a port on the wildcard IPv4 address and hands the result back
 * as an errno value, with no state kept between calls.
 */
#include "timecode/ReceiverSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace tolvek {

int bindToAnyIPv4Address(int fd, uint16_t port) {
    const int one = 1;
    (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return errno;
    return 0;
}

}  // namespace tolvek
