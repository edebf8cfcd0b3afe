#pragma once
// The H.264 encoder of the status stream: one session of the media layer's
// encoder, tuned for live low-delay Baseline output (x264, zero latency, no
// B-frames, a key frame every second), at most `maxPendingFrameCount`
// frames in flight (more are dropped at once, never queued), and two
// outputs: each frame's NAL units with its presentation time, and once per
// session the H.264 configuration record (avcC) of that session. A session
// that fails is rebuilt at the next frame, and the rebuilt session hands out
// its own record, so clients always learn the parameter sets in use.
//
// Threads: start, encode and teardown on one owning thread; the handlers run
// on the encoder's worker thread. No handler runs after teardown() returns.

#include "media/Encoders.h"
#include "media/VideoFrame.h"
#include "rtsp/H264EncoderSettings.h"

#include <QByteArray>
#include <QList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace tolvek::rtsp {

class H264Encoder {
public:
    using NALUHandler = std::function<void(const QList<QByteArray>& nalUnits, double presentationTime)>;
    using ConfigHandler = std::function<void(const QByteArray& record)>;

    using Settings = H264EncoderSettings;

    H264Encoder() : H264Encoder(Settings{}) {}
    explicit H264Encoder(const Settings& settings);
    ~H264Encoder();  // tears down
    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    void start(NALUHandler naluHandler, ConfigHandler configHandler);
    // A BGRA frame of the configured size with its time and duration. The
    // media layer's encoder decides its key frames itself (one a second);
    // `forceKeyFrame` is accepted for the interface and not used.
    void encode(const media::VideoFrame& frame, bool forceKeyFrame = false);
    void teardown();

    int64_t estimatedBitrate() const { return estimatedBitrate_.load(); }
    int pendingFrameCount() const;
    bool hasSession() const;
    int sessionsCreated() const { return sessionsCreated_.load(); }
    const Settings& settings() const { return settings_; }

    // Ends the running session as a failure of the encoder would, so that the
    // next frame builds a new one. For tests.
    void dropSessionForTesting();

    // The bit-rate window as the output sees it: bytes of an output at time t.
    void countOutputBytes(double t, int64_t bytes);

private:
    void setupCompressionSession();
    void handlePacket(const media::PacketRef& packet, uint64_t generation);
    void givePendingBack();

    Settings settings_;
    mutable std::mutex handlerMutex_;  // guards the handlers, the session and configSent
    NALUHandler naluHandler_;
    ConfigHandler configHandler_;
    std::unique_ptr<media::VideoEncoder> session_;
    QByteArray sessionConfig_;
    bool configSent_ = false;
    uint64_t generation_ = 0;
    std::atomic<int> sessionsCreated_{0};

    std::atomic<int64_t> estimatedBitrate_{0};
    double firstPts_ = -1.0;
    int64_t bytesThisSecond_ = 0;

    mutable std::mutex pendingFrameLock_;
    int pendingFrameCount_ = 0;
};

}  // namespace tolvek::rtsp
