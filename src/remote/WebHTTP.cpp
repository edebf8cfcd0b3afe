/*
 * Turns raw bytes into web requests and builds the bytes of the replies, without touching a
 * socket. A connection calls parseRequest on its growing buffer until it yields a request or a
 * failure status; the server then picks a WebRoute from the method and path. A posted body passes
 * through decodeWebCommand, which checks the JSON shape, and then makeOSCMessage, which checks the
 * address and chooses the argument types. Apart from constant byte arrays nothing is kept between
 * calls, so a request that is still incomplete is parsed again from its first byte.
 */
#include "remote/WebHTTP.h"

#include "platform/NumberParse.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QStringDecoder>

#include <cmath>
#include <limits>

namespace tolvek::remote {

namespace {

const QByteArray kHeaderEnd = QByteArrayLiteral("\r\n\r\n");

QString trimmedSpaceTab(QStringView text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t')) ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
    return text.mid(begin, end - begin).toString();
}

// Shared by the error, page and data replies. Content-Length is the byte size of the body, so text
// must already be encoded when it gets here; the client relies on that length to find the next
// reply on the kept-alive connection.
QByteArray response(const QByteArray& statusLine, const QByteArray& contentType, const QByteArray& cacheControl,
                    const QByteArray& body) {
    QByteArray out;
    out.reserve(160 + body.size());
    out += statusLine + "\r\n";
    out += "Content-Type: " + contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Connection: keep-alive\r\n";
    out += "Cache-Control: " + cacheControl + "\r\n\r\n";
    out += body;
    return out;
}

}  // namespace

// The key is compared as given, so a caller must pass it in lower case. A header that is present
// but empty gives an empty string, not nullopt.
std::optional<QString> ParsedHTTPRequest::header(const QString& lowerCaseName) const {
    const auto it = headers.constFind(lowerCaseName);
    if (it == headers.cend()) return std::nullopt;
    return *it;
}

HTTPParseResult parseRequest(QByteArrayView buffer) {
    const qsizetype headerEnd = buffer.indexOf(QByteArrayView(kHeaderEnd));
    if (headerEnd < 0) {
        // Without this limit a client that never ends its headers would grow the buffer for as
        // long as it kept sending.
        if (buffer.size() > kMaxHeaderBytes) return HTTPParseFailure{431};
        return HTTPParseIncomplete{};
    }
    // Needed besides the check above: one read can bring up to 16384 bytes, so the end mark may
    // already be there but too far in.
    if (headerEnd > kMaxHeaderBytes) return HTTPParseFailure{431};

    // Stateless makes a UTF-8 sequence cut off at the end of the block an error instead of holding
    // it back for a later call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString block = decoder.decode(buffer.first(headerEnd));
    if (decoder.hasError()) return HTTPParseFailure{400};

    const QStringList lines = block.split(QStringLiteral("\r\n"));
    const QStringList words = lines.front().split(u' ', Qt::SkipEmptyParts);
    if (words.size() < 2) return HTTPParseFailure{400};

    ParsedHTTPRequest request;
    request.method = words[0].toUpper();
    QString target = words[1];
    // The path ends at whichever of "?" and "#" comes first: "/osc#a?b" has them at 4 and 6, so
    // the path is "/osc". With neither, cut is negative and the whole target is kept.
    const qsizetype cut = [&] {
        const qsizetype query = target.indexOf(u'?');
        const qsizetype fragment = target.indexOf(u'#');
        if (query < 0) return fragment;
        if (fragment < 0) return query;
        return std::min(query, fragment);
    }();
    request.path = cut < 0 ? target : target.left(cut);

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(u':');
        if (colon < 0) continue;
        // Only the first colon separates name and value, so "Host: stage:8080" keeps its port.
        request.headers.insert(trimmedSpaceTab(QStringView(lines[i]).left(colon)).toLower(),
                               trimmedSpaceTab(QStringView(lines[i]).mid(colon + 1)));
    }

    int64_t length = 0;
    if (const auto value = request.header(QStringLiteral("content-length")); value && !value->isEmpty()) {
        const auto parsed = parseInt64(*value);
        if (!parsed) return HTTPParseFailure{400};
        length = *parsed;
    }
    // A negative length would pass the upper limit and reach sliced(), which needs a length of
    // zero or more.
    if (length < 0) return HTTPParseFailure{400};
    if (length > kMaxBodyBytes) return HTTPParseFailure{413};

    const qsizetype bodyStart = headerEnd + kHeaderEnd.size();
    // Nothing has been consumed at this point; the caller keeps its buffer and tries again when
    // more bytes arrive.
    if (buffer.size() - bodyStart < length) return HTTPParseIncomplete{};
    request.body = buffer.sliced(bodyStart, qsizetype(length)).toByteArray();
    // With the end mark at 40 and a length of 10, the body starts at 44 and byteCount is 54. Bytes
    // from 54 on belong to the next request.
    request.byteCount = bodyStart + qsizetype(length);
    return request;
}

// The path is matched before the method counts, so an unknown path is notFound for every method
// and a known one with the wrong method is methodNotAllowed. "/osc/" is treated as "/osc", while
// "/" is too short to be cut.
WebRoute route(const QString& method, const QString& rawPath) {
    QString path = rawPath;
    if (path.size() >= 2 && path.endsWith(u'/')) path.chop(1);
    const bool get = method == QLatin1String("GET");
    const bool head = method == QLatin1String("HEAD");
    if (path.isEmpty() || path == QLatin1String("/") || path == QLatin1String("/index.html")) {
        return get || head ? WebRoute::page : WebRoute::methodNotAllowed;
    }
    if (path == QLatin1String("/status")) return get ? WebRoute::statusStream : WebRoute::methodNotAllowed;
    if (path == QLatin1String("/mimicbg.png")) {
        return get || head ? WebRoute::background : WebRoute::methodNotAllowed;
    }
    if (path == QLatin1String("/osc")) {
        return method == QLatin1String("POST") ? WebRoute::command : WebRoute::methodNotAllowed;
    }
    return WebRoute::notFound;
}

QString reasonPhrase(int status) {
    switch (status) {
        case 200:
            return QStringLiteral("OK");
        case 204:
            return QStringLiteral("No Content");
        case 400:
            return QStringLiteral("Bad Request");
        case 403:
            return QStringLiteral("Forbidden");
        case 404:
            return QStringLiteral("Not Found");
        case 405:
            return QStringLiteral("Method Not Allowed");
        case 413:
            return QStringLiteral("Payload Too Large");
        case 415:
            return QStringLiteral("Unsupported Media Type");
        case 431:
            return QStringLiteral("Request Header Fields Too Large");
        case 503:
            return QStringLiteral("Service Unavailable");
        default:
            return QStringLiteral("Error");
    }
}

// Status 503 with the detail "OSC control is off" gives the body "503 Service Unavailable: OSC
// control is off" and a line feed.
QByteArray errorResponse(int status, const QString& detail) {
    const QByteArray reason = reasonPhrase(status).toUtf8();
    QByteArray body = QByteArray::number(status) + ' ' + reason;
    if (!detail.isEmpty()) body += ": " + detail.toUtf8();
    body += '\n';
    return response("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason, "text/plain; charset=utf-8", "no-store",
                    body);
}

QByteArray htmlResponse(const QByteArray& utf8Text) {
    return response("HTTP/1.1 200 OK", "text/html; charset=utf-8", "no-store", utf8Text);
}

// Unlike the other replies this one may be cached, for 86400 seconds, which is one day.
QByteArray dataResponse(const QByteArray& bytes, const QByteArray& contentType) {
    return response("HTTP/1.1 200 OK", contentType, "max-age=86400", bytes);
}

const QByteArray& noContentResponse() {
    static const QByteArray bytes =
        QByteArrayLiteral("HTTP/1.1 204 No Content\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n");
    return bytes;
}

// There is no Content-Length because the stream has no known end; the events follow this header
// directly on the same connection.
const QByteArray& eventStreamHeader() {
    static const QByteArray bytes = QByteArrayLiteral(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "Connection: keep-alive\r\nX-Accel-Buffering: no\r\n\r\n");
    return bytes;
}

// Bytes without a blank line come back unchanged.
QByteArray headersOnly(const QByteArray& full) {
    const qsizetype end = full.indexOf(kHeaderEnd);
    return end < 0 ? full : full.left(end + kHeaderEnd.size());
}

Result<WebCommand, QString> decodeWebCommand(QByteArrayView json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError) return Failure(error.errorString());
    if (!document.isObject()) return Failure(QStringLiteral("The command is not a JSON object"));
    const QJsonObject object = document.object();
    const QJsonValue address = object.value(QStringLiteral("address"));
    if (!address.isString()) return Failure(QStringLiteral("The command has no address"));
    WebCommand command;
    command.address = address.toString();
    const QJsonValue args = object.value(QStringLiteral("args"));
    if (args.isUndefined() || args.isNull()) return command;
    if (!args.isArray()) return Failure(QStringLiteral("The arguments are not an array"));
    // One null, array or object among the arguments fails the whole command; the arguments already
    // collected are dropped.
    for (const QJsonValue& element : args.toArray()) {
        if (element.isBool()) {
            command.args.push_back(WebArgument{element.toBool()});
        } else if (element.isDouble()) {
            command.args.push_back(WebArgument{element.toDouble()});
        } else if (element.isString()) {
            command.args.push_back(WebArgument{element.toString()});
        } else {
            return Failure(QStringLiteral("Unsupported OSC argument type"));
        }
    }
    return command;
}

std::optional<osc::OscMessage> makeOSCMessage(const WebCommand& command) {
    if (!command.address.startsWith(QLatin1String("/tolvek/"))) return std::nullopt;
    osc::OscMessage message{command.address, {}};
    for (const WebArgument& argument : command.args) {
        if (const auto* text = std::get_if<QString>(&argument.value)) {
            message.arguments.emplace_back(*text);
        } else if (const auto* flag = std::get_if<bool>(&argument.value)) {
            message.arguments.emplace_back(*flag);
        } else {
            const double number = std::get<double>(argument.value);
            // The range is tested before the cast, because casting a double that does not fit into
            // int32_t is undefined. 5.0 becomes the integer 5; 2.5 and 2147483648 stay doubles,
            // and so does -2147483648, since the limit is symmetric.
            if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) <= 2147483647.0) {
                message.arguments.emplace_back(static_cast<int32_t>(number));
            } else {
                message.arguments.emplace_back(number);
            }
        }
    }
    return message;
}

}  // namespace tolvek::remote
