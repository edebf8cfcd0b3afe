#pragma once
// What the video and the audio encoder share around their worker: the worker
// itself, the stop flag that refuses later input, the first error text, and
// the loop that hands the codec's packets to the callback in pool packets.
//
// Threads: `fail` and `receivePackets` run on the worker; `errorText`,
// `hasFailed`, `finish` and `cancel` on any thread (the last two wait for the
// worker and must not be called from it). `stopped` is guarded by
// `appendMutex`.

#include "EncoderWorker.h"
#include "Encoders.h"
#include "FfmpegSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QString>

#include <memory>
#include <mutex>

namespace tolvek::media {

template <typename Item>
class EncoderCore {
public:
    // `kind` names the encoder in error texts ("audio", "video").
    explicit EncoderCore(QString kind) : kind_(std::move(kind)) {}

    // Starts the worker; `encode` runs once per item, `drain` after the last
    // item of a finish.
    void startWorker(std::string threadName, int capacity, typename EncoderWorker<Item>::Handler encode,
                     typename EncoderWorker<Item>::Drain drain) {
        worker =
            std::make_unique<EncoderWorker<Item>>(std::move(threadName), capacity, std::move(encode), std::move(drain));
    }

    // Keeps the first failure text; later ones are dropped.
    void fail(const QString& text) {
        std::lock_guard lock(errorMutex_);
        if (errorText_.isEmpty()) errorText_ = text;
    }
    // "The <kind> encoder failed: <FFmpeg's text>".
    void failCodec(int error) { fail(QStringLiteral("The %1 encoder failed: %2").arg(kind_, ffmpegErrorText(error))); }

    QString errorText() const {
        std::lock_guard lock(errorMutex_);
        return errorText_;
    }
    bool hasFailed() const { return worker->failed() || !errorText().isEmpty(); }

    // Refuses every later item, then lets the worker encode what is queued and
    // drain (finish) or drops the queue (cancel); returns when the worker has ended.
    void finish() {
        markStopped();
        worker->close();
    }
    void cancel() {
        markStopped();
        worker->cancel();
    }

    // Hands every packet the codec has ready to `onPacket`, each in a pool
    // packet that `fill(EncodedPacket&, const AVPacket&)` completes. True when
    // the codec has no more for now (or has ended); false after a codec error,
    // which is recorded.
    template <typename Fill>
    bool receivePackets(AVCodecContext* context, AVPacket* packet, Fill&& fill) {
        while (true) {
            const int got = avcodec_receive_packet(context, packet);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
            if (got < 0) {
                failCodec(got);
                return false;
            }
            std::shared_ptr<EncodedPacket> out = pool->acquire();
            fill(*out, *packet);
            av_packet_unref(packet);
            if (onPacket) onPacket(std::move(out));
        }
    }

    PacketCallback onPacket;
    std::shared_ptr<EncodedPacketPool> pool = EncodedPacketPool::create(64);
    std::mutex appendMutex;
    bool stopped = false;
    std::unique_ptr<EncoderWorker<Item>> worker;

private:
    void markStopped() {
        std::lock_guard lock(appendMutex);
        stopped = true;
    }

    const QString kind_;
    mutable std::mutex errorMutex_;
    QString errorText_;
};

}  // namespace tolvek::media
