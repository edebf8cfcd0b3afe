// The NDI input against the fake libndi.so (found on LD_LIBRARY_PATH): the
// bridge, the receiver's capture loop and the controller's lease rules.

#include "CountingSink.h"
#include "inputs/InputsLog.h"
#include "inputs/NDIBridge.h"
#include "inputs/NDIInputController.h"
#include "support/FakeNetworkVideo.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include <atomic>
#include <functional>
#include <utility>
#include <chrono>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace tolvek::inputs {
namespace {

using namespace std::chrono_literals;
using tolvek::test::waitUntil;
using State = NDIInputController::State;

// Gives the control block of the fake library that the bridge itself has loaded. The lookup runs
// once, in the static's initialiser, and the bridge has to be initialised first because the dlopen
// below does not load anything.
FakeNDIControl& fake() {
    static FakeNDIControl* control = [] {
        EXPECT_TRUE(ndiBridgeEnsureInitialized());
        // RTLD_NOLOAD yields a handle only to a library already in the process, so the script set
        // here is the one the bridge's receivers play.
        void* handle = dlopen("libndi.so", RTLD_NOW | RTLD_NOLOAD);
        auto entry = reinterpret_cast<FakeNDIControl* (*)()>(dlsym(handle, "tolvek_fake_ndi_control"));
        return entry();
    }();
    return *control;
}

// The step is a by-value parameter, so its address is good only until this call returns.
void push(const char* source, FakeVideoStep step) { fake().push(source, &step); }

// A scripted video frame of four bytes per pixel: the default 64 pixels give a stride of 256
// bytes. Timestamps count ten-millionths of a second, so the default 1000 is 0.1 ms.
FakeVideoStep video(int width = 64, int height = 32, int64_t timestamp = 1000, int delayMs = 5, int repeat = 1) {
    FakeVideoStep step{};
    step.type = 1;
    step.width = width;
    step.height = height;
    step.stride = width * 4;
    step.timestamp = timestamp;
    step.delayMs = delayMs;
    step.repeat = repeat;
    return step;
}

// A scripted audio frame with one plane of 4-byte floats per channel: 480 samples make a channel
// stride of 1920 bytes. The repeat field stays zero, and the timestamp test relies on such a step
// giving exactly one buffer.
FakeVideoStep audio(int channels, int samples, int rate = 48000) {
    FakeVideoStep step{};
    step.type = 2;
    step.channels = channels;
    step.samples = samples;
    step.sampleRate = rate;
    step.channelStride = samples * 4;
    step.timestamp = 2000;
    step.delayMs = 5;
    return step;
}

// Threads of this process whose kernel name is `name`.
int threadNamed(const std::string& name) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        std::getline(comm, line);
        // Adds one for a match and zero otherwise. A thread that ends between the listing and the
        // open leaves the line empty, so it does not match.
        count += line == name;
    }
    return count;
}

// Collects the input log for as long as it lives. The sink holds a pointer to this object, so the
// destructor takes it out before the members go. The lock is there because capture threads log as
// well as the test.
struct LogLines {
    std::mutex lock;
    std::vector<std::string> lines;
    LogLines() {
        testhooks::setInputsLogSink([this](LogLevel, const std::string& line) {
            std::lock_guard guard(lock);
            lines.push_back(line);
        });
    }
    ~LogLines() { testhooks::setInputsLogSink({}); }
    int count(const std::string& text) {
        std::lock_guard guard(lock);
        int n = 0;
        for (auto& line : lines) n += line.find(text) != std::string::npos;
        return n;
    }
};

// Each test gets its own sink, controller and state history, while the fake library is shared by
// the whole process. TearDown therefore also checks that the test left no receiver alive and no
// frame unreturned, which is how the tests prove that dropped frames are freed.
class NDIInput : public ::testing::Test {
protected:
    void SetUp() override {
        // The script and the refusal flag live in the library and would otherwise carry over from
        // the test before.
        fake().clear();
        fake().setRefuseReceivers(false);
        sink = std::make_shared<test::CountingSink>();
        // A fixed clock, so a frame stamped 42/600 can be recognised as one that took the
        // controller's time instead of the sender's.
        controller = std::make_unique<NDIInputController>(sink, [] { return MediaTime(42, 600); });
        QObject::connect(controller.get(), &NDIInputController::stateChanged,
                         [this] { states.push_back(controller->state()); });
    }
    void TearDown() override {
        controller->stopReceiving();
        controller.reset();
        // The capture threads have to finish before the counters are read, since a receiver or
        // frame still in use there would show up as a leak.
        waitForCaptureThreads();
        EXPECT_EQ(fake().receiversAlive(), 0);
        EXPECT_EQ(fake().framesOutstanding(), 0);
    }
    // Waits for both signs because they travel separately: frames are counted as they are
    // delivered, while the state changes through a report queued to the main thread.
    bool connectedWithFrames(int frames) {
        return waitUntil([&] { return controller->state() == State::connected && sink->totalVideo() >= frames; });
    }

    std::shared_ptr<test::CountingSink> sink;
    std::unique_ptr<NDIInputController> controller;
    std::vector<State> states;
};

TEST(NDIBridgeFinder, ListsNamedSourcesInOrder) {
    // Called for its side effect: this test has no fixture, so the bridge must be initialised here
    // before a finder is created.
    fake();
    const char* names[] = {"STUDIO (Camera 1)", nullptr, "", "BOOTH (Wide)"};
    const char* urls[] = {"10.0.0.5:5961", "10.0.0.6:5961", nullptr, nullptr};
    fake().setSources(names, urls, 4);
    auto finder = NDIBridgeFinder::create();
    ASSERT_NE(finder, nullptr);
    // Of the four entries, the null and the empty name are skipped, which leaves two. A null
    // address on a named source becomes an empty string rather than dropping the source.
    const auto sources = finder->currentSources();
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].name, "STUDIO (Camera 1)");
    EXPECT_EQ(sources[0].urlAddress, "10.0.0.5:5961");
    EXPECT_EQ(sources[1].name, "BOOTH (Wide)");
    EXPECT_EQ(sources[1].urlAddress, "");
    fake().setSources(names, urls, 0);
    EXPECT_TRUE(finder->currentSources().empty());
}

TEST_F(NDIInput, ConnectsAndHandsFramesToTheSinkUnderOneToken) {
    push("A", video(64, 32, 1000, 5, 20));
    controller->startReceiving("A", false);
    // Still connecting, because the report that changes the state waits in the event queue until
    // the test next processes events.
    EXPECT_EQ(controller->state(), State::connecting);
    ASSERT_TRUE(connectedWithFrames(5));
    EXPECT_EQ(sink->begins, 1);
    EXPECT_EQ(std::string(fake().lastReceiverName()), "Tolvek");
    EXPECT_EQ(threadNamed("NDIReceiver.cap"), 1);  // the kernel keeps 15 bytes of "NDIReceiver.capture"
    // Capture is still running, so the plain fields are read under the sink's lock, after the last
    // call that takes the lock itself.
    std::lock_guard lock(sink->mutex);
    EXPECT_EQ(sink->usesExternalAudio, std::vector<bool>{true});
    EXPECT_EQ(sink->lastWidth, 64);
    EXPECT_EQ(sink->lastHeight, 32);
    EXPECT_EQ(sink->lastVideoTime, MediaTime(1000, 10'000'000));
    EXPECT_EQ(sink->lastFirstBytes, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(NDIInput, SameNameAndChoiceKeepsTheReceptionAndAMicChangeRestartsIt) {
    push("A", video(64, 32, 1000, 5, 400));
    controller->startReceiving("A", false);
    ASSERT_TRUE(connectedWithFrames(1));
    const auto token = sink->active();
    // Asking for what is already running is a no-op: the token stays the same and no second begin
    // is counted.
    controller->startReceiving("A", false);
    EXPECT_EQ(sink->active(), token);
    EXPECT_EQ(sink->begins, 1);

    push("A", audio(2, 480));
    // The second argument selects the internal microphone, so the sink is told the opposite: first
    // true, then false for external audio. The change cancels the old token and begins a new one.
    controller->startReceiving("A", true);
    ASSERT_TRUE(waitUntil([&] { return sink->begins == 2 && controller->state() == State::connected; }));
    EXPECT_NE(sink->active(), token);
    EXPECT_EQ(sink->cancels, 1);
    // A condition that is never met turns the wait into a plain 100 ms pause, giving the audio
    // time to arrive.
    waitUntil([] { return false; }, 100ms);
    EXPECT_EQ(sink->totalAudio(), 0);  // the audio came, but the internal microphone is chosen
    std::lock_guard lock(sink->mutex);
    EXPECT_EQ(sink->usesExternalAudio, (std::vector<bool>{true, false}));
}

TEST_F(NDIInput, AfterASwitchNoFrameOfTheOldSourceReachesTheSink) {
    push("A", video(64, 32, 1000, 2, 2000));
    push("B", video(32, 16, 5000, 5, 2000));
    controller->startReceiving("A", false);
    ASSERT_TRUE(connectedWithFrames(3));
    // Noted while A is active, since the gate gives only the current token after the switch.
    const uint64_t tokenA = sink->active()->rawValue;
    controller->startReceiving("B", false);
    // Read as soon as the switch returns. A still has plenty of frames scripted, so the equality
    // below fails if even one gets through from here on.
    const int framesOfA = sink->videoFor(tokenA);
    // Makes sure that a token exists before the next condition dereferences it.
    ASSERT_TRUE(waitUntil([&] { return controller->state() == State::connected && sink->active(); }));
    ASSERT_TRUE(waitUntil([&] { return sink->videoFor(sink->active()->rawValue) >= 3; }));
    EXPECT_EQ(sink->videoFor(tokenA), framesOfA);
    EXPECT_EQ(controller->activeSourceName(), "B");
    std::lock_guard lock(sink->mutex);
    EXPECT_EQ(sink->lastWidth, 32);
}

// Runs `action` once, just before the first report queued to the main thread
// is delivered: the main thread acts before it has seen that report.
class BeforeFirstReport : public QObject {
public:
    explicit BeforeFirstReport(std::function<void()> action) : action_(std::move(action)) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~BeforeFirstReport() override { QCoreApplication::instance()->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Calls queued to the main thread arrive as MetaCall events on the application object. The
        // action is moved out before it runs, because it processes events itself and would
        // otherwise start again from inside its own wait.
        if (action_ && watched == QCoreApplication::instance() && event->type() == QEvent::MetaCall)
            std::exchange(action_, {})();
        // Lets the event through, so the held report is still delivered, only later than the
        // action.
        return false;
    }

private:
    std::function<void()> action_;
};

// A's "connected" report that arrives only after the switch to B and after B
// connected is A's, not B's: it must not take the sink's picture away from B,
// which would freeze the picture on the switch.
TEST_F(NDIInput, ALateConnectedReportOfAReplacedSourceIsIgnored) {
    push("A", video(64, 32, 1000, 2, 2000));
    push("B", video(32, 16, 5000, 5, 2000));
    const auto bDelivers = [this](int frames) {
        const auto token = sink->active();
        return controller->state() == State::connected && token && sink->videoFor(token->rawValue) >= frames;
    };
    // Holds A's first report back until B is connected and delivering.
    BeforeFirstReport switchFirst([&] {
        controller->startReceiving("B", false);
        EXPECT_TRUE(waitUntil([&] { return bDelivers(3); })) << "B connects while A's report waits";
    });
    // A's first report triggers the filter inside the wait below. The filter starts B and waits
    // until three of its frames are in, and only then does A's report reach the controller.
    controller->startReceiving("A", false);
    ASSERT_TRUE(waitUntil([&] { return controller->activeSourceName() == "B" && bDelivers(3); }));
    const uint64_t tokenB = sink->active()->rawValue;
    const int framesOfB = sink->videoFor(tokenB);
    // Five further frames under the same token show that the late report neither cancelled B nor
    // replaced its token.
    ASSERT_TRUE(waitUntil([&] { return sink->videoFor(tokenB) >= framesOfB + 5; })) << "B's picture goes on";
    EXPECT_EQ(sink->active()->rawValue, tokenB);
    std::lock_guard lock(sink->mutex);
    EXPECT_EQ(sink->lastWidth, 32) << "B's frames, not A's";
}

TEST_F(NDIInput, TwentyFiveEmptyCyclesTakeAboutFiveSecondsAndGiveOneStallAndOneLoss) {
    LogLines log;
    FakeVideoStep nothing{};
    nothing.type = 0;
    nothing.delayMs = 0;  // a library that gives nothing at once must not spin
    // Forty empty steps cover the 25 that make a stall and leave some for the pause after it, so
    // no new frame can revive the source.
    nothing.repeat = 40;
    push("A", video(64, 32, 1000, 5, 1));
    push("A", nothing);
    const auto begun = std::chrono::steady_clock::now();
    controller->startReceiving("A", false);
    ASSERT_TRUE(waitUntil([&] { return controller->state() == State::sourceLost; }));
    // 25 cycles of 200 ms make 5 s, and the bound leaves half a second of slack.
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 4500ms);
    // Long enough for about seven more empty cycles, which must not report a second stall or loss.
    waitUntil([] { return false; }, 1500ms);
    EXPECT_EQ(log.count("[NDI-REC] capture stalled: 25 consecutive empty cycles (frames so far: 1)"), 1);
    EXPECT_EQ(std::count(states.begin(), states.end(), State::sourceLost), 1);
    EXPECT_EQ(sink->cancels, 1);
    EXPECT_FALSE(sink->active());
}

TEST_F(NDIInput, AnErrorLosesTheSourceAtOnceWithoutSpinningAndFramesBringItBack) {
    FakeVideoStep error{};
    error.type = 4;
    error.delayMs = 0;
    error.repeat = 5;
    push("A", video(64, 32, 1000, 5, 1));
    push("A", error);
    push("A", video(64, 32, 1000, 5, 400));
    const auto begun = std::chrono::steady_clock::now();
    controller->startReceiving("A", false);
    // The first frame brings the first token and the frames after the errors bring the second, so
    // two begins mean the source was lost and came back.
    ASSERT_TRUE(waitUntil([&] { return sink->begins == 2 && controller->state() == State::connected; }));
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 900ms);  // five errors wait out 200 ms each
    // The loss has already passed by now, so it is looked up in the recorded history.
    EXPECT_NE(std::find(states.begin(), states.end(), State::sourceLost), states.end());
}

TEST_F(NDIInput, TimestampsAndAudioAsTheSenderGivesThem) {
    struct Case {
        int64_t timestamp;
        MediaTime expected;
    };
    // INT64_MAX stands for no timestamp and falls back to the receiver's clock, 42/600. Zero is a
    // real time and is kept, and 123456789 ticks are 12.3456789 s.
    const std::vector<Case> cases = {
        {INT64_MAX, MediaTime(42, 600)}, {0, MediaTime(0, 10'000'000)}, {123456789, MediaTime(123456789, 10'000'000)}};
    for (const auto& c : cases) push("A", video(16, 8, c.timestamp, 20, 1));
    push("A", audio(0, 480));     // no channels: dropped
    push("A", audio(2, 480, 0));  // no rate: dropped
    push("A", audio(2, 480));
    push("A", video(16, 8, 1, 5, 400));
    std::vector<MediaTime> seen;
    std::mutex seenLock;
    // Drives a receiver directly, without the controller. Its callbacks write to locals of this
    // test, so the capture thread must be finished before they go out of scope.
    auto receiver = std::make_shared<NDIReceiver>("A", [] { return MediaTime(42, 600); });
    receiver->onVideoFrame = [&](const media::VideoFrame&, MediaTime time) {
        std::lock_guard lock(seenLock);
        // The last scripted step goes on sending frames, so only the three under test are kept.
        if (seen.size() < 3) seen.push_back(time);
    };
    media::AudioBuffer lastAudio;
    int audioBuffers = 0;
    receiver->onAudioFrame = [&](const media::AudioBuffer& buffer) {
        std::lock_guard lock(seenLock);
        lastAudio = buffer;
        ++audioBuffers;
    };
    receiver->start();
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(seenLock);
        // The two bad buffers come before the good one, so a count of exactly one shows they were
        // dropped.
        return seen.size() == 3 && audioBuffers == 1;
    }));
    receiver->cancel();
    waitForCaptureThreads();
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(seen[i], cases[i].expected) << i;
    EXPECT_EQ(lastAudio.channels, 2);
    EXPECT_EQ(lastAudio.frameCount(), 480);
    EXPECT_EQ(lastAudio.pts, MediaTime(2000, 10'000'000));
    // Interleaved: frame i holds channel 0 then channel 1 (c * 1000 + i).
    EXPECT_EQ(lastAudio.floats()[0], 0.0f);
    EXPECT_EQ(lastAudio.floats()[1], 1000.0f);
    // Index 2 * 479 + 1 = 959 is the last of the 960 floats: sample 479 of channel 1, hence 1000 +
    // 479.
    EXPECT_EQ(lastAudio.floats()[2 * 479 + 1], 1479.0f);
}

TEST_F(NDIInput, UnusableFramesAreDroppedAndStillFreed) {
    FakeVideoStep empty = video(0, 0);
    FakeVideoStep badAudio = audio(2, 480);
    badAudio.channelStride = 100;  // a plane shorter than its samples: never read past it
    // 65536 channels times 65536 samples is 2 to the power of 32, a product that does not fit in
    // 32 bits and so must not wrap into a small size that passes.
    FakeVideoStep hugeAudio = audio(65536, 65536);
    hugeAudio.channelStride = 4;
    push("A", empty);
    push("A", badAudio);
    push("A", hugeAudio);
    push("A", video(16, 8, 1, 5, 400));
    controller->startReceiving("A", false);
    // The good video is scripted after the three bad steps, so its arrival shows they have been
    // dealt with. TearDown then checks that each was handed back.
    ASSERT_TRUE(connectedWithFrames(2));
    EXPECT_EQ(sink->totalAudio(), 0);
}

TEST_F(NDIInput, RefusedReceiverOrGoneSinkGiveSourceLost) {
    LogLines log;
    fake().setRefuseReceivers(true);
    controller->startReceiving("A", false);
    ASSERT_TRUE(waitUntil([&] { return controller->state() == State::sourceLost; }));
    EXPECT_EQ(log.count("NDI: Failed to create NDI receiver for A"), 1);
    controller->startReceiving("A", false);  // same name and choice: nothing
    EXPECT_EQ(controller->state(), State::sourceLost);
    EXPECT_EQ(sink->begins, 0);

    // Drops the last owner: the controller must not keep the sink alive. The state was sourceLost
    // before, so it is the name, still A, that shows the request for B was turned down.
    sink.reset();
    controller->startReceiving("B", false);
    EXPECT_EQ(controller->state(), State::sourceLost);
    EXPECT_EQ(controller->activeSourceName(), "A");
}

TEST_F(NDIInput, StopGivesTheCameraBack) {
    push("A", video(64, 32, 1000, 5, 400));
    std::atomic<int> previews{0};
    controller->setOnPreviewFrame([&](const media::VideoFrame&) { ++previews; });
    controller->startReceiving("A", false);
    ASSERT_TRUE(connectedWithFrames(2));
    controller->stopReceiving();
    EXPECT_EQ(controller->state(), State::inactive);
    EXPECT_EQ(controller->activeSourceName(), std::nullopt);
    EXPECT_EQ(sink->cancels, 1);
    EXPECT_FALSE(sink->active());
    // Once the capture threads are done, both counts stand still and can be compared, and nothing
    // can touch the local counter after the test returns.
    waitForCaptureThreads();
    EXPECT_GE(previews, 2);
    EXPECT_LE(previews, sink->totalVideo());
}

}  // namespace
}  // namespace tolvek::inputs
