// The recording engine's sound from outside its session (a network source's
// embedded audio, the front end's own microphone), the placing of every
// recorded buffer on the recording's timeline, and the session microphone.

#include "capture/CaptureCoordinator.h"

#include <chrono>
#include <thread>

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
    const auto activeSource = externalSources_.activeToken();
    const bool sessionClockSound = !sourceClock && !activeSource;
    // No audio is written before the first video frame of a recording. That
    // frame reaches the writer late (frames wait on the picture path, longer
    // on a busy machine), after the sound of its time was handled, so the
    // newest session sound is kept while nothing records too; once the
    // session's start is known, what lies after it is written and the rest
    // dropped.
    if (!writers || !framePath_->isWriting() || !writers->sessionAtSourceTime()) {
        if (sessionClockSound) {
            if (heldSessionAudio_.size() == kMaxHeldSessionAudioBuffers) heldSessionAudio_.pop_front();
            heldSessionAudio_.push_back(buffer);
        }
        return;
    }
    // Host-clock sound beside host-clock pictures (the front end's camera)
    // shares their clock: placed exactly through the session's origin.
    // The held sound goes in as fast as the writer takes it: a backlog
    // longer than the encoder's queue (a slow first picture on a busy
    // machine) waits for the next buffer instead of being dropped.
    if (sessionClockSound) {
        // Sound captured after the stop request is not part of the recording,
        // as no picture after it is: the first picture past the cut-off (which
        // begins finishing) may come late on a busy machine.
        if (isPastStopCutoff(buffer)) {
            diagnostics_.audioBuffersDroppedAfterCutoff.fetch_add(1);
            return;
        }
        while (!heldSessionAudio_.empty() && writers->isReadyForMoreAudio()) {
            writers->appendAudio(heldSessionAudio_.front(), delay, diagnostics_);
            heldSessionAudio_.pop_front();
        }
        if (heldSessionAudio_.empty()) {
            writers->appendAudio(buffer, delay, diagnostics_);
        } else {
            if (heldSessionAudio_.size() == kMaxHeldSessionAudioBuffers) heldSessionAudio_.pop_front();
            heldSessionAudio_.push_back(buffer);
        }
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

void CaptureCoordinator::flushHeldSessionAudio() {
    std::shared_ptr<RecordingWriterPair> writers;
    MediaTime delay;
    {
        std::lock_guard lock(audioLock_);
        writers = audioWriters_;
        delay = recordingAudioDelay_;
    }
    if (!writers || !writers->sessionAtSourceTime()) return;
    const auto deadline = std::chrono::steady_clock::now() + kHeldAudioFlushTimeout;
    while (!heldSessionAudio_.empty()) {
        if (!writers->isReadyForMoreAudio()) {
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        if (isPastStopCutoff(heldSessionAudio_.front()))
            diagnostics_.audioBuffersDroppedAfterCutoff.fetch_add(1);
        else
            writers->appendAudio(heldSessionAudio_.front(), delay, diagnostics_);
        heldSessionAudio_.pop_front();
    }
    heldSessionAudio_.clear();
}

bool CaptureCoordinator::isPastStopCutoff(const media::AudioBuffer& buffer) const {
    // The cut-off and session sound are both on the host clock.
    const std::optional<MediaTime> cutoff = stopState_.cutoff();
    return cutoff && buffer.pts.isNumeric() && buffer.pts > *cutoff;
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
