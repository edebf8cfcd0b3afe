/*
 * Turns video frames into H.264 NAL units through one encoder session of the media layer. encode()
 * builds a session when there is none, takes one of a limited number of pending slots and appends
 * the frame; the session's callback, handlePacket(), passes on the record and the NAL units and
 * gives the slot back. handlerMutex_ covers the handlers and the session, pendingFrameLock_ the
 * slot count; where both are held, handlerMutex_ is taken first. start() has to come before
 * encode(), which builds no session without handlers.
 */
#include "rtsp/H264StatusEncoder.h"

#include "rtsp/H264ParameterSets.h"
#include "rtsp/RTSPLog.h"

namespace tolvek::rtsp {

H264Encoder::H264Encoder(const Settings& settings) : settings_(settings) {}

H264Encoder::~H264Encoder() { teardown(); }

void H264Encoder::start(NALUHandler naluHandler, ConfigHandler configHandler) {
    {
        std::lock_guard lock(handlerMutex_);
        naluHandler_ = std::move(naluHandler);
        configHandler_ = std::move(configHandler);
        configSent_ = false;
    }
    setupCompressionSession();
}

void H264Encoder::setupCompressionSession() {
    media::VideoEncoderSettings s;
    s.codec = media::VideoCodec::h264;
    s.purpose = media::VideoEncoderPurpose::statusStream;
    s.width = settings_.width;
    s.height = settings_.height;
    s.averageBitRate = settings_.bitrate;
    s.expectedFrameRate = settings_.fps;
    // Counted in frames, so an interval equal to the frame rate sets key frames one second apart:
    // at 15 fps, one in 15 frames.
    s.keyframeIntervalFrames = settings_.fps;
    s.threads = 1;
    s.queueCapacity = settings_.maxPendingFrameCount;
    s.timescale = 90000;
    uint64_t generation = 0;
    {
        // Raised before the session exists because its callback captures the value; packets of an
        // earlier session then fail the comparison in handlePacket().
        std::lock_guard lock(handlerMutex_);
        generation = ++generation_;
    }
    QString error;
    std::unique_ptr<media::VideoEncoder> session = media::VideoEncoder::create(
        s, [this, generation](media::PacketRef packet) { handlePacket(packet, generation); }, &error);
    if (!session) {
        printLine(QStringLiteral("[H264Encoder] Failed to create compression session: ") + error);
        return;
    }
    const auto& record = session->streamConfig().codecConfig;
    std::lock_guard lock(handlerMutex_);
    sessionConfig_ = QByteArray(reinterpret_cast<const char*>(record.data()), static_cast<qsizetype>(record.size()));
    // A new session has parameter sets of its own: hand them out with its first frame.
    configSent_ = false;
    session_ = std::move(session);
    sessionsCreated_.fetch_add(1);
    std::lock_guard pending(pendingFrameLock_);
    pendingFrameCount_ = 0;
}

bool H264Encoder::hasSession() const {
    std::lock_guard lock(handlerMutex_);
    return session_ != nullptr;
}

int H264Encoder::pendingFrameCount() const {
    std::lock_guard lock(pendingFrameLock_);
    return pendingFrameCount_;
}

void H264Encoder::givePendingBack() {
    std::lock_guard lock(pendingFrameLock_);
    // A new session or teardown() may have reset the count before a late packet gives its slot
    // back, so it stops at zero.
    if (pendingFrameCount_ > 0) --pendingFrameCount_;
}

void H264Encoder::encode(const media::VideoFrame& frame, bool) {
    bool haveSession = false, haveHandlers = false;
    {
        std::lock_guard lock(handlerMutex_);
        haveSession = session_ != nullptr;
        haveHandlers = naluHandler_ && configHandler_;
    }
    if (!haveSession) {
        if (!haveHandlers) return;
        setupCompressionSession();
        if (!hasSession()) return;
    }
    if (frame.isNull()) return;
    {
        // The slot is taken before append(), since the worker thread may run handlePacket() and
        // give it back before append() returns.
        std::lock_guard lock(pendingFrameLock_);
        if (pendingFrameCount_ >= settings_.maxPendingFrameCount) return;
        ++pendingFrameCount_;
    }
    media::VideoEncoder* session = nullptr;
    {
        std::lock_guard lock(handlerMutex_);
        session = session_.get();
    }
    if (session && session->append(frame)) return;
    givePendingBack();
    if (session && session->hasFailed()) {
        printLine(QStringLiteral("[H264Encoder] Encode error: ") + session->errorText());
        std::unique_ptr<media::VideoEncoder> failed;
        {
            std::lock_guard lock(handlerMutex_);
            // With session_ left null, the next encode() builds a new session.
            failed = std::move(session_);
        }
        failed->cancel();
    }
}

void H264Encoder::dropSessionForTesting() {
    std::unique_ptr<media::VideoEncoder> session;
    {
        std::lock_guard lock(handlerMutex_);
        session = std::move(session_);
    }
    // Runs without handlerMutex_: the outputs completed here go through handlePacket(), which
    // needs that mutex.
    if (session) session->finish();
}

// Sums bytes in windows of one second of presentation time; a negative firstPts_ means no window
// yet. Outputs of 1000 bytes at 0.0 and 0.5 give 8000, then 16000 bits; one at 1.0 opens a new
// window and leaves the estimate at 16000 until the next output.
void H264Encoder::countOutputBytes(double t, int64_t bytes) {
    if (firstPts_ < 0) {
        firstPts_ = t;
        bytesThisSecond_ = 0;
    }
    if (t - firstPts_ < 1.0) {
        bytesThisSecond_ += bytes;
        estimatedBitrate_.store(8 * bytesThisSecond_);
    } else {
        firstPts_ = t;
        bytesThisSecond_ = bytes;
    }
}

// The handlers are copied under the lock and called outside it, so a handler may call hasSession()
// without deadlock. Each way out gives the frame's slot back.
void H264Encoder::handlePacket(const media::PacketRef& packet, uint64_t generation) {
    NALUHandler nalu;
    ConfigHandler config;
    QByteArray record;
    {
        std::lock_guard lock(handlerMutex_);
        if (generation != generation_ || !naluHandler_) {
            givePendingBack();
            return;
        }
        nalu = naluHandler_;
        // Flag and record are taken in one locked step, so a single packet per session carries the
        // record, and it goes out before that packet's units.
        if (!configSent_ && !sessionConfig_.isEmpty()) {
            record = sessionConfig_;
            config = configHandler_;
            configSent_ = true;
        }
    }
    if (!packet) {
        givePendingBack();
        return;
    }
    const double t = packet->pts.seconds();
    countOutputBytes(t, static_cast<int64_t>(packet->data.size()));
    if (!record.isEmpty() && config) config(record);
    const QList<QByteArray> units = nalUnitsIn(packet->data.data(), static_cast<qsizetype>(packet->data.size()));
    if (!units.isEmpty()) nalu(units, t);
    givePendingBack();
}

// The order matters: the handlers and the generation stay as they are until finish() is done,
// otherwise handlePacket() would discard the last frames.
void H264Encoder::teardown() {
    std::unique_ptr<media::VideoEncoder> session;
    {
        std::lock_guard lock(handlerMutex_);
        session = std::move(session_);
    }
    // Completes the frames in flight; their outputs still reach the handlers.
    if (session) session->finish();
    session.reset();
    {
        std::lock_guard lock(handlerMutex_);
        naluHandler_ = nullptr;
        configHandler_ = nullptr;
        ++generation_;
    }
    std::lock_guard lock(pendingFrameLock_);
    pendingFrameCount_ = 0;
}

}  // namespace tolvek::rtsp
