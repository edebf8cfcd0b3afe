// The OMT input against the fake libomt.so loaded from its frameworks folder:
// the frame checks, the receiver's capture loop and the pool's one receiver at
// a time.

#include "CountingSink.h"
#include "inputs/OMTReceiverPool.h"
#include "inputs/OMTRuntime.h"
#include "inputs/OMTShim.h"
#include "support/FakeNetworkVideo.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstring>
#include <dlfcn.h>

namespace tolvek::inputs {
namespace {

using namespace std::chrono_literals;
using tolvek::test::waitUntil;
using Kind = OMTReceiverPool::State::Kind;

// Runs the OMT receiver and its pool against scripted sources. Tests push steps of video, sound or
// silence for an address, start the pool on it, and wait for the pool's state and the
// CountingSink's totals to follow, since frames arrive on a capture thread. The frame checks call
// the receiver's conversion functions directly, with no thread. The fake library and the loaded
// runtime are shared by the process, so the fixture clears the scripts for each test, and a test
// that breaks the runtime loads it again.
const std::string kFolder = std::string(TOLVEK_FAKES_DIR) + "/omt";

// The data folder and frameworks folder are set before the load, and the load comes before dlopen:
// with RTLD_NOLOAD that call finds only a library already in the process, here under its full
// path. All of it runs once, at the first call.
FakeOMTControl& fake() {
    static FakeOMTControl* control = [] {
        static QTemporaryDir data;
        qputenv("XDG_DATA_HOME", data.path().toUtf8());
        testhooks::setOMTFrameworksFolder(kFolder);
        EXPECT_TRUE(OMTRuntime::loadResult().ok()) << OMTRuntime::loadError().value_or("");
        void* handle = dlopen((kFolder + "/libomt.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
        return reinterpret_cast<FakeOMTControl* (*)()>(dlsym(handle, "tolvek_fake_omt_control"))();
    }();
    return *control;
}

// Takes the step by value so that callers can pass a temporary, whose address could not be taken
// at the call.
void push(const char* source, FakeVideoStep step) { fake().push(source, &step); }

// The rows are packed: the stride is exactly four bytes per pixel. The codec stays 0 from the
// initialiser; a test that needs another one sets it on the result.
FakeVideoStep video(int width, int height, int64_t timestamp = 1000, int delayMs = 5, int repeat = 1) {
    FakeVideoStep step{};
    step.type = 2;
    step.width = width;
    step.height = height;
    step.stride = width * 4;
    step.timestamp = timestamp;
    step.dataLength = -1;
    step.delayMs = delayMs;
    step.repeat = repeat;
    return step;
}

// The negative timestamp means the sound has no time of its own, so the receiver stamps it from
// the host clock.
FakeVideoStep audio(int channels, int samples) {
    FakeVideoStep step{};
    step.type = 4;
    step.channels = channels;
    step.samples = samples;
    step.sampleRate = 48000;
    step.timestamp = -1;
    step.dataLength = -1;
    step.delayMs = 5;
    return step;
}

TEST(OMTFrames, VideoSizesAreCheckedWithoutWrapping) {
    // Holds the largest accepted frame, 1920 x 1080 x 4 = 8,294,400 bytes, with 16 to spare. The
    // wrapping cases point here too, though they claim far bigger pictures.
    static std::vector<uint8_t> pixels(1920 * 1080 * 4 + 16, 7);
    struct Case {
        const char* what;
        int32_t width, height, stride, dataLength;
        uint32_t codec;
        bool accepted;
    };
    // The four letters are packed with 'B' in the lowest byte.
    const uint32_t bgra = 'B' | ('G' << 8) | ('R' << 16) | (uint32_t('A') << 24);
    // A row needs width x 4 bytes and the data must hold stride x height: 1920 x 4 = 7,680 and
    // 7,680 x 1,080 = 8,294,400, so one byte less in either is refused. The wrapping cases look
    // small only in 32 bits: 0x40000000 x 4 is 2^32, which becomes 0, and 4,096 x 0x100001 is 2^32
    // + 4,096, which becomes 4,096. Both must be computed in a wider type.
    const std::vector<Case> cases = {
        {"1080p, stride 7,680", 1920, 1080, 7680, 8294400, bgra, true},
        {"1080p, stride 7,679", 1920, 1080, 7679, 8294400, bgra, false},
        {"data one byte short", 1920, 1080, 7680, 8294399, bgra, false},
        {"width x 4 wraps to 0 in 32 bits", 0x40000000, 1, 1, 8294400, bgra, false},
        {"stride x height wraps to 4,096", 1024, 0x100001, 4096, 8294400, bgra, false},
        {"another codec", 16, 8, 64, 512, 0x3231564e, false},
        {"negative stride", 16, 8, -64, 512, bgra, false},
        {"zero height", 16, 0, 64, 512, bgra, false},
    };
    // Never started: makeFrame() works on the fields alone, without a capture thread or a source.
    OMTReceiver receiver("unit", [] { return MediaTime(1, 600); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OMTFrameFields frame;
        frame.type = 2;
        frame.codec = c.codec;
        frame.width = c.width;
        frame.height = c.height;
        frame.stride = c.stride;
        frame.dataLength = c.dataLength;
        frame.data = pixels.data();
        const media::VideoFrame out = receiver.makeFrame(frame);
        EXPECT_EQ(!out.isNull(), c.accepted);
        if (!out.isNull()) {
            EXPECT_EQ(out.width(), c.width);
            EXPECT_EQ(out.height(), c.height);
        }
    }
}

TEST(OMTFrames, AudioIsInterleavedAndOverflowingSizesAreRefused) {
    std::vector<float> planar(2 * 480);
    // Each value names its place, channel x 1000 + sample index, so a sample that lands in the
    // wrong slot is recognised by its number.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 480; ++i) planar[c * 480 + i] = static_cast<float>(c * 1000 + i);
    OMTReceiver receiver("unit", [] { return MediaTime(1, 600); });
    auto make = [&](int channels, int samples, int32_t length, int rate = 48000) {
        OMTFrameFields frame;
        frame.type = 4;
        frame.channels = channels;
        frame.samplesPerChannel = samples;
        frame.sampleRate = rate;
        frame.dataLength = length;
        frame.data = reinterpret_cast<const uint8_t*>(planar.data());
        media::AudioBuffer out;
        const bool made = receiver.makeAudio(frame, MediaTime(5, 600), out);
        return std::make_pair(made, out);
    };
    // 2 channels x 480 samples x 4 bytes = 3,840, exactly the length given; one byte less is
    // refused below.
    auto [made, out] = make(2, 480, 3840);
    ASSERT_TRUE(made);
    EXPECT_EQ(out.frameCount(), 480);
    EXPECT_EQ(out.channels * out.bytesPerSample(), 8);
    // Interleaved, slot 1 is the right channel's first sample (1000), and slot 2 x 479 = 958 is
    // the left channel's last (479).
    EXPECT_EQ(out.floats()[1], 1000.0f);
    EXPECT_EQ(out.floats()[2 * 479], 479.0f);
    EXPECT_EQ(out.pts, MediaTime(5, 600));
    EXPECT_FALSE(make(2, 480, 3839).first);
    EXPECT_FALSE(make(65536, 65536, 3840).first);   // 2^32 samples: wraps to 0 in 32 bits
    // 0x20000000 x 2 is 2^30 samples, which still fits in 32 bits; only the step to bytes reaches
    // 2^32.
    EXPECT_FALSE(make(0x20000000, 2, 3840).first);  // x 4 wraps
    EXPECT_FALSE(make(2, 480, 3840, 0).first);
    EXPECT_FALSE(make(0, 480, 3840).first);
}

// Gives each test a fresh pool and sink, and records the state kind at each change, so a test can
// also check how often a state was entered.
class OMTInput : public ::testing::Test {
protected:
    void SetUp() override {
        fake().clear();
        // Some tests leave the refusal switched on, and the fake keeps it beyond the test, so it
        // is taken back here.
        fake().setRefuseReceivers(false);
        sink = std::make_shared<test::CountingSink>();
        pool = std::make_unique<OMTReceiverPool>(sink, [] { return MediaTime(42, 600); });
        QObject::connect(pool.get(), &OMTReceiverPool::stateChanged, [this] { states.push_back(pool->state().kind); });
    }
    void TearDown() override {
        pool->stopReceiving();
        // The condition never holds, so this is a plain 50 ms wait after the stop while the pool
        // still exists.
        waitUntil([] { return false; }, 50ms);
        pool.reset();
        // Threads are joined before the receivers are counted, because one still running could
        // still hold its receiver.
        waitForCaptureThreads();
        EXPECT_EQ(fake().receiversAlive(), 0);
    }
    // Both conditions are needed: the state alone does not prove that pictures reached the sink.
    // The total covers the whole test, not just the current source.
    bool connected(int frames) {
        return waitUntil([&] { return pool->state().kind == Kind::connected && sink->totalVideo() >= frames; });
    }
    std::shared_ptr<test::CountingSink> sink;
    std::unique_ptr<OMTReceiverPool> pool;
    std::vector<Kind> states;
};

TEST_F(OMTInput, ReceivesBgraFramesAndAudioIntoTheSink) {
    // Twenty frames without a usable time come first, then one block of sound, then frames stamped
    // 777. The order lets the test see both kinds of time from one source.
    push("Studio PC (Camera 1)", video(64, 32, -5, 5, 20));
    push("Studio PC (Camera 1)", audio(2, 480));
    push("Studio PC (Camera 1)", video(64, 32, 777, 5, 400));
    pool->startReceiving("Studio PC (Camera 1)", false);
    EXPECT_EQ(pool->state().kind, Kind::connecting);
    ASSERT_TRUE(connected(3));
    // Frames stamped from the host clock carry the timescale 600, so a timescale of 10,000,000
    // shows that the first frame with its own timestamp has arrived.
    ASSERT_TRUE(waitUntil([&] { return sink->totalAudio() == 1 && sink->lastVideoTimeNow().timescale() == 10'000'000; }));
    EXPECT_EQ(fake().lastCreateArguments(0), 6);
    EXPECT_EQ(fake().lastCreateArguments(1), 2);
    EXPECT_EQ(fake().lastCreateArguments(2), 0);
    // Frames keep arriving from the capture thread (400 at 5 ms each last about two seconds), so
    // the sink's fields are read under its lock.
    std::lock_guard lock(sink->mutex);
    EXPECT_EQ(sink->lastVideoTime, MediaTime(777, 10'000'000));  // after the frames without a time
    EXPECT_EQ(sink->lastAudio.pts, MediaTime(42, 600));          // negative timestamp: the host clock
    EXPECT_EQ(sink->lastAudio.frameCount(), 480);
    EXPECT_EQ(sink->lastFirstBytes, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    // The sink is told the opposite of the second argument to startReceiving(): false there gives
    // true here. It is told once for the connection.
    EXPECT_EQ(sink->usesExternalAudio, std::vector<bool>{true});
}

TEST_F(OMTInput, SwitchingAToBToCWhileAStopsStartsOnlyC) {
    // With 150 ms between frames, A's loop is likely still waiting when B and C are requested,
    // which is the overlap this test is about.
    push("A", video(16, 8, 1, 150, 400));
    push("C", video(32, 8, 1, 5, 400));
    pool->startReceiving("A", false);
    ASSERT_TRUE(connected(1));
    const uint64_t before = pool->generation();
    pool->startReceiving("B", false);
    pool->startReceiving("C", true);
    // Each request moves the generation, even B's, which C replaces before a receiver is made for
    // it.
    EXPECT_EQ(pool->generation(), before + 2);
    // The second begin belongs to C; A made the first. Waiting for the state alone could be met
    // too early.
    ASSERT_TRUE(waitUntil([&] { return pool->state().kind == Kind::connected && sink->begins == 2; }));
    EXPECT_EQ(fake().createCount("B"), 0);
    EXPECT_EQ(fake().createCount("C"), 1);
    EXPECT_EQ(pool->activeAddress(), "C");
    std::lock_guard lock(sink->mutex);
    EXPECT_EQ(sink->usesExternalAudio, (std::vector<bool>{true, false}));
}

TEST_F(OMTInput, StopsAndEmptyAddressesAndTheSameStartAgain) {
    const uint64_t start = pool->generation();
    // Stopping an idle pool changes nothing, so the generation stays where it was.
    pool->stopReceiving();
    EXPECT_EQ(pool->generation(), start);
    fake().setRefuseReceivers(true);
    pool->startReceiving("A", false);
    ASSERT_TRUE(waitUntil([&] { return pool->state().kind == Kind::sourceLost; }));
    // The lost source is still the active address, so asking for it again neither restarts it nor
    // moves the generation.
    pool->startReceiving("A", false);  // kept: nothing happens
    EXPECT_EQ(pool->generation(), start + 1);
    // An empty address acts as a stop: the pool goes inactive, forgets the address and moves the
    // generation once more.
    pool->startReceiving("", false);
    EXPECT_EQ(pool->state().kind, Kind::inactive);
    EXPECT_EQ(pool->activeAddress(), std::nullopt);
    EXPECT_EQ(pool->generation(), start + 2);
}

TEST_F(OMTInput, EmptyCyclesAndRefusedFramesLoseTheSourceAfterAboutFiveSeconds) {
    FakeVideoStep nothing{};
    nothing.type = 0;
    nothing.delayMs = 0;  // nothing at once: the loop still waits out its timeout
    nothing.repeat = 10;
    FakeVideoStep wrongCodec = video(16, 8, 1, 0, 20);
    // Well sized but in another codec, so makeFrame() refuses each one. They arrive without delay,
    // and a refused frame must not count as a sign of life or the loss would be put off.
    wrongCodec.codec = 0x3231564e;
    push("A", video(16, 8));
    push("A", nothing);
    push("A", wrongCodec);
    const auto begun = std::chrono::steady_clock::now();
    pool->startReceiving("A", false);
    ASSERT_TRUE(waitUntil([&] { return pool->state().kind == Kind::sourceLost; }));
    // The bound sits half a second under the five seconds to leave room for timing differences.
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 4500ms);
    // The silence goes on after the loss, yet the loss is reported once and not at each further
    // empty cycle.
    EXPECT_EQ(std::count(states.begin(), states.end(), Kind::sourceLost), 1);
    EXPECT_FALSE(sink->active());
    // No new startReceiving() here: the receiver keeps listening after the loss, and fresh frames
    // bring it back with a second begin on the sink.
    push("A", video(16, 8, 1, 5, 400));
    ASSERT_TRUE(waitUntil([&] { return pool->state().kind == Kind::connected && sink->begins == 2; }));
}

TEST_F(OMTInput, StopCompletionRunsAtOnceWhenTheLoopHasEnded) {
    fake().setRefuseReceivers(true);
    auto receiver = std::make_shared<OMTReceiver>("A", [] { return MediaTime(1, 600); });
    // Atomic because the callback may set it from the capture thread while this thread polls it.
    std::atomic<bool> lost{false};
    receiver->onConnectionStateChange = [&](bool connected) { lost = !connected; };
    receiver->start();
    ASSERT_TRUE(waitUntil([&] { return lost.load(); }));
    // Reporting the loss does not prove that the loop has returned. Joining does, and only then is
    // the case under test reached: stop() finds no loop left to run the completion, so it has to
    // call it before returning.
    waitForCaptureThreads();
    bool ran = false;
    receiver->stop([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST_F(OMTInput, AFailedRuntimeShowsAsUnavailableWithItsMessage) {
    testhooks::resetOMTRuntime();
    testhooks::setOMTFrameworksFolder("/nonexistent/frameworks");
    pool->startReceiving("A", false);
    // Checked without waiting: the failed load is known before startReceiving() returns.
    EXPECT_EQ(pool->state().kind, Kind::unavailable);
    EXPECT_NE(pool->state().message.find("libvmx.so"), std::string::npos) << pool->state().message;
    // The address stays active although nothing is being received from it.
    EXPECT_EQ(pool->activeAddress(), "A");
    // The setup in fake() runs only once, so the working runtime has to be loaded again here or
    // the next tests would find none.
    testhooks::resetOMTRuntime();
    testhooks::setOMTFrameworksFolder(kFolder);
    ASSERT_TRUE(OMTRuntime::loadResult().ok());
}

// With the runtime loaded, the "_omt._tcp" browse runs; avahi-publish on the
// namespace's avahi-daemon is a real DNS-SD peer.
TEST(OMTBrowse, APublishedSourceIsListedAndLeavesWhenItStops) {
    if (qEnvironmentVariable("TOLVEK_AVAHI_RUNNING") != QLatin1String("1"))
        GTEST_SKIP() << "no avahi-daemon (run inside scripts/in-netns.sh)";
    // Called for its side effect: the first call loads the runtime, which the browse depends on.
    fake();
    // Reads the shim's table as it stands, without the sorting or polling that the discovery adds.
    auto names = [] {
        std::vector<std::string> out;
        char buffer[256];
        for (int32_t i = 0; i < omtShimSourceCount(); ++i)
            if (omtShimCopySourceName(i, buffer, sizeof buffer)) out.emplace_back(buffer);
        return out;
    };
    QProcess first, second;
    first.start("avahi-publish", {"-s", "Studio PC (Camera 1)", "_omt._tcp", "6400"});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return names() == std::vector<std::string>{"Studio PC (Camera 1)"}; }));
    second.start("avahi-publish", {"-s", "Booth (Wide)", "_omt._tcp", "6401"});
    ASSERT_TRUE(second.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return names().size() == 2; }));
    // The table keeps the order of arrival: "Booth (Wide)" is second although it sorts first. That
    // is why the first service is waited for before the second one starts.
    EXPECT_EQ(names()[1], "Booth (Wide)");
    first.terminate();
    first.waitForFinished(2000);
    EXPECT_TRUE(waitUntil([&] { return names() == std::vector<std::string>{"Booth (Wide)"}; }));
    second.terminate();
    second.waitForFinished(2000);
    EXPECT_TRUE(waitUntil([&] { return names().empty(); }));
}

}  // namespace
}  // namespace tolvek::inputs
