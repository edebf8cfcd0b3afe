#pragma once
// What the status-stream tests share: a status provider with fixed values,
// a manager that streams on a port of the test's choice with its frame timer
// running, a blocking RTSP client over a real TCP socket, and a peer program
// run while the test's event loop keeps turning.

#include "model/CaptureRTSPStatusProvider.h"
#include "rtsp/RTSPStreamingManager.h"
#include "support/TestSupport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

namespace tolvek::rtsp::test {

struct StatusValues {
    QString recordingDuration = QStringLiteral("00:12:34");
    bool isRecording = true;
    double stopwatchTime = 3725.9;
    bool stopwatchVisible = true;
    QList<Marker> markers;
    QString showNumber = QStringLiteral("12");
};

CaptureRTSPStatusProvider makeProvider(std::shared_ptr<StatusValues> values);

// A manager streaming on `port` (0: an ephemeral one) with a status provider
// and the 1/15 s frame timer, as the capture side runs it.
struct StreamingFixture {
    explicit StreamingFixture(uint16_t port = 0, RTSPServer::Options serverOptions = {});
    ~StreamingFixture();
    // Waits until the first configuration record reached the server.
    bool waitUntilConfigured(std::chrono::milliseconds timeout = tolvek::test::kGenerousWait);
    uint16_t port() const;
    QString statusURL() const;

    std::shared_ptr<StatusValues> values = std::make_shared<StatusValues>();
    std::unique_ptr<RTSPStreamingManager> manager;
};

// A blocking client on one TCP connection.
class RTSPTestClient {
public:
    explicit RTSPTestClient(uint16_t port);
    ~RTSPTestClient();
    bool isConnected() const { return fd_ >= 0; }
    void sendRaw(const QByteArray& bytes);
    // Sends a request with the given CSeq and extra header lines.
    void sendRequest(const QString& method, const QString& url, int cseq, const QStringList& headers = {});
    // One reply: headers and the body its Content-Length counts; empty on time-out or close.
    QByteArray readReply(std::chrono::milliseconds timeout = tolvek::test::kGenerousWait);
    // Interleaved frames and anything else: up to `bytes` bytes.
    QByteArray readBytes(qsizetype bytes, std::chrono::milliseconds timeout = tolvek::test::kGenerousWait);
    // True when the server closed the connection within the time.
    bool waitForClose(std::chrono::milliseconds timeout = tolvek::test::kGenerousWait);
    int fd() const { return fd_; }
    // Bytes read but not yet handed out.
    QByteArray takeBuffered() { return std::exchange(pending_, QByteArray()); }

private:
    bool fill(std::chrono::milliseconds timeout);
    int fd_ = -1;
    QByteArray pending_;
};

// The value of one header line of a reply ("Session"), or none.
std::optional<QString> replyHeader(const QByteArray& reply, const QString& name);
// The status code of a reply's first line, or 0.
int replyStatus(const QByteArray& reply);

struct PeerResult {
    int exitCode = -1;
    QByteArray output;  // standard output and error
    bool timedOut = false;
};
// Runs a program while pumping the event loop.
PeerResult runPeer(const QString& program, const QStringList& arguments,
                   std::chrono::milliseconds timeout = std::chrono::seconds(60));

}  // namespace tolvek::rtsp::test
