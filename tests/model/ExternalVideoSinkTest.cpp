#include "model/ExternalVideoSink.h"

#include "media/AudioBuffer.h"
#include "media/VideoFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

using namespace tolvek;

namespace {

using Token = ExternalVideoSourceToken;

// A sink as the capture side builds it: the token state in a gate, frames and
// audio handed to a "pipeline" (here a list) under the gate's lock.
class PipelineSink final : public ExternalVideoSink {
public:
    explicit PipelineSink(uint64_t lastIssuedToken = 0) : gate_(lastIssuedToken) {}

    Token beginExternalVideoSource() override {
        ++beginCalls;
        return gate_.begin();
    }
    bool endExternalVideoSource(Token token) override {
        ++endCalls;
        if (!gate_.end(token)) return false;
        setUsesExternalAudio(false);
        return true;
    }
    bool isActiveExternalVideoSource(Token token) const override { return gate_.isActive(token); }
    void cancelExternalVideoSource() override {
        ++cancelCalls;
        gate_.cancel();
        setUsesExternalAudio(false);
    }
    void appendExternalVideoFrame(const media::VideoFrame& frame, MediaTime, Token token) override {
        gate_.deliverIfActive(token, [&] { handOff(token, frame); });
    }
    void appendExternalAudio(const media::AudioBuffer&, Token token) override {
        gate_.deliverIfActive(token, [&] { handOff(token, media::VideoFrame()); });
    }
    void setUsesExternalAudio(bool uses) override { (uses ? usesExternalAudioOn : usesExternalAudioOff)++; }

    // Marks the moment an end or cancel has returned; any hand-off after it is late.
    void markSessionClosed() { sessionClosed_.store(true); }
    void reopen() {
        sessionClosed_.store(false);
        std::lock_guard lock(pipelineMutex_);
        pipeline_.clear();
    }

    std::vector<Token> pipeline() {
        std::lock_guard lock(pipelineMutex_);
        return pipeline_;
    }

    std::atomic<int> beginCalls{0}, endCalls{0}, cancelCalls{0};
    std::atomic<int> usesExternalAudioOn{0}, usesExternalAudioOff{0};
    std::atomic<int> lateHandOffs{0};

private:
    void handOff(Token token, const media::VideoFrame&) {
        // Widen the window between the token check and the moment the frame is
        // queued, as a real pipeline's queueing does: a spin, not a yield, which
        // on a busy machine would give the core away for a whole time slice.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
        while (std::chrono::steady_clock::now() < until) {
        }
        if (sessionClosed_.load()) ++lateHandOffs;
        std::lock_guard lock(pipelineMutex_);
        pipeline_.push_back(token);
    }

    ExternalVideoSourceGate gate_;
    std::atomic<bool> sessionClosed_{false};
    std::mutex pipelineMutex_;
    std::vector<Token> pipeline_;
};

int countOf(const std::vector<Token>& tokens, Token token) {
    return static_cast<int>(std::count(tokens.begin(), tokens.end(), token));
}

// Polls until the condition holds; short sleeps leave the cores to the threads
// under test.
template <class Condition>
void waitFor(Condition condition) {
    while (!condition()) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

}  // namespace

TEST(ExternalVideoSink, TokensStartAtOneAndWrapPastTheLargestValue) {
    ExternalVideoSourceGate fresh;
    EXPECT_EQ(fresh.begin(), Token{1});
    EXPECT_EQ(fresh.begin(), Token{2});
    EXPECT_EQ(fresh.activeToken(), Token{2});

    ExternalVideoSourceGate nearEnd(std::numeric_limits<uint64_t>::max() - 1);
    EXPECT_EQ(nearEnd.begin(), Token{std::numeric_limits<uint64_t>::max()});
    EXPECT_EQ(nearEnd.begin(), Token{1});
}

TEST(ExternalVideoSink, OnlyTheNewestSourceReachesThePipeline) {
    PipelineSink sink;
    ExternalVideoSourceLease first, second;
    const media::VideoFrame frame;

    EXPECT_FALSE(first.deliverVideoFrame(sink, frame, MediaTime(0, 30)));  // before the connected report
    ASSERT_TRUE(first.beginIfEmpty(sink, NetworkInputAudio::embeddedAudio));
    ASSERT_TRUE(second.beginIfEmpty(sink, NetworkInputAudio::embeddedAudio));
    EXPECT_EQ(first.token(), Token{1});
    EXPECT_EQ(second.token(), Token{2});

    EXPECT_FALSE(first.deliverVideoFrame(sink, frame, MediaTime(1, 30)));
    EXPECT_TRUE(second.deliverVideoFrame(sink, frame, MediaTime(1, 30)));
    EXPECT_FALSE(first.deliverAudio(sink, media::AudioBuffer()));
    EXPECT_TRUE(second.deliverAudio(sink, media::AudioBuffer()));
    // A token the lease no longer holds is refused by the sink itself too.
    sink.appendExternalVideoFrame(frame, MediaTime(2, 30), Token{1});
    EXPECT_EQ(sink.pipeline(), (std::vector<Token>{Token{2}, Token{2}}));

    // The stale lease ends nothing and so cancels nothing: the newer source keeps running.
    first.release(&sink);
    EXPECT_EQ(first.token(), std::nullopt);
    EXPECT_EQ(sink.endCalls, 1);
    EXPECT_EQ(sink.cancelCalls, 0);
    EXPECT_TRUE(sink.isActiveExternalVideoSource(Token{2}));

    second.release(&sink);
    EXPECT_EQ(sink.cancelCalls, 1);
    EXPECT_EQ(sink.usesExternalAudioOff, 2);  // by the end and by the cancel
    EXPECT_FALSE(sink.isActiveExternalVideoSource(Token{2}));
    EXPECT_FALSE(second.deliverVideoFrame(sink, frame, MediaTime(3, 30)));
}

TEST(ExternalVideoSink, ConnectedReportsBeginOneSession) {
    struct Row {
        NetworkInputAudio audio;
        int usesExternalAudioOn;
    };
    for (const Row& row : {Row{NetworkInputAudio::embeddedAudio, 1}, Row{NetworkInputAudio::internalMicrophone, 0}}) {
        PipelineSink sink;
        ExternalVideoSourceLease lease;
        EXPECT_TRUE(lease.beginIfEmpty(sink, row.audio));
        EXPECT_FALSE(lease.beginIfEmpty(sink, row.audio));  // a repeated report
        EXPECT_EQ(sink.beginCalls, 1);
        EXPECT_EQ(sink.usesExternalAudioOn, row.usesExternalAudioOn);
        EXPECT_EQ(lease.token(), Token{1});
    }
}

TEST(ExternalVideoSink, EndAndCancelRules) {
    PipelineSink sink;
    const Token one = sink.beginExternalVideoSource();
    const Token two = sink.beginExternalVideoSource();
    EXPECT_FALSE(sink.endExternalVideoSource(one));  // stale
    EXPECT_TRUE(sink.isActiveExternalVideoSource(two));
    EXPECT_FALSE(sink.endExternalVideoSource(Token{0}));

    sink.cancelExternalVideoSource();
    for (Token token : {Token{0}, one, two, Token{3}}) EXPECT_FALSE(sink.isActiveExternalVideoSource(token));
    sink.appendExternalVideoFrame(media::VideoFrame(), MediaTime(0, 1), two);  // in flight
    EXPECT_TRUE(sink.pipeline().empty());
    EXPECT_FALSE(sink.endExternalVideoSource(two));  // already cancelled

    ExternalVideoSourceLease lease;
    lease.setToken(sink.beginExternalVideoSource());
    lease.release(nullptr);  // the sink is gone: the lease still empties
    EXPECT_EQ(lease.token(), std::nullopt);
}

// Capture threads keep appending while the main thread ends (or cancels) the
// session: once the end has returned, not one more frame may reach the pipeline.
TEST(ExternalVideoSink, NoFrameSlipsInAfterEndOrCancelReturned) {
    enum class Closing { end, cancel, leaseRelease };
    for (Closing closing : {Closing::end, Closing::cancel, Closing::leaseRelease}) {
        PipelineSink sink;
        for (int round = 0; round < 25; ++round) {
            sink.reopen();
            ExternalVideoSourceLease lease;
            ASSERT_TRUE(lease.beginIfEmpty(sink, NetworkInputAudio::embeddedAudio));
            const Token token = *lease.token();

            std::atomic<bool> stop{false};
            std::atomic<int> attempts{0};
            std::vector<std::thread> receivers;
            for (int t = 0; t < 3; ++t) {
                receivers.emplace_back([&, t] {
                    const media::VideoFrame frame;
                    while (!stop.load()) {
                        if (t == 2)
                            lease.deliverAudio(sink, media::AudioBuffer());
                        else
                            sink.appendExternalVideoFrame(frame, MediaTime(attempts.load(), 30), token);
                        ++attempts;
                    }
                });
            }
            // Let frames flow, then close the session while they still do.
            waitFor([&] { return countOf(sink.pipeline(), token) >= 5; });
            switch (closing) {
                case Closing::end:
                    ASSERT_TRUE(sink.endExternalVideoSource(token));
                    break;
                case Closing::cancel:
                    sink.cancelExternalVideoSource();
                    break;
                case Closing::leaseRelease:
                    lease.release(&sink);
                    break;
            }
            sink.markSessionClosed();
            const int deliveredAtClose = countOf(sink.pipeline(), token);
            const int attemptsAtClose = attempts.load();
            waitFor([&] { return attempts.load() >= attemptsAtClose + 300; });
            stop = true;
            for (std::thread& receiver : receivers) receiver.join();

            ASSERT_EQ(sink.lateHandOffs, 0) << "round " << round;
            ASSERT_EQ(countOf(sink.pipeline(), token), deliveredAtClose) << "round " << round;
        }
    }
}
