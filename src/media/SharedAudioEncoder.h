#pragma once
// One AAC encoder whose packets go to several movie writers: the files of a
// recording carry the same audio, encoded once (MovieWriterInput::
// makeSharedAudio). Each writer subscribes as it starts writing and keeps
// the packets from its own session start on.
//
// Threads: any; the subscribers run on the encoder's worker thread, under
// the subscription lock (unsubscribing waits for a delivery in progress).

#include "media/Encoders.h"
#include "media/MovieWriter.h"

#include <QString>

#include <memory>
#include <mutex>
#include <vector>

namespace tolvek::media {

class SharedAudioEncoder {
public:
    // AAC only; none (with the reason) when the encoder cannot start.
    static std::shared_ptr<SharedAudioEncoder> create(const AudioOutputSettings& settings, QString* error = nullptr);
    ~SharedAudioEncoder();
    SharedAudioEncoder(const SharedAudioEncoder&) = delete;
    SharedAudioEncoder& operator=(const SharedAudioEncoder&) = delete;

    const AudioOutputSettings& settings() const { return settings_; }
    const StreamConfig& streamConfig() const;
    int primingFrames() const;

    bool isReadyForMoreMediaData() const;
    // See AudioEncoder::append.
    bool append(AudioBuffer buffer);
    // Drains the encoder once, every packet delivered before it returns;
    // later and concurrent calls return when that drain is over.
    void finish();
    // Drops what is queued and stops.
    void cancel();

    // The callback receives every packet from now on; the id removes it.
    int subscribe(PacketCallback callback);
    void unsubscribe(int id);

private:
    SharedAudioEncoder() = default;
    void deliver(const PacketRef& packet);

    AudioOutputSettings settings_;
    std::unique_ptr<AudioEncoder> encoder_;
    std::once_flag finished_;
    std::mutex subscribersLock_;
    std::vector<std::pair<int, PacketCallback>> subscribers_;
    int nextId_ = 0;
};

}  // namespace tolvek::media
