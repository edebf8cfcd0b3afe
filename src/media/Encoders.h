#pragma once
// Video (H.264 through libx264, HEVC through libx265) and audio (AAC) encoders
// for recordings and the status stream.
//
// Threads: `append` is called from the producer's thread and never encodes
// there; every encoder owns one worker thread that converts and encodes the
// queued media in order. The queue is bounded: `isReadyForMoreMediaData()` is
// false while it is full, and `append` then refuses the media (the caller
// counts it as dropped, like a writer input that is not ready).
//
// Output: `PacketCallback` runs on the encoder's worker thread, once per
// packet, in decode order. Packets come from a pool: the storage goes back to
// the pool when the last reference is released, so a consumer may keep a
// packet (for interleaving) without copying it. Video packets hold 4-byte
// length-prefixed NAL units; `streamConfig()` (valid once `create` succeeded,
// before any packet) holds the avcC / hvcC record. Audio packets are raw AAC
// frames; the config holds the AudioSpecificConfig.
//
// Times: video packet times are at `VideoEncoderSettings::timescale`, audio
// packet times at the output sample rate. A frame whose time does not
// increase is refused (counted in `refusedFrameCount`).

#include "media/AudioBuffer.h"
#include "media/EncodedPacket.h"
#include "media/VideoFrame.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tolvek::media {

using PacketRef = std::shared_ptr<const EncodedPacket>;
using PacketCallback = std::function<void(PacketRef)>;

// Reuses the storage of released packets. Thread-safe; outlives its packets
// safely (a packet released after the pool is gone simply frees its bytes).
// It keeps at most `capacity` spare packets whose buffers hold at most
// `maxSpareBytes` together: a movie writer hands a whole fragment's packets
// back at once, and without the byte bound the spare buffers would drift up,
// fragment by fragment, towards capacity x the larger packets.
class EncodedPacketPool : public std::enable_shared_from_this<EncodedPacketPool> {
public:
    static constexpr size_t kDefaultMaxSpareBytes = 512 << 10;
    static std::shared_ptr<EncodedPacketPool> create(int capacity = 64, size_t maxSpareBytes = kDefaultMaxSpareBytes);
    // A packet with empty data and default times. Its buffer is kept from
    // earlier use unless it was far larger than the packet it last held.
    std::shared_ptr<EncodedPacket> acquire();

private:
    EncodedPacketPool(int capacity, size_t maxSpareBytes) : capacity_(capacity), maxSpareBytes_(maxSpareBytes) {}
    void recycle(EncodedPacket* packet);

    int capacity_;
    size_t maxSpareBytes_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<EncodedPacket>> free_;
    size_t freeBytes_ = 0;  // the spare packets' buffer capacities
};

enum class VideoCodec : uint8_t { h264, hevc };

// `recording`: H.264 High profile with automatic level (HEVC Main), B-frames,
// average bit rate. `statusStream`: H.264 Baseline with zero-latency tuning
// (no B-frames, no look-ahead), for live viewing.
enum class VideoEncoderPurpose : uint8_t { recording, statusStream };

struct VideoEncoderSettings {
    VideoCodec codec = VideoCodec::h264;
    VideoEncoderPurpose purpose = VideoEncoderPurpose::recording;
    int width = 1920;
    int height = 1080;
    int64_t averageBitRate = 6'000'000;  // bits per second
    int expectedFrameRate = 30;          // frames per second
    int keyframeIntervalFrames = 0;      // 0: 2 s of frames (recording), 1 s (status stream)
    std::string preset;                  // x264/x265 preset name; empty: defaultVideoPreset(codec)
    int threads = 0;                     // encoder threads; 0: see videoEncoderThreads
    int queueCapacity = 4;               // frames waiting ahead of the encoder
    int32_t timescale = 90000;           // time base of packet times and StreamConfig::timescale
};

// The preset used when none is given (chosen by the capture benchmarks).
std::string defaultVideoPreset(VideoCodec codec);

// How an encoder spreads its work over threads.
struct VideoEncoderThreads {
    int count = 0;        // 0: the encoder's own choice
    bool sliced = false;  // each picture cut into `count` slices encoded side by side
    bool operator==(const VideoEncoderThreads&) const = default;
};

// The threads of an encoder with these settings on a machine of `cores`
// cores. An H.264 recording of up to 1080p30's picture rate is encoded on
// one thread, a whole picture at a time: slices would cost about a fifth
// more CPU, and one thread keeps up in about 0.3 of a core. A larger one
// encodes one picture at a time in slices side by side, one per 272 rows
// (4 at 1080p60, 8 at 4K), at most one per core: on a busy machine fewer
// threads (two frame threads, or four slices, at 4K) got too small a share
// of it and dropped frames. x264's own choice, 1.5 frame threads per core,
// keeps a picture and its buffers per thread (about 8 MB at 1080p, 40 at
// 4K). An explicit `threads` count is kept (sliced for a recording); HEVC
// and the status stream take `threads` as it stands.
VideoEncoderThreads videoEncoderThreads(const VideoEncoderSettings& settings, int cores);

class VideoEncoder {
public:
    // Opens the encoder; null with `error` set when the settings are not
    // usable (odd or zero size, unknown preset, bit rate out of range, codec
    // missing from the FFmpeg build).
    static std::unique_ptr<VideoEncoder> create(const VideoEncoderSettings& settings, PacketCallback onPacket,
                                                QString* error = nullptr);
    ~VideoEncoder();  // cancels: queued frames are dropped, no callback after return
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    const VideoEncoderSettings& settings() const;
    const StreamConfig& streamConfig() const;

    // False while the queue is full, after finish/cancel, or after a failure. Any thread.
    bool isReadyForMoreMediaData() const;
    // Queues a BGRA or NV12 frame of the configured size (the frame is shared,
    // not copied). False when it is refused: not ready, wrong size, time not
    // increasing, finished or failed.
    bool append(const VideoFrame& frame);
    // The next frame the encoder takes is encoded as a key frame (an IDR
    // picture), whatever the key frame interval. Any thread.
    void requestKeyFrame();

    // Encodes what is queued, drains the encoder and delivers every packet
    // before returning. Afterwards nothing more is accepted. Not from the callback.
    void finish();
    // Drops what is queued and stops; no callback runs after it returns. Not from the callback.
    void cancel();

    bool hasFailed() const;
    QString errorText() const;
    int64_t encodedFrameCount() const;
    int64_t refusedFrameCount() const;  // frames refused by `append` for any reason

    class Impl;

private:
    explicit VideoEncoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

struct AudioEncoderSettings {
    int sampleRate = 44100;    // output rate; input is resampled as needed
    int channels = 1;          // 1 or 2
    int64_t bitRate = 128000;  // bits per second
    int queueCapacity = 64;    // buffers waiting ahead of the encoder
};

class AudioEncoder {
public:
    static std::unique_ptr<AudioEncoder> create(const AudioEncoderSettings& settings, PacketCallback onPacket,
                                                QString* error = nullptr);
    ~AudioEncoder();
    AudioEncoder(const AudioEncoder&) = delete;
    AudioEncoder& operator=(const AudioEncoder&) = delete;

    const AudioEncoderSettings& settings() const;
    const StreamConfig& streamConfig() const;
    // Frames of encoder delay at the start: the first packet's time is the
    // first buffer's time minus this many frames (an edit list hides them).
    int primingFrames() const;

    bool isReadyForMoreMediaData() const;
    // Queues float32 or int16 samples of any rate and 1 or 2 channels. The
    // first buffer's time starts the stream; later samples follow on without
    // gaps. False when refused (not ready, empty or malformed, finished, failed).
    bool append(AudioBuffer buffer);

    void finish();
    void cancel();

    bool hasFailed() const;
    QString errorText() const;

    class Impl;

private:
    explicit AudioEncoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tolvek::media
