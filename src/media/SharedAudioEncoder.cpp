/*
 * Encodes one AAC stream and hands each packet to a list of subscribers. create() builds the
 * object together with its encoder and ties the encoder's packet callback to deliver(), which
 * walks the list under subscribersLock_. append, finish and cancel go straight to the encoder; the
 * lock guards the list and the id counter, not those calls.
 */
#include "SharedAudioEncoder.h"

#include <algorithm>

namespace tolvek::media {

std::shared_ptr<SharedAudioEncoder> SharedAudioEncoder::create(const AudioOutputSettings& settings, QString* error) {
    if (settings.format != AudioFormat::aac) {
        if (error) *error = QStringLiteral("only AAC audio is encoded once for several files");
        return nullptr;
    }
    std::shared_ptr<SharedAudioEncoder> shared(new SharedAudioEncoder);
    shared->settings_ = settings;
    AudioEncoderSettings encoder;
    encoder.sampleRate = static_cast<int>(settings.sampleRate);
    encoder.channels = settings.channels;
    encoder.bitRate = settings.bitRate;
    // The encoder lives inside the object it calls back, so a raw pointer is enough.
    SharedAudioEncoder* self = shared.get();
    shared->encoder_ = AudioEncoder::create(
        encoder, [self](PacketRef packet) { self->deliver(packet); }, error);
    if (!shared->encoder_) return nullptr;
    return shared;
}

// The encoder goes first: its worker may still deliver to the subscribers.
SharedAudioEncoder::~SharedAudioEncoder() { encoder_.reset(); }

const StreamConfig& SharedAudioEncoder::streamConfig() const { return encoder_->streamConfig(); }

int SharedAudioEncoder::primingFrames() const { return encoder_->primingFrames(); }

bool SharedAudioEncoder::isReadyForMoreMediaData() const { return encoder_->isReadyForMoreMediaData(); }

bool SharedAudioEncoder::append(AudioBuffer buffer) { return encoder_->append(std::move(buffer)); }

void SharedAudioEncoder::finish() {
    // If the drain throws, call_once leaves the flag unset and the next caller tries again.
    std::call_once(finished_, [this] { encoder_->finish(); });
}

void SharedAudioEncoder::cancel() { encoder_->cancel(); }

int SharedAudioEncoder::subscribe(PacketCallback callback) {
    std::lock_guard lock(subscribersLock_);
    subscribers_.emplace_back(nextId_, std::move(callback));
    // The return value is computed while the lock is still held, so ids stay unique. They are not
    // reused: after ids 0 and 1, removing 0 still makes the next one 2.
    return nextId_++;
}

void SharedAudioEncoder::unsubscribe(int id) {
    std::lock_guard lock(subscribersLock_);
    subscribers_.erase(std::remove_if(subscribers_.begin(), subscribers_.end(),
                                      [id](const auto& entry) { return entry.first == id; }),
                       subscribers_.end());
}

void SharedAudioEncoder::deliver(const PacketRef& packet) {
    // The mutex is not recursive, so a callback must not subscribe or unsubscribe from inside a
    // delivery.
    std::lock_guard lock(subscribersLock_);
    for (const auto& [id, callback] : subscribers_) callback(packet);
}

}  // namespace tolvek::media
