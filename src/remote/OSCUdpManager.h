#pragma once
// OSCUdpManager: the OSC control server. While OSC control is on it listens
// on one UDP port (3087 unless the user chose another), answers the status
// queries "/tolvek/status" and "/tolvek/status/json" (any letter case) with
// "/tolvek/out/status" plus "/tolvek/out/status/markers", or with
// "/tolvek/out/status/json", hands every other "/tolvek/" message to the
// program's commands as the remote-control source (commands::
// handleRemoteCommand), and advertises the port by
// DNS-SD ("_tolvek._udp.", "Tolvek"). It follows the settings' OSC-control
// switch by itself.
//
// Replies go to the sender's host, at the port the query's first argument
// names (1..65535) or else the sender's port, and leave from the listening
// port. At most kMaxRepliesPerSecond queries per host are answered (a burst
// of as many), so the server cannot be used to flood a third host; refused
// queries are counted and reported once a second per host at most.
//
// Lines go to the printer ("OSC UDP: ", "Bonjour: "), standard output by
// default.
//
// Threads: created, used and destroyed on the main thread, where every
// handler runs. The socket lives on the server's receive queue
// ("com.tolvek.oscudp.receive"), where datagrams are decoded; each message
// hops to the main thread and is dropped once the server is gone. Replies are
// sent synchronously through that queue.

#include "platform/ServiceDiscoveryBackend.h"
#include "platform/osc/OscTypes.h"
#include "remote/EngineContext.h"
#include "remote/RemoteLog.h"
#include "remote/ReplyRateLimiter.h"
#include "remote/TolvekBonjourService.h"
#include "remote/TolvekStatusResponse.h"

#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace tolvek {
class Clock;
class EventQueue;
class OSCSettings;
class OSCStatus;
class ShowSettings;
}  // namespace tolvek

namespace tolvek::osc {
class OscUdpSocket;
}
namespace tolvek::qlab {
class QLabManager;
}

namespace tolvek::remote {

class RemoteCameraViewModel;

class OSCUdpManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isListening READ isListening NOTIFY isListeningChanged)
    Q_PROPERTY(std::optional<quint16> listeningPort READ listeningPort NOTIFY listeningPortChanged)

public:
    static constexpr quint16 kDefaultPort = 3087;
    static constexpr quint16 kLowestPort = 1024;
    static constexpr quint16 kRtspPort = 8554;
    static constexpr quint16 kHighestPort = 65534;
    static constexpr double kMaxRepliesPerSecond = 20;

    struct Environment {
        // None: the system's (Avahi).
        dnssd::ServiceDiscoveryBackend* discovery = nullptr;
        // For the reply limit; none: Clock::system().
        const Clock* clock = nullptr;
        // None: standard output.
        RemoteLinePrinter printLine;
    };

    explicit OSCUdpManager(Environment environment, QObject* parent = nullptr);
    ~OSCUdpManager() override;

    // The objects the server reads and writes, wired by the main window:
    // the settings, show settings, status, remote view model and QLab link
    // of the context, each held weakly (the others are not used). The
    // settings come last: assigning them (re)subscribes to the OSC-control
    // switch, which starts or stops the listener at once; without settings
    // the listener closes.
    void setEngines(const EngineContext& engines);

    // Opens, keeps or closes the listener: closed while the settings are
    // gone, OSC control is off or the port is refused (below 1024, 8554,
    // 65535); the same open port only publishes the service again.
    void startListening(std::optional<quint16> port);
    void stopListening();

    bool isListening() const { return isListening_; }
    std::optional<quint16> listeningPort() const { return listeningPort_; }

    TolvekStatusResponse makeStatusResponse() const;

    // The first argument read leniently as 1..65535, else the sender's port.
    static quint16 replyPort(const osc::OscMessage& message, quint16 sourcePort);

    // The main-thread receive step (also the seam for tests).
    void handleReceivedMessage(const osc::OscMessage& message, const QString& host, quint16 port);

    const TolvekBonjourService& bonjourService() const { return bonjour_; }
    quint64 refusedReplyCount() const { return limiter_.refusedCount(); }

signals:
    void isListeningChanged(bool isListening);
    void listeningPortChanged(std::optional<quint16> listeningPort);

private:
    void replyStatusJSON(const osc::OscMessage& query, const QString& host, quint16 port);
    void replyStatus(const osc::OscMessage& query, const QString& host, quint16 port);
    // True when the message left.
    bool sendReply(const osc::OscMessage& message, const QString& host, quint16 port);
    bool admitQuery(const QString& host);
    void closeSocket();
    void setState(bool listening, std::optional<quint16> port);
    RemoteCameraViewModel* cameraViewModel() const;
    void setOscSettings(OSCSettings* settings);

    const Clock& clock_;
    RemoteLinePrinter printLine_;
    std::unique_ptr<EventQueue> receiveQueue_;
    osc::OscUdpSocket* socket_ = nullptr;  // lives on receiveQueue_
    QMetaObject::Connection socketConnection_;
    TolvekBonjourService bonjour_;
    ReplyRateLimiter limiter_;
    QHash<QString, double> lastRefusalLine_;

    QPointer<OSCSettings> oscSettings_;
    QPointer<ShowSettings> showSettings_;
    QPointer<OSCStatus> oscStatus_;
    RemoteCameraViewModel* cameraViewModel_ = nullptr;
    QPointer<QObject> cameraViewModelObject_;
    QPointer<qlab::QLabManager> qlabManager_;
    QMetaObject::Connection controlSubscription_;

    bool isListening_ = false;
    std::optional<quint16> listeningPort_;
};

}  // namespace tolvek::remote
