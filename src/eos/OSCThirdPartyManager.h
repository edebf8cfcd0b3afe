#pragma once
// OSCThirdPartyManager: the second link to the Eos console, as console user
// 993 on the console's fixed port for outside clients: 3037, or 3038 when the
// stored console version is 3.3.9 or later.
//
// Beside the primary link it tells the console about the recording with
// show-control events, triggers the clock synchronisation after every
// connection, sets up the console's video streams (RTSP auto-configuration)
// and reports whether console feedback is flowing on it (hasActiveStream),
// which makes the dispatcher ignore the same feedback on the primary link.
// Its reconnect delays are those of a link that does not record; every
// connect attempt has a 2 s time-out.
//
// Lock safeguard: its disconnects start the countdown (when both links are
// down and local control is locked) and its connections cancel it, like the
// primary link's; the countdown itself lives on the primary link.
//
// Log lines: "[OSC3P] " to the user debug log; a few lines to standard output.
//
// Thread: main thread only. Created once by the application entry; the
// liveness loop and the network-path monitor run from creation on.

#include "eos/EosAutoConfiguration.h"
#include "eos/EosConnectionEngine.h"
#include "eos/EosShowControlEvent.h"

namespace tolvek {
class NTPTimeManager;
}

namespace tolvek::eos {

class OSCManager;

class OSCThirdPartyManager : public EosConnectionEngine {
    Q_OBJECT

public:
    static constexpr double kConnectTimeoutSeconds = 2.0;
    static constexpr double kActiveStreamTimeoutSeconds = 2.0;

    explicit OSCThirdPartyManager(EosLinkEnvironment environment = {}, QObject* parent = nullptr);
    ~OSCThirdPartyManager() override;

    // Wired by the main window; both held weakly.
    void setOSCManager(OSCManager* peer);
    void setNTPTimeManager(NTPTimeManager* manager);
    OSCManager* oscManager() const { return oscManager_.data(); }

    // Connected, and a message arrived within the last 2 s.
    bool hasActiveStream() const;
    // 3038 from console version 3.3.9 on, else 3037.
    uint16_t consolePort() const;

    void setupClient(const QString& host);
    void setupClientIfValid(const QString& host);
    void connect(const QString& host);
    void updateConnection(const QString& host);
    void disconnect();

    void send(const osc::OscMessage& message) override;
    void sendEvent(const EosShowControlEvent& event);
    void localControlLockChanged(bool locked) override;
    void requestCueListCount() override;

    // --- Console auto-configuration.
    // Sends each command in order; a send failure is logged and the rest go on.
    void sendAutoConfigureCommands(const QList<EosAutoConfigureCommand>& commands);
    // The RTSP command set when the link is up, the setting is on, RTSP is
    // enabled and a LAN address exists; otherwise one log line says why not.
    void autoConfigureEosRTSPIfNeeded(bool scheduleRetry);
    // "rtsp://" + the chosen LAN IPv4 address + ":8554"; none when the link is
    // down, has no settings or no address is found.
    std::optional<QString> rtspDisplayBaseURL() const;

    bool hasAnnouncedRecordingStart() const { return hasAnnouncedRecordingStart_; }

protected:
    QString connectionName() const override;
    QString networkPathQueueLabel() const override;
    void log(const QString& message) override;
    void scheduleReconnect(const QString& reason) override;
    void updateDisconnectedStatus() override;
    void resetInboundActivity() override { lastInboundMessageAt_.reset(); }
    bool isPeerConnected() const override;
    EosConnectionEngine* peer() const override;
    bool isThirdPartyConnection() const override { return true; }
    commands::OSCMessageSource messageSource() const override { return commands::OSCMessageSource::thirdPartyLink; }
    void noteInboundMessage(double at) override { lastInboundMessageAt_ = at; }
    void handleClientNotification(const LenientOSCTCPClient::Notification& notification) override;
    void recordingDidStart() override;
    void recordingDidStop() override;
    void markerPlaced() override;
    QString cueListConfigAddress() const override;
    void prepareForHandshake() override;
    void handshakeDidSend() override;
    QList<EosCueListOption> cueLists(const OSCSettings& settings) const override;

private:
    // The host the reconnect scheme uses: the configured one, else eosHost; trimmed.
    QString reconnectHost() const;
    QString endpointText() const;
    void attemptReconnect(const QString& reason);

    QPointer<OSCManager> oscManager_;
    QPointer<NTPTimeManager> ntpTimeManager_;
    bool hasAnnouncedRecordingStart_ = false;
    std::optional<double> lastInboundMessageAt_;
};

}  // namespace tolvek::eos
