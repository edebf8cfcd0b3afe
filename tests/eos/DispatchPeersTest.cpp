// The dispatcher behind real transports: remote commands sent by oscsend to
// an OSC UDP socket on loopback (the remote-control source), and a recorded
// console script played by the fake console over OSC/TCP through the lenient
// client into the dispatcher as the second console link.
#include "DispatchTestSupport.h"

#include "eos/LenientOSCTCPClient.h"
#include "platform/EventQueue.h"
#include "platform/osc/OscUdp.h"
#include "support/FakeEosConsole.h"
#include "support/ManualScheduler.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QPointer>

#include <mutex>

using namespace tolvek;
using namespace tolvek::commands;
using namespace tolvek::eos;
using namespace tolvek::test;
using osc::OscArgument;

namespace {

QString q(const char* text) { return QString::fromUtf8(text); }

// Fixture for dispatching over a real UDP socket. The socket's handler passes each message
// straight to the fixture's dispatcher, so status, show, settings and camera can be checked as
// soon as oscsend() returns.
class Peers : public DispatchFixture {
protected:
    // Binds a UDP socket on 127.0.0.1 whose messages reach the dispatcher as
    // remote control, the way the OSC UDP control server hands them on.
    quint16 startControlSocket() {
        // Port 0 lets the system pick a free port, so the test can't collide with one in use. The
        // caller gets the chosen port, or 0 when binding failed, and has to check for 0 before
        // sending.
        const auto bound = control_.bind(QHostAddress::LocalHost, 0);
        EXPECT_TRUE(bound.ok());
        QObject::connect(&control_, &osc::OscUdpSocket::messageReceived, &control_,
                         [this](const QString&, quint16, const osc::OscMessage& message, quint64) {
                             // Counts every message that arrives, whether or not the dispatcher
                             // accepts it. oscsend() waits on this count, so it also returns for
                             // commands that are refused.
                             ++received_;
                             dispatcher.handleOSCMessage(message, context(OSCMessageSource::remoteControl));
                         });
        return bound.ok() ? bound.value() : 0;
    }
    // Runs oscsend and waits until its datagram has been dispatched.
    void oscsend(quint16 port, const QString& arguments) {
        // Read before the program starts: the datagram may already be handled by the time
        // runCommand returns, and a count taken after that would wait for a second message that
        // never comes.
        const int before = received_;
        // A failed ASSERT in this helper leaves only the helper. The calling test goes on and its
        // own expectations then fail as well.
        ASSERT_EQ(runCommand(QStringLiteral("oscsend 127.0.0.1 %1 %2").arg(port).arg(arguments)), 0)
            << arguments.toStdString();
        ASSERT_TRUE(waitUntil([&] { return received_ > before; })) << arguments.toStdString();
    }

    osc::OscUdpSocket control_;
    int received_ = 0;
};

}  // namespace

TEST_F(Peers, RemoteCommandsFromOscsend) {
    if (!haveProgram(q("oscsend"))) GTEST_SKIP() << "oscsend (liblo-tools) is not installed";
    const quint16 port = startControlSocket();
    ASSERT_NE(port, 0);

    // The steps share one status, show and settings, so later expectations build on earlier ones:
    // the title set here must still stand at the end of the test.
    oscsend(port, q("/tolvek/start"));
    EXPECT_TRUE(status.shouldStartRecording());
    oscsend(port, q("/tolvek/show/title s 'King Lear'"));
    EXPECT_EQ(show.showName(), q("King Lear"));
    oscsend(port, q("/tolvek/show/number i 7"));
    // The integer 7 is stored as text padded to three digits.
    EXPECT_EQ(show.showNumber(), q("007"));
    // T is the OSC type tag for true; it carries no argument data.
    oscsend(port, q("/tolvek/set/clean T"));
    EXPECT_TRUE(settings.recordCleanVideo());
    // Sent as a 32-bit float. 1.5 has an exact binary form, so widening it to double loses nothing
    // and the comparison holds; a value such as 0.1 would not survive this.
    oscsend(port, q("/tolvek/exposure f 1.5"));
    EXPECT_DOUBLE_EQ(camera.bias, 1.5);
    oscsend(port, q("/tolvek/appearance/opacity d 0.25"));
    EXPECT_DOUBLE_EQ(settings.overlayBackgroundOpacity(), 0.25);
    oscsend(port, q("/tolvek/mark/red s Intermission"));
    EXPECT_EQ(status.markerText(), q("Intermission"));
    EXPECT_EQ(status.markerColor(), MarkerColor::red);
    oscsend(port, q("/tolvek/lock"));
    EXPECT_TRUE(status.isLocalControlLocked());
    EXPECT_TRUE(link->takeCalls().isEmpty());  // remote control has no link to call

    // Console feedback and wrapped forms are not accepted from remote control.
    oscsend(port, q("/eos/out/tolvek/stop"));
    oscsend(port, q("/tovlek/stop"));
    oscsend(port, q("/eos/out/show/name s Othello"));
    // Each oscsend() above returned only after its message had been handed to the dispatcher, so a
    // flag still down means the message was refused, not that it is still on its way.
    EXPECT_FALSE(status.shouldStopRecording());
    EXPECT_TRUE(status.eosShowFileName().isEmpty());

    // Refused while OSC control is off.
    settings.setOscControlEnabled(false);
    oscsend(port, q("/tolvek/stop"));
    oscsend(port, q("/tolvek/show/title s Othello"));
    EXPECT_FALSE(status.shouldStopRecording());
    EXPECT_EQ(show.showName(), q("King Lear"));

    const QStringList log = takeLog();
    EXPECT_TRUE(log.contains(q("[OSCMsg] OSC UDP: Start recording command received")));
    EXPECT_TRUE(log.contains(q("[OSCMsg] OSC UDP: Show title set to 'King Lear'")));
    EXPECT_TRUE(log.contains(q("[OSCMsg] OSC UDP: Show title command ignored (OSC control disabled)")));
    // Covers all three stop attempts: the two address forms that remote control may not use and
    // the plain command sent while OSC control was off.
    EXPECT_FALSE(log.contains(q("[OSCMsg] OSC UDP: Stop recording command received")));
}

namespace {

// The second console link in miniature: a lenient client on its own queue
// whose messages hop to the main thread into the dispatcher, and whose cue
// requests go back to the console.
class ConsoleLinkHarness : public QObject, public EosLinkRequests {
public:
    ConsoleLinkHarness(DispatchFixture& fixture, OSCMessageDispatcher& dispatcher,
                       std::function<OSCDispatchContext()> context, uint16_t port)
        : dispatcher_(dispatcher), context_(std::move(context)) {
        // From here on client_ is used only in blocks run on queue_: connecting, sending and the
        // final release. The handlers below are set before connectNow() can start any traffic.
        client_ = LenientOSCTCPClient::create(queue_, q("127.0.0.1"), port, OSCFramingMode::slip,
                                              OSCTimeTagPolicy::ignore, scheduler_);
        // A delivery queued on qApp can outlive the harness. The weak pointer is tested when the
        // delivery runs, so a late message is dropped instead of reaching a destroyed object.
        const QPointer<ConsoleLinkHarness> self(this);
        client_->setReceiveHandler([self](const osc::OscMessage& message, uint64_t, const QString&, uint16_t) {
            QMetaObject::invokeMethod(
                qApp,
                [self, message] {
                    if (self) self->deliver(message);
                },
                Qt::QueuedConnection);
        });
        // Any notification other than connected clears the flag. The lock is needed because the
        // test polls isConnected() from the main thread. This handler holds a plain this, which
        // the destructor accounts for by releasing the client first.
        client_->setNotificationHandler([this](const LenientOSCTCPClient::Notification& n) {
            std::lock_guard lock(mutex_);
            connected_ = n.kind == LenientOSCTCPClient::Notification::Kind::connected;
        });
        (void)fixture;
    }
    ~ConsoleLinkHarness() override {
        // Runs before any member is destroyed and releases the client on its own queue. Left to
        // member destruction, client_ would be released on the main thread, after mutex_, which
        // its notification handler locks, was already gone.
        queue_.postSync([this] { client_.reset(); });
    }

    void connectNow() {
        queue_.postSync([this] { client_->connect(0); });
    }
    bool isConnected() {
        std::lock_guard lock(mutex_);
        return connected_;
    }
    int delivered() const { return delivered_; }

    void requestCue(const QString& list, const QString& cue) override {
        // List "3" and cue "12" give "/eos/get/cue/3/12", the address for which the test registers
        // a reply.
        send(osc::OscMessage{q("/eos/get/cue/") + list + u'/' + cue, {}});
    }
    // Left empty: the script checks only cue requests and handshakes, so a call to this or to
    // localControlLockChanged leaves no trace.
    void requestCueIndexes(const QString&, int64_t) override {}
    // Only counted, nothing is sent. The test reads the count to learn that a change of show asked
    // for a handshake.
    void performHandshake(bool) override { ++handshakes; }
    void localControlLockChanged(bool) override {}

    int handshakes = 0;

private:
    void deliver(const osc::OscMessage& message) {
        // Takes a fresh context for each message, then marks it as coming from the second link.
        // The show name, cue and command line messages of the script must still take effect with
        // ignoresEosFeedback set.
        OSCDispatchContext c = context_();
        c.source = OSCMessageSource::thirdPartyLink;
        c.ignoresEosFeedback = true;
        // The harness is both the object whose lifetime guards the callbacks and the receiver of
        // the requests.
        c.callbacks = bindLinkCallbacks(this, this);
        dispatcher_.handleOSCMessage(message, c);
        ++delivered_;
    }
    void send(const osc::OscMessage& message) {
        // Called on the main thread while a message is being dispatched, so the message is
        // captured by value for the queue to send later.
        queue_.post([this, message] { client_->send(message); });
    }

    OSCMessageDispatcher& dispatcher_;
    std::function<OSCDispatchContext()> context_;
    tolvek::EventQueue queue_{q("test.dispatch.link")};
    ManualScheduler scheduler_;
    std::shared_ptr<LenientOSCTCPClient> client_;
    std::mutex mutex_;
    bool connected_ = false;
    int delivered_ = 0;
};

// Builds the arguments of an active cue message: number and label at positions 1 and 2, total and
// remaining milliseconds at 6 and 7, zeros elsewhere.
std::vector<OscArgument> activeCue(const char* cue, const char* label, int32_t totalMs, int32_t remainingMs) {
    return {int32_t(0), cue, label, int32_t(0), int32_t(0), int32_t(0), totalMs, remainingMs};
}

}  // namespace

TEST_F(Peers, ConsoleScriptEndToEndOverTcp) {
    FakeEosConsole console;
    ASSERT_TRUE(console.listen());
    settings.updateDiscoveredCueLists(
        {EosCueListOption{1, q("Main"), 0, std::nullopt}, EosCueListOption{3, q("FX"), 1, std::nullopt}});
    // List 3 has index 1 among the discovered lists, and the messages under 8002 below are
    // expected to come out as list 3.
    settings.setEosCueList(3);
    settings.setEosCueSnaps(true);
    // Answers every cue request with the cue's parameters: follow time 2000, scene "Storm".
    console.setReply(q("/eos/get/cue/3/12"), [](const osc::OscMessage&) {
        // The 31 values match the count at the end of the reply address. Positions that hold text
        // get empty strings instead of the integer zero.
        std::vector<OscArgument> values(31, OscArgument(int32_t(0)));
        for (int text : {1, 2, 16, 17, 18, 25, 27}) values[text] = OscArgument("");
        values[20] = OscArgument(int32_t(2000));
        values[28] = OscArgument("Storm");
        return QList<osc::OscMessage>{osc::OscMessage{q("/eos/out/get/cue/3/12/list/0/31"), values}};
    });

    ConsoleLinkHarness harness(
        *this, dispatcher, [this] { return context(OSCMessageSource::thirdPartyLink); }, console.port());
    harness.connectNow();
    // Waits for both ends: a message played before the console has the connection would have
    // nobody to go to.
    ASSERT_TRUE(waitUntil([&] { return harness.isConnected() && console.openConnectionCount() == 1; }));

    const auto playUntil = [&](const osc::OscMessage& message, const std::function<bool()>& done) {
        console.send(message);
        return waitUntil(done);
    };
    ASSERT_TRUE(
        playUntil({q("/eos/out/show/name"), {"Tempest"}}, [&] { return status.eosShowFileName() == q("Tempest"); }));
    // 2500 of 10000 ms remain, so the text shows 2.5s and (10000 − 2500) / 10000 = 75%.
    ASSERT_TRUE(playUntil({q("/eos/out/cuelist/8002/1"), activeCue("12", "Blackout", 10000, 2500)},
                          [&] { return status.eosCueText() == q("3/12 Blackout 2.5s 75%"); }));
    // The dispatcher asked the link for the cue; the console's reply brings the
    // follow time and the scene back over the same connection.
    ASSERT_TRUE(waitUntil([&] { return status.eosSceneDisplay() == q("Sc: Storm"); }));
    EXPECT_TRUE(console.receivedAddresses().contains(q("/eos/get/cue/3/12")));
    // The 1200 ms given here show as F1.2, not the 2000 ms from the cue reply.
    ASSERT_TRUE(playUntil({q("/eos/out/cuelist/8002"), {int32_t(0), int32_t(0), int32_t(1200)}},
                          [&] { return status.eosCueText() == q("3/12 Blackout 2.5s 75% (F1.2)"); }));
    // With nothing remaining the cue counts as complete: seconds and percentage leave the text,
    // the follow time stays, and the photo request is raised because cue snaps are on.
    ASSERT_TRUE(playUntil({q("/eos/out/cuelist/8002/1"), activeCue("12", "Blackout", 10000, 0)},
                          [&] { return status.eosCueCompleted() == q("1.00"); }));
    EXPECT_TRUE(status.shouldCapturePhoto());
    EXPECT_EQ(status.eosCueText(), q("3/12 Blackout (F1.2)"));
    ASSERT_TRUE(playUntil({q("/eos/out/user/1/cmd"), {"LIVE: Cue 3/13 :"}},
                          [&] { return status.eosCommandLineText() == q("LIVE: Cue 3/13 :"); }));
    // A show name that differs from "Tempest" must request a handshake and discard the cue states
    // of the former show.
    ASSERT_TRUE(playUntil({q("/eos/out/show/name"), {"Othello"}}, [&] { return harness.handshakes == 1; }));
    EXPECT_TRUE(status.currentCueStatesByList().isEmpty());
    EXPECT_EQ(status.eosShowFileName(), q("Othello"));
}
