// The network video inputs (NDI, OMT): their source lists, which input feeds
// the recording, and the application of the camera-input setting.

#include "viewmodel/CameraViewModel.h"

#include "model/ExternalVideoSink.h"
#include "platform/HostClock.h"

namespace tolvek::viewmodel {

void CameraViewModel::setNetworkVideoInput(NetworkInputKind kind, NetworkVideoInput* input) {
    // An input given here stays owned by the caller. The one the factory made for this slot, if
    // any, is destroyed, and the attach below replaces the pointer to it.
    slot(kind).owned.reset();
    attachNetworkInput(kind, input);
}

void CameraViewModel::attachNetworkInput(NetworkInputKind kind, NetworkVideoInput* input) {
    NetworkInputSlot& s = slot(kind);
    // Without this, signals of the previous input would go on running its sync for the slot.
    for (const auto& connection : s.connections) disconnect(connection);
    s.connections.clear();
    s.input = input;
    s.receiving = false;
    if (!input) return;
    // Captures the kind rather than the input, so each signal copies from whichever input the slot
    // holds at that moment.
    auto sync = [this, kind] {
        NetworkInputSlot& current = slot(kind);
        if (!current.input) return;
        current.sources = current.input->sourceNames();
        current.state = current.input->state();
        current.hasCompletedInitialScan = current.input->hasCompletedInitialScan();
        current.unavailableMessage = current.input->unavailableMessage();
        emit networkInputsChanged();
        // The connection state decides whether embedded audio is in effect, so the metering mode
        // is derived again.
        updateAudioMeteringMode();
    };
    // Run once by hand, because an input that has already found sources or connected may send no
    // further signal.
    sync();
    s.connections.append(connect(input, &NetworkVideoInput::sourceNamesChanged, this, sync));
    s.connections.append(connect(input, &NetworkVideoInput::stateChanged, this, sync));
    s.connections.append(connect(input, &NetworkVideoInput::initialScanChanged, this, sync));
}

void CameraViewModel::setNetworkVideoInputFactory(NetworkVideoInputFactory factory) {
    networkInputFactory_ = std::move(factory);
}

NetworkVideoInput* CameraViewModel::ensureNetworkInput(NetworkInputKind kind) {
    NetworkInputSlot& s = slot(kind);
    // An input is made on first need and then kept. Without a factory the result is null, which
    // callers must check.
    if (s.input || !networkInputFactory_) return s.input;
    // The coordinator stays the owner, so the shared pointer gets a deleter that does nothing and
    // does not prolong its life. Both kinds share it; it stays null when the coordinator takes no
    // external video.
    if (!externalSink_)
        if (auto* sink = dynamic_cast<ExternalVideoSink*>(coordinator_.get()))
            externalSink_ = std::shared_ptr<ExternalVideoSink>(sink, [](ExternalVideoSink*) {});
    NetworkVideoInputContext context;
    context.sink = externalSink_;
    context.currentTime = [] { return hostTimeNow(); };
    // Holds the relay and not the view model, so the callback reaches the model only through a
    // pointer read under the lock; a null one drops the frame.
    context.preview = [relay = previewRelay_](const media::VideoFrame& frame) {
        // Receiver thread: the newest frame waits for the main thread, where
        // the preview surface draws it; a burst of frames between two turns of
        // the main loop costs one hand-over and holds one frame.
        std::lock_guard lock(relay->lock);
        if (!relay->model) return;
        relay->pending = frame;
        // Of three frames arriving before the main loop turns, the first posts the call and the
        // other two only replace the pending frame, so the third is drawn.
        if (relay->posted) return;
        relay->posted = true;
        QMetaObject::invokeMethod(
            relay->model,
            [relay] {
                media::VideoFrame newest;
                CameraViewModel* model = nullptr;
                {
                    // Frame and flag are taken under one lock, so a frame arriving afterwards
                    // posts a call of its own. Drawing happens after the lock is released and does
                    // not hold up the receiver thread.
                    std::lock_guard lock(relay->lock);
                    newest = std::move(relay->pending);
                    relay->pending = {};
                    relay->posted = false;
                    model = relay->model;
                }
                if (model && model->onVirtualPreviewSampleBuffer && !newest.isNull())
                    model->onVirtualPreviewSampleBuffer(newest);
            },
            Qt::QueuedConnection);
    };
    context.scheduler = &scheduler_;
    std::unique_ptr<NetworkVideoInput> made = networkInputFactory_(kind, context);
    // The slot stays empty when the factory makes nothing, so the next call tries again.
    if (!made) return nullptr;
    NetworkVideoInput* input = made.get();
    // Attached directly, as setNetworkVideoInput is for inputs owned elsewhere; ownership moves
    // into the slot right after.
    attachNetworkInput(kind, input);
    s.owned = std::move(made);
    return input;
}

void CameraViewModel::startDiscovery(NetworkInputKind kind) {
    if (NetworkVideoInput* input = ensureNetworkInput(kind)) input->startDiscovery();
}

void CameraViewModel::stopDiscoveryIfUnused(NetworkInputKind kind) {
    const auto used =
        kind == NetworkInputKind::ndi ? OSCSettings::CameraInputSource::ndi : OSCSettings::CameraInputSource::omt;
    // Discovery goes on while the setting names this kind, even if nothing is being received.
    // Without settings it is stopped.
    if (oscSettings_ && oscSettings_->cameraInputSource() == used) return;
    // Reads the slot instead of calling ensureNetworkInput, so no input is made just to be
    // stopped.
    if (NetworkVideoInput* input = slot(kind).input) input->stopDiscovery();
}

void CameraViewModel::selectNetworkSource(NetworkInputKind kind, const QString& source) {
    if (!oscSettings_) return;
    if (kind == NetworkInputKind::ndi) {
        // The source is stored before the input kind, so whatever reacts to the second change
        // already reads the new source.
        oscSettings_->setSelectedNDISourceName(source);
        oscSettings_->setCameraInputSource(OSCSettings::CameraInputSource::ndi);
    } else {
        oscSettings_->setSelectedOMTSourceAddress(source);
        oscSettings_->setCameraInputSource(OSCSettings::CameraInputSource::omt);
    }
}

EffectiveInputs CameraViewModel::effectiveInputs() const {
    EffectiveInputs inputs;
    inputs.videoID = selectedVideoInputOptionID_.value_or(QString());
    inputs.audioID = selectedAudioInputOptionID_.value_or(QString());
    if (!oscSettings_) return inputs;
    const auto& ndi = slot(NetworkInputKind::ndi);
    const auto& omt = slot(NetworkInputKind::omt);
    // With the internal microphone chosen, network video is combined with the selected audio
    // device, whose ID is then kept.
    const bool useMic = oscSettings_->useInternalMicForExtRecording();
    // A network input counts only once it is active, connected and named. While NDI is still
    // connecting, the result is still the selected camera and audio device.
    if (ndi.active && ndi.state == NetworkVideoInputState::connected && oscSettings_->selectedNDISourceName()) {
        inputs.video = EffectiveInputs::Video::ndi;
        inputs.videoID = *oscSettings_->selectedNDISourceName();
        if (!useMic) inputs.audio = EffectiveInputs::Audio::ndiEmbedded;
    } else if (omt.active && omt.state == NetworkVideoInputState::connected &&
               oscSettings_->selectedOMTSourceAddress()) {
        inputs.video = EffectiveInputs::Video::omt;
        inputs.videoID = *oscSettings_->selectedOMTSourceAddress();
        if (!useMic) inputs.audio = EffectiveInputs::Audio::omtEmbedded;
    }
    if (inputs.audio != EffectiveInputs::Audio::device) inputs.audioID.clear();
    return inputs;
}

void CameraViewModel::stopNetworkInput(NetworkInputKind kind) {
    NetworkInputSlot& s = slot(kind);
    // Ends reception only; discovery goes on and the input stays attached.
    if (s.input) s.input->stopReceiving();
    s.receiving = false;
}

void CameraViewModel::activateNetworkInput(NetworkInputKind kind, const std::optional<QString>& source) {
    NetworkInputSlot& s = slot(kind);
    const NetworkInputKind other = kind == NetworkInputKind::ndi ? NetworkInputKind::omt : NetworkInputKind::ndi;
    // One network input runs at a time: the other kind loses its waiting activation too, or it
    // could later take over from this one.
    slot(other).pendingActivation = false;
    if (slot(other).receiving) stopNetworkInput(other);
    startDiscovery(kind);
    // Discovery has already begun, so the source list fills while the capture side gets ready.
    // Only the flag is kept, not the source, so a later activation must pass the source again.
    if (!(isSessionReady_ && isPrewarmed_)) {
        // The capture side cannot take an external source yet.
        s.pendingActivation = true;
        return;
    }
    s.pendingActivation = false;
    if (s.input && source && !source->isEmpty()) {
        // Relies on the settings being present, which applyCameraInputSource checks before it
        // calls.
        s.input->startReceiving(*source, oscSettings_->useInternalMicForExtRecording());
        s.receiving = true;
    } else {
        // No source chosen: reception from an earlier one ends.
        stopNetworkInput(kind);
    }
    updateAudioMeteringMode();
}

void CameraViewModel::applyCameraInputSource() {
    if (!oscSettings_) return;
    const auto source = oscSettings_->cameraInputSource();
    // Set before any input is started or stopped, because effectiveInputs() reads these flags when
    // the metering mode is derived. At most one of the two is true.
    slot(NetworkInputKind::ndi).active = source == OSCSettings::CameraInputSource::ndi;
    slot(NetworkInputKind::omt).active = source == OSCSettings::CameraInputSource::omt;
    emit networkInputsChanged();
    // A network input can be applied before the capture session has started the link. The first
    // snapshot is written at once instead of waiting for a tick.
    if (!displayLinkActive_) {
        startDisplayLink();
        updateOverlaySnapshot();
    }
    switch (source) {
        case OSCSettings::CameraInputSource::device:
            for (NetworkInputKind kind : {NetworkInputKind::ndi, NetworkInputKind::omt}) {
                slot(kind).pendingActivation = false;
                if (slot(kind).receiving) stopNetworkInput(kind);
            }
            // Sent even when neither input was receiving.
            if (auto* sink = dynamic_cast<ExternalVideoSink*>(coordinator_.get())) sink->cancelExternalVideoSource();
            assign(isVirtualPreviewActive_, false, &CameraViewModel::isVirtualPreviewActiveChanged);
            // Comes after both receivers have stopped, so the metering returns to the selected
            // audio device.
            updateAudioMeteringMode();
            break;
        case OSCSettings::CameraInputSource::ndi:
            activateNetworkInput(NetworkInputKind::ndi, oscSettings_->selectedNDISourceName());
            break;
        case OSCSettings::CameraInputSource::omt:
            activateNetworkInput(NetworkInputKind::omt, oscSettings_->selectedOMTSourceAddress());
            break;
    }
}

void CameraViewModel::appDidEnterBackground() {
    // Leaves the active flags and the camera-input setting alone, so the return to the foreground
    // can start the same source again through applyCameraInputSource().
    for (NetworkInputKind kind : {NetworkInputKind::ndi, NetworkInputKind::omt})
        if (slot(kind).input) stopNetworkInput(kind);
}

void CameraViewModel::appWillEnterForeground() { applyCameraInputSource(); }

}  // namespace tolvek::viewmodel
