// The web remote's HTTP toolkit without sockets: the bounded parser, the
// router, the response bytes, the posted command, and the cross-site policy.

#include "remote/WebHTTP.h"
#include "remote/WebRequestPolicy.h"
#include "remote/RemoteTestSupport.h"

#include <QSysInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tolvek::remote {
namespace {

// Nothing comes back both for a parsed request and for one that still waits for bytes. A test that
// expects waiting therefore has to ask incomplete() instead.
std::optional<int> failureOf(const HTTPParseResult& result) {
    if (const auto* f = std::get_if<HTTPParseFailure>(&result)) return f->status;
    return std::nullopt;
}
bool incomplete(const HTTPParseResult& result) { return std::holds_alternative<HTTPParseIncomplete>(result); }
// On a wrong outcome the failure is recorded and an empty request returned, so the field checks
// that follow still run.
ParsedHTTPRequest requestOf(const HTTPParseResult& result) {
    EXPECT_TRUE(std::holds_alternative<ParsedHTTPRequest>(result));
    if (const auto* r = std::get_if<ParsedHTTPRequest>(&result)) return *r;
    return {};
}

// The parser sees whatever has arrived so far, so it must tell "wait for more" from "refuse".
// Without a header end, 8192 bytes may still wait, but one more gives 431. Content-Length is
// judged as soon as the header ends: 8193 gives 413 with no body byte received, and a value that
// is not a plain number gives 400. Reading such a value as 0 would let the bytes after it run as a
// request of their own.
TEST(WebHTTPParse, FailuresAndLimits) {
    const QByteArray pad(8192 - 20, 'a');
    const struct {
        QByteArray bytes;
        std::optional<int> failure;  // none: incomplete
        const char* why;
    } rows[] = {
        {QByteArray(8192, 'a'), std::nullopt, "8192 bytes without a header end wait"},
        {QByteArray(8193, 'a'), 431, "8193 bytes without a header end"},
        {"GET / HTTP/1.1\r\nX: " + QByteArray(8192, 'b') + "\r\n\r\n", 431, "header block over 8192"},
        {"GET\r\n\r\n", 400, "one word"},
        {"GET /\xff HTTP/1.1\r\n\r\n", 400, "not UTF-8"},
        {"POST /osc HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400, "negative length"},
        {"POST /osc HTTP/1.1\r\nContent-Length: 8193\r\n\r\n", 413, "over the body limit, before any body byte"},
        {"POST /osc HTTP/1.1\r\nContent-Length: 8192\r\n\r\n", std::nullopt, "the limit itself waits for the body"},
        {"POST /osc HTTP/1.1\r\nContent-Length: abc\r\n\r\nGET / HTTP/1.1\r\n\r\n", 400,
         "letters: refused, never read as 0"},
        {"POST /osc HTTP/1.1\r\nContent-Length: 12 \r\n\r\n", std::nullopt, "trimmed digits wait for the body"},
        {"POST /osc HTTP/1.1\r\nContent-Length: 0x10\r\n\r\n", 400, "hex"},
        {"POST /osc HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", 400, "beyond 64 bits"},
        {"GET / HTTP/1.1\nHost: x\n\n", std::nullopt, "bare line feeds never end the header"},
    };
    for (const auto& row : rows) {
        const HTTPParseResult result = parseRequest(row.bytes);
        // A row without a status expects waiting, which is checked explicitly; a request parsed
        // too early would also have no failure status.
        if (row.failure) {
            EXPECT_EQ(failureOf(result), row.failure) << row.why;
        } else {
            EXPECT_TRUE(incomplete(result)) << row.why;
        }
    }
    // Exactly 8192 header bytes are accepted.
    QByteArray exact = "GET / HTTP/1.1\r\nX: ";
    // The start is 19 bytes long, so 8173 more make 8192. The four bytes of the blank line are
    // added afterwards and don't count towards the limit.
    exact += QByteArray(8192 - exact.size(), 'c');
    EXPECT_EQ(requestOf(parseRequest(exact + "\r\n\r\n")).path, "/");
}

// One untidy request covers the clean-up steps: the method is put in upper case, the path is cut
// before the query, header names are matched in lower case, values are trimmed, and the line
// without a colon is skipped instead of failing the request.
TEST(WebHTTPParse, RequestFields) {
    const QByteArray bytes =
        "get /status?x=1#top HTTP/1.1\r\nHost:  127.0.0.1:8087 \r\nCONTENT-LENGTH: 4\r\nX-A: 1\r\nx-a: 2\r\n"
        "no colon here\r\n\r\nbodyGET /next";
    const ParsedHTTPRequest r = requestOf(parseRequest(bytes));
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, "/status");
    EXPECT_EQ(r.header("host"), QStringLiteral("127.0.0.1:8087"));
    EXPECT_EQ(r.header("x-a"), QStringLiteral("2")) << "a repeated header keeps the second";
    EXPECT_EQ(r.body, "body");
    // The count ends where the next request begins, so a caller can drop exactly these bytes from
    // its buffer and parse the rest. With a length of 4 the body is "body", and "GET /next" stays
    // untouched.
    EXPECT_EQ(r.byteCount, bytes.indexOf("GET /next"));
    EXPECT_EQ(requestOf(parseRequest("GET /a\r\n\r\n")).path, "/a") << "no protocol version";
    // Runs of spaces between the words count as one, the path ends at the first # or ?, and an
    // empty Content-Length means no body.
    EXPECT_EQ(requestOf(parseRequest("GET  /b#f?q   HTTP/1.1\r\nContent-Length:\r\n\r\n")).path, "/b");
    // Four of five body bytes have arrived, so the request waits and is not handed over short.
    EXPECT_TRUE(incomplete(parseRequest("POST /osc HTTP/1.1\r\nContent-Length: 5\r\n\r\nabcd")));
}

// The path is looked at before the method: a known path with the wrong method is methodNotAllowed,
// while an unknown path is notFound whatever the method. Matching is case-sensitive, so "get" is
// refused here; the parser has already put methods in upper case. HEAD is accepted for the page
// and the picture, but not for the status stream.
TEST(WebHTTPRoute, Table) {
    const struct {
        const char* method;
        const char* path;
        WebRoute route;
    } rows[] = {
        {"GET", "/", WebRoute::page},
        {"HEAD", "/", WebRoute::page},
        {"GET", "", WebRoute::page},
        {"GET", "/index.html", WebRoute::page},
        {"POST", "/", WebRoute::methodNotAllowed},
        {"GET", "/status", WebRoute::statusStream},
        {"GET", "/status/", WebRoute::statusStream},
        {"HEAD", "/status", WebRoute::methodNotAllowed},
        {"GET", "/mimicbg.png", WebRoute::background},
        {"HEAD", "/mimicbg.png", WebRoute::background},
        {"POST", "/osc", WebRoute::command},
        {"GET", "/osc", WebRoute::methodNotAllowed},
        {"GET", "/Status", WebRoute::notFound},
        {"DELETE", "/nothing", WebRoute::notFound},
        {"get", "/", WebRoute::methodNotAllowed},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(route(QString::fromLatin1(row.method), QString::fromLatin1(row.path)), row.route)
            << row.method << " " << row.path;
    }
}

// Responses are compared byte for byte because Content-Length has to match the body on a kept-open
// connection; a wrong count would make the client misread the next response. "404 Not Found" plus
// its line feed is 14 bytes.
TEST(WebHTTPResponses, Bytes) {
    EXPECT_EQ(errorResponse(404),
              "HTTP/1.1 404 Not Found\r\n"
              "Content-Type: text/plain; charset=utf-8\r\n"
              "Content-Length: 14\r\n"
              "Connection: keep-alive\r\n"
              "Cache-Control: no-store\r\n\r\n"
              "404 Not Found\n");
    EXPECT_EQ(errorResponse(503, "OSC control is off"),
              "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 44\r\n"
              "Connection: keep-alive\r\nCache-Control: no-store\r\n\r\n503 Service Unavailable: OSC control is off\n");
    EXPECT_EQ(errorResponse(418), errorResponse(418).replace("418 Error", "418 Error")) << "unknown codes read Error";
    EXPECT_TRUE(errorResponse(418).startsWith("HTTP/1.1 418 Error\r\n"));
    // The length counts UTF-8 bytes, not characters: 3 for the opening tag, 2 for the accented
    // letter and 4 for the closing tag make 9.
    EXPECT_EQ(htmlResponse("<p>é</p>"),
              "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 9\r\n"
              "Connection: keep-alive\r\nCache-Control: no-store\r\n\r\n<p>é</p>");
    // Data may be cached for a day, 86400 seconds, whereas pages and errors are marked no-store so
    // that they are fetched again.
    EXPECT_EQ(dataResponse("PNG", "image/png"),
              "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 3\r\n"
              "Connection: keep-alive\r\nCache-Control: max-age=86400\r\n\r\nPNG");
    EXPECT_EQ(noContentResponse(), "HTTP/1.1 204 No Content\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n");
    // The stream has no Content-Length because its end isn't known when the header goes out;
    // events follow on the same connection.
    EXPECT_EQ(eventStreamHeader(),
              "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
              "Connection: keep-alive\r\nX-Accel-Buffering: no\r\n\r\n");
    // The body is cut off after the blank line, but its length stays in the header. That is what a
    // HEAD reply needs: the headers a GET would have had.
    EXPECT_EQ(headersOnly(dataResponse("PNG", "image/png")),
              "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 3\r\n"
              "Connection: keep-alive\r\nCache-Control: max-age=86400\r\n\r\n");
    // 500 has no phrase of its own here and shares the fallback "Error" with 418 above.
    const struct {
        int code;
        const char* reason;
    } reasons[] = {{200, "OK"},
                   {204, "No Content"},
                   {400, "Bad Request"},
                   {403, "Forbidden"},
                   {404, "Not Found"},
                   {405, "Method Not Allowed"},
                   {413, "Payload Too Large"},
                   {415, "Unsupported Media Type"},
                   {431, "Request Header Fields Too Large"},
                   {503, "Service Unavailable"},
                   {500, "Error"}};
    for (const auto& row : reasons) EXPECT_EQ(reasonPhrase(row.code), row.reason) << row.code;
}

// Decoding checks the shape of the JSON, and makeOSCMessage() then checks the address and picks a
// type for each argument. The two can fail separately, so a command that decodes well may still
// give no message.
TEST(WebCommandDecode, ShapesAndMessages) {
    const auto start = decodeWebCommand(R"({"address":"/tolvek/start"})");
    ASSERT_TRUE(start.ok());
    EXPECT_EQ(makeOSCMessage(start.value()), (osc::OscMessage{"/tolvek/start", {}}));

    const auto mixed = decodeWebCommand(R"({"address":"/tolvek/x","args":[1,1.5,true,"on",2147483648,-2147483648,
                                          -2147483647,3.0],"other":{}})");
    ASSERT_TRUE(mixed.ok());
    const osc::OscMessage m = makeOSCMessage(mixed.value()).value();
    // Whole numbers become i if they fit, even when written as 3.0. 2147483648 is past the int32
    // maximum and becomes d, and so does -2147483648, since the lowest value taken as an integer
    // is -2147483647. True is sent as the tag T and still takes a place in the argument list, so
    // the first large number has index 4.
    EXPECT_EQ(m.typeTags(), "idTsddii");
    EXPECT_EQ(m.arguments[0].asInt32(), 1);
    EXPECT_EQ(m.arguments[1].asDouble(), 1.5);
    EXPECT_EQ(m.arguments[4].asDouble(), 2147483648.0);
    EXPECT_EQ(m.arguments[6].asInt32(), -2147483647);

    // A null in place of the list is taken like a missing list. A null inside the list is refused,
    // as the first row below shows.
    EXPECT_TRUE(decodeWebCommand(R"({"address":"/tolvek/a","args":null})").ok());
    const struct {
        const char* json;
        const char* why;
    } failures[] = {
        {R"({"address":"/tolvek/a","args":[null]})", "null argument"},
        {R"({"address":"/tolvek/a","args":[[1]]})", "array argument"},
        {R"({"address":"/tolvek/a","args":[{}]})", "object argument"},
        {R"({"address":"/tolvek/a","args":"on"})", "args not an array"},
        {R"({"args":[]})", "no address"},
        {R"({"address":5})", "address not a string"},
        {R"([1,2])", "not an object"},
        {R"({"address":)", "not JSON"},
    };
    for (const auto& row : failures) EXPECT_FALSE(decodeWebCommand(row.json).ok()) << row.why;
    EXPECT_EQ(decodeWebCommand(R"({"address":"/tolvek/a","args":[null]})").error(), "Unsupported OSC argument type");

    // Addresses outside /tolvek/ give no message, and the prefix is case-sensitive. This keeps
    // posted commands from reaching other OSC address spaces such as /eos.
    EXPECT_FALSE(makeOSCMessage(WebCommand{"/eos/key/go", {}}));
    EXPECT_FALSE(makeOSCMessage(WebCommand{"/TOLVEK/start", {}}));
    // Infinity and NaN have to go out as doubles. Casting them to an integer is undefined in C++,
    // so the range has to be tested before any conversion.
    const osc::OscMessage inf =
        makeOSCMessage(WebCommand{"/tolvek/n", {{std::numeric_limits<double>::infinity()}, {std::nan("")}}}).value();
    EXPECT_EQ(inf.typeTags(), "dd");
}

// Host must be loopback, localhost, one of the given addresses or one of the given names, compared
// as a whole and regardless of case; a port, if present, must be 8087. A rebound DNS name still
// shows up in Host, which is how it gets refused. Origin may be missing, but if sent it must be
// the server's own. Commands also need a JSON type, since a form on another site can post
// text/plain without a preflight request.
TEST(WebRequestPolicy, HostOriginAndContentType) {
    const QList<QHostAddress> local{QHostAddress("192.168.1.20"), QHostAddress("fe80::1")};
    const QStringList names{"stage-laptop", "stage-laptop.local"};
    // Builds requests without the parser, so header names must be written in lower case here, as
    // the parser would store them.
    const auto request = [](std::initializer_list<std::pair<QString, QString>> headers) {
        ParsedHTTPRequest r;
        for (const auto& [name, value] : headers) r.headers.insert(name, value);
        return r;
    };
    const struct {
        ParsedHTTPRequest request;
        WebRoute route;
        std::optional<int> refusal;
        const char* why;
    } rows[] = {
        {request({{"host", "192.168.1.20:8087"}}), WebRoute::page, std::nullopt, "own LAN address"},
        {request({{"host", "127.0.0.1:8087"}}), WebRoute::statusStream, std::nullopt, "loopback"},
        {request({{"host", "LocalHost:8087"}}), WebRoute::page, std::nullopt, "localhost"},
        {request({{"host", "[fe80::1]:8087"}}), WebRoute::page, std::nullopt, "IPv6 literal"},
        {request({{"host", "192.168.1.20"}}), WebRoute::page, std::nullopt, "no port"},
        {request({{"host", "evil.example:8087"}}), WebRoute::statusStream, 403, "rebound name"},
        {request({{"host", "stage-laptop:8087"}}), WebRoute::statusStream, std::nullopt, "own host name"},
        {request({{"host", "Stage-Laptop.local:8087"}}), WebRoute::page, std::nullopt, "own .local name"},
        {request({{"host", "stage-laptop.local."}}), WebRoute::page, std::nullopt, "own name, final dot"},
        {request({{"host", "stage-laptop.evil.example:8087"}}), WebRoute::page, 403, "own name in a foreign domain"},
        {request({{"host", "other-laptop.local:8087"}}), WebRoute::page, 403, "another machine's name"},
        {request({{"host", "stage-laptop.local:9999"}}), WebRoute::page, 403, "own name, another port"},
        {request({{"host", "stage-laptop:8087"}, {"origin", "http://stage-laptop:8087"}}), WebRoute::command, 415,
         "own name and origin; the type still counts"},
        {request({{"host", "192.168.1.99:8087"}}), WebRoute::page, 403, "another machine"},
        {request({{"host", "127.0.0.1:9999"}}), WebRoute::page, 403, "another port"},
        {request({}), WebRoute::page, 403, "no Host"},
        {request({{"host", "127.0.0.1:8087"}, {"origin", "http://127.0.0.1:8087"}}), WebRoute::page, std::nullopt,
         "own origin"},
        {request({{"host", "127.0.0.1:8087"}, {"origin", "http://evil.example"}}), WebRoute::page, 403,
         "foreign origin"},
        {request({{"host", "127.0.0.1:8087"}, {"origin", "null"}}), WebRoute::page, 403, "opaque origin"},
        {request({{"host", "127.0.0.1:8087"}, {"content-type", "application/json; charset=utf-8"}}), WebRoute::command,
         std::nullopt, "JSON command"},
        {request({{"host", "127.0.0.1:8087"}, {"content-type", "text/plain"}}), WebRoute::command, 415,
         "simple request type"},
        {request({{"host", "127.0.0.1:8087"}}), WebRoute::command, 415, "no type"},
    };
    for (const auto& row : rows) {
        const auto refusal = checkWebRequest(row.request, row.route, 8087, local, names);
        // The refusal is reduced to its status so that both sides compare as optionals: 403 for a
        // wrong Host or Origin, 415 for the content type, nothing for an accepted request.
        EXPECT_EQ(refusal ? std::optional<int>(refusal->status) : std::nullopt, row.refusal) << row.why;
    }
}

}  // namespace
}  // namespace tolvek::remote

namespace tolvek::remote {
namespace {

// Uses the real host name, so the outcome depends on the machine; without one there is nothing to
// compare and the test is skipped.
TEST(WebRequestPolicy, TheMachinesOwnNames) {
    const QString host = QSysInfo::machineHostName();
    if (host.isEmpty()) GTEST_SKIP() << "this machine has no host name";
    // Only the part before the first dot is used: a machine called stage.lan must be known as
    // stage and as stage.local.
    const QString first = host.section(u'.', 0, 0);
    const QStringList names = localHostNames();
    EXPECT_TRUE(names.contains(first));
    EXPECT_TRUE(names.contains(first + QStringLiteral(".local")));
}

}  // namespace
}  // namespace tolvek::remote
