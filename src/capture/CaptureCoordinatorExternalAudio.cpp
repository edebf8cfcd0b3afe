// The recording engine's sound from outside its session (a network source's
// embedded audio, the front end's own microphone), the placing of every
// recorded buffer on the recording's timeline, and the session microphone.

#include "capture/CaptureCoordinator.h"

namespace tolvek::capture {

void CaptureCoordinator::appendExternalAudio(const media::AudioBuffer& buffer,
                                             std::optional<ExternalVideoSourceToken> token) {
    if (token && !externalSources_.isActive(*token)) return;
    // A network source's sound is recorded only while the recording takes its
    // sound from outside: beside the session microphone it would be written
    // into the same track as a second, interleaved stream.
    if (token && !isUsingExternalAudio()) return;
    audioQueue_->post([this, buffer, token] {
        // The source may have been replaced while the buffer waited.
        if (token && !externalSources_.isActive(*token)) return;
        appendRecordedAudio(buffer, token.has_value());
    });
}

void CaptureCoordinator::setUsesExternalAudio(bool usesExternalAudio) {
    {
        std::lock_guard lock(externalAudioSourceLock_);
        isUsingExternalAudioCaptureSource_ = usesExternalAudio;
    }
    if (usesExternalAudio) return;
    std::lock_guard lock(externalAudioTimelineLock_);
    externalAudioTimelineMapper_.reset();
    mappedSourceToken_.reset();
    mappedWriters_.reset();
}

bool CaptureCoordinator::isUsingExternalAudio() const {
    std::lock_guard lock(externalAudioSourceLock_);
    return isUsingExternalAudioCaptureSource_;
}

void CaptureCoordinator::appendRecordedAudio(const media::AudioBuffer& buffer, bool sourceClock) {
    std::shared_ptr<RecordingWriterPair> writers;
    MediaTime delay;
    {
        std::lock_guard lock(audioLock_);
        writers = audioWriters_;
        delay = recordingAudioDelay_;
    }
    if (!writers || !framePath_->isWriting()) {
        heldSessionAudio_.clear();
        return;
    }
    const auto activeSource = externalSources_.activeToken();
    const bool sessionClockSound = !sourceClock && !activeSource;
    if (heldSessionAudioWriters_.lock() != writers) {
        heldSessionAudio_.clear();
        heldSessionAudioWriters_ = writers;
    }
    // No audio is written before the first video frame of a recording; the
    // session's own sound from before it waits, and what lies after the
    // session's start is written once that start is known.
    if (!writers->sessionAtSourceTime()) {
        if (sessionClockSound) {
            if (heldSessionAudio_.size() == kMaxHeldSessionAudioBuffers) heldSessionAudio_.pop_front();
            heldSessionAudio_.push_back(buffer);
        }
        return;
    }
    // Host-clock sound beside host-clock pictures (the front end's camera)
    // shares their clock: placed exactly through the session's origin.
    if (sessionClockSound) {
        for (const media::AudioBuffer& held : heldSessionAudio_) writers->appendAudio(held, delay, diagnostics_);
        heldSessionAudio_.clear();
        writers->appendAudio(buffer, delay, diagnostics_);
        return;
    }
    heldSessionAudio_.clear();
    // Sound of a network source, or any sound while a network source gives
    // the picture: the clocks differ, so the audio is mapped onto the
    // recording's timeline from the newest written frame on and follows its
    // own clock from there, always moving forward.
    const std::optional<MediaTime> anchor =
        writers->lastFrameTime() ? writers->lastFrameTime() : writers->sessionAtSourceTime();
    MediaTime mapped;
    {
        std::lock_guard lock(externalAudioTimelineLock_);
        if (mappedWriters_.lock() != writers || mappedSourceToken_ != activeSource) {
            externalAudioTimelineMapper_.reset();
            mappedWriters_ = writers;
            mappedSourceToken_ = activeSource;
        }
        mapped = externalAudioTimelineMapper_.mapBuffer(buffer.pts, buffer.duration(), anchor,
                                                        scheduler_.monotonicSeconds());
    }
    if (delay.isNumeric() && delay > MediaTime::zero()) mapped = mapped + delay.convertScale(600);
    writers->appendAudioAt(buffer, mapped, diagnostics_);
}

bool CaptureCoordinator::switchAudioInput(const QString& uniqueID) {
    bool opened = false;
    auto run = [&] {
        opened = session_->switchAudioOutput(environment_.audioDeviceForID(uniqueID));
        std::lock_guard lock(sessionAudioLock_);
        sessionAudioDeviceID_ = opened ? std::optional<QString>(uniqueID) : std::nullopt;
    };
    if (sessionQueue_->isCurrent())
        run();
    else
        sessionQueue_->postSync(run);
    return opened;
}

void CaptureCoordinator::removeAudioDeviceInput() {
    auto run = [this] {
        session_->removeAudioOutput();
        std::lock_guard lock(sessionAudioLock_);
        sessionAudioDeviceID_.reset();
    };
    if (sessionQueue_->isCurrent())
        run();
    else
        sessionQueue_->postSync(run);
}

std::optional<QString> CaptureCoordinator::currentAudioDeviceID() const {
    // Read in the session queue's order, so a configuration or switch posted
    // before is seen as done.
    std::optional<QString> id;
    auto read = [&] {
        if (!session_->hasAudioOutput()) return;
        std::lock_guard lock(sessionAudioLock_);
        id = sessionAudioDeviceID_;
    };
    if (sessionQueue_->isCurrent())
        read();
    else
        sessionQueue_->postSync(read);
    return id;
}

CaptureCoordinator::LocationMetadata CaptureCoordinator::locationMetadata() const {
    std::lock_guard lock(locationMetadataLock_);
    LocationMetadata metadata;
    if (addLocationDataToMedia_) metadata.location = location_;
    metadata.venueName = venueName_;
    metadata.venueTown = venueTown_;
    metadata.venueCountry = venueCountry_;
    return metadata;
}

}  // namespace tolvek::capture
