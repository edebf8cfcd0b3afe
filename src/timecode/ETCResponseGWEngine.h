#pragma once
// One emulated ETC Response gateway on its listener queue: the run's
// configuration, start and stop, its listeners, the passive detection window
// and the status texts, with the SLP agent, the SDT session and the timecode
// publisher it owns.
//
// A run listens on UDP 5568 (the passive multicast groups of its gateway
// type), opens the control plane (SLP on 427, ACN on 63284) and, when that
// fails, tries it once more when the 2-second detection window closes without
// a passive stream. `isListening` is true while the 5568 listener is open;
// the Listening text is posted only while the control plane is open, so a
// control-plane failure stays visible.
//
// Listener queue only: created, used and destroyed there. Status changes
// leave through the services' postStatus.

#include "platform/Scheduler.h"
#include "timecode/ETCResponseGWRun.h"
#include "timecode/ETCResponseGWSLPAgent.h"
#include "timecode/ETCResponseGWSession.h"
#include "timecode/ETCResponseGWTimecodePublisher.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tolvek {

class ETCResponseGWEngine {
public:
    static constexpr double kPassiveDetectionWindowSeconds = 2.0;

    // The passive groups of a gateway type, in join order, all on port 5568.
    static QStringList passiveGroups(ETCResponseGatewayType type);

    ETCResponseGWEngine(const ETCResponseGWServices& services, ETCResponseGWLatestSample& latestSample,
                        ETCResponseGWTimecodePublisher::StatusTimecodeSink statusTimecodeSink);
    // Closes everything without posting.
    ~ETCResponseGWEngine();
    ETCResponseGWEngine(const ETCResponseGWEngine&) = delete;
    ETCResponseGWEngine& operator=(const ETCResponseGWEngine&) = delete;

    // Starts a run with the RX ID (1 to 32) and type, or restarts the run when
    // either changed or no 5568 listener is open. A run that goes on with the
    // same settings re-posts its last status and retries a closed control
    // plane (outside passive mode).
    void configureAndStartIfNeeded(int rxID, ETCResponseGatewayType gatewayType);
    // Ends the run: timers, read sources and sockets, the state, the latest
    // sample; posts `isListening` false and the reason as the status text.
    void stopInternal(const QString& reason);

    const ETCResponseGWRuntimeState& state() const { return state_; }
    const ETCResponseGWSockets& sockets() const { return sockets_; }
    ETCResponseGWSLPAgent& agent() { return agent_; }
    ETCResponseGWSession& session() { return session_; }
    bool hasPassiveBootstrapTimer() const { return passiveBootstrapTimer_.isPending(); }

private:
    void closeEverything();
    void buildInitialState(int rxID, ETCResponseGatewayType gatewayType);
    void openSocketsAndStart();
    void startReadSources();
    void startControlPlane();
    void startPassiveBootstrapTimer();
    void passiveBootstrapTimerFired();
    void post(const ETCResponseGWStatusUpdate& update);

    ETCResponseGWServices services_;
    ETCResponseGWLatestSample& latestSample_;
    ETCResponseGWRuntimeState state_;
    ETCResponseGWSockets sockets_;
    ETCResponseGWTimecodePublisher publisher_;
    ETCResponseGWSLPAgent agent_;
    ETCResponseGWSession session_;
    ScheduledTask passiveBootstrapTimer_;
    // The last status text of the run, re-posted when a start finds the run going.
    QString lastStatusText_;
};

}  // namespace tolvek
