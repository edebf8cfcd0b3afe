#pragma once
// Which requests the web remote accepts from a browser, against cross-site
// use: any page in any browser on the show network could otherwise post
// commands (a text/plain post needs no preflight), and DNS rebinding would let
// a foreign site read the status stream.
//
// - Host must name this machine: "localhost" or one of its addresses, with
//   the server's port or without a port. Anything else: 403.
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

#include <optional>

namespace tolvek::remote {

struct WebRefusal {
    int status = 403;
    QString detail;
    friend bool operator==(const WebRefusal&, const WebRefusal&) = default;
};

// The host's own addresses (every interface, loopback included).
QList<QHostAddress> localHostAddresses();

// None when the request may be served; `localAddresses` are the addresses
// of this machine.
std::optional<WebRefusal> checkWebRequest(const ParsedHTTPRequest& request, WebRoute route, quint16 serverPort,
                                          const QList<QHostAddress>& localAddresses);

}  // namespace tolvek::remote
