// The RTSP conversation of one client against a real server on loopback:
// replies of every method, the session description, transport negotiation,
// the RTP that PLAY lets through, and the limits that keep a bad client
// from holding sockets and sessions.

#include "RTSPTestSupport.h"

#include "rtsp/H264ParameterSets.h"
#include "rtsp/RTSPLog.h"
#include "rtsp/RTSPServer.h"
#include "support/ManualScheduler.h"
#include "support/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tolvek::rtsp::test {
namespace {

// A 640 x 480 Baseline set. Its bytes 42 C0 1E return as the profile-level-id, and the whole unit
// returns as base64, in the session description checked below.
const QByteArray kSps = QByteArray::fromHex("6742C01E95A0280F64");
const QByteArray kPps = QByteArray::fromHex("68CE3C80");

// A bare server without manager or encoder, so that tests decide when it is configured and which
// units it broadcasts. The port is forced to 0, which lets fixtures run side by side.
struct ServerFixture {
    explicit ServerFixture(RTSPServer::Options options = {}) {
        options.port = 0;
        server = RTSPServer::create(options, [] { return std::optional<QString>("127.0.0.1"); });
    }
    // Gives the server what a DESCRIBE needs. Tests that leave this out see the unconfigured
    // answers.
    void configure(int64_t bitrate = 500000) {
        server->setStatusConfigData(makeAVCDecoderConfigurationRecord(kSps, kPps));
        server->setStatusBitrate(bitrate);
    }
    QString url(const QString& path = "status") const {
        return QString("rtsp://127.0.0.1:%1/%2").arg(server->port()).arg(path);
    }
    std::unique_ptr<RTSPServer> server;
};

// Sends one request and waits for its reply. Interleaved RTP ahead of the reply is discarded by
// readReply, so tests that check media must read it in another way.
QByteArray exchange(RTSPTestClient& client, const QString& method, const QString& url, int cseq,
                    const QStringList& headers = {}) {
    client.sendRequest(method, url, cseq, headers);
    return client.readReply();
}

// Empty lines are skipped, so line counts and indexes refer to the non-empty lines of the
// description.
QStringList bodyLines(const QByteArray& reply) {
    const qsizetype end = reply.indexOf("\r\n\r\n");
    return QString::fromUtf8(reply.mid(end + 4)).split("\r\n", Qt::SkipEmptyParts);
}

int openDescriptorCount() {
    // The links of sockets and pipes have no target on disk, and QDir lists such links under its
    // System filter. The absolute number means little; tests compare two counts.
    return static_cast<int>(QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

TEST(RTSPSessionTest, OptionsReplyIsExact) {
    ServerFixture f;
    RTSPTestClient client(f.server->port());
    EXPECT_EQ(exchange(client, "OPTIONS", f.url(), 1),
              QByteArray("RTSP/1.0 200 OK\r\nCSeq: 1\r\nServer: Tolvek/1.0\r\n"
                         "Public: DESCRIBE, SETUP, TEARDOWN, PLAY, OPTIONS\r\n\r\n"));
}

TEST(RTSPSessionTest, DescribeBeforeAndAfterTheConfiguration) {
    ServerFixture f;
    RTSPTestClient client(f.server->port());
    // Without parameter sets there is nothing to describe: the answer is 503, and the connection
    // does not yet count as a status client.
    EXPECT_EQ(replyStatus(exchange(client, "DESCRIBE", f.url(), 1)), 503);
    EXPECT_FALSE(f.server->hasStatusClient());
    f.configure();
    const QByteArray reply = exchange(client, "DESCRIBE", f.url(), 2);
    ASSERT_EQ(replyStatus(reply), 200) << reply.constData();
    EXPECT_TRUE(f.server->hasStatusClient());
    // The base URL is built without the port, unlike the URL in the request.
    EXPECT_EQ(replyHeader(reply, "Content-base"), QString("rtsp://127.0.0.1/status/"));
    EXPECT_EQ(replyHeader(reply, "Content-Type"), QString("application/sdp"));
    const qsizetype bodyStart = reply.indexOf("\r\n\r\n") + 4;
    // The length counts the bytes after the blank line, including the empty line that ends the
    // body.
    EXPECT_EQ(replyHeader(reply, "Content-Length")->toLongLong(), reply.size() - bodyStart);
    EXPECT_TRUE(reply.endsWith("\r\n\r\n"));
    const QStringList sdp = bodyLines(reply);
    ASSERT_EQ(sdp.size(), 16) << reply.constData();
    EXPECT_EQ(sdp[0], "v=0");
    EXPECT_TRUE(sdp[1].startsWith("o=- ") && sdp[1].endsWith(" IN IP4 127.0.0.1"));
    EXPECT_EQ(sdp[2], "s=Tolvek Status Stream");
    EXPECT_EQ(sdp[6], "m=video 0 RTP/AVP 96");
    EXPECT_EQ(sdp[7], "b=TIAS:500000");
    EXPECT_EQ(sdp[8], "a=maxprate:53.0000");
    // This is the control name that a client appends to the URL for SETUP; other tests use it as
    // status/streamid=2.
    EXPECT_EQ(sdp[9], "a=control:streamid=2");
    EXPECT_EQ(sdp[10], "a=rtpmap:96 H264/90000");
    EXPECT_EQ(sdp[12], "a=framesize:96 640-480");
    // The profile-level-id is SPS bytes 1 to 3 in lowercase hex, and both parameter sets follow in
    // base64, so a client can set up its decoder before the first packet.
    EXPECT_EQ(sdp[15], QString("a=fmtp:96 packetization-mode=1;profile-level-id=42c01e;sprop-parameter-sets=%1,%2")
                           .arg(QString(kSps.toBase64()), QString(kPps.toBase64())));
    // Without a bitrate the description keeps all its lines, and the packet rate stays at 1 and
    // does not fall to 0.
    f.server->setStatusBitrate(0);
    const QStringList zero = bodyLines(exchange(client, "DESCRIBE", f.url(), 3));
    ASSERT_EQ(zero.size(), 16);
    EXPECT_EQ(zero[7], "b=TIAS:0");
    EXPECT_EQ(zero[8], "a=maxprate:1.0000");
}

TEST(RTSPSessionTest, DescribePaths) {
    ServerFixture f;
    f.configure();
    RTSPTestClient client(f.server->port());
    int cseq = 1;
    // The path must match as a whole: a trailing slash or an empty path is 404. Letter case does
    // not matter, as the next check shows.
    for (const char* path : {"video", "", "status/", "other"})
        EXPECT_EQ(replyStatus(exchange(client, "DESCRIBE", f.url(path), cseq++)), 404) << path;
    EXPECT_EQ(replyStatus(exchange(client, "DESCRIBE", f.url("STATUS"), cseq++)), 200);
    // A target that is not a URL is a malformed request, answered 400 and not 404.
    EXPECT_EQ(replyStatus(exchange(client, "DESCRIBE", "no-url", cseq++)), 400);
}

// A description that cannot be built is an error, not a 200 with nothing to play.
TEST(RTSPSessionTest, DescribeWithoutUsableDescriptionIsAnError) {
    ServerFixture f;
    // Puts a PPS where the SPS belongs. The record itself is well formed, but no frame size can be
    // read from it, so the failure appears only when the description is built.
    f.server->setStatusConfigData(makeAVCDecoderConfigurationRecord(kPps, kPps));
    RTSPTestClient client(f.server->port());
    const QByteArray reply = exchange(client, "DESCRIBE", f.url(), 1);
    EXPECT_EQ(replyStatus(reply), 500) << reply.constData();
    EXPECT_FALSE(replyHeader(reply, "Content-Type"));
}

// Each case uses a fresh connection, because a second SETUP on the same session is refused
// whatever its transport. The DESCRIBE comes first so that the session expects the status stream
// id.
TEST(RTSPSessionTest, SetupTransportNegotiation) {
    ServerFixture f;
    f.configure();
    struct Case {
        QString transport;
        int status;
        QString expected;  // a fragment of the Transport reply
    };
    // A single channel or port stands for a pair: 4 becomes 4-5 and 5000 becomes 5000-5001.
    // Parameters are matched without trimming, so a space before client_port gives 461, as do
    // missing ports and a channel that is not a number.
    const QList<Case> cases = {
        {"RTP/AVP/TCP;unicast;interleaved=0-1", 200, "RTP/AVP/TCP;unicast;interleaved=0-1"},
        {"RTP/AVP/TCP;unicast;interleaved=4", 200, "interleaved=4-5"},
        {"RTP/AVP;unicast;client_port=5000-5001", 200, "RTP/AVP;unicast;client_port=5000-5001;server_port="},
        {"RTP/AVP;unicast;client_port=5000", 200, "client_port=5000-5001;"},
        {"RTP/AVP;unicast; client_port=5000-5001", 461, ""},
        {"RTP/AVP;unicast", 461, ""},
        {"RTP/AVP/TCP;interleaved=x", 461, ""},
    };
    for (const Case& c : cases) {
        RTSPTestClient client(f.server->port());
        ASSERT_EQ(replyStatus(exchange(client, "DESCRIBE", f.url(), 1)), 200);
        const QByteArray reply =
            exchange(client, "SETUP", f.url("status/streamid=2"), 2, {"Transport: " + c.transport});
        EXPECT_EQ(replyStatus(reply), c.status) << c.transport.toStdString() << reply.constData();
        if (c.status != 200) continue;
        const QString transport = replyHeader(reply, "Transport").value_or("");
        EXPECT_TRUE(transport.contains(c.expected)) << transport.toStdString();
        // The session is announced with the keep-alive time after which a silent client is dropped.
        EXPECT_TRUE(
            QRegularExpression("^\\d+;timeout=60$").match(replyHeader(reply, "Session").value_or("")).hasMatch());
        if (transport.contains("server_port=")) {
            // The server announces its RTP port and, directly above it, its RTCP port.
            const QStringList ports = transport.section("server_port=", 1).split('-');
            EXPECT_EQ(ports[1].toInt(), ports[0].toInt() + 1);
        }
    }
}

// Walks one connection through requests in and out of order. A refused request must leave the
// session usable, since the later steps run on the same connection.
TEST(RTSPSessionTest, StateRules) {
    ServerFixture f;
    f.configure();
    {
        RTSPTestClient client(f.server->port());
        // PLAY before any SETUP has no session to act on, hence 454.
        EXPECT_EQ(replyStatus(exchange(client, "PLAY", f.url(), 1)), 454);
        ASSERT_EQ(replyStatus(exchange(client, "DESCRIBE", f.url(), 2)), 200);
        // After a DESCRIBE of the status path the valid id is 2, so id 1 is not found.
        EXPECT_EQ(replyStatus(exchange(client, "SETUP", f.url("status/streamid=1"), 3,
                                       {"Transport: RTP/AVP/TCP;interleaved=0-1"})),
                  404);
        ASSERT_EQ(replyStatus(exchange(client, "SETUP", f.url("status/streamid=2"), 4,
                                       {"Transport: RTP/AVP;unicast;client_port=6000-6001"})),
                  200);
        // Counted after the first SETUP, whose UDP sockets are open by now. The refused second
        // SETUP has to leave the number as it is.
        const int descriptors = openDescriptorCount();
        EXPECT_EQ(replyStatus(exchange(client, "SETUP", f.url("status/streamid=2"), 5,
                                       {"Transport: RTP/AVP;unicast;client_port=6002-6003"})),
                  455);
        EXPECT_EQ(openDescriptorCount(), descriptors);  // no second RTP socket
        EXPECT_EQ(replyStatus(exchange(client, "PLAY", f.url(), 6)), 200);
        const QByteArray again = exchange(client, "PLAY", f.url(), 7);
        EXPECT_EQ(replyStatus(again), 455);
        // With 455 the Allow header lists what is valid in the playing state; with the 405 below
        // it lists the methods the server supports at all.
        EXPECT_EQ(replyHeader(again, "Allow"), QString("DESCRIBE, OPTIONS, SETUP"));
        const QByteArray other = exchange(client, "SET_PARAMETER", f.url(), 8);
        EXPECT_EQ(replyStatus(other), 405);
        EXPECT_EQ(replyHeader(other, "Allow"), QString("DESCRIBE, SETUP, TEARDOWN, PLAY, OPTIONS"));
        // Players send GET_PARAMETER as a keep-alive, so it is answered although the Allow lists
        // do not name it.
        EXPECT_EQ(replyStatus(exchange(client, "GET_PARAMETER", f.url(), 9)), 200);
    }
    {
        // Without a DESCRIBE the expected id is the video one.
        RTSPTestClient client(f.server->port());
        EXPECT_EQ(replyStatus(exchange(client, "SETUP", f.url("video/streamid=1"), 1,
                                       {"Transport: RTP/AVP/TCP;interleaved=0-1"})),
                  200);
    }
}

TEST(RTSPSessionTest, TeardownRepliesThenCloses) {
    ServerFixture f;
    RTSPTestClient client(f.server->port());
    // The server accepts connections on its own queue. Waiting for 1 first makes sure that the
    // final 0 means a session that ended and not one that had yet to begin.
    ASSERT_TRUE(tolvek::test::waitUntil([&] { return f.server->currentConnectionCount() == 1; }));
    // The reply has to arrive complete before the server closes the socket.
    EXPECT_EQ(replyStatus(exchange(client, "TEARDOWN", f.url(), 1)), 200);
    EXPECT_TRUE(client.waitForClose());
    EXPECT_TRUE(tolvek::test::waitUntil([&] { return f.server->currentConnectionCount() == 0; }));
}

// A request that can never parse is answered 400 and the connection ends at
// once, rather than every later request waiting behind it unanswered.
TEST(RTSPSessionTest, UnparseableRequestGetsBadRequestAndClose) {
    ServerFixture f;
    // Three kinds of bad input: a request without CSeq followed by a good one, a response where a
    // request belongs, and bytes that are not valid UTF-8.
    for (const QByteArray& garbage :
         {QByteArray("OPTIONS * RTSP/1.0\r\nAccept: x\r\n\r\nOPTIONS * RTSP/1.0\r\nCSeq: 2\r\n\r\n"),
          QByteArray("RTSP/1.0 200 OK\r\nCSeq: 3\r\n\r\n"), QByteArray("\xff\xfe\r\n\r\n")}) {
        RTSPTestClient client(f.server->port());
        client.sendRaw(garbage);
        const QByteArray reply = client.readReply();
        EXPECT_TRUE(reply.startsWith("RTSP/1.0 400 Bad Request\r\n")) << reply.constData();
        EXPECT_TRUE(client.waitForClose());
    }
}

TEST(RTSPSessionTest, PlayingClientReceivesInterleavedRtpFromTheFirstIdr) {
    ServerFixture f;
    f.configure();
    RTSPTestClient client(f.server->port());
    ASSERT_EQ(replyStatus(exchange(client, "DESCRIBE", f.url(), 1)), 200);
    ASSERT_EQ(replyStatus(exchange(client, "SETUP", f.url("status/streamid=2"), 2,
                                   {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1"})),
              200);
    ASSERT_EQ(replyStatus(exchange(client, "PLAY", f.url(), 3)), 200);
    // The low five bits of the first byte are the unit type: 0x41 is type 1, an ordinary slice,
    // and 0x65 is type 5, an IDR slice that a decoder can start from.
    f.server->broadcast({QByteArray("\x41\x01\x02", 3)}, "status", 1.0);  // not a key frame: held back
    f.server->broadcast({QByteArray("\x65\xAA\xBB", 3)}, "video", 1.0);   // another stream
    f.server->broadcast({QByteArray("\x65\xAA\xBB", 3)}, "status", 1.1);
    // A 3-byte unit travels behind a 12-byte RTP header and a 4-byte interleaved header: 4 + 12 +
    // 3 = 19. Had one of the two earlier units been sent, it would stand here instead.
    const QByteArray frame = client.readBytes(4 + 15);
    ASSERT_EQ(frame.size(), 19);
    // '$', channel 0 and the length 15.
    EXPECT_EQ(frame.left(4), QByteArray::fromHex("2400000F"));
    // The second RTP byte is the marker bit 0x80 plus payload type 96 (0x60), the number announced
    // in the description.
    EXPECT_EQ(uint8_t(frame[5]), 0xE0);
    // The payload starts at 4 + 12 = 16 and is the unit unchanged.
    EXPECT_EQ(frame.mid(16), QByteArray("\x65\xAA\xBB", 3));
}

// Units pile up only when the server's queue is starved; beyond a second of
// them the newest are dropped and clients start again at the next key frame.
TEST(RTSPSessionTest, StarvedQueueDropsUnitsAndResyncsAtTheNextKeyFrame) {
    ServerFixture f;
    f.configure();
    RTSPTestClient client(f.server->port());
    ASSERT_EQ(replyStatus(exchange(client, "DESCRIBE", f.url(), 1)), 200);
    ASSERT_EQ(replyStatus(exchange(client, "SETUP", f.url("status/streamid=2"), 2,
                                   {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1"})),
              200);
    ASSERT_EQ(replyStatus(exchange(client, "PLAY", f.url(), 3)), 200);
    const QByteArray idr("\x65\x01", 2), slice("\x41\x02", 2);
    f.server->broadcast({idr}, "status", 0.0);
    // An empty task serves as a barrier: when it has run, the broadcast queued before it has been
    // handled. The client has thus had its first key frame before the queue is blocked.
    f.server->runOnQueue([] {});

    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    // Occupies the server's queue from another thread, since runOnQueue would otherwise block this
    // one. The task sleeps until the release flag is set.
    std::thread blocker([&] {
        f.server->runOnQueue([&] {
            std::unique_lock lock(mutex);
            released.wait(lock, [&] { return release; });
        });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the queue is held
    // Five units more than the queue takes, so the last five overflow.
    for (int i = 0; i < RTSPServer::kMaxQueuedUnits + 5; ++i) f.server->broadcast({slice}, "status", 0.1 + i / 15.0);
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    blocker.join();
    // Lets the backlog drain before the next units are sent, so they meet an empty queue.
    f.server->runOnQueue([] {});
    // An ordinary slice after the loss must still be withheld, since it may refer to dropped
    // pictures. The key frame that follows ends the wait.
    f.server->broadcast({slice}, "status", 5.0);
    f.server->broadcast({idr}, "status", 5.1);
    f.server->runOnQueue([] {});

    // Asks for more bytes than will come, so the call collects everything that arrives within 500
    // ms.
    const QByteArray received = client.readBytes(1000, std::chrono::milliseconds(500));
    QList<uint8_t> types;
    // Steps through the interleaved frames and notes the first payload byte behind the 4-byte and
    // 12-byte headers. A 2-byte unit has length 14, so the next frame starts 18 bytes on.
    for (qsizetype at = 0; at + 4 <= received.size();) {
        const qsizetype length = (uint8_t(received[at + 2]) << 8) | uint8_t(received[at + 3]);
        types.append(uint8_t(received[at + 4 + 12]));
        at += 4 + length;
    }
    // Just the two key frames arrive. None of the 0x41 slices does, not even those that had found
    // room in the queue.
    EXPECT_EQ(types, QList<uint8_t>({0x65, 0x65}));
}

TEST(RTSPSessionTest, UdpPacketsGoFromTheAnnouncedPortToTheClientPort) {
    ServerFixture f;
    f.configure();
    const int rtp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still 0 here, so the system picks a free one, which getsockname then reports.
    ASSERT_EQ(::bind(rtp, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    socklen_t length = sizeof local;
    ::getsockname(rtp, reinterpret_cast<sockaddr*>(&local), &length);
    const int clientPort = ntohs(local.sin_port);

    RTSPTestClient client(f.server->port());
    ASSERT_EQ(replyStatus(exchange(client, "DESCRIBE", f.url(), 1)), 200);
    const QByteArray setup =
        exchange(client, "SETUP", f.url("status/streamid=2"), 2,
                 {QString("Transport: RTP/AVP;unicast;client_port=%1-%2").arg(clientPort).arg(clientPort + 1)});
    ASSERT_EQ(replyStatus(setup), 200);
    // The first number of the server_port pair is the RTP port.
    const int serverPort = replyHeader(setup, "Transport")->section("server_port=", 1).section('-', 0, 0).toInt();
    ASSERT_EQ(replyStatus(exchange(client, "PLAY", f.url(), 3)), 200);
    f.server->broadcast({QByteArray("\x65\x01\x02\x03", 4)}, "status", 2.0);

    pollfd p{rtp, POLLIN, 0};
    ASSERT_GT(::poll(&p, 1, 3000), 0);
    char buffer[2000];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t got = ::recvfrom(rtp, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    ::close(rtp);
    // 12 header bytes plus the 4-byte unit. Over UDP there is no interleaved prefix, so the unit
    // starts at offset 12.
    EXPECT_EQ(got, 16);
    // Clients may drop packets from a source other than the announced one, so the server has to
    // send from exactly that port.
    EXPECT_EQ(ntohs(from.sin_port), serverPort);
    EXPECT_EQ(uint8_t(buffer[12]), 0x65);
}

TEST(RTSPSessionTest, SessionLimitRefusesWithServiceUnavailable) {
    RTSPServer::Options options;
    options.maxSessions = 2;
    ServerFixture f(options);
    RTSPTestClient a(f.server->port()), b(f.server->port());
    // Both sessions must be counted before the third connects, or it could take one of the two
    // places itself.
    ASSERT_TRUE(tolvek::test::waitUntil([&] { return f.server->currentConnectionCount() == 2; }));
    RTSPTestClient refused(f.server->port());
    const QByteArray reply = exchange(refused, "OPTIONS", f.url(), 7);
    // The refusal carries the CSeq of the client's own request, so the client can match it, and
    // the close follows after that.
    EXPECT_EQ(reply, QByteArray("RTSP/1.0 503 Service Unavailable\r\nCSeq: 7\r\n\r\n"));
    EXPECT_TRUE(refused.waitForClose());
    // The refused connection does not add to the count.
    EXPECT_EQ(f.server->currentConnectionCount(), 2);
    EXPECT_EQ(replyStatus(exchange(a, "OPTIONS", f.url(), 1)), 200);  // the admitted ones carry on
}

// Time moves only through the manual scheduler, so the 60 s limit is tested without waiting. The
// silent session reaches 40 + 25 = 65 s of quiet and is closed, while the other has been quiet for
// 25 s.
TEST(RTSPSessionTest, SilentSessionIsClosedAfterTheAnnouncedTimeout) {
    tolvek::test::ManualScheduler scheduler;
    RTSPServer::Options options;
    options.scheduler = &scheduler;
    ServerFixture f(options);
    RTSPTestClient silent(f.server->port()), talking(f.server->port());
    ASSERT_TRUE(tolvek::test::waitUntil([&] { return f.server->currentConnectionCount() == 2; }));
    scheduler.advance(40.0);
    // Reading the reply also proves that the server has handled the request before the clock moves
    // on.
    EXPECT_EQ(replyStatus(exchange(talking, "GET_PARAMETER", f.url(), 1)), 200);  // keep-alive
    scheduler.advance(25.0);
    EXPECT_TRUE(silent.waitForClose());
    EXPECT_TRUE(tolvek::test::waitUntil([&] { return f.server->currentConnectionCount() == 1; }));
    EXPECT_EQ(replyStatus(exchange(talking, "OPTIONS", f.url(), 2)), 200);
    // The OPTIONS request above restarted the limit, so 61 s of quiet from there are enough to
    // close this one as well.
    scheduler.advance(61.0);
    EXPECT_TRUE(talking.waitForClose());
}

// A UDP client's RTCP reports to the announced server RTCP port keep its
// quiet RTSP connection alive; without them it is closed after the time-out.
TEST(RTSPSessionTest, RtcpReportsKeepAUdpSessionAlive) {
    tolvek::test::ManualScheduler scheduler;
    RTSPServer::Options options;
    options.scheduler = &scheduler;
    ServerFixture f(options);
    f.configure();
    RTSPTestClient client(f.server->port());
    ASSERT_EQ(replyStatus(exchange(client, "DESCRIBE", f.url(), 1)), 200);
    const QByteArray setup =
        exchange(client, "SETUP", f.url("status/streamid=2"), 2, {"Transport: RTP/AVP;unicast;client_port=7000-7001"});
    ASSERT_EQ(replyStatus(setup), 200);
    // The second number of the server_port pair is the RTCP port.
    const int rtcpPort = replyHeader(setup, "Transport")->section("server_port=", 1).section('-', 1, 1).toInt();
    const int reporter = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(rtcpPort));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Reports go out at 40, 80 and 120 s, so the quiet time never passes 40 s, although the RTSP
    // connection itself stays silent throughout.
    for (int round = 0; round < 3; ++round) {
        scheduler.advance(40.0);
        // A minimal receiver report: version 2 with no report blocks, packet type 201, a length of
        // 1 (32-bit words minus one, so 8 bytes) and the sender's id 1.
        const char report[8] = {char(0x80), char(201), 0, 1, 0, 0, 0, 1};
        ASSERT_EQ(::sendto(reporter, report, sizeof report, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 8);
        // Gives the datagram real time to reach the server's socket. Without this and the barrier
        // below, the clock could advance before the report counts.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        f.server->runOnQueue([] {});  // the report has been read
    }
    scheduler.advance(30.0);
    EXPECT_EQ(f.server->currentConnectionCount(), 1);  // 150 s in, kept by the reports
    // Now 30 + 31 = 61 s have passed since the last report, which is over the limit.
    scheduler.advance(31.0);
    EXPECT_TRUE(client.waitForClose());
    ::close(reporter);
}

TEST(RTSPServerTest, StopShutsEverySessionDown) {
    ServerFixture f;
    EXPECT_TRUE(f.server->isListenerValid());
    RTSPTestClient a(f.server->port()), b(f.server->port()), c(f.server->port());
    ASSERT_TRUE(tolvek::test::waitUntil([&] { return f.server->currentConnectionCount() == 3; }));
    f.server->stop();
    // Checked without waiting: stop() has to have ended the sessions by the time it returns.
    EXPECT_EQ(f.server->currentConnectionCount(), 0);
    EXPECT_FALSE(f.server->isListenerValid());
    EXPECT_TRUE(a.waitForClose());
    EXPECT_TRUE(c.waitForClose());
}

TEST(RTSPServerTest, PortInUseGivesNoServerAndTheBindError) {
    QStringList lines;
    // The sink refers to a local list, so it has to be removed before the test ends.
    setLineSinkForTesting([&](const QString& line) { lines.append(line); });
    ServerFixture first;
    RTSPServer::Options options;
    options.port = first.server->port();
    // EXPECT and not ASSERT, so that a failure here still reaches the line below that resets the
    // sink.
    EXPECT_FALSE(RTSPServer::create(options, {}));
    setLineSinkForTesting({});
    EXPECT_TRUE(
        lines.contains(QString("[RTSP] Bind error -1, errno=%1 (%2)").arg(EADDRINUSE).arg(systemErrorText(EADDRINUSE))))
        << lines.join("\n").toStdString();
}

TEST(RTSPServerTest, BaseURLWithAndWithoutAnAddress) {
    RTSPServer::Options options;
    options.port = 0;
    auto none = RTSPServer::create(options, [] { return std::optional<QString>(); });
    EXPECT_EQ(none->baseURLString(), "rtsp://0.0.0.0:8554/");
    auto some = RTSPServer::create(options, [] { return std::optional<QString>("10.0.0.5"); });
    EXPECT_EQ(some->baseURLString(), "rtsp://10.0.0.5:8554/");
}

}  // namespace
}  // namespace tolvek::rtsp::test
