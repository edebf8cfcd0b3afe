// When the lock safeguard's countdown starts and whose it is, the scene-index
// and cue parameter requests and the binding to the camera view model of
// EosConnectionEngine.

#include "eos/EosConnectionEngine.h"
#include "eos/EosSceneIndex.h"
#include "model/CueState.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"

#include <algorithm>

namespace tolvek::eos {
namespace {

// Starts from 0, so an empty list gives 0, the same value an unbound link holds.
int64_t largestMarkerNumber(const QList<Marker>& markers) {
    int64_t largest = 0;
    for (const Marker& marker : markers) largest = std::max(largest, marker.number);
    return largest;
}

}  // namespace

// --- Lock safeguard

EosConnectionEngine* EosConnectionEngine::lockSafeguardOwner() {
    // A third-party link hands the countdown to its peer when it has one, so both links start and
    // cancel the same countdown. Without a peer it runs its own.
    if (isThirdPartyConnection()) {
        if (EosConnectionEngine* primary = peer()) return primary;
    }
    return this;
}

void EosConnectionEngine::startLockSafeguardIfNeeded() {
    // While either link is up, the console can still unlock local control, so no countdown starts.
    if (isConnected_ || isPeerConnected()) return;
    EosConnectionEngine* owner = lockSafeguardOwner();
    // A running countdown is left alone, so repeated calls while both links are down do not push
    // the unlock back.
    if (owner->lockSafeguard_.isRunning()) return;
    OSCStatus* status = owner->oscStatus_.data();
    // The lock is read from the owner's status, not from this link's, because it is the owner's
    // countdown that will run.
    if (!status || !status->isLocalControlLocked()) return;
    owner->lockSafeguard_.start();
}

void EosConnectionEngine::lockSafeguardExpired() {
    if (oscStatus_) oscStatus_->setIsLocalControlLocked(false);
    log(QStringLiteral("Lock safeguard timer expired - local control unlocked"));
}

// Goes through the owner, so a third-party link also stops the countdown its peer runs. With no
// countdown running this changes nothing.
void EosConnectionEngine::cancelLockSafeguard() { lockSafeguardOwner()->lockSafeguard_.cancel(); }

// --- Scene-index requests

void EosConnectionEngine::requestSceneIndex() {
    if (!oscSettings_) return;
    // Following the master playback means list 1 whatever list is set. Otherwise the setting is
    // forced into range: 0 becomes 1 and 12000 becomes 9999.
    const int list = oscSettings_->eosFollowMasterPlayback() ? 1 : std::clamp(oscSettings_->eosCueList(), 1, 9999);
    const QString address = QStringLiteral("/eos/get/cue/%1/count").arg(list);
    send(osc::OscMessage{address, {}});
    log(connectionName() + QStringLiteral(": Scene index: sent ") + address);
}

void EosConnectionEngine::requestCueIndexes(const QString& list, int64_t count) {
    if (count <= 0) return;
    // A console list holds at most 10,000 cues here; a larger count is cut.
    const int64_t requests = std::min(count, kMaxIndexRequests);
    // Indexes count from 0, so a count of 3 asks for 0, 1 and 2.
    for (int64_t i = 0; i < requests; ++i) {
        send(osc::OscMessage{QStringLiteral("/eos/get/cue/%1/index/%2").arg(list).arg(i), {}});
    }
    log(connectionName() + QStringLiteral(": Scene index: requested %1 cues for list %2").arg(requests).arg(list));
}

void EosConnectionEngine::requestCue(const QString& list, const QString& cue) {
    const QString trimmedList = list.trimmed();
    const QString trimmedCue = cue.trimmed();
    if (trimmedList.isEmpty() || trimmedCue.isEmpty()) return;
    // The request object needs both texts trimmed and not empty, which the lines above ensure. It
    // also repeats the request while no reply comes.
    cueParameterRequests_.request(trimmedList, trimmedCue);
    log(connectionName() + QStringLiteral(": Sent /eos/get/cue/") + trimmedList + QLatin1Char('/') + trimmedCue);
}

bool EosConnectionEngine::cueAwaitsParameters(const QString& list, const QString& cue) const {
    const OSCStatus* status = oscStatus_.data();
    if (!status) return false;
    const CueStatesByList& states = status->currentCueStatesByList();
    const auto found = states.constFind(normalizedCueListKey(list));
    // Waiting means that the list's current cue is still the one asked about, compared as a number
    // so that "5" matches "5.0", and that its parameters still equal the default ones. Once
    // another cue runs, asking again is pointless.
    return found != states.constEnd() && compareCueNumbers(found->cueNumber.trimmed(), cue) == 0 &&
           found->parameters == CurrentCueParameters();
}

// --- Recording binding

void EosConnectionEngine::bindCameraViewModel(EosLinkCameraViewModel* viewModel) {
    // Ends the observations of the previous view model first, so its handlers cannot overwrite the
    // state set below.
    cameraViewModelObservations_.clear();
    if (!viewModel) {
        isRecordingActive_ = false;
        isRecordingFinalizing_ = false;
        isRecordingConfirmed_ = false;
        wasPrimaryConnectedAtRecordingStart_.reset();
        hasAnyOSCConnectionSinceRecordingStart_ = false;
        lastNoOSCRecordingReconnectAttemptAt_.reset();
        highestObservedMarkerNumber_ = 0;
        return;
    }
    // Every field is filled before observing, because each observation calls its handler at once
    // with the current value. The handlers then see no change, so binding in the middle of a
    // recording does not count as a start or a placed marker. When nothing is recording, the first
    // call still reaches handleGateReleased().
    const bool recording = viewModel->isRecording();
    isRecordingActive_ = recording;
    isRecordingFinalizing_ = viewModel->isFinalizing();
    isRecordingConfirmed_ = viewModel->isRecordingConfirmed();
    highestObservedMarkerNumber_ = largestMarkerNumber(viewModel->markers());
    // For a recording already running, the connection state at binding stands for the state at its
    // start.
    wasPrimaryConnectedAtRecordingStart_ = recording ? std::optional<bool>(isConnected_) : std::nullopt;
    hasAnyOSCConnectionSinceRecordingStart_ = recording && (isConnected_ || isPeerConnected());
    lastNoOSCRecordingReconnectAttemptAt_.reset();

    // The handlers hold the link weakly and do nothing once it is destroyed.
    const QPointer<EosConnectionEngine> self(this);
    cameraViewModelObservations_.push_back(viewModel->observeIsRecording([self](bool value) {
        if (self) self->handleRecordingStateChanged(value);
    }));
    cameraViewModelObservations_.push_back(viewModel->observeIsFinalizing([self](bool value) {
        if (!self) return;
        const bool was = self->isRecordingFinalizing_;
        self->isRecordingFinalizing_ = value;
        // Only the change from finalizing to finished releases the gate; a repeated false does
        // not.
        if (was && !value) self->handleGateReleased();
    }));
    cameraViewModelObservations_.push_back(viewModel->observeIsRecordingConfirmed([self](bool value) {
        if (!self) return;
        const bool was = self->isRecordingConfirmed_;
        self->isRecordingConfirmed_ = value;
        if (!was && value) self->recordingDidStart();
    }));
    cameraViewModelObservations_.push_back(viewModel->observeMarkers([self](const QList<Marker>& markers) {
        if (!self) return;
        const int64_t largest = largestMarkerNumber(markers);
        // Only a number above the highest seen so far counts. Removing markers does not lower that
        // mark, and a change that goes from 3 to 5 calls markerPlaced() once.
        if (largest > self->highestObservedMarkerNumber_) {
            self->highestObservedMarkerNumber_ = largest;
            self->markerPlaced();
        }
    }));
}

void EosConnectionEngine::handleRecordingStateChanged(bool isRecording) {
    const bool previous = isRecordingActive_;
    isRecordingActive_ = isRecording;
    if (!isRecording) {
        // Runs before the facts about the recording's start are cleared, so they are still in
        // place during the call.
        if (previous) recordingDidStop();
        wasPrimaryConnectedAtRecordingStart_.reset();
        hasAnyOSCConnectionSinceRecordingStart_ = false;
        lastNoOSCRecordingReconnectAttemptAt_.reset();
        handleGateReleased();
        return;
    }
    // A repeated true keeps the facts noted at the real start.
    if (!previous) {
        wasPrimaryConnectedAtRecordingStart_ = isConnected_;
        hasAnyOSCConnectionSinceRecordingStart_ = isConnected_ || isPeerConnected();
        lastNoOSCRecordingReconnectAttemptAt_.reset();
    }
}

}  // namespace tolvek::eos
