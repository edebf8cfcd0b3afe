#pragma once
// The web remote's HTTP subset, without sockets: the bounded request parser,
// the router, the response builders, and the JSON command that a page posts
// with its conversion to an OSC message.
//
// Limits: at most 8192 bytes of header block (and of buffered bytes before
// the header block ends) and at most 8192 bytes of body. A Content-Length
// that is not a decimal integer is a malformed request (400), never read as 0:
// otherwise the body would be parsed as the next request.
//
// Pure functions and plain values; any thread.

#include "platform/Result.h"
#include "platform/osc/OscTypes.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <QString>

#include <optional>
#include <variant>
#include <vector>

namespace tolvek::remote {

inline constexpr qsizetype kMaxHeaderBytes = 8192;
inline constexpr qsizetype kMaxBodyBytes = 8192;
inline constexpr qsizetype kMaxReadBytes = 16384;

struct ParsedHTTPRequest {
    QString method;  // upper-cased
    QString path;    // the target before "?" or "#", not percent-decoded
    // Names lower-cased and trimmed, values trimmed; a repeated name keeps
    // the last value.
    QMap<QString, QString> headers;
    QByteArray body;
    qsizetype byteCount = 0;  // bytes of the buffer this request used

    std::optional<QString> header(const QString& lowerCaseName) const;
    friend bool operator==(const ParsedHTTPRequest&, const ParsedHTTPRequest&) = default;
};

struct HTTPParseFailure {
    int status = 400;  // 400, 413 or 431
    friend bool operator==(const HTTPParseFailure&, const HTTPParseFailure&) = default;
};
struct HTTPParseIncomplete {
    friend bool operator==(const HTTPParseIncomplete&, const HTTPParseIncomplete&) = default;
};
using HTTPParseResult = std::variant<ParsedHTTPRequest, HTTPParseFailure, HTTPParseIncomplete>;

// The request at the front of the buffer, a failure status, or incomplete.
HTTPParseResult parseRequest(QByteArrayView buffer);

enum class WebRoute { page = 0, statusStream = 1, command = 2, background = 3, notFound = 4, methodNotAllowed = 5 };

// One trailing "/" is dropped from a path of two or more characters; paths
// and methods compare case-sensitively.
WebRoute route(const QString& method, const QString& path);

QString reasonPhrase(int status);

// Plain-text error: the code, a space, the reason and a line feed; or, with a
// detail, the reason followed by ": " and the detail.
QByteArray errorResponse(int status, const QString& detail = {});
QByteArray htmlResponse(const QByteArray& utf8Text);
QByteArray dataResponse(const QByteArray& bytes, const QByteArray& contentType);
const QByteArray& noContentResponse();
const QByteArray& eventStreamHeader();
// The response without its body, for a HEAD request: everything up to and
// including the blank line that ends the headers (Content-Length kept).
QByteArray headersOnly(const QByteArray& response);

struct WebArgument {
    std::variant<QString, double, bool> value;
    friend bool operator==(const WebArgument&, const WebArgument&) = default;
};

struct WebCommand {
    QString address;
    std::vector<WebArgument> args;
    friend bool operator==(const WebCommand&, const WebCommand&) = default;
};

// The JSON object {"address": string, "args": [bool | number | string, ...]}
// ("args" absent or null: none). Fails with a description, for any other
// shape "Unsupported OSC argument type" for an argument of another kind.
Result<WebCommand, QString> decodeWebCommand(QByteArrayView json);

// An OSC message for a command under "/tolvek/" (case-sensitive); none for
// any other address. Whole numbers within ±2147483647 become 32-bit
// integers, other numbers 64-bit floats.
std::optional<osc::OscMessage> makeOSCMessage(const WebCommand& command);

}  // namespace tolvek::remote
