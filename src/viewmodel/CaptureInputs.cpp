/*
 * Decides which video and audio feed the recording and keeps the network inputs in step with the
 * settings. Each kind of network input has a slot that caches what the input last reported; a
 * change in the input refreshes the slot, notifies listeners and updates the audio meter. Control
 * starts in applyCameraInputSource, which marks the active slot and then either returns to the
 * devices or activates one input while stopping the other. An activation that comes before the
 * session is ready and prewarmed is only marked as pending, and applyCameraInputSource has to be
 * called again to carry it out.
 */
#include "viewmodel/CaptureInputs.h"

#include "capture/CaptureCoordinating.h"
#include "inputs/NetworkInputSupport.h"
#include "model/ExternalVideoSink.h"
#include "platform/HostClock.h"
#include "platform/ObservableValue.h"
#include "viewmodel/AudioMetering.h"
#include "viewmodel/CaptureSession.h"
#include "viewmodel/PreviewRelay.h"
#include "viewmodel/RecordingControl.h"
#include "viewmodel/SnapshotTicker.h"
#include "viewmodel/ViewModelLinks.h"

namespace tolvek::viewmodel {

CaptureInputs::CaptureInputs(capture::CaptureCoordinating& coordinator, Scheduler& scheduler, Peers peers)
    : coordinator_(coordinator), scheduler_(scheduler), peers_(std::move(peers)) {}

CaptureInputs::~CaptureInputs() { shutDown(); }

void CaptureInputs::shutDown() {
    // Remembers whether a factory-made input was destroyed, since only then is there a wait. A
    // second call, such as the destructor's after an explicit shutdown, finds the slots empty and
    // does not wait again.
    bool ownedInputs = false;
    for (auto& input : networkInputs_) {
        for (const auto& connection : input.connections) disconnect(connection);
        input.connections.clear();
        ownedInputs = ownedInputs || input.owned;
        input.input = nullptr;
        input.owned.reset();
    }
    // Their capture threads may still hold the coordinator as their sink:
    // they end (within one capture timeout) before it goes.
    if (ownedInputs) inputs::waitForCaptureThreads();
    externalSink_.reset();
}

// ---- Devices ----

void CaptureInputs::inputOptionsUpdated(const QList<CaptureInputDeviceOption>& video,
                                        const std::optional<QString>& videoID,
                                        const QList<CaptureInputDeviceOption>& audio,
                                        const std::optional<QString>& audioID) {
    availableVideoInputOptions_ = video;
    assignAndNotify(this, selectedVideoInputOptionID_, videoID, &CaptureInputs::selectedVideoInputOptionIDChanged);
    availableAudioInputOptions_ = audio;
    assignAndNotify(this, selectedAudioInputOptionID_, audioID, &CaptureInputs::selectedAudioInputOptionIDChanged);
    // Sent once both lists and both selections are stored, so a listener sees a consistent set.
    // The metering follows because the microphone may have changed.
    emit inputOptionsChanged();
    updateAudioMeteringMode();
}

bool CaptureInputs::selectVideoInput(const QString& id) {
    if (peers_.recording.isRecording()) return false;
    // The capture side is asked first; if it refuses, the stored selection stays and no change is
    // announced.
    if (!coordinator_.selectVideoInput(id)) return false;
    assignAndNotify(this, selectedVideoInputOptionID_, std::optional<QString>(id),
                    &CaptureInputs::selectedVideoInputOptionIDChanged);
    return true;
}

bool CaptureInputs::selectAudioInput(const QString& id) {
    if (peers_.recording.isRecording()) return false;
    if (!coordinator_.selectAudioInput(id)) return false;
    assignAndNotify(this, selectedAudioInputOptionID_, std::optional<QString>(id),
                    &CaptureInputs::selectedAudioInputOptionIDChanged);
    updateAudioMeteringMode();
    return true;
}

void CaptureInputs::updateAudioMeteringMode() { peers_.metering.update(effectiveInputs()); }

EffectiveInputs CaptureInputs::effectiveInputs() const {
    EffectiveInputs inputs;
    inputs.videoID = selectedVideoInputOptionID_.value_or(QString());
    inputs.audioID = selectedAudioInputOptionID_.value_or(QString());
    const OSCSettings* settings = peers_.links.oscSettings;
    if (!settings) return inputs;
    const auto& ndi = slot(NetworkInputKind::ndi);
    const auto& omt = slot(NetworkInputKind::omt);
    const bool useMic = settings->useInternalMicForExtRecording();
    // A network source counts only once it is active, connected and named; until then the device
    // selection is reported. With "Cam A" connected and the internal microphone off, the result is
    // video ndi, videoID "Cam A", audio ndiEmbedded and an empty audioID. With the microphone on,
    // the audio device and its ID stay.
    if (ndi.active && ndi.state == NetworkVideoInputState::connected && settings->selectedNDISourceName()) {
        inputs.video = EffectiveInputs::Video::ndi;
        inputs.videoID = *settings->selectedNDISourceName();
        if (!useMic) inputs.audio = EffectiveInputs::Audio::ndiEmbedded;
    } else if (omt.active && omt.state == NetworkVideoInputState::connected && settings->selectedOMTSourceAddress()) {
        inputs.video = EffectiveInputs::Video::omt;
        inputs.videoID = *settings->selectedOMTSourceAddress();
        if (!useMic) inputs.audio = EffectiveInputs::Audio::omtEmbedded;
    }
    if (inputs.audio != EffectiveInputs::Audio::device) inputs.audioID.clear();
    return inputs;
}

// ---- Network video inputs ----

void CaptureInputs::setNetworkVideoInput(NetworkInputKind kind, NetworkVideoInput* input) {
    // A factory-made input is destroyed before the new one is attached, so the argument must not
    // be that same input. The caller keeps ownership of what it passes.
    slot(kind).owned.reset();
    attachNetworkInput(kind, input);
}

void CaptureInputs::attachNetworkInput(NetworkInputKind kind, NetworkVideoInput* input) {
    NetworkInputSlot& s = slot(kind);
    for (const auto& connection : s.connections) disconnect(connection);
    s.connections.clear();
    s.input = input;
    s.receiving = false;
    if (!input) return;
    // Copies the whole state whichever signal arrives, so the cached values stay in step with each
    // other. The slot is looked up at call time, and its weak pointer covers an input that has
    // since been destroyed.
    auto sync = [this, kind] {
        NetworkInputSlot& current = slot(kind);
        if (!current.input) return;
        current.sources = current.input->sourceNames();
        current.state = current.input->state();
        current.hasCompletedInitialScan = current.input->hasCompletedInitialScan();
        current.unavailableMessage = current.input->unavailableMessage();
        emit networkInputsChanged();
        updateAudioMeteringMode();
    };
    // Run once by hand to pick up what the input already knows, as no signal will come for that.
    sync();
    s.connections.append(connect(input, &NetworkVideoInput::sourceNamesChanged, this, sync));
    s.connections.append(connect(input, &NetworkVideoInput::stateChanged, this, sync));
    s.connections.append(connect(input, &NetworkVideoInput::initialScanChanged, this, sync));
}

void CaptureInputs::setNetworkVideoInputFactory(NetworkVideoInputFactory factory) {
    networkInputFactory_ = std::move(factory);
}

NetworkVideoInput* CaptureInputs::ensureNetworkInput(NetworkInputKind kind) {
    NetworkInputSlot& s = slot(kind);
    // An input that is already attached, from outside or from the factory, is reused. Without a
    // factory the result is null, which callers have to handle.
    if (s.input || !networkInputFactory_) return s.input;
    // The deleter does nothing because the coordinator belongs to someone else; the shared pointer
    // only gives the inputs something to hold weakly. If the coordinator takes no external
    // sources, the sink stays empty and the factory is still called.
    if (!externalSink_)
        if (auto* sink = dynamic_cast<ExternalVideoSink*>(&coordinator_))
            externalSink_ = std::shared_ptr<ExternalVideoSink>(sink, [](ExternalVideoSink*) {});
    NetworkVideoInputContext context;
    context.sink = externalSink_;
    context.currentTime = [] { return hostTimeNow(); };
    // Captures the relay itself rather than this object, so a frame that arrives late still has a
    // valid target.
    context.preview = [relay = peers_.preview](const media::VideoFrame& frame) { relay->post(frame); };
    context.scheduler = &scheduler_;
    std::unique_ptr<NetworkVideoInput> made = networkInputFactory_(kind, context);
    if (!made) return nullptr;
    NetworkVideoInput* input = made.get();
    attachNetworkInput(kind, input);
    s.owned = std::move(made);
    return input;
}

void CaptureInputs::startDiscovery(NetworkInputKind kind) {
    if (NetworkVideoInput* input = ensureNetworkInput(kind)) input->startDiscovery();
}

void CaptureInputs::stopDiscoveryIfUnused(NetworkInputKind kind) {
    const auto used =
        kind == NetworkInputKind::ndi ? OSCSettings::CameraInputSource::ndi : OSCSettings::CameraInputSource::omt;
    const OSCSettings* settings = peers_.links.oscSettings;
    // The settings decide, not the slot's active flag. With no settings nothing counts as in use,
    // and discovery stops.
    if (settings && settings->cameraInputSource() == used) return;
    if (NetworkVideoInput* input = slot(kind).input) input->stopDiscovery();
}

void CaptureInputs::selectNetworkSource(NetworkInputKind kind, const QString& source) {
    OSCSettings* settings = peers_.links.oscSettings;
    if (!settings) return;
    if (kind == NetworkInputKind::ndi) {
        // The source goes in first: if setting the input source leads to applyCameraInputSource,
        // that reads the stored source and would otherwise start the previous one.
        settings->setSelectedNDISourceName(source);
        settings->setCameraInputSource(OSCSettings::CameraInputSource::ndi);
    } else {
        settings->setSelectedOMTSourceAddress(source);
        settings->setCameraInputSource(OSCSettings::CameraInputSource::omt);
    }
}

void CaptureInputs::stopNetworkInput(NetworkInputKind kind) {
    NetworkInputSlot& s = slot(kind);
    // Ends reception only: discovery, the active flag and the stored source stay, so the input can
    // be started again.
    if (s.input) s.input->stopReceiving();
    s.receiving = false;
}

void CaptureInputs::activateNetworkInput(NetworkInputKind kind, const std::optional<QString>& source) {
    NetworkInputSlot& s = slot(kind);
    const NetworkInputKind other = kind == NetworkInputKind::ndi ? NetworkInputKind::omt : NetworkInputKind::ndi;
    // The other input gives way before anything else, including a pending activation that would
    // otherwise still be reported.
    slot(other).pendingActivation = false;
    if (slot(other).receiving) stopNetworkInput(other);
    // Discovery starts even if the activation has to wait, so the source list can fill meanwhile.
    startDiscovery(kind);
    if (!(peers_.session.isSessionReady() && peers_.session.isPrewarmed())) {
        // The capture side cannot take an external source yet.
        s.pendingActivation = true;
        return;
    }
    s.pendingActivation = false;
    // There may be no input when no factory is set or it made none. A missing or empty source
    // stops reception instead of leaving the old source running. The settings pointer was checked
    // by applyCameraInputSource, the only caller.
    if (s.input && source && !source->isEmpty()) {
        s.input->startReceiving(*source, peers_.links.oscSettings->useInternalMicForExtRecording());
        s.receiving = true;
    } else {
        stopNetworkInput(kind);
    }
    updateAudioMeteringMode();
}

void CaptureInputs::applyCameraInputSource() {
    const OSCSettings* settings = peers_.links.oscSettings;
    if (!settings) return;
    const auto source = settings->cameraInputSource();
    // Both flags are set before the notification and before any input starts or stops, because
    // effectiveInputs reads them. At most one is true.
    slot(NetworkInputKind::ndi).active = source == OSCSettings::CameraInputSource::ndi;
    slot(NetworkInputKind::omt).active = source == OSCSettings::CameraInputSource::omt;
    emit networkInputsChanged();
    peers_.ticker.ensureRunning();
    switch (source) {
        case OSCSettings::CameraInputSource::device:
            for (NetworkInputKind kind : {NetworkInputKind::ndi, NetworkInputKind::omt}) {
                slot(kind).pendingActivation = false;
                if (slot(kind).receiving) stopNetworkInput(kind);
            }
            // Comes after both inputs have stopped, so they are no longer receiving when the
            // coordinator drops the external source.
            if (auto* sink = dynamic_cast<ExternalVideoSink*>(&coordinator_)) sink->cancelExternalVideoSource();
            peers_.session.setIsVirtualPreviewActive(false);
            updateAudioMeteringMode();
            break;
        case OSCSettings::CameraInputSource::ndi:
            activateNetworkInput(NetworkInputKind::ndi, settings->selectedNDISourceName());
            break;
        case OSCSettings::CameraInputSource::omt:
            activateNetworkInput(NetworkInputKind::omt, settings->selectedOMTSourceAddress());
            break;
    }
}

void CaptureInputs::appDidEnterBackground() {
    // Active flags and pending activations are kept, which lets appWillEnterForeground resume
    // through applyCameraInputSource.
    for (NetworkInputKind kind : {NetworkInputKind::ndi, NetworkInputKind::omt})
        if (slot(kind).input) stopNetworkInput(kind);
}

}  // namespace tolvek::viewmodel
