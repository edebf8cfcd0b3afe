// The sound side of the desktop capture front end: which microphone the
// recording hears and how it reaches the engine.
//
// - Not recording: the engine's session captures the chosen input itself.
// - Recording (the session's inputs are never reconfigured then), or an
//   input the session cannot open: the front end captures it and injects its
//   buffers into the engine without a token; the session microphone is
//   removed.
// - While a network source's own sound is recorded no microphone is captured;
//   the choice is only remembered and applied when the source is cancelled.

#include "capture/CaptureInputChoice.h"
#include "capture/CaptureLog.h"
#include "capture/DesktopCaptureFrontEnd.h"
#include "platform/DefaultsStore.h"

namespace tolvek::capture {

namespace {

const QString kTag = QStringLiteral("[CatalystCaptureCoordinator] ");

}  // namespace

std::optional<QString> DesktopCaptureFrontEnd::optionName(const QString& uid) const {
    for (const auto& option : lastAudioOptions_)
        if (option.id == uid) return option.name;
    return std::nullopt;
}

QString DesktopCaptureFrontEnd::availableAudioIDs() const {
    QStringList ids;
    for (const auto& option : lastAudioOptions_) ids << option.id;
    return ids.join(QStringLiteral(", "));
}

std::optional<QString> DesktopCaptureFrontEnd::currentAudioDeviceName() const {
    if (activeCaptureInputUID_)
        if (auto name = optionName(*activeCaptureInputUID_)) return name;
    const auto sessionID = engine().currentAudioDeviceID();
    if (!sessionID) return std::nullopt;
    for (const auto& device : media::CaptureDeviceList(deviceProbe_).inputDevices())
        if (device.id == *sessionID) return device.name;
    return std::nullopt;
}

std::optional<QString> DesktopCaptureFrontEnd::resolveAudioSelection(const QList<CaptureInputDeviceOption>& options,
                                                                     const std::optional<QString>& defaultUID) {
    if (options.isEmpty()) {
        if (activeCaptureInputUID_) applyAudioSelection({}, std::nullopt);
        return std::nullopt;
    }
    auto currentID = [this] {
        return activeCaptureInputUID_ ? activeCaptureInputUID_ : engine().currentAudioDeviceID();
    };
    std::optional<QString> storedID = lastAudioSelectedID_;
    if (storedID && continuityCameraAudioDeviceIDs().contains(*storedID)) storedID.reset();
    const std::optional<QString> current = currentID();
    const std::optional<QString> currentName = currentAudioDeviceName();
    const auto pick = chooseAudioInputID(options, storedID, current, currentName, defaultUID);
    if (isEmbeddedExternalAudioActive_) {
        lastAudioSelectedID_ = pick;
        return pick;
    }
    if (!current && pick) {
        selectCaptureAudioInput(*pick, false);
    } else {
        const auto plain = chooseAudioInputID(options, std::nullopt, current, currentName, defaultUID);
        if (pick && plain != pick)
            selectCaptureAudioInput(*pick, false);
        else if (activeCaptureInputUID_)
            applyAudioSelection(options, pick);
    }
    // What is really in use now, which may differ from the stored choice.
    return chooseAudioInputID(options, std::nullopt, currentID(), currentAudioDeviceName(), defaultUID);
}

void DesktopCaptureFrontEnd::stopAllDesktopAudioCapture() {
    stopAudioCapture();
    activeCaptureInputUID_.reset();
    engine().removeAudioDeviceInput();
    engine().setUsesExternalAudio(false);
}

void DesktopCaptureFrontEnd::applyAudioSelection(const QList<CaptureInputDeviceOption>& options,
                                                 const std::optional<QString>& selectedID) {
    if (isEmbeddedExternalAudioActive_) return;
    if (options.isEmpty()) {
        stopAllDesktopAudioCapture();
        return;
    }
    const auto continuity = continuityCameraAudioDeviceIDs();
    std::optional<QString> target = selectedID;
    if (!target && lastAudioSelectedID_ && !continuity.contains(*lastAudioSelectedID_)) target = lastAudioSelectedID_;
    if (!target)
        for (const auto& option : options)
            if (!continuity.contains(option.id)) {
                target = option.id;
                break;
            }
    if (!target) return;
    const bool listed = std::any_of(options.begin(), options.end(), [&](const auto& o) { return o.id == *target; });
    if (listed)
        selectCaptureAudioInput(*target, false);
    else
        stopAllDesktopAudioCapture();
}

bool DesktopCaptureFrontEnd::selectCaptureAudioInput(const QString& uid, bool refreshAfter) {
    if (!media::CaptureDeviceList(deviceProbe_).containsInputDevice(uid)) {
        printCaptureLine(kTag + QStringLiteral("Audio device not found: ") + uid + QStringLiteral(" available=") +
                         availableAudioIDs());
        return false;
    }
    if (isEmbeddedExternalAudioActive_) {
        lastAudioSelectedID_ = uid;
        return true;
    }
    // A session switch that fails leaves no session microphone: the one in
    // use before is what is put back.
    const auto previous = engine().currentAudioDeviceID();
    if (selectSessionAudioDevice(uid)) {
        // The session captures it now.
        stopAudioCapture();
        activeCaptureInputUID_.reset();
        engine().setUsesExternalAudio(false);
    } else if (activeCaptureInputUID_ == uid) {
        engine().removeAudioDeviceInput();
    } else {
        engine().removeAudioDeviceInput();
        if (!startAudioCapture(uid)) {
            if (previous && !engine().isRecording()) engine().switchAudioInput(*previous);
            // The device is listed: it exists but could not be opened.
            printCaptureLine(kTag + QStringLiteral("Audio device failed to start: ") + uid + QStringLiteral(" name=") +
                             optionName(uid).value_or(QStringLiteral("<unknown>")) + QStringLiteral(" available=") +
                             availableAudioIDs());
            return false;
        }
    }
    lastAudioSelectedID_ = uid;
    if (refreshAfter) refreshInputDevices();
    return true;
}

bool DesktopCaptureFrontEnd::selectSessionAudioDevice(const QString& uid) {
    const auto devices = media::CaptureDeviceList(deviceProbe_).inputDevices();
    std::optional<QString> deviceID;
    for (const auto& device : devices)
        if (device.id == uid) deviceID = device.id;
    if (!deviceID) {
        const QString name = optionName(uid).value_or(QString()).trimmed();
        if (name.isEmpty()) return false;
        int matches = 0;
        for (const auto& device : devices)
            if (device.name.trimmed().compare(name, Qt::CaseInsensitive) == 0) {
                deviceID = device.id;
                ++matches;
            }
        if (matches != 1) return false;
    }
    // The session's inputs are never reconfigured while recording.
    if (engine().isRecording()) return false;
    return engine().switchAudioInput(*deviceID);
}

bool DesktopCaptureFrontEnd::startAudioCapture(const QString& uid) {
    if (activeCaptureInputUID_ == uid && audioCapture_) {
        engine().setUsesExternalAudio(true);
        return true;
    }
    stopAudioCapture();
    auto factory = audioCaptureForID_(uid);
    auto device = factory ? factory() : nullptr;
    if (device && device->start([this](const media::AudioBuffer& buffer) { handleCapturedAudio(buffer); })) {
        audioCapture_ = std::move(device);
        activeCaptureInputUID_ = uid;
        engine().setUsesExternalAudio(true);
        return true;
    }
    activeCaptureInputUID_.reset();
    engine().setUsesExternalAudio(false);
    return false;
}

void DesktopCaptureFrontEnd::stopAudioCapture() {
    // No buffer is delivered once stop() has returned.
    if (auto device = std::move(audioCapture_)) device->stop();
}

void DesktopCaptureFrontEnd::handleCapturedAudio(const media::AudioBuffer& buffer) {
    engine().appendExternalAudio(buffer, std::nullopt);
    if (auto report = callbacks().onAudioSampleBuffer) report(buffer);
}

void DesktopCaptureFrontEnd::setEmbeddedExternalAudioActive(bool active, bool resumeInput) {
    isEmbeddedExternalAudioActive_ = active;
    if (active) {
        stopAudioCapture();
        activeCaptureInputUID_.reset();
        engine().removeAudioDeviceInput();
        engine().setUsesExternalAudio(true);
        return;
    }
    engine().setUsesExternalAudio(false);
    if (resumeInput) applyAudioSelection(lastAudioOptions_, lastAudioSelectedID_);
}

bool DesktopCaptureFrontEnd::selectAudioInput(const QString& id) {
    const bool selected = selectCaptureAudioInput(id, true);
    if (selected) defaults_.setValue(QString::fromLatin1(kSelectedAudioInputKey), id);
    return selected;
}

}  // namespace tolvek::capture
