/*
 * Passes configuration from the main thread to an engine on the listener queue and brings its
 * status and timecode back. Requests travel as posted tasks. Results wait under pendingLock_, and
 * the one that finds its place empty queues the call that drains it on the manager's thread. The
 * engine exists from the end of the constructor until the destructor resets it, both on the
 * listener queue.
 */
#include "timecode/ETCResponseGWTimecodeManager.h"

#include "model/OSCStatus.h"
#include "platform/EventQueue.h"
#include "platform/Socket.h"
#include "timecode/ETCResponseGWEngine.h"
#include "timecode/ETCResponseGWNetwork.h"

#include <algorithm>

namespace tolvek {

ETCResponseGWTimecodeManager::ETCResponseGWTimecodeManager(QObject* parent)
    : ETCResponseGWTimecodeManager(Environment{}, parent) {}

ETCResponseGWTimecodeManager::ETCResponseGWTimecodeManager(Environment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
    // Covers an environment whose scheduler was explicitly set to null.
    if (!environment_.scheduler) environment_.scheduler = &Scheduler::system();
    log_ = std::make_unique<ETCResponseGWLog>(environment_.debugSwitches.value_or(processETCResponseGWDebugSwitches()),
                                              environment_.printLine);
    network_ = std::make_unique<ETCResponseGWNetwork>(*log_, environment_.interfaces);
    // A queue passed in must outlive the manager, because the destructor still posts to it.
    listenerQueue_ = environment_.listenerQueue;
    if (!listenerQueue_) {
        ownedQueue_ = std::make_unique<EventQueue>(QStringLiteral("com.tolvek.etcresponsegw"));
        listenerQueue_ = ownedQueue_.get();
    }

    ETCResponseGWServices services;
    services.log = log_.get();
    services.network = network_.get();
    services.scheduler = environment_.scheduler;
    services.timerContext = listenerQueue_->context();
    // This callback and the timecode sink below hold a plain this pointer. That is why the
    // destructor resets the engine before the members they use are destroyed.
    services.postStatus = [this](const ETCResponseGWStatusUpdate& update) { handOverStatus(update); };
    EventQueue* queue = listenerQueue_;
    services.watchReadable = [queue](int fd, std::function<void()> onReadable) {
        return watchSocket(*queue, fd, QSocketNotifier::Read, std::move(onReadable));
    };
    auto sink = [this](const QString& text, const QDateTime& receivedAt) { handOverTimecode(text, receivedAt); };
    // Must have run before the constructor returns: the lambda refers to local variables, and
    // postToEngine reads engine_ without a lock.
    listenerQueue_->postSync([&] { engine_ = std::make_shared<ETCResponseGWEngine>(services, latestSample_, sink); });
}

ETCResponseGWTimecodeManager::~ETCResponseGWTimecodeManager() {
    // The engine closes its sockets as it goes; tasks still queued find it gone.
    listenerQueue_->postSync([this] { engine_.reset(); });
}

void ETCResponseGWTimecodeManager::setOscStatus(OSCStatus* status) { oscStatus_ = status; }

void ETCResponseGWTimecodeManager::setOscSettings(TimecodeReceiverSettingsReader settings) {
    oscSettings_ = std::move(settings);
}

void ETCResponseGWTimecodeManager::setupIfNeeded() {
    // A missing reader and a reader that returns nothing both lead to the defaults below.
    const auto settings = oscSettings_ ? oscSettings_() : std::nullopt;
    const int rxID = settings ? settings->timecodeRxID : 1;
    const ETCResponseGatewayType type = settings ? settings->etcResponseGatewayType : ETCResponseGatewayType::smpte;
    log_->debug(QStringLiteral("setupIfNeeded rxID=%1 gatewayType=%2").arg(rxID).arg(rawValue(type)));
    updateConfiguration(rxID, type);
}

void ETCResponseGWTimecodeManager::updateConfiguration(int rxID, ETCResponseGatewayType gatewayType) {
    // An RX ID of 0 becomes 1 and 40 becomes 32. Without the clamp, rxMaskAddresses would refuse
    // such an ID even for a mask of 0.
    const int sanitized = std::clamp(rxID, 1, 32);
    log_->debug(QStringLiteral("updateConfiguration requestedRxID=%1 sanitizedRxID=%2 gatewayType=%3")
                    .arg(rxID)
                    .arg(sanitized)
                    .arg(rawValue(gatewayType)));
    postToEngine([sanitized, gatewayType](ETCResponseGWEngine& engine) {
        engine.configureAndStartIfNeeded(sanitized, gatewayType);
    });
}

void ETCResponseGWTimecodeManager::stop() {
    log_->debug(QStringLiteral("[ETCResponseGW] stop requested"));
    postToEngine([](ETCResponseGWEngine& engine) { engine.stopInternal(QStringLiteral("ETC Response GW")); });
}

void ETCResponseGWTimecodeManager::postToEngine(std::function<void(ETCResponseGWEngine&)> task) {
    // The weak pointer is locked only when the task runs, and the resulting shared pointer keeps
    // the engine alive until the task returns. A task that runs after the reset does nothing.
    listenerQueue_->post([weak = std::weak_ptr<ETCResponseGWEngine>(engine_), task = std::move(task)] {
        if (auto engine = weak.lock()) task(*engine);
    });
}

void ETCResponseGWTimecodeManager::handOverStatus(const ETCResponseGWStatusUpdate& update) {
    bool scheduled = false;
    {
        std::lock_guard lock(pendingLock_);
        // A list that is not empty means a drain call is already on its way. applyPendingStatus
        // empties the list under the same lock, so the next update queues a new call.
        scheduled = !pendingStatus_.empty();
        // Only the last entry is compared, so the sequence A, B, A is kept whole while A, A
        // becomes one.
        if (scheduled && pendingStatus_.back() == update) return;
        if (pendingStatus_.size() >= kMaximumPendingStatusUpdates) {
            // The main thread is far behind: the newest change stands for the
            // last ones.
            ETCResponseGWStatusUpdate& last = pendingStatus_.back();
            last.text = update.text;
            // An update without a listening value must not erase a change still waiting in the
            // last entry.
            if (update.isListening) last.isListening = update.isListening;
            return;
        }
        pendingStatus_.push_back(update);
    }
    // Queued to the manager's thread; dropped by Qt once the manager is gone.
    if (!scheduled)
        QMetaObject::invokeMethod(
            this, [this] { applyPendingStatus(); }, Qt::QueuedConnection);
}

void ETCResponseGWTimecodeManager::applyPendingStatus() {
    std::deque<ETCResponseGWStatusUpdate> pending;
    {
        std::lock_guard lock(pendingLock_);
        // Swapping keeps the lock short. The setters run after it is released, so slots connected
        // to their signals cannot block the listener queue.
        pending.swap(pendingStatus_);
    }
    for (const ETCResponseGWStatusUpdate& update : pending) {
        // Set before the text, so that a slot on statusTextChanged already sees the listening
        // state of the same update.
        if (update.isListening) setIsListening(*update.isListening);
        setStatusText(update.text);
    }
}

void ETCResponseGWTimecodeManager::handOverTimecode(const QString& text, const QDateTime& receivedAt) {
    bool scheduled = false;
    {
        std::lock_guard lock(pendingLock_);
        // Works like the status list but with a single slot: three texts that arrive before the
        // main thread gets to them cause one call, which shows the third.
        scheduled = pendingTimecode_.has_value();
        pendingTimecode_ = std::make_pair(text, receivedAt);
    }
    if (!scheduled)
        QMetaObject::invokeMethod(
            this, [this] { applyPendingTimecode(); }, Qt::QueuedConnection);
}

void ETCResponseGWTimecodeManager::applyPendingTimecode() {
    std::optional<std::pair<QString, QDateTime>> pending;
    {
        std::lock_guard lock(pendingLock_);
        pending.swap(pendingTimecode_);
    }
    if (!pending) return;
    // The source is checked when the text is applied, not when it was received, so a text still
    // waiting when the user switches source is dropped. Missing settings also drop it, whereas
    // setupIfNeeded falls back to defaults.
    const auto settings = oscSettings_ ? oscSettings_() : std::nullopt;
    if (!settings || settings->timecodeInputSource != TimecodeInputSource::etcResponseGW || !oscStatus_) return;
    oscStatus_->setEosNetTimeCode(pending->first);
    oscStatus_->setEosNetTimeCodeLastReceived(pending->second);
}

void ETCResponseGWTimecodeManager::setIsListening(bool value) {
    // Returning on an equal value means a status that is posted again emits no signal.
    if (isListening_ == value) return;
    isListening_ = value;
    emit isListeningChanged();
}

void ETCResponseGWTimecodeManager::setStatusText(const QString& value) {
    if (statusText_ == value) return;
    statusText_ = value;
    emit statusTextChanged();
}

}  // namespace tolvek
