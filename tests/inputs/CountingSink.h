/*
 * Counts and remembers what passes an ExternalVideoSourceGate, so a test can check which token a
 * frame came in under. The lifecycle calls bump a counter and forward to the gate, which hands
 * out, ends and cancels tokens. Frames and audio are recorded inside the gate's delivery callback,
 * so what arrives under an inactive token leaves no trace here. The recorded fields share one
 * mutex, because a capture thread writes them while the test thread reads.
 */
#pragma once
// An external video sink over the landed token gate that counts what reaches
// it, per token, for the network input tests.

#include "media/AudioBuffer.h"
#include "media/VideoFrame.h"
#include "model/ExternalVideoSink.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace tolvek::inputs::test {

class CountingSink final : public ExternalVideoSink {
public:
    ExternalVideoSourceToken beginExternalVideoSource() override {
        ++begins;
        return gate.begin();
    }
    bool endExternalVideoSource(ExternalVideoSourceToken token) override {
        // Counts the call before the gate judges the token, so a refused end is counted too.
        ++ends;
        return gate.end(token);
    }
    bool isActiveExternalVideoSource(ExternalVideoSourceToken token) const override { return gate.isActive(token); }
    void cancelExternalVideoSource() override {
        ++cancels;
        gate.cancel();
    }
    void appendExternalVideoFrame(const media::VideoFrame& frame, MediaTime time,
                                  ExternalVideoSourceToken token) override {
        gate.deliverIfActive(token, [&] {
            std::lock_guard lock(mutex);
            videoByToken[token.rawValue]++;
            lastVideoTime = time;
            lastWidth = frame.width();
            lastHeight = frame.height();
            // Reads eight bytes whatever the width, so plane 0 of a delivered frame must hold at
            // least that many.
            lastFirstBytes.assign(frame.plane(0), frame.plane(0) + 8);
        });
    }
    void appendExternalAudio(const media::AudioBuffer& audio, ExternalVideoSourceToken token) override {
        gate.deliverIfActive(token, [&] {
            std::lock_guard lock(mutex);
            audioByToken[token.rawValue]++;
            lastAudio = audio;
        });
    }
    void setUsesExternalAudio(bool uses) override {
        std::lock_guard lock(mutex);
        usesExternalAudio.push_back(uses);
    }

    int videoFor(uint64_t token) {
        std::lock_guard lock(mutex);
        // Looking up an unknown token inserts a zero entry, which leaves the totals unchanged.
        return videoByToken[token];
    }
    int totalVideo() {
        std::lock_guard lock(mutex);
        int total = 0;
        for (auto& [token, count] : videoByToken) total += count;
        return total;
    }
    int totalAudio() {
        std::lock_guard lock(mutex);
        int total = 0;
        for (auto& [token, count] : audioByToken) total += count;
        return total;
    }
    // The time of the last frame, read under the lock the capture thread
    // writes it under.
    MediaTime lastVideoTimeNow() {
        std::lock_guard lock(mutex);
        return lastVideoTime;
    }
    std::optional<ExternalVideoSourceToken> active() const { return gate.activeToken(); }

    ExternalVideoSourceGate gate;
    std::atomic<int> begins{0}, ends{0}, cancels{0};
    // Not recursive: a test that holds it to read the fields directly must not call videoFor,
    // totalVideo, totalAudio or lastVideoTimeNow meanwhile.
    std::mutex mutex;
    std::map<uint64_t, int> videoByToken, audioByToken;
    MediaTime lastVideoTime;
    int lastWidth = 0, lastHeight = 0;
    std::vector<uint8_t> lastFirstBytes;
    media::AudioBuffer lastAudio;
    std::vector<bool> usesExternalAudio;
};

}  // namespace tolvek::inputs::test
