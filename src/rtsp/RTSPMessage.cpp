/*
 * Turns the bytes a client sends into requests and builds the text of replies. The framer collects
 * chunks in its buffer, steps over interleaved frames and gives the rest to parseRTSPMessage: an
 * incomplete result leaves the bytes for the next chunk, an invalid one empties the buffer, and a
 * message goes to the request handler. The length the parser reports moves the framer to the next
 * request, so it must cover headers, blank line and body exactly.
 */
#include "rtsp/RTSPMessage.h"

#include "rtsp/RTSPLog.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <functional>

namespace tolvek::rtsp {
namespace {

// Stateless makes a character cut off at the end an error instead of holding it for a later call.
// The decoding runs on conversion to QString, so hasError can only be asked after that.
std::optional<QString> decodeUtf8(QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// An optional sign, then decimal digits only, within the 64-bit range.
std::optional<int64_t> parseDecimal(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    qsizetype start = (text[0] == u'+' || text[0] == u'-') ? 1 : 0;
    if (start == text.size()) return std::nullopt;
    for (qsizetype i = start; i < text.size(); ++i)
        if (text[i] < u'0' || text[i] > u'9') return std::nullopt;
    // Only digits and a sign are left by now, so a failure means the value does not fit:
    // 9223372036854775808 gives nullopt.
    bool ok = false;
    const qlonglong value = (text[0] == u'+' ? text.mid(1) : text).toLongLong(&ok);
    if (!ok) return std::nullopt;
    return value;
}

QString trimSpacesAndTabs(const QString& text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t')) ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t')) --end;
    return text.mid(begin, end - begin);
}

// Prints the reason and builds the result together. The kind decides what the framer does:
// incomplete waits for more bytes, invalid drops the buffer.
RTSPParseResult refuse(RTSPParseResult::Kind kind, const QString& line, std::optional<int64_t> sequence = {}) {
    printLine(line);
    RTSPParseResult result;
    result.kind = kind;
    result.sequence = sequence;
    return result;
}

}  // namespace

QStringList RTSPMessage::makeResponse(int code, const QString& reason) const {
    return {QStringLiteral("RTSP/1.0 %1 %2").arg(code).arg(reason), QStringLiteral("CSeq: %1").arg(sequence)};
}

QStringList makeResponseWithoutRequest(int code, const QString& reason, std::optional<int64_t> sequence) {
    QStringList lines{QStringLiteral("RTSP/1.0 %1 %2").arg(code).arg(reason)};
    if (sequence) lines.append(QStringLiteral("CSeq: %1").arg(*sequence));
    return lines;
}

QByteArray replyText(const QStringList& lines) { return (lines.join(QStringLiteral("\r\n")) + "\r\n\r\n").toUtf8(); }

RTSPParseResult parseRTSPMessage(QByteArrayView data) {
    using Kind = RTSPParseResult::Kind;
    const qsizetype end = data.indexOf(QByteArrayView("\r\n\r\n"));
    if (end < 0) return refuse(Kind::incomplete, QStringLiteral("[RTSP] Message parse error: no end of headers"));
    const std::optional<QString> decoded = decodeUtf8(data.first(end));
    if (!decoded) return refuse(Kind::invalid, QStringLiteral("[RTSP] Message headers parse error: invalid UTF-8"));
    const QString& text = *decoded;

    if (text.startsWith(QStringLiteral("RTSP/1.0"))) {
        QStringList parts = text.split(u' ', Qt::SkipEmptyParts);
        if (parts.size() > 3) parts = QStringList{parts[0], parts[1], parts.mid(2).join(u' ')};
        const std::optional<int64_t> code = parts.size() >= 2 ? parseDecimal(parts[1]) : std::nullopt;
        // Responses are refused either way; only the printed line differs. "RTSP/1.0 200 OK" is
        // reported as an invalid format, "RTSP/1.0 404 Not Found" as status code 404.
        if (!code || *code < 300)
            return refuse(Kind::invalid, QStringLiteral("[RTSP] Message parse error: invalid response format"));
        return refuse(Kind::invalid, QStringLiteral("[RTSP] Message parse error: invalid status code %1").arg(*code));
    }

    const QStringList lines = text.split(QStringLiteral("\r\n"));
    if (lines.size() < 2) return refuse(Kind::invalid, QStringLiteral("[RTSP] Message parse error: no headers"));

    RTSPMessage message;
    QStringList words = lines[0].split(QRegularExpression(QStringLiteral("[ \t]")));
    message.command = words.takeFirst();
    message.commandParameters = words;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString& line = lines[i];
        const qsizetype colon = line.indexOf(u':');
        // A line without a name or without anything after the colon is skipped, not refused. An
        // empty "CSeq:" therefore ends below as a missing cseq.
        if (colon <= 0 || colon == line.size() - 1) continue;
        // insert replaces, so the last of several headers with the same name counts. The look-ups
        // below rely on the lower-cased keys.
        message.headers.insert(line.left(colon).toLower(), trimSpacesAndTabs(line.mid(colon + 1)));
    }

    const auto cseq = message.headers.constFind(QStringLiteral("cseq"));
    if (cseq == message.headers.cend())
        return refuse(Kind::invalid, QStringLiteral("[RTSP] Message parse error: no cseq"));
    const std::optional<int64_t> sequence = parseDecimal(*cseq);
    if (!sequence) return refuse(Kind::invalid, QStringLiteral("[RTSP] Message parse error: invalid cseq value"));
    message.sequence = *sequence;

    const qsizetype headerEnd = end + 4;
    message.length = headerEnd;
    const auto contentLength = message.headers.constFind(QStringLiteral("content-length"));
    if (contentLength != message.headers.cend()) {
        if (const std::optional<int64_t> n = parseDecimal(*contentLength)) {
            if (*n < 0)
                return refuse(Kind::invalid,
                              QStringLiteral("[RTSP] Message parse error: negative content-length (%1)").arg(*n),
                              message.sequence);
            // Compared with the bytes behind the headers, not added to headerEnd first, so a huge
            // value cannot overflow. With 100 bytes of headers, a content-length of 20 and 110
            // bytes received, 20 > 10 and the request stays incomplete until 10 more arrive.
            if (*n > data.size() - headerEnd)
                return refuse(
                    Kind::incomplete,
                    QStringLiteral("[RTSP] Message parse error: content-length (%1) exceeds available data").arg(*n));
            // A body that is not UTF-8 leaves the field empty, but its bytes still count in the
            // length, so the next request is found at the right place.
            message.body = decodeUtf8(data.sliced(headerEnd, static_cast<qsizetype>(*n)));
            message.length = headerEnd + static_cast<qsizetype>(*n);
        }
    }
    RTSPParseResult result;
    result.kind = Kind::message;
    result.message = std::move(message);
    return result;
}

void RTSPRequestFramer::append(QByteArrayView chunk, const Handlers& handlers) {
    buffer_.append(chunk);
    qsizetype processed = 0;
    bool ended = false;
    // Each pass takes one whole frame or request and only advances processed; the buffer itself is
    // cut once, after the loop.
    while (processed < buffer_.size()) {
        const QByteArrayView rest = QByteArrayView(buffer_).sliced(processed);
        if (rest[0] == '$') {
            if (rest.size() < 4) break;
            // The length is big-endian and leaves out the four bytes in front: 0x01 0x02 gives
            // 258, so the frame takes 262 bytes. The casts keep bytes above 0x7F from turning
            // negative where char is signed.
            const qsizetype length = (static_cast<uint8_t>(rest[2]) << 8) | static_cast<uint8_t>(rest[3]);
            if (rest.size() < length + 4) break;
            processed += length + 4;
            continue;
        }
        // The result owns its strings and does not point into the buffer, so the handler may clear
        // the buffer while it still reads the message.
        RTSPParseResult parsed = parseRTSPMessage(rest);
        if (parsed.kind == RTSPParseResult::Kind::incomplete) break;
        if (parsed.kind == RTSPParseResult::Kind::invalid) {
            // Nothing behind a request that can never parse could be read:
            // the connection answers it and ends.
            buffer_.clear();
            if (handlers.invalid) handlers.invalid(parsed.sequence);
            return;
        }
        processed += parsed.message.length;
        if (handlers.request && handlers.request(parsed.message) == Next::stop) {
            ended = true;
            break;
        }
    }
    if (ended) {
        // The request ended the connection, whose shutdown let the rest go.
        printLine(QStringLiteral("[RTSP] WARNING: bytesProcessed (%1) > messageBuffer.count (0), clearing buffer")
                      .arg(processed));
        buffer_.clear();
        return;
    }
    // What was handled goes before the size is checked, so the limit applies to the unfinished
    // rest alone and not to a large chunk of complete requests.
    buffer_.remove(0, processed);
    if (buffer_.size() > kMaxBufferedBytes) {
        printLine(QStringLiteral("[RTSP] Message buffer overflow, clearing"));
        buffer_.clear();
    }
}

}  // namespace tolvek::rtsp
