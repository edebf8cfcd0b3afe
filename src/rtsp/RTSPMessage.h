#pragma once
// RTSP 1.0 requests as this server reads them: the request line, header
// lines, a blank line and an optional body counted by Content-Length, CR LF
// line ends. Parsing tells an incomplete request (more bytes may complete it)
// from one that can never parse; replies are two fixed lines (status and
// CSeq) and the caller's further lines.
//
// Pure values and functions; any thread.

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tolvek::rtsp {

struct RTSPMessage {
    QString command;                  // first word of the request line, as received
    QStringList commandParameters;    // the other words (empty words kept)
    int64_t sequence = 0;             // CSeq
    QHash<QString, QString> headers;  // names lower-cased, values trimmed of spaces and tabs
    std::optional<QString> body;
    qsizetype length = 0;  // bytes taken at the front of the parsed data

    // The status line and the CSeq line of a reply to this request.
    QStringList makeResponse(int code, const QString& reason) const;
};

struct RTSPParseResult {
    enum class Kind { message, incomplete, invalid };
    Kind kind = Kind::incomplete;
    RTSPMessage message;              // Kind::message
    std::optional<int64_t> sequence;  // Kind::invalid: the CSeq when one could be read
};

// Parses the request at the start of `data`. Prints one line for every
// refusal ("[RTSP] Message parse error: ...").
RTSPParseResult parseRTSPMessage(QByteArrayView data);

// The reply lines joined with CR LF and ended by CR LF CR LF, in UTF-8.
QByteArray replyText(const QStringList& lines);

// The status and CSeq lines of a reply to a request whose CSeq is unknown
// (a request that could not be read): the CSeq line is left out.
QStringList makeResponseWithoutRequest(int code, const QString& reason, std::optional<int64_t> sequence);

// The receive buffer of one RTSP connection: appends each chunk read from the
// socket, steps over interleaved data frames ("$", channel, 16-bit length)
// that the client sends, and hands every complete request to the handler, in
// order. Holds at most kMaxBufferedBytes.
class RTSPRequestFramer {
public:
    static constexpr qsizetype kMaxBufferedBytes = 65536;

    enum class Next { more, stop };  // stop: the connection has ended
    struct Handlers {
        // One complete request; `stop` when the reply ended the connection.
        std::function<Next(const RTSPMessage&)> request;
        // A request that can never parse; the connection answers and closes.
        std::function<void(std::optional<int64_t> sequence)> invalid;
    };

    // Feeds one chunk; runs the handlers from inside.
    void append(QByteArrayView chunk, const Handlers& handlers);
    void clear() { buffer_.clear(); }
    qsizetype bufferedBytes() const { return buffer_.size(); }

private:
    QByteArray buffer_;
};

}  // namespace tolvek::rtsp
