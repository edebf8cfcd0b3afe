#pragma once
// Which requests the web remote accepts from a browser, against cross-site
// use: any page in any browser on the show network could otherwise post
// commands (a text/plain post needs no preflight), and DNS rebinding would let
// a foreign site read the status stream.
//
// - Host must name this machine: "localhost", one of its addresses, its host
//   name or that name under ".local" (letter case aside, a final dot
//   allowed), with the server's port or without a port. Any other name: 403;
//   a name the page's attacker controls could be made to point at this
//   machine (DNS rebinding).
// - Origin, when present, must be the page's own origin, "http://" and the
//   Host. Anything else ("null" included): 403.
// - A command must be sent as "Content-Type: application/json" (parameters
//   such as a charset allowed): 415 otherwise.
//
// Pure functions; any thread.

#include "remote/WebHTTP.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolvek::remote {

struct WebRefusal {
    int status = 403;
    QString detail;
    friend bool operator==(const WebRefusal&, const WebRefusal&) = default;
};

// The host's own addresses (every interface, loopback included).
QList<QHostAddress> localHostAddresses();
// The host's own names: its host name and "<host name>.local" (none when the
// host has no name).
QStringList localHostNames();

// None when the request may be served; `localAddresses` are the addresses
// of this machine, `localNames` its names.
std::optional<WebRefusal> checkWebRequest(const ParsedHTTPRequest& request, WebRoute route, quint16 serverPort,
                                          const QList<QHostAddress>& localAddresses,
                                          const QStringList& localNames = {});

}  // namespace tolvek::remote
