/*
 * Runs the link to one QLab workspace as a state machine on condition_.phase, driven by incoming
 * messages and a repeating timer. Messages pass through handleMessage(), which hands replies to
 * session_ for joining and to tracker_ for cue state; when the tracker reports a change,
 * publishTrackedCues() pushes the cues out to the camera view model and OSCStatus. Status takes a
 * separate path: condition_ is combined with the session's flags, turned into a status, debounced
 * and then applied by applyStatus(). openListener() must have succeeded before anything can be
 * sent, and stop() empties the session, tracker and retained light cues before it publishes.
 */
#include "qlab/QLabManager.h"

#include "model/GraphemeText.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "platform/EventQueue.h"
#include "qlab/QLabCueMarkers.h"
#include "qlab/QLabDiscoveryManager.h"
#include "qlab/QLabOscTransport.h"
#include "qlab/QLabReply.h"
#include "qlab/QLabWorkspaces.h"

#include <algorithm>
#include <cmath>

namespace tolvek::qlab {

// Sent as one string argument holding JSON text, not as 18 separate OSC arguments, so the inner
// quotes have to be escaped here.
const QString QLabManager::kValuesForKeysArgument = QStringLiteral(
    "[\"uniqueID\",\"number\",\"name\",\"listName\",\"displayName\",\"type\",\"isRunning\",\"isPaused\","
    "\"isBroken\",\"duration\",\"preWait\",\"postWait\",\"colorName\",\"actionElapsed\",\"timecodeFormat\","
    "\"timecodeString\",\"preWaitElapsed\",\"postWaitElapsed\"]");

QLabManager::QLabManager(QObject* parent) : QLabManager(Environment{}, parent) {}

// The initialisers rely on the declaration order in the class: scheduler_ and printLine_ are built
// before debouncer_, session_ and tracker_, which are constructed from them. The session's
// callback goes through send(), which drops messages while there is no transport.
QLabManager::QLabManager(Environment environment, QObject* parent)
    : QObject(parent),
      scheduler_(environment.scheduler ? *environment.scheduler : Scheduler::system()),
      printLine_(environment.printLine ? std::move(environment.printLine)
                                       : QLabLinePrinter(&printLineToStandardOutput)),
      discovery_(environment.discovery ? environment.discovery : &QLabDiscoveryManager::shared()),
      receiveQueue_(std::make_unique<EventQueue>(QStringLiteral("com.tolvek.qlab.receive"))),
      debouncer_(scheduler_, this, [this](const QLabConnectionStatus& status) { applyStatus(status); }),
      session_([this](const QString& address,
                      std::vector<osc::OscArgument> arguments) { send(address, std::move(arguments)); },
               printLine_),
      tracker_(printLine_) {}

// The timers are cancelled first because their callbacks use this object. The transport goes next,
// while the receive queue it was given a reference to still exists.
QLabManager::~QLabManager() {
    heartbeat_.cancel();
    listenRetry_.cancel();
    debouncer_.cancel();
    transport_.reset();
}

// The plain interface pointer cannot tell when its object is destroyed, so the underlying QObject
// is also kept in a QPointer, which turns null then. publishMarkers() checks both.
void QLabManager::setCameraViewModel(QLabCameraViewModel* viewModel) {
    cameraViewModel_ = viewModel;
    cameraViewModelObject_ = viewModel ? viewModel->viewModelObject() : nullptr;
}

void QLabManager::setOscStatus(OSCStatus* status) { oscStatus_ = status; }

void QLabManager::setOscSettings(OSCSettings* settings) { oscSettings_ = settings; }

// Examples: " 1234 " is kept as "1234", while "12345" and "12a4" both give the empty text. The
// length is counted in graphemes, not in UTF-16 units.
QString QLabManager::normalizedPasscode(const QString& passcode) {
    const QString trimmed = passcode.trimmed();
    if (graphemes::count(trimmed) != 4 || !isAllDigits(trimmed)) return {};
    return trimmed;
}

double QLabManager::now() const { return scheduler_.wallClockSeconds(); }

// A failed listener counts as running because a retry is pending: start() then does not open a
// second one, and a changed target still restarts the link. A refused port does not count, so
// start() examines the port again at its next call.
bool QLabManager::isRunning() const {
    return condition_.phase == QLabLinkCondition::Phase::started ||
           condition_.phase == QLabLinkCondition::Phase::listenerFailed;
}

// --- Lifecycle

void QLabManager::updateConnection(const QString& host, quint16 port, const QString& passcode) {
    // The comparison uses the normalized passcode, so going from "12" to "123" causes no restart:
    // both are kept as empty text.
    const QString passcodeToKeep = normalizedPasscode(passcode);
    const bool restart =
        isRunning() && (host != remoteHost_ || port != remotePort_ || passcodeToKeep != connectPasscode_);
    remoteHost_ = host;
    remotePort_ = port;
    connectPasscode_ = passcodeToKeep;
    // stop() has to come first, since start() returns at once while the link counts as running.
    if (restart) {
        stop();
        start();
    }
}

void QLabManager::start() {
    if (isRunning()) return;
    // Adding 1 to 65535 would wrap to 0 in a quint16, so this port is turned away before
    // openListener() computes the listening port.
    if (remotePort_ == 65535) {
        // refreshConnectionStatus() calls start() again while the port is refused; checking the
        // phase keeps the line from being printed each time.
        if (condition_.phase != QLabLinkCondition::Phase::refused) {
            printLine_(QStringLiteral("QLab: Not started — port 65535 leaves no port above it to listen on"));
        }
        condition_.phase = QLabLinkCondition::Phase::refused;
        condition_.failureText = noReplyPortText(remotePort_);
        refreshStatus();
        return;
    }
    openListener();
}

void QLabManager::openListener() {
    // With the default port 53000 this listens on 53001. start() has already excluded 65535, and
    // the retry timer comes back here directly because start() would return early in the
    // listenerFailed phase.
    const quint16 listenPort = remotePort_ + 1;
    transport_ = std::make_unique<QLabOscTransport>(
        *receiveQueue_, this,
        QLabOscTransport::Handlers{
            [this](const QString& host, const osc::OscMessage& message) { handleMessage(message, host); },
            [this](const QString&, quint16, const QString& address, const QString& error) {
                printLine_(QStringLiteral("QLab: Send error for ") + address + QStringLiteral(": ") + error);
            },
            [this](const QString& address) { resolvedRemoteAddress_ = address; }});
    const Result<quint16, osc::OscError> bound = transport_->open(listenPort, remoteHost_, remotePort_);
    if (!bound) {
        transport_.reset();
        const QString error = bound.error().message;
        // The retry repeats every few seconds, so a failure is printed only when its text differs
        // from the last one printed.
        if (lastListenError_ != error) {
            printLine_(QStringLiteral("QLab: Failed to start UDP server on port ") + QString::number(listenPort) +
                       QStringLiteral(": ") + error);
            lastListenError_ = error;
        }
        condition_.phase = QLabLinkCondition::Phase::listenerFailed;
        condition_.failureText = listenerFailureText(listenPort, error);
        listenRetry_ =
            scheduler_.schedule(this, Scheduler::delayFromSeconds(kListenRetrySeconds), [this] { openListener(); });
        refreshStatus();
        return;
    }
    // Forgetting the error lets the same failure be printed again if it returns after a successful
    // open.
    lastListenError_.reset();
    condition_.phase = QLabLinkCondition::Phase::started;
    condition_.failureText.clear();
    printLine_(QStringLiteral("QLab: Started — sending to ") + remoteHost_ + u':' + QString::number(remotePort_) +
               QStringLiteral(", listening on UDP ") + QString::number(listenPort));
    send(QStringLiteral("/version"));
    send(QStringLiteral("/workspaces"));
    send(QStringLiteral("/forgetMeNot"), {osc::OscArgument(true)});
    heartbeatAsleep_ = false;
    // wakeHeartbeat() measures slept time from lastTickAt_, so it needs a valid base even before
    // the first tick.
    lastTickAt_ = scheduler_.monotonicSeconds();
    heartbeat_ = scheduler_.schedule(
        this, Scheduler::delayFromSeconds(kHeartbeatIntervalSeconds), [this] { heartbeatTick(); },
        Scheduler::Repeat::repeating);
    refreshStatus();
}

// The target host, port and passcode are kept for the next start(), and the tick and
// received-message counters run on.
void QLabManager::stop() {
    heartbeat_.cancel();
    heartbeatAsleep_ = false;
    listenRetry_.cancel();
    debouncer_.cancel();
    transport_.reset();
    resolvedRemoteAddress_.reset();
    lastListenError_.reset();
    condition_ = QLabLinkCondition{};
    session_.reset();
    // Applied directly instead of through refreshStatus(), since the debouncer would delay it. Its
    // pending request was cancelled above, so an older status cannot arrive afterwards.
    applyStatus(QLabConnectionStatus{});
    noteWorkspaceName();
    tracker_.clear();
    // Must precede the publication below: with no current light cue, the retained states would
    // otherwise be shown again as completed cues.
    lighting_.forgetRetained();
    publishTrackedCues();
    printLine_(QStringLiteral("QLab: Stopped"));
}

void QLabManager::refreshConnectionStatus() {
    refreshStatus();
    if (oscSettings_) {
        if (!isRunning()) start();
        if (oscSettings_->lxConsoleType() == LXConsoleType::qlab) {
            publishTrackedCues();
        } else {
            // Only the bridged light cues are removed here; the camera markers stay as they were
            // last published.
            lighting_.clear(oscStatus_, oscSettings_);
        }
    } else {
        lighting_.clear(oscStatus_, nullptr);
    }
}

// --- Heartbeat and sending

void QLabManager::heartbeatTick() {
    ++tickCount_;
    lastTickAt_ = scheduler_.monotonicSeconds();
    const double current = now();
    if (tickCount_ % kTicksPerThump == 0) {
        send(QStringLiteral("/thump"));
        session_.rejoin(tickCount_);
    }
    // Example: with the last accepted answer at tick 40, ticks 41 to 44 poll and tick 45 does not.
    // Each accepted answer moves lastElapsedTick_ forward, so polling continues while answers
    // arrive and ends by itself when they stop.
    if (applied_.isConnected && tickCount_ - lastElapsedTick_ < kElapsedPollTicks) {
        send(QStringLiteral("/cue_id/active/actionElapsed"));
        send(QStringLiteral("/cue_id/active/preWaitElapsed"));
        send(QStringLiteral("/cue_id/active/postWaitElapsed"));
    }
    if (tracker_.pruneStaleRunningCues(current)) publishTrackedCues();
    if (tracker_.pruneExpiredStoppedMarkers(current)) publishTrackedCues();
    // Silence produces no event of its own, so the status is derived again on each tick against
    // the current time.
    refreshStatus();
    if (!heartbeatCanSleep()) return;
    // Asleep until the next thump's tick, which runs as the tick before it
    // had run too.
    const int64_t untilThump = kTicksPerThump - tickCount_ % kTicksPerThump;
    // Example: falling asleep after tick 230 leaves 70 ticks, or 7 s. The wake-up adds 69, giving
    // 299, and resumeHeartbeat() then runs tick 300, which sends the thump. At tick 200 the
    // remainder is 0 and the sleep lasts the full 100 ticks.
    heartbeatAsleep_ = true;
    heartbeat_ = scheduler_.schedule(
        this, Scheduler::delayFromSeconds(static_cast<double>(untilThump) * kHeartbeatIntervalSeconds),
        [this, untilThump] {
            heartbeatAsleep_ = false;
            tickCount_ += untilThump - 1;
            resumeHeartbeat();
        });
}

// The applied status is tested, not the freshly derived one, so ticks go on until the disconnected
// status has passed the debounce. Tracked cues also prevent sleep because pruning them needs
// ticks.
bool QLabManager::heartbeatCanSleep() const {
    if (condition_.phase != QLabLinkCondition::Phase::started || applied_.isConnected ||
        !tracker_.trackedCues().isEmpty())
        return false;
    const std::optional<double>& heard = condition_.lastInboundMessageAt;
    return !heard || now() - *heard > kSilenceLimitSeconds;
}

void QLabManager::wakeHeartbeat() {
    if (!heartbeatAsleep_) return;
    heartbeatAsleep_ = false;
    // The ticks slept through are counted (never the thump's own); the beat
    // goes on from the last one.
    const double interval = kHeartbeatIntervalSeconds;
    const double since = scheduler_.monotonicSeconds() - lastTickAt_;
    const int64_t untilThump = kTicksPerThump - tickCount_ % kTicksPerThump;
    // Example: last tick 230, woken 2.53 s later: 25 ticks were slept, the count becomes 255 and
    // tick 256 follows after 0.07 s. The small addend stops a quotient such as 0.3 / 0.1, just
    // under 3 in floating point, from losing a tick. The upper limit leaves the thump's tick to be
    // run, not skipped.
    const int64_t slept = std::clamp<int64_t>(static_cast<int64_t>(std::floor(since / interval + 1e-6)), 0,
                                              untilThump - 1);
    tickCount_ += slept;
    lastTickAt_ += static_cast<double>(slept) * interval;
    const double next = std::max(0.0, lastTickAt_ + interval - scheduler_.monotonicSeconds());
    heartbeat_ = scheduler_.schedule(this, Scheduler::delayFromSeconds(next), [this] { resumeHeartbeat(); });
}

// A tick now and then one every interval (called from the task it replaces).
void QLabManager::resumeHeartbeat() {
    // The repeating task is set before the tick runs, because heartbeatTick() may replace it with
    // a sleep. In the reverse order the repeating task would overwrite that sleep while
    // heartbeatAsleep_ stayed true.
    heartbeat_ = scheduler_.schedule(
        this, Scheduler::delayFromSeconds(kHeartbeatIntervalSeconds), [this] { heartbeatTick(); },
        Scheduler::Repeat::repeating);
    heartbeatTick();
}

void QLabManager::send(const QString& address, std::vector<osc::OscArgument> arguments) {
    if (remoteHost_.isEmpty() || !transport_) return;
    transport_->send(osc::OscMessage{address, std::move(arguments)});
}

bool QLabManager::isConfiguredHost(const QString& host) const {
    if (remoteHost_.isEmpty()) return false;
    const QSet<QString> sender = hostIdentityKeys(host);
    // The configured host may be a name while messages carry a numeric address, so the address the
    // transport resolved is accepted as a second match.
    if (sameHost(hostIdentityKeys(remoteHost_), sender)) return true;
    return resolvedRemoteAddress_ && sameHost(hostIdentityKeys(*resolvedRemoteAddress_), sender);
}

// --- Messages

QLabManager::Traffic QLabManager::traffic() const {
    Traffic traffic;
    traffic.received = receivedMessages_;
    if (transport_) {
        traffic.sent = transport_->sentCount();
        traffic.pendingSends = transport_->pendingSendCount();
    }
    return traffic;
}

void QLabManager::handleMessage(const osc::OscMessage& message, const QString& senderHost) {
    ++receivedMessages_;
    const QString& address = message.address;
    const bool fromConfiguredHost = isConfiguredHost(senderHost);
    // Workspace lists are handled before the sender check below, since discovery also takes
    // answers from hosts other than the configured one.
    if (address == u"/reply/workspaces") {
        if (const std::optional<QJsonObject> reply = replyPayload(message)) {
            const QList<QLabWorkspaceSummary> workspaces = QLabWorkspaceSummary::summaries(*reply);
            if (fromConfiguredHost) {
                discovery_->ingestWorkspaces(workspaces, senderHost, remotePort_);
            } else {
                discovery_->applyWorkspaceReply(workspaces, senderHost);
            }
        }
    }
    if (!fromConfiguredHost) return;

    wakeHeartbeat();
    // Any message from the configured host counts as a sign of life, even one about another
    // workspace that is dropped just below.
    condition_.lastInboundMessageAt = now();
    refreshStatus();

    // Once a workspace is chosen, messages naming a different one are ignored; addresses that name
    // none pass through.
    if (const std::optional<QString>& current = session_.workspaceID()) {
        const std::optional<QString> named = workspaceIDInAddress(address);
        if (named && *named != *current) return;
    }

    // Updates carry no values, so they only trigger requests; the answers come back later as
    // replies.
    if (address.startsWith(u"/update/")) {
        if (address.contains(u"/cue_id/")) {
            requestCueValues(address);
        } else if (address.contains(u"/dashboard")) {
            send(QStringLiteral("/cue_id/active/actionElapsed"));
        }
        return;
    }

    const std::optional<QJsonObject> reply = replyPayload(message);
    if (!reply) return;
    const QString status = reply->value(QStringLiteral("status")).toString();
    if (status == u"denied") {
        // The session gets the first chance to recover by joining again; access counts as denied
        // only when it does not.
        if (session_.handleDenied(address, tickCount_) == QLabWorkspaceSession::Denial::rejoining) return;
        printLine_(
            QStringLiteral("QLab: Access denied — ensure View permission is enabled in QLab OSC Access settings"));
        if (!condition_.isAccessDenied) {
            condition_.isAccessDenied = true;
            refreshStatus();
        }
        return;
    }
    if (status == u"error") return;

    if (address == u"/reply/workspaces") {
        handleWorkspacesReply(*reply);
    } else if (address.contains(u"/connect")) {
        session_.handleConnectReply(*reply);
    } else if (address.contains(u"/valuesForKeys")) {
        handleCueValuesReply(*reply);
    } else if (address.contains(u"/children")) {
        if (tracker_.handleChildrenReply(*reply)) publishTrackedCues();
    } else if (address.contains(u"Elapsed")) {
        handleElapsedReply(*reply);
    }
    // The handlers above may have changed the session's passcode, workspace or name state, which
    // feeds the status.
    refreshStatus();
}

void QLabManager::handleWorkspacesReply(const QJsonObject& reply) {
    const QList<QLabWorkspaceSummary> workspaces = QLabWorkspaceSummary::summaries(reply);
    discovery_->ingestWorkspaces(workspaces, remoteHost_, remotePort_);
    const std::optional<QString> preferred =
        oscSettings_ ? oscSettings_->preferredQLabWorkspaceID() : std::optional<QString>();
    // The session picks the workspace from the list and the stored preference, and returns a value
    // only when the preference should be saved.
    const auto preferenceToStore = session_.handleWorkspaces(workspaces, preferred, connectPasscode_);
    if (preferenceToStore && oscSettings_) oscSettings_->setPreferredQLabWorkspaceID(*preferenceToStore);
    noteWorkspaceName();
}

void QLabManager::handleCueValuesReply(const QJsonObject& reply) {
    const QLabCueTracker::ValuesOutcome outcome = tracker_.handleCueValuesReply(reply, now());
    if (outcome.clearsAccessDenied && condition_.isAccessDenied) {
        condition_.isAccessDenied = false;
        refreshStatus();
    }
    // An active cue opens the polling window in heartbeatTick(); accepted elapsed replies then
    // keep it open.
    if (outcome.cueIsActive) lastElapsedTick_ = tickCount_;
    if (outcome.requestChildrenOf)
        send(QStringLiteral("/cue_id/") + *outcome.requestChildrenOf + QStringLiteral("/children"));
    if (outcome.decided) publishTrackedCues();
}

void QLabManager::handleElapsedReply(const QJsonObject& reply) {
    const QLabCueTracker::ElapsedOutcome outcome = tracker_.handleElapsedReply(reply, session_.qlabVersion(), now());
    if (outcome.accepted) lastElapsedTick_ = tickCount_;
    if (outcome.updated) publishTrackedCues();
}

void QLabManager::requestCueValues(const QString& updateAddress) {
    const QStringList parts = addressParts(updateAddress);
    // In "/update/workspace/W/cue_id/C" the part at index 4 is the cue ID C. Shorter addresses are
    // ignored.
    if (parts.size() < 5) return;
    send(QStringLiteral("/cue_id/") + parts.at(4) + QStringLiteral("/valuesForKeys"),
         {osc::OscArgument(kValuesForKeysArgument)});
}

// --- Publication

void QLabManager::publishTrackedCues() {
    // One payload list feeds both the markers and the lighting bridge, so the two outputs describe
    // the same moment. Without settings the marker options keep their defaults.
    const QList<QLabLightingCuePayload> payloads = lightingCuePayloads(tracker_.trackedCues());
    QLabMarkerOptions options;
    if (oscSettings_) {
        options.suppressGroupChildren = oscSettings_->qLabSuppressGroupChildren();
        options.suppressUnnumbered = oscSettings_->qLabSuppressUnnumbered();
    }
    publishMarkers(makeCueMarkers(payloads, tracker_.trackedCues(), tracker_.parentNumberByChildCueID(), options));
    lighting_.sync(payloads, oscStatus_, oscSettings_);
    // The cue-state refresh of the bridge rewrites the connection line and
    // the cue-text colour; they keep showing the link's status.
    mirrorConnectionStatus();
}

void QLabManager::publishMarkers(const QList<QLabCueMarker>& markers) {
    if (!cameraViewModel_ || !cameraViewModelObject_) return;
    // The markers already in the view model are passed in as well, so the new list is composed
    // with them and does not simply overwrite them.
    cameraViewModel_->setQlabCueMarkers(composeQLabCueMarkers(markers, cameraViewModel_->qlabCueMarkers()));
}

// --- Status

QLabLinkCondition QLabManager::condition() const {
    // The session owns these three values, so they are filled into a copy on each read; the stored
    // condition_ does not have to be kept in step with it.
    QLabLinkCondition condition = condition_;
    condition.isPasscodeRefused = session_.isPasscodeRefused();
    condition.hasNoOpenWorkspace = session_.hasNoOpenWorkspace();
    condition.workspaceName = session_.workspaceName();
    return condition;
}

void QLabManager::refreshStatus() { debouncer_.request(deriveConnectionStatus(condition(), now()), applied_); }

void QLabManager::applyStatus(const QLabConnectionStatus& status) {
    // The new status is stored before the signals go out, so a slot that calls isConnected() or
    // statusText() reads the new values.
    const QLabConnectionStatus previous = std::exchange(applied_, status);
    if (previous.isConnected != status.isConnected) emit isConnectedChanged(status.isConnected);
    if (previous.statusText != status.statusText) emit statusTextChanged(status.statusText);
    mirrorConnectionStatus();
}

void QLabManager::mirrorConnectionStatus() {
    if (condition_.phase == QLabLinkCondition::Phase::stopped) return;
    // Nothing applied since the start yet: the status still reads stopped.
    if (!applied_.isConnected && applied_.connectionLine.isEmpty()) return;
    if (!oscStatus_ || !oscSettings_ || oscSettings_->lxConsoleType() != LXConsoleType::qlab) return;
    // Line and colour are written only when they differ, so repeated publications cause no
    // needless changes in OSCStatus.
    if (oscStatus_->eosConnectionText() != applied_.connectionLine) {
        oscStatus_->setEosConnectionText(applied_.connectionLine);
    }
    const QColor colour = applied_.isConnected ? OSCStatus::white() : OSCStatus::notConnectedRed();
    if (oscStatus_->eosCueTextColor() != colour) oscStatus_->setEosCueTextColor(colour);
}

void QLabManager::noteWorkspaceName() {
    if (publishedWorkspaceName_ == session_.workspaceName()) return;
    // The name is recorded before the signal, so a nested call with the same name emits nothing
    // more.
    publishedWorkspaceName_ = session_.workspaceName();
    emit workspaceNameChanged(publishedWorkspaceName_);
}

}  // namespace tolvek::qlab
