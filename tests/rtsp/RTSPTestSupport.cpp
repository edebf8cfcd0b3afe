/*
 * Runs a real streaming manager on loopback and gives tests two ways to reach it: a socket client
 * driven from the test itself and external player programs. The fixture wires the manager to
 * loopback addresses and a repeating render timer, and stops both when it goes. The client gathers
 * whatever arrives in one pending buffer, from which replies, raw bytes and interleaved frames are
 * taken in order. Every wait turns the Qt event loop in short slices or runs it outright, because
 * the manager lives on the test's thread and would stall otherwise.
 */
#include "RTSPTestSupport.h"

#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tolvek::rtsp::test {

// The callbacks share ownership of the values, so a test can change a field and have later calls
// return it, and the values outlive any copy of the provider.
CaptureRTSPStatusProvider makeProvider(std::shared_ptr<StatusValues> v) {
    CaptureRTSPStatusProvider p;
    p.recordingDuration = [v] { return v->recordingDuration; };
    p.isRecording = [v] { return v->isRecording; };
    p.isOSCRecording = [] { return false; };
    p.stopwatchVisible = [v] { return v->stopwatchVisible; };
    p.stopwatchTime = [v] { return v->stopwatchTime; };
    p.recordCleanVideo = [] { return true; };
    p.uploadsEnabled = [] { return false; };
    p.uploadsInProgress = [] { return false; };
    p.eosCueSnaps = [] { return true; };
    p.isLocalControlLocked = [] { return false; };
    p.markers = [v] { return v->markers; };
    p.appVersion = [] { return QStringLiteral("1.0"); };
    p.showNumber = [v] { return v->showNumber; };
    return p;
}

// Builds the manager with loopback addresses and no network path monitor, so the result does not
// depend on the machine's interfaces. Tests check for success through isStreaming() or
// waitUntilConfigured().
StreamingFixture::StreamingFixture(uint16_t port, RTSPServer::Options serverOptions) {
    serverOptions.port = port;
    RTSPStreamingManager::Dependencies deps;
    deps.displayLANIPv4Provider = [] { return std::optional<QString>(QStringLiteral("127.0.0.1")); };
    deps.resolvedLANIPv4Provider = [] { return std::optional<QString>(QStringLiteral("127.0.0.1")); };
    // The options are captured by value because the manager keeps this factory, which may be
    // called after the constructor's parameter is gone.
    deps.serverFactory = [serverOptions]() -> std::shared_ptr<RTSPServer> {
        return RTSPServer::create(serverOptions, [] { return std::optional<QString>(QStringLiteral("127.0.0.1")); });
    };
    deps.networkPathMonitorFactory = [] { return std::unique_ptr<NetworkPathMonitor>(); };
    manager = std::make_unique<RTSPStreamingManager>(std::move(deps));
    // A truthy result means that the start failed. Setup ends here without a render timer, so no
    // status frame is ever drawn.
    if (manager->startStreaming(1920, 1080)) return;
    manager->startBatteryMonitoring();
    manager->makePixelBufferPool();
    const CaptureRTSPStatusProvider provider = makeProvider(values);
    // The timer callback holds a plain pointer to the manager. This works because the manager is
    // also given the timer and the destructor stops rendering before the manager goes away.
    RTSPStreamingManager* m = manager.get();
    manager->setStatusRenderTimer(Scheduler::system().schedule(
        m, std::chrono::milliseconds(67), [m, provider] { m->renderStatusFrame(provider); },
        Scheduler::Repeat::repeating));
}

// Stops the frame source before the server it feeds. A test may have reset the manager already,
// hence the check.
StreamingFixture::~StreamingFixture() {
    if (!manager) return;
    manager->stopStatusRendering();
    manager->stopStreaming();
}

bool StreamingFixture::waitUntilConfigured(std::chrono::milliseconds timeout) {
    return tolvek::test::waitUntil([this] { return manager->isStatusConfigured(); }, timeout);
}

// Returns the port actually bound, which matters when 0 was asked for, or 0 when there is no
// server.
uint16_t StreamingFixture::port() const {
    const auto server = manager->rtspServer();
    return server ? server->port() : 0;
}

QString StreamingFixture::statusURL() const { return QStringLiteral("rtsp://127.0.0.1:%1/status").arg(port()); }

// Connects to loopback in blocking mode. On failure the descriptor becomes -1, which turns sending
// into a no-op and makes reads come back empty.
RTSPTestClient::RTSPTestClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

RTSPTestClient::~RTSPTestClient() {
    if (fd_ >= 0) ::close(fd_);
}

void RTSPTestClient::sendRaw(const QByteArray& bytes) {
    // MSG_NOSIGNAL matters when the server has already closed the connection: a plain send could
    // raise SIGPIPE and end the whole test program.
    if (fd_ >= 0) (void)::send(fd_, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL);
}

// Writes the request line, the CSeq, the extra headers and the blank line that ends the header
// block. The headers come without line ends.
void RTSPTestClient::sendRequest(const QString& method, const QString& url, int cseq, const QStringList& headers) {
    QString text = QStringLiteral("%1 %2 RTSP/1.0\r\nCSeq: %3\r\n").arg(method, url).arg(cseq);
    for (const QString& header : headers) text += header + QStringLiteral("\r\n");
    text += QStringLiteral("\r\n");
    sendRaw(text.toUtf8());
}

// Appends one chunk of received bytes to the pending buffer. It returns after a single successful
// read, so callers loop until they have enough. False means time-out, error or a connection closed
// by the server.
bool RTSPTestClient::fill(std::chrono::milliseconds timeout) {
    if (fd_ < 0) return false;
    // Keeps the event loop of the test thread turning: the manager lives there.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeout.count()) {
        pollfd p{fd_, POLLIN, 0};
        // Waits at most 10 ms at a time, so that the event loop below gets its turn even when
        // nothing arrives.
        const int ready = ::poll(&p, 1, 10);
        if (ready > 0) {
            char buffer[65536];
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) return false;
            pending_.append(buffer, got);
            return true;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return false;
}

// Works on the pending buffer first and reads more only when no complete reply is in it. Bytes
// after the reply stay buffered for the next call.
QByteArray RTSPTestClient::readReply(std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (true) {
        // Interleaved frames in front of a reply are skipped.
        while (pending_.size() >= 4 && pending_[0] == '$') {
            // An interleaved frame is '$', a channel byte and a 16-bit big-endian length. 24 00 00
            // 0F announces 15 bytes, so 19 are removed in all.
            const qsizetype length = (static_cast<uint8_t>(pending_[2]) << 8) | static_cast<uint8_t>(pending_[3]);
            if (pending_.size() < length + 4) break;
            pending_.remove(0, length + 4);
        }
        const qsizetype end = pending_.indexOf("\r\n\r\n");
        // A '$' still in front means an incomplete frame, whose payload could happen to contain
        // the blank-line pattern.
        if (end >= 0 && pending_[0] != '$') {
            qsizetype total = end + 4;
            const std::optional<QString> length = replyHeader(pending_.left(end + 4), QStringLiteral("Content-Length"));
            // The body may arrive later than the headers, so the reply is held back until header
            // and body bytes are all there. Without a Content-Length it ends at the blank line.
            if (length) total += length->toLongLong();
            if (pending_.size() >= total) {
                QByteArray reply = pending_.left(total);
                pending_.remove(0, total);
                return reply;
            }
        }
        // Each fill gets what is left of the one deadline, so a slow trickle of bytes cannot
        // stretch the total wait.
        const auto left = std::chrono::milliseconds(timeout.count() - timer.elapsed());
        if (left.count() <= 0 || !fill(left)) return {};
    }
}

// Unlike readReply, this leaves interleaved frames in the result. On time-out or close it returns
// the shorter amount that did arrive.
QByteArray RTSPTestClient::readBytes(qsizetype bytes, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (pending_.size() < bytes) {
        const auto left = std::chrono::milliseconds(timeout.count() - timer.elapsed());
        if (left.count() <= 0 || !fill(left)) break;
    }
    QByteArray out = pending_.left(bytes);
    pending_.remove(0, out.size());
    return out;
}

// Data received before the close is kept in the pending buffer, so it can still be read
// afterwards. A reset connection counts as closed. With a descriptor of -1, poll reports nothing
// and the call ends with false at the time-out.
bool RTSPTestClient::waitForClose(std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeout.count()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 10) > 0) {
            char buffer[65536];
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) return true;
            pending_.append(buffer, got);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return false;
}

std::optional<QString> replyHeader(const QByteArray& reply, const QString& name) {
    const QStringList lines = QString::fromUtf8(reply).split(QStringLiteral("\r\n"));
    for (const QString& line : lines) {
        // Stops at the blank line, so that lines of a session description such as "a=control:..."
        // are not taken for headers.
        if (line.isEmpty()) break;
        const qsizetype colon = line.indexOf(u':');
        // Splits at the first colon, which leaves a URL in the value whole.
        if (colon > 0 && line.left(colon).compare(name, Qt::CaseInsensitive) == 0) return line.mid(colon + 1).trimmed();
    }
    return std::nullopt;
}

// Takes the second word of the first line: "RTSP/1.0 404 Not Found" gives 404. An empty reply
// gives 0, which matches no expected status.
int replyStatus(const QByteArray& reply) {
    const QList<QByteArray> words = reply.left(reply.indexOf("\r\n")).split(' ');
    return words.size() >= 2 ? words[1].toInt() : 0;
}

// Uses a nested event loop, not a blocking wait, since the peer depends on a stream that is
// produced on this same thread.
PeerResult runPeer(const QString& program, const QStringList& arguments, std::chrono::milliseconds timeout) {
    PeerResult result;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // A program that does not start leaves the defaults: exit code -1, no output and not timed
    // out.
    if (!process.waitForStarted(5000)) return result;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    // A short-lived program may have finished already. Its signal would then be missed, and the
    // loop would run for the full time-out.
    if (process.state() != QProcess::NotRunning) loop.exec();
    if (process.state() != QProcess::NotRunning) {
        result.timedOut = true;
        process.kill();
        // Lets the killed process end, so that its remaining output and exit state can be
        // collected.
        process.waitForFinished(2000);
    }
    result.output = process.readAll();
    // A crash or kill is reported as -1, so it cannot pass for a clean exit with code 0.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

}  // namespace tolvek::rtsp::test
