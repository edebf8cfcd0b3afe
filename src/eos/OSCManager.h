#pragma once
// OSCManager: the primary link to the Eos console, on the custom OSC port the
// user configures on the console (1024 or above, neither 3037 nor 3038).
//
// A valid configuration: eosHost, trimmed, is a dotted IPv4 address and
// eosPort is set, at least 1024 and neither 3037 nor 3038. Without one the
// link stays idle. While a recording is being finalised, reconnects wait
// until the gate is released. Its messages reach the dispatcher as the
// primary link's; its console feedback is dropped there while the second
// link carries an active stream.
//
// Log lines: "[OSC] " to the user debug log.
//
// Thread: main thread only. Created once by the application entry; the
// liveness loop and the network-path monitor run from creation on.

#include "eos/EosConnectionEngine.h"

namespace tolvek::eos {

class OSCThirdPartyManager;

class OSCManager : public EosConnectionEngine {
    Q_OBJECT

public:
    explicit OSCManager(EosLinkEnvironment environment = {}, QObject* parent = nullptr);
    ~OSCManager() override;

    // The peer, held weakly; wired by the main window.
    void setThirdPartyManager(OSCThirdPartyManager* peer);
    OSCThirdPartyManager* thirdPartyManager() const { return oscThirdPartyManager_.data(); }

    // Builds or rebuilds the client for a valid configuration, or tears it down.
    void setupClient();
    // Starts connecting (through the reconnect machinery) when the
    // configuration is valid; clears a manual disconnect.
    void connect();
    // Closes the link and keeps it closed until the next connect().
    void disconnect();
    // Stores the console settings (port 3037 stores none) and reconnects both links.
    void updateConnection(const QString& host, uint16_t port);

    void send(const osc::OscMessage& message) override;
    void localControlLockChanged(bool locked) override;

    std::optional<QString> pendingReconnectReason() const { return pendingReconnectReason_; }

protected:
    OSCLivenessParameters livenessParameters() const override;
    void log(const QString& message) override;
    void scheduleReconnect(const QString& reason) override;
    void updateDisconnectedStatus() override;
    bool isPeerConnected() const override;
    EosConnectionEngine* peer() const override;
    bool logsInboundMessages() const override { return true; }
    bool isPeerActive() const override;
    void handleClientNotification(const LenientOSCTCPClient::Notification& notification) override;
    void handleGateReleased() override;

private:
    enum class ConfigurationProblem { none, noSettings, invalidHost, noPort, invalidPort };
    ConfigurationProblem configurationProblem() const;
    QString trimmedHost() const;
    // "eosHost:eosPort" (3037 when no port is stored).
    QString endpointText() const;
    void attemptReconnect(const QString& reason);

    QPointer<OSCThirdPartyManager> oscThirdPartyManager_;
    std::optional<QString> pendingReconnectReason_;
};

}  // namespace tolvek::eos
