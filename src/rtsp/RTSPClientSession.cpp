/*
 * Serves one RTSP client, from its first request to the end of its RTP session. Received bytes go
 * through the framer to processRequest(), whose replies leave by write(), the same path that
 * interleaved RTP frames take. DESCRIBE picks the stream, SETUP creates the RTP session and PLAY
 * lets send() pass access units on to it. end() asks the server to remove the connection, while
 * shutdown() releases the sockets, notifiers and timer. Everything here shares its state without
 * locks.
 */
#include "rtsp/RTSPClientSession.h"

#include "platform/EventQueue.h"
#include "rtsp/RTSPLog.h"
#include "rtsp/RTSPSessionDescription.h"

#include <QDateTime>
#include <QLocale>
#include <QRandomGenerator>
#include <QUrl>

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace tolvek::rtsp {
namespace {

constexpr char kStatus[] = "status";
constexpr char kVideo[] = "video";

std::optional<QUrl> requestURL(const RTSPMessage& message) {
    if (message.commandParameters.isEmpty()) return std::nullopt;
    QUrl url(message.commandParameters.first(), QUrl::StrictMode);
    // A URL without a scheme is refused, so a bare "*" or a relative path gives nothing.
    if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
    return url;
}

QString pathWithoutLeadingSlash(const QUrl& url) {
    QString path = url.path(QUrl::FullyEncoded);
    if (path.startsWith(u'/')) path.remove(0, 1);
    return path;
}

// The numbers of "a-b" within 0 ... maximum; pieces that are not such a
// number are skipped.
QList<int> portOrChannelNumbers(const QString& text, int maximum) {
    // "5000-5001" gives 5000 and 5001. With a maximum of 65535, "70000-x" gives an empty list,
    // which the caller takes as no usable value.
    QList<int> numbers;
    for (const QString& piece : text.split(u'-', Qt::SkipEmptyParts)) {
        qsizetype start = (piece[0] == u'+' || piece[0] == u'-') ? 1 : 0;
        if (start == piece.size()) continue;
        bool digits = true;
        // QChar::isDigit() accepts the digits of other scripts too; the comparison keeps to ASCII.
        for (qsizetype i = start; i < piece.size(); ++i) digits = digits && piece[i].isDigit() && piece[i] < u'\x80';
        if (!digits) continue;
        bool ok = false;
        const int value = piece.toInt(&ok);
        // ok is false for a number too large for an int, so an overflow is skipped like any other
        // bad piece.
        if (ok && value >= 0 && value <= maximum) numbers.append(value);
    }
    return numbers;
}

}  // namespace

// An empty path means the video stream, so a URL with just a host works. Case and outer spaces do
// not matter: " Status" finds the status stream. A disabled stream gives nothing, the same as an
// unknown name.
std::optional<QString> resolveStream(const QString& path, bool videoEnabled, bool statusEnabled) {
    const QString name = path.trimmed().toLower();
    if ((name.isEmpty() || name == QLatin1String(kVideo)) && videoEnabled) return QString::fromLatin1(kVideo);
    if (name == QLatin1String(kStatus) && statusEnabled) return QString::fromLatin1(kStatus);
    return std::nullopt;
}

RTSPClientConnection::RTSPClientConnection(FileDescriptor socket, std::optional<IPv4Endpoint> peer,
                                           RTSPServerContext& server, EventQueue& queue, Scheduler& scheduler,
                                           Options options)
    : socket_(std::move(socket)),
      peer_(peer),
      server_(server),
      queue_(queue),
      scheduler_(scheduler),
      options_(options) {
    // A peer that vanishes while the connection is idle is found after about
    // 15 s (5 s idle, two unanswered probes 5 s apart).
    (void)enableKeepalive(socket_.get(), TcpKeepaliveOptions{5, 5, 2});
    readNotifier_ = watchSocket(queue_, socket_.get(), QSocketNotifier::Read, [this] { onReadable(); });
    writeNotifier_ = watchSocket(queue_, socket_.get(), QSocketNotifier::Write, [this] { onWritable(); });
    // A socket is writable nearly all the time, so this notifier would fire without pause. write()
    // turns it on when bytes are left over.
    writeNotifier_->setEnabled(false);
    restartIdleTimer();
}

RTSPClientConnection::~RTSPClientConnection() {
    // A valid socket shows that shutdown() has not run. The notifiers and the timer hold callbacks
    // with this object's pointer, so they must be released before it is gone.
    if (socket_.isValid()) {
        printLine(QStringLiteral("[RTSP] WARNING: RTSPClientConnection deallocated without shutdown being called"));
        shutdown();
    }
}

QString RTSPClientConnection::description() const {
    if (!peer_) return QStringLiteral("unknown:0");
    return QStringLiteral("%1:%2").arg(peer_->addressText()).arg(peer_->port);
}

// Runs at construction, for incoming RTSP bytes and for RTCP reports from a UDP client. Without
// any of these for the session timeout, the connection ends. The check keeps a timer from being
// started after shutdown().
void RTSPClientConnection::restartIdleTimer() {
    if (!socket_.isValid()) return;
    idleTimer_ = scheduler_.schedule(queue_, options_.sessionTimeout, [this] {
        printLine(QStringLiteral("[RTSP] Closing idle session ") + description());
        end();
    });
}

// Reads at most 8 x 16 KiB = 128 KiB a call, so a busy client cannot hold up the queue. The socket
// is tested before each pass because handling a chunk may have ended the connection.
void RTSPClientConnection::onReadable() {
    char buffer[16384];
    for (int pass = 0; pass < 8 && socket_.isValid(); ++pass) {
        const ssize_t got = ::recv(socket_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            handleIncomingData(QByteArrayView(buffer, got));
            // A read that does not fill the buffer has emptied the socket for now; the notifier
            // reports whatever comes later.
            if (got < static_cast<ssize_t>(sizeof buffer)) return;
            continue;
        }
        // These errors mean "nothing at the moment", not a broken connection, so they must not
        // reach the end-of-stream path below.
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        handleIncomingData({});  // closed, or reset by the peer
        return;
    }
}

void RTSPClientConnection::handleIncomingData(QByteArrayView chunk) {
    if (ending_ || !socket_.isValid()) return;
    // onReadable() passes an empty chunk when the peer has closed or the read failed.
    if (chunk.isEmpty()) {
        end();
        return;
    }
    restartIdleTimer();
    RTSPRequestFramer::Handlers handlers;
    // The return value tells the framer whether to go on with further requests from the same
    // chunk.
    handlers.request = [this](const RTSPMessage& message) { return processRequest(message); };
    handlers.invalid = [this](std::optional<int64_t> sequence) { answerInvalid(sequence); };
    framer_.append(chunk, handlers);
}

// Answers input that the framer could not read as a request, with the sequence number if one was
// found. The reply is written before end(), while the socket is still open.
void RTSPClientConnection::answerInvalid(std::optional<int64_t> sequence) {
    write(replyText(options_.refuse ? makeResponseWithoutRequest(503, QStringLiteral("Service Unavailable"), sequence)
                                    : makeResponseWithoutRequest(400, QStringLiteral("Bad Request"), sequence)));
    end();
}

// The flag is set before the server is told, so a nested or second call returns at once and the
// removal is asked for once. Callers go on using members afterwards, as processRequest() does with
// ending_, so removeConnection() must not destroy the object on the spot.
void RTSPClientConnection::end() {
    if (ending_) return;
    ending_ = true;
    server_.removeConnection(this);
}

// Sends directly only while the backlog is empty; otherwise new bytes would overtake older ones
// and break up a reply or an interleaved frame.
void RTSPClientConnection::write(QByteArrayView bytes) {
    if (!socket_.isValid() || bytes.isEmpty()) return;
    if (backlog_.isEmpty()) {
        const ssize_t sent =
            ::send(socket_.get(), bytes.data(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent == bytes.size()) return;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;  // the read side ends it
        // Keeps the unsent tail: if 1000 of 1500 bytes went out, the last 500 join the backlog.
        // After a "would block" error nothing was sent and the whole view is kept.
        bytes = bytes.sliced(sent > 0 ? sent : 0);
    }
    // The limit is tested before appending, so the backlog does not grow past it. A client that
    // stops reading is closed instead of using up memory.
    if (backlog_.size() + bytes.size() > kMaxBacklogBytes) {
        printLine(QStringLiteral("[RTSP] Client not reading, closing ") + description());
        end();
        return;
    }
    backlog_.append(bytes);
    if (writeNotifier_) writeNotifier_->setEnabled(true);
}

void RTSPClientConnection::onWritable() {
    while (!backlog_.isEmpty() && socket_.isValid()) {
        const ssize_t sent = ::send(socket_.get(), backlog_.constData(), static_cast<size_t>(backlog_.size()),
                                    MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent <= 0) {
            // The socket is full again; the notifier stays on and the rest waits for the next
            // call.
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
            // After a real error the remaining bytes cannot be delivered. Clearing them also lets
            // the notifier be turned off below.
            backlog_.clear();
            break;
        }
        backlog_.remove(0, sent);
    }
    if (writeNotifier_) writeNotifier_->setEnabled(false);
}

void RTSPClientConnection::writeFrame(QByteArrayView frame) { write(frame); }

// The address at which this client reached the server, which on a host with several interfaces is
// the one it can use. Gives nothing for a failed call or a socket that is not IPv4.
std::optional<QString> RTSPClientConnection::localAddress() const {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(socket_.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET)
        return std::nullopt;
    return ipv4AddressText(ntohl(local.sin_addr.s_addr));
}

RTSPRequestFramer::Next RTSPClientConnection::processRequest(const RTSPMessage& message) {
    const QString command = message.command.toLower();
    printLine(QStringLiteral("[RTSP] Received: ") + command + u' ' + message.commandParameters.join(u' '));
    // A refusing connection answers its first request with 503 whatever the command, then ends.
    if (options_.refuse) {
        write(replyText(message.makeResponse(503, QStringLiteral("Service Unavailable"))));
        end();
        return RTSPRequestFramer::Next::stop;
    }
    QStringList reply;
    bool endsConnection = false;
    if (command == QLatin1String("options")) {
        reply = message.makeResponse(200, QStringLiteral("OK"));
        reply << QStringLiteral("Server: Tolvek/1.0")
              << QStringLiteral("Public: DESCRIBE, SETUP, TEARDOWN, PLAY, OPTIONS");
    } else if (command == QLatin1String("describe")) {
        reply = describe(message);
    } else if (command == QLatin1String("setup")) {
        reply = setup(message);
    } else if (command == QLatin1String("play")) {
        // PLAY needs the RTP session of an earlier SETUP, and a second PLAY while playing is
        // turned down with 455.
        if (!rtpSession_) {
            reply = message.makeResponse(454, QStringLiteral("Session not found"));
        } else if (sessionState_ == RTSPSessionState::playing) {
            reply = message.makeResponse(455, QStringLiteral("Wrong state"));
            reply << QStringLiteral("Allow: DESCRIBE, OPTIONS, SETUP");
        } else {
            sessionState_ = RTSPSessionState::playing;
            // sendAccessUnit() gets this flag as waitingForIDR, so the client's picture starts at
            // a key frame.
            bFirst_ = true;
            reply = message.makeResponse(200, QStringLiteral("OK"));
            if (rtspSessionId_) reply << QStringLiteral("Session: ") + *rtspSessionId_;
            printLine(QStringLiteral("[RTSP] Playing session"));
            server_.connectionStateChanged();
        }
    } else if (command == QLatin1String("teardown")) {
        reply = message.makeResponse(200, QStringLiteral("OK"));
        // Ending is put off until the reply has been written, since write() does nothing once the
        // socket is closed.
        endsConnection = true;
    } else if (command == QLatin1String("get_parameter")) {
        // The keep-alive of clients told a session time-out.
        reply = message.makeResponse(200, QStringLiteral("OK"));
        if (rtspSessionId_) reply << QStringLiteral("Session: ") + *rtspSessionId_;
    } else {
        reply = message.makeResponse(405, QStringLiteral("Method not recognised"));
        reply << QStringLiteral("Allow: DESCRIBE, SETUP, TEARDOWN, PLAY, OPTIONS");
    }
    if (!reply.isEmpty()) write(replyText(reply));
    if (endsConnection) {
        end();
        return RTSPRequestFramer::Next::stop;
    }
    // write() itself may have ended the connection when the backlog was too long; the framer must
    // then stop as well.
    return ending_ ? RTSPRequestFramer::Next::stop : RTSPRequestFramer::Next::more;
}

// Checks in order: a bad URL gives 400, an unknown or disabled stream 404, and a stream without a
// configuration record 503, as there are no parameter sets to describe yet.
QStringList RTSPClientConnection::describe(const RTSPMessage& message) {
    const std::optional<QUrl> url = requestURL(message);
    if (!url) return message.makeResponse(400, QStringLiteral("Bad Request"));
    const std::optional<QString> stream =
        resolveStream(pathWithoutLeadingSlash(*url), server_.isVideoStreamEnabled(), server_.isStatusStreamEnabled());
    if (!stream) return message.makeResponse(404, QStringLiteral("Stream not found"));
    const bool status = *stream == QLatin1String(kStatus);
    const QByteArray record = status ? server_.statusConfigDataSnapshot() : server_.videoConfigDataSnapshot();
    if (record.isEmpty()) return message.makeResponse(503, QStringLiteral("Stream not ready"));

    const std::optional<QString> local = localAddress();
    RTSPStreamDescriptionInput input;
    input.sessionName = status ? QStringLiteral("Tolvek Status Stream") : QStringLiteral("Tolvek Live Stream");
    input.controlId = status ? kStatusStreamId : kVideoStreamId;
    input.bitrate = status ? server_.statusBitrate() : server_.videoBitrate();
    input.configRecord = record;
    input.localAddress = local.value_or(QString());
    const QStringList sdp = makeSessionDescription(input);
    if (sdp.isEmpty()) {
        // A client cannot play from an empty description: say so rather than 200.
        printLine(QStringLiteral("[RTSP] Session description unavailable for ") + *stream);
        return message.makeResponse(500, QStringLiteral("Internal Server Error"));
    }
    // The choice made here decides which stream ID setup() expects and which units send() lets
    // through. The server is told only when it changes.
    if (streamPath_ != *stream) {
        streamPath_ = *stream;
        server_.connectionStateChanged();
    }
    // Built for its length alone: Content-Length counts UTF-8 bytes, which can be more than the
    // characters of the string. The two line ends have to match what replyText() adds to the
    // reply.
    const QByteArray body = (sdp.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n\r\n")).toUtf8();
    QStringList reply = message.makeResponse(200, QStringLiteral("OK"));
    if (local) reply << QStringLiteral("Content-base: rtsp://%1/%2/").arg(*local, *stream);
    reply << QStringLiteral("Date: ") + QLocale::system().toString(QDateTime::currentDateTime(), QLocale::LongFormat);
    reply << QStringLiteral("Content-Type: application/sdp");
    reply << QStringLiteral("Content-Length: %1").arg(body.size());
    // The empty line that separates the headers from the body.
    reply << QString();
    // replyText() ends the lines with CR LF CR LF, which is the body's own end.
    reply << sdp;
    return reply;
}

QStringList RTSPClientConnection::setup(const RTSPMessage& message) {
    const std::optional<QUrl> url = requestURL(message);
    if (!url) return message.makeResponse(461, QStringLiteral("Unsupported Transport"));
    const QString path = pathWithoutLeadingSlash(*url);
    const QStringList pieces = path.split(u'/', Qt::SkipEmptyParts);
    // The stream ID is the last part of the path, whatever comes before it; a trailing slash is
    // ignored because empty parts are skipped.
    const QString id = pieces.isEmpty() ? path : pieces.last();
    // Unless a DESCRIBE has chosen the status stream, the video stream's ID is expected.
    const QString expected = streamPath_ == QLatin1String(kStatus) ? kStatusStreamId : kVideoStreamId;
    if (id != expected) {
        printLine(QStringLiteral("[RTSP] Stream ID mismatch: got '%1', expected '%2'").arg(id, expected));
        return message.makeResponse(404, QStringLiteral("Stream ID not recognised"));
    }
    // One RTP session per connection: a second SETUP opens no further socket.
    if (rtpSession_) return message.makeResponse(455, QStringLiteral("Method not valid in this state"));
    std::unique_ptr<RTPSession> session = makeRTPSession(message);
    if (!session) return message.makeResponse(461, QStringLiteral("Unsupported Transport"));
    rtpSession_ = std::move(session);
    rtspSessionId_ = QString::number(QRandomGenerator::system()->generate());
    const QString transport = rtpSession_->transport().transportHeader();
    QStringList reply = message.makeResponse(200, QStringLiteral("OK"));
    // Tells the client the same time that restartIdleTimer() uses, so it knows how often to send a
    // sign of life.
    reply << QStringLiteral("Session: %1;timeout=%2").arg(*rtspSessionId_).arg(options_.sessionTimeout.count());
    reply << QStringLiteral("Transport: ") + transport;
    printLine(QStringLiteral("[RTSP] Session created for %1 stream: %2")
                  .arg(streamPath_.value_or(QStringLiteral("unknown")), transport));
    return reply;
}

// Looks for interleaved channels first and for UDP ports second, whatever their order in the
// header. A null result makes setup() answer 461.
std::unique_ptr<RTPSession> RTSPClientConnection::makeRTPSession(const RTSPMessage& message) {
    const auto header = message.headers.constFind(QStringLiteral("transport"));
    if (!socket_.isValid() || header == message.headers.cend()) {
        printLine(QStringLiteral("[RTSP] No transport header in SETUP"));
        return nullptr;
    }
    printLine(QStringLiteral("[RTSP] Transport header: ") + *header);
    const QStringList parameters = header->split(u';');
    for (const QString& parameter : parameters) {
        if (!parameter.startsWith(QLatin1String("interleaved="))) continue;
        // Both "interleaved=" and "client_port=" are 12 characters long, so mid(12) leaves the
        // value: "0-1" gives channels 0 and 1.
        const QList<int> channels = portOrChannelNumbers(parameter.mid(12), 255);
        // An unusable value ends this search only; the client_port search below still gets its
        // turn.
        if (channels.isEmpty()) break;
        // A lone channel 255 has no partner: its RTCP channel is announced as 255 too.
        const int rtcp = channels.size() > 1 ? channels[1] : std::min(channels[0] + 1, 255);
        // The transport keeps a plain pointer to this connection as its writer. That holds because
        // the connection owns the session and closes its transport in shutdown().
        return std::make_unique<RTPSession>(std::make_unique<RTPSessionInterleaved>(
            static_cast<uint8_t>(channels[0]), static_cast<uint8_t>(rtcp), static_cast<InterleavedWriter&>(*this)));
    }
    for (const QString& parameter : parameters) {
        if (!parameter.startsWith(QLatin1String("client_port="))) continue;
        const QList<int> ports = portOrChannelNumbers(parameter.mid(12), 65535);
        if (ports.isEmpty()) break;
        // A lone port 6000 gets 6001 for RTCP; a lone 65535 is paired with itself, as the sum
        // would not fit in 16 bits.
        const int rtcp = ports.size() > 1 ? ports[1] : std::min(ports[0] + 1, 65535);
        if (auto udp = RTPSessionUDP::create(peer_, static_cast<uint16_t>(ports[0]), static_cast<uint16_t>(rtcp))) {
            // The client's receiver reports keep a quiet RTSP connection alive.
            udp->watchReports(queue_, [this] { restartIdleTimer(); });
            return std::make_unique<RTPSession>(std::move(udp));
        }
        break;
    }
    printLine(QStringLiteral("[RTSP] No suitable transport found in RTSP SETUP"));
    return nullptr;
}

// Units of the other stream, or those arriving before PLAY or after end(), are dropped here, so
// the caller may offer every access unit to every connection.
void RTSPClientConnection::send(const QList<QByteArray>& nalUnits, const QString& streamPath, double presentationTime) {
    if (streamPath_ != streamPath || sessionState_ != RTSPSessionState::playing || !rtpSession_ || nalUnits.isEmpty() ||
        ending_)
        return;
    rtpSession_->sendAccessUnit(nalUnits, presentationTime, bFirst_);
}

void RTSPClientConnection::shutdown() {
    // The transport is closed first: over UDP this stops the RTCP callback, which would restart
    // the idle timer of this object.
    if (rtpSession_) rtpSession_->transport().closeTransport();
    rtpSession_.reset();
    rtspSessionId_.reset();
    sessionState_ = RTSPSessionState::setup;
    streamPath_.reset();
    framer_.clear();
    idleTimer_.cancel();
    // Both notifiers are released before the socket is closed, because they watch its descriptor.
    // Once the socket is gone, write() and restartIdleTimer() do nothing.
    releaseNotifier(readNotifier_);
    releaseNotifier(writeNotifier_);
    backlog_.clear();
    socket_.reset();
}

}  // namespace tolvek::rtsp
