#pragma once
// WebInterfaceServer: the web remote, an HTTP server (TCP port 8087) for a
// phone or laptop on the show network. Routes: the page ("/", "/index.html"),
// the status stream ("/status", server-sent events carrying the web status
// payload whenever it changes, ": ping" after 15 s of silence), the command
// endpoint ("/osc", a posted JSON command for the program's commands as the
// remote-control source, commands::handleRemoteCommand) and the page's background picture ("/mimicbg.png").
// Whether it runs follows OSCSettings.webInterfaceEnabled.
//
// Against cross-site use every request passes WebRequestPolicy (Host,
// Origin, the command's Content-Type). A command while OSC control is off is
// refused with 503 and a text the page shows. A HEAD request gets the
// headers only. At kMaxConnections a new client is still served: the oldest
// idle kept-alive connection is closed for it (a browser opens another when
// it needs one), else the oldest status stream (its page reconnects by
// itself); only when every connection has a request under way (or has not
// sent its first one yet) is the new one refused. Each stream keeps the payload it was last sent, so a stream
// opened between two changes still receives the next change.
//
// Lines go to the printer ("[WEB] "), the user debug log by default.
//
// Thread: main thread only; the listener and the connections live there.

#include "platform/Scheduler.h"
#include "remote/EngineContext.h"
#include "remote/RemoteBattery.h"
#include "remote/RemoteLog.h"
#include "remote/WebHTTPConnection.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <optional>

class QTcpServer;

namespace tolvek {
class OSCSettings;
class OSCStatus;
class ShowSettings;
class TapLabelSettings;
}  // namespace tolvek
namespace tolvek::qlab {
class QLabManager;
}

namespace tolvek::remote {

class RemoteCameraViewModel;

class WebInterfaceServer : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(int clientCount READ clientCount NOTIFY clientCountChanged)
    Q_PROPERTY(int streamCount READ streamCount NOTIFY streamCountChanged)
    Q_PROPERTY(std::optional<QString> lastError READ lastError NOTIFY lastErrorChanged)

public:
    static constexpr quint16 kDefaultPort = 8087;
    static constexpr int kMaxConnections = 8;
    static constexpr std::chrono::milliseconds kRetryDelay{2000};
    static constexpr std::chrono::milliseconds kStatusTick{250};
    static constexpr double kKeepAliveSeconds = 15.0;

    struct Environment {
        // None: Scheduler::system().
        Scheduler* scheduler = nullptr;
        // None: no battery is reported.
        RemoteBatteryMonitor* battery = nullptr;
        // None: the user debug log.
        RemoteLinePrinter printLine;
        quint16 port = kDefaultPort;
        // The addresses of this machine for the Host check; none: every
        // interface's, read at each request.
        std::function<QList<QHostAddress>()> localAddresses;
        // This machine's names for the Host check; none: its host name and
        // that name under ".local", read at each request.
        std::function<QStringList()> localNames;
    };

    explicit WebInterfaceServer(Environment environment, QObject* parent = nullptr);
    ~WebInterfaceServer() override;

    // The objects the server reads and writes, wired by the main window:
    // the settings, show settings, status, tap labels, QLab link and remote
    // view model of the context, each held weakly (the others are not used).
    void setEngines(const EngineContext& engines);

    // Starts the server when the setting is on and it is not running yet;
    // stops it otherwise.
    void applyWebInterfaceSetting();
    // Closes every client and the listener; restores battery monitoring.
    void stop();

    bool isRunning() const { return isRunning_; }
    int clientCount() const { return int(connections_.size()); }
    int streamCount() const { return streamCount_; }
    const std::optional<QString>& lastError() const { return lastError_; }
    quint16 port() const { return port_; }

    // "http://<LAN address>:<port>", none without a LAN IPv4 address.
    std::optional<QString> webURLString() const;

    // The current payload as compact JSON, none when it cannot be encoded.
    std::optional<QByteArray> makeStatusPayloadData() const;

signals:
    void isRunningChanged(bool isRunning);
    void clientCountChanged(int clientCount);
    void streamCountChanged(int streamCount);
    void lastErrorChanged(const std::optional<QString>& lastError);

private:
    struct Client {
        WebHTTPConnection* connection = nullptr;  // owned; deleted later
        std::optional<QByteArray> lastPayload;    // last data frame sent on this stream
        double lastSendAt = 0;
        uint64_t admission = 0;  // order of admission: lower is older
    };

    void start();
    void listenerFailed(const QString& description, bool addressInUse);
    void scheduleRetry();
    void acceptConnections();
    // Closes the oldest idle connection, else the oldest stream; false when
    // every connection has a request under way.
    bool makeRoom();
    void removeConnection(WebHTTPConnection& connection);
    void handleRequest(const ParsedHTTPRequest& request, WebHTTPConnection& connection);
    void handleCommand(const QByteArray& body, WebHTTPConnection& connection);
    void openStatusStream(WebHTTPConnection& connection);
    void updateStreamState();
    void broadcastStatus();
    void setRunning(bool running);
    void setLastError(std::optional<QString> error);
    std::optional<QByteArray> mimicBackgroundPNG();
    RemoteCameraViewModel* cameraViewModel() const;
    void log(const QString& message) const;

    Scheduler& scheduler_;
    RemoteBatteryMonitor* battery_;
    RemoteLinePrinter printLine_;
    std::function<QList<QHostAddress>()> localAddresses_;
    std::function<QStringList()> localNames_;
    quint16 port_;

    QPointer<OSCSettings> oscSettings_;
    QPointer<ShowSettings> showSettings_;
    QPointer<OSCStatus> oscStatus_;
    QPointer<TapLabelSettings> tapLabelSettings_;
    QPointer<qlab::QLabManager> qlabManager_;
    RemoteCameraViewModel* cameraViewModel_ = nullptr;
    QPointer<QObject> cameraViewModelObject_;

    QTcpServer* listener_ = nullptr;  // owned (child)
    QHash<QUuid, Client> connections_;
    uint64_t admissions_ = 0;
    ScheduledTask statusTimer_;
    ScheduledTask retryTask_;
    bool hasRetried_ = false;
    bool isRunning_ = false;
    int streamCount_ = 0;
    std::optional<QString> lastError_;
    std::optional<std::optional<QByteArray>> backgroundImage_;
    std::optional<bool> previousBatteryMonitoringEnabled_;
};

// The page text served for "/" and "/index.html" (UTF-8).
const QByteArray& webRemotePageText();

}  // namespace tolvek::remote
