/*
 * Sends OSC packets over real loopback UDP sockets and checks what comes out at the receiving end.
 * Packets leave through sendOscDatagram, OscUdpSocket::sendTo, a plain QUdpSocket or the oscsend
 * program; what an OscUdpSocket decodes comes back through its messageReceived signal, which most
 * tests gather in an Inbox. Arrival depends on events being handled, so a test binds first, then
 * sends, then waits with waitUntil before it looks at results. Ports are picked by the system
 * rather than fixed. The interop tests compare both directions with the liblo tools and skip
 * themselves where a tool is not installed.
 */
#include "platform/osc/OscCodec.h"
#include "platform/osc/OscUdp.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QUdpSocket>

#include <memory>

using namespace tolvek::osc;
using tolvek::test::haveProgram;
using tolvek::test::runCommand;
using tolvek::test::waitUntil;

namespace {

// One emission of messageReceived, with the signal's arguments in their order; host and port are
// the sender's, not the receiver's.
struct Received {
    QString host;
    quint16 port = 0;
    OscMessage message;
    // The tag of the bundle that directly holds the message, or kImmediateTimeTag for a message
    // sent without a bundle.
    quint64 timeTag = 0;
};

// Records every message a socket emits.
struct Inbox {
    // The lambda captures this while the connection is tied to the socket, so an Inbox must stay
    // at its address and outlive any event handling on that socket. Declaring it right after the
    // socket, as the tests do, keeps it in place for the whole test.
    explicit Inbox(OscUdpSocket& socket) {
        QObject::connect(&socket, &OscUdpSocket::messageReceived, &socket,
                         [this](const QString& host, quint16 port, const OscMessage& message, quint64 timeTag) {
                             items.push_back({host, port, message, timeTag});
                         });
    }
    // Satisfied by count or more messages, so a test that needs an exact number has to check
    // items.size() as well.
    bool waitFor(size_t count) {
        return waitUntil([&] { return items.size() >= count; });
    }
    std::vector<Received> items;
};

// Binds to a port of the system's choice and returns it. A failure is recorded with EXPECT,
// because ASSERT cannot be used in a function that returns a value; the caller then gets 0 and can
// stop on that.
quint16 bindOrFail(OscUdpSocket& socket) {
    auto port = socket.bind(0);
    EXPECT_TRUE(port.ok()) << (port.ok() ? "" : port.error().message.toStdString());
    return port.ok() ? *port : 0;
}

// A port that is free right now (bound once, then released).
quint16 freePort() {
    QUdpSocket probe;
    EXPECT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
    // The number is read before probe goes out of scope and gives the port back; nothing reserves
    // it from then on.
    return probe.localPort();
}

}  // namespace

TEST(OscUdp, SendsToIPv4AndIPv6AndNamesSendersPlainly) {
    OscUdpSocket server;
    Inbox inbox(server);
    const quint16 port = bindOrFail(server);
    ASSERT_NE(port, 0);
    EXPECT_EQ(server.localPort(), port);

    const OscMessage message{"/hello", {int32_t{7}, "x"}};
    struct Row {
        const char* host;
        const char* expectedSender;
    };
    // localhost may resolve to either address family, so its row names no sender and is only held
    // to the check that no mapped form shows up.
    const Row rows[] = {{"127.0.0.1", "127.0.0.1"}, {"::1", "::1"}, {"localhost", nullptr}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.host);
        // Without this, items[0] would still be the message of the previous row and the wait below
        // would end at once.
        inbox.items.clear();
        auto sent = sendOscDatagram(QString::fromLatin1(row.host), port, message);
        ASSERT_TRUE(sent.ok()) << sent.error().message.toStdString();
        // The success value is the number of bytes sent. Here that is 20: 8 for the padded
        // address, 4 for the type tags, 4 for the integer and 4 for the padded "x".
        EXPECT_EQ(*sent, encodeMessage(message)->size());
        ASSERT_TRUE(inbox.waitFor(1));
        EXPECT_EQ(inbox.items[0].message, message);
        EXPECT_EQ(inbox.items[0].timeTag, kImmediateTimeTag);
        EXPECT_NE(inbox.items[0].port, 0);
        // An IPv4 sender reaches the dual-stack socket as ::ffff:127.0.0.1
        // and is named by its dotted text.
        if (row.expectedSender) {
            EXPECT_EQ(inbox.items[0].host, QString::fromLatin1(row.expectedSender));
        }
        EXPECT_FALSE(inbox.items[0].host.startsWith("::ffff:"));
    }
    // The counter belongs to the socket and is not touched by clearing the inbox, so it adds up
    // over the three rows.
    EXPECT_EQ(server.receivedDatagramCount(), 3u);
}

TEST(OscUdp, RepliesComeBackToTheSendingSocket) {
    OscUdpSocket server;
    Inbox serverInbox(server);
    const quint16 serverPort = bindOrFail(server);

    OscUdpSocket client;  // unbound: binds an ephemeral port on its first send
    Inbox clientInbox(client);
    EXPECT_FALSE(client.isBound());
    ASSERT_TRUE(client.sendTo("127.0.0.1", serverPort, OscMessage{"/query", {}}).ok());
    EXPECT_TRUE(client.isBound());
    ASSERT_TRUE(serverInbox.waitFor(1));
    // A reference into the vector, valid only while no further message is appended to serverInbox;
    // the client sends just this one.
    const Received& query = serverInbox.items[0];
    // The sender port the server sees is the one the client got on its first send, which is what
    // makes a reply possible.
    EXPECT_EQ(query.port, client.localPort());

    // The host text handed out by the signal is used unchanged as a destination, so the way
    // senders are named must remain something sendTo can resolve.
    auto reply = server.sendTo(query.host, query.port, OscMessage{"/reply", {"ok"}});
    ASSERT_TRUE(reply.ok()) << reply.error().message.toStdString();
    ASSERT_TRUE(clientInbox.waitFor(1));
    EXPECT_EQ(clientInbox.items[0].message.address, "/reply");
    // The reply has to leave through the server's bound socket; from a fresh socket it would carry
    // some other port.
    EXPECT_EQ(clientInbox.items[0].port, serverPort);
}

TEST(OscUdp, BundleMessagesArriveInOrderWithTheirTimeTags) {
    OscUdpSocket server;
    Inbox inbox(server);
    const quint16 port = bindOrFail(server);
    // The bundle is flattened depth first, and each message takes the tag of its innermost bundle:
    // /a gets 500 and /b gets 600, though both travel in one datagram.
    const OscBundle bundle{500, {OscMessage{"/a", {}}, OscBundle{600, {OscMessage{"/b", {}}}}, OscMessage{"/c", {}}}};
    ASSERT_TRUE(sendOscDatagram(QHostAddress(QHostAddress::LocalHost), port, bundle).ok());
    ASSERT_TRUE(inbox.waitFor(3));
    EXPECT_EQ(inbox.items[0].message.address, "/a");
    EXPECT_EQ(inbox.items[0].timeTag, 500u);
    EXPECT_EQ(inbox.items[1].message.address, "/b");
    EXPECT_EQ(inbox.items[1].timeTag, 600u);
    EXPECT_EQ(inbox.items[2].message.address, "/c");
}

TEST(OscUdp, DropsOversizedAndUndecodableDatagramsAndKeepsListening) {
    OscUdpSocket server;
    Inbox inbox(server);
    const quint16 port = bindOrFail(server);
    // A small limit lets short packets sit exactly on it and beyond it.
    server.setMaxDatagramBytes(32);

    // Built to hit the limit: "/limit" pads to 8 bytes, the type tags take 4, and 19 characters
    // plus the terminating zero take 20, which makes 32.
    const QByteArray exactlyAtLimit = *encodeMessage(OscMessage{"/limit", {QString(19, 'x')}});
    ASSERT_EQ(exactlyAtLimit.size(), 32);
    // 8 bytes of address, 4 of type tags and 44 of padded text make 56, well over 32.
    const QByteArray overLimit = *encodeMessage(OscMessage{"/over", {QString(40, 'y')}});
    // The undecodable entries are all shorter than 32 bytes, so they can only be counted as
    // undecodable, not as oversized. The two deliverable ones come last, which shows that the
    // drops before them did not stop the socket.
    const QByteArray datagrams[] = {
        QByteArray("garbage!"),                              // undecodable
        QByteArray(),                                        // empty: undecodable
        QByteArray::fromHex("2f6100002c690000"),             // truncated argument: undecodable
        overLimit,                                           // oversized
        exactlyAtLimit,                                      // delivered
        *encodeMessage(OscMessage{"/after", {int32_t{1}}}),  // delivered
    };
    // A plain socket sends the bytes as they are, including ones that encodeMessage would not
    // produce.
    QUdpSocket raw;
    for (const QByteArray& datagram : datagrams)
        ASSERT_EQ(raw.writeDatagram(datagram, QHostAddress::LocalHost, port), datagram.size());

    ASSERT_TRUE(inbox.waitFor(2));
    // Dropped datagrams count as received too: 3 undecodable, 1 oversized and 2 delivered make 6.
    EXPECT_TRUE(waitUntil([&] { return server.receivedDatagramCount() == 6; }));
    EXPECT_EQ(inbox.items[0].message.address, "/limit");
    EXPECT_EQ(inbox.items[1].message.address, "/after");
    // waitFor(2) accepts more than two, so this line is what rules out a message made from a
    // dropped datagram.
    EXPECT_EQ(inbox.items.size(), 2u);
    EXPECT_EQ(server.droppedUndecodableCount(), 3u);
    EXPECT_EQ(server.droppedOversizedCount(), 1u);

    // A limit above the largest permitted size is lowered to kMaxOscDatagramBytes instead of being
    // refused.
    server.setMaxDatagramBytes(1 << 30);
    EXPECT_EQ(server.maxDatagramBytes(), kMaxOscDatagramBytes);
}

TEST(OscUdp, ManyQueuedDatagramsAreAllDelivered) {
    OscUdpSocket server;
    Inbox inbox(server);
    const quint16 port = bindOrFail(server);
    QUdpSocket raw;
    constexpr int count = 150;  // several read batches, within the default receive buffer
    // The loop never returns to the event loop, so the datagrams pile up in the system's queue and
    // the socket meets them as one backlog.
    for (int k = 0; k < count; ++k)
        raw.writeDatagram(*encodeMessage(OscMessage{"/n", {int32_t{k}}}), QHostAddress::LocalHost, port);
    ASSERT_TRUE(inbox.waitFor(count)) << inbox.items.size() << " received, dropped "
                                      << server.droppedUndecodableCount();
    // Each message carries its index, so a lost, repeated or reordered datagram shows as a
    // mismatch at its position.
    for (int k = 0; k < count; ++k) EXPECT_EQ(inbox.items[k].message.arguments.at(0).asInt32(), k);
}

// A socket that read a backlog in several batches goes on hearing what comes
// after: each read happens in answer to the socket's own notification, so none
// leaves a stale notification behind that would silence the socket for good
// (the datagrams then pile up unread in the system's queue).
TEST(OscUdp, KeepsListeningAfterABacklogReadInBatches) {
    OscUdpSocket server;
    Inbox inbox(server);
    const quint16 port = bindOrFail(server);
    QUdpSocket raw;
    const auto send = [&](int k) {
        raw.writeDatagram(*encodeMessage(OscMessage{"/n", {int32_t{k}}}), QHostAddress::LocalHost, port);
    };
    // Runs on through all backlogs. Since the inbox is never cleared, next is at once the number
    // of messages sent and the number to wait for.
    int next = 0;
    // Backlogs of one batch and one more, of several batches, and of exact batches.
    for (const int backlog : {65, 100, 128, 150, 1, 64}) {
        SCOPED_TRACE(backlog);
        for (int k = 0; k < backlog; ++k) send(next++);
        ASSERT_TRUE(inbox.waitFor(size_t(next))) << inbox.items.size() << " of " << next << " received";
        // Single datagrams after the backlog, each waited for in turn.
        for (int k = 0; k < 3; ++k) {
            send(next++);
            // Waiting for each one empties the queue, so every single datagram needs a
            // notification of its own to be read.
            ASSERT_TRUE(inbox.waitFor(size_t(next))) << "datagram " << next - 1 << " after a backlog of " << backlog;
        }
    }
    for (int k = 0; k < next; ++k) ASSERT_EQ(inbox.items[k].message.arguments.at(0).asInt32(), k);
}

TEST(OscUdp, WorksOnAWorkerThreadWithQueuedDelivery) {
    QThread worker;
    worker.start();
    // Created without a parent, because Qt does not move an object that has one to another thread.
    auto* server = new OscUdpSocket;
    server->moveToThread(&worker);
    quint16 port = 0;
    // The bind runs on the worker, so that the socket is set up in the thread that will serve it.
    // The blocking call also makes it sound to write port by reference: the write is finished
    // before this thread reads it.
    QMetaObject::invokeMethod(
        server, [&] { port = server->bind(QHostAddress(QHostAddress::LocalHost), 0).value(); },
        Qt::BlockingQueuedConnection);
    ASSERT_NE(port, 0);

    // Lives on the test's thread while the signal is emitted on the worker, so Qt queues the call.
    // The lambda therefore runs here, and received needs no lock.
    QObject mainThreadReceiver;
    std::vector<OscMessage> received;
    QObject::connect(server, &OscUdpSocket::messageReceived, &mainThreadReceiver,
                     [&](const QString&, quint16, const OscMessage& message, quint64) {
                         EXPECT_EQ(QThread::currentThread(), mainThreadReceiver.thread());
                         received.push_back(message);
                     });
    const OscMessage message{"/threaded", {"text", int64_t{5}}};
    ASSERT_TRUE(sendOscDatagram("127.0.0.1", port, message).ok());
    ASSERT_TRUE(waitUntil([&] { return !received.empty(); }));
    EXPECT_EQ(received[0], message);

    // The socket has to be deleted in its own thread, so the deletion is queued there before the
    // worker is told to quit. wait() then holds the QThread object alive until the thread has
    // ended.
    QMetaObject::invokeMethod(server, &QObject::deleteLater);
    worker.quit();
    worker.wait();
}

TEST(OscUdp, ExclusiveBindReportsThePortInUse) {
    OscUdpSocket first;
    const quint16 port = bindOrFail(first);
    OscUdpSocket second;
    // Uses the default bind mode, which does not share: the port held by first is refused.
    auto refused = second.bind(port);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, OscErrorCode::socketError);
    EXPECT_TRUE(refused.error().message.contains(QString::number(port))) << refused.error().message.toStdString();
    EXPECT_FALSE(second.isBound());
    // A failed bind leaves the socket unbound, with 0 as its port, and the same object can try
    // again, as it does at the end of this test.
    EXPECT_EQ(second.localPort(), 0);

    // Two sockets that both share the address may bind the same port.
    OscUdpSocket sharedA;
    OscUdpSocket sharedB;
    auto a = sharedA.bind(0, OscUdpBindMode::shareAddress);
    ASSERT_TRUE(a.ok());
    EXPECT_TRUE(sharedB.bind(*a, OscUdpBindMode::shareAddress).ok());

    // Closing gives the port back, so the bind that was refused above now succeeds.
    first.close();
    EXPECT_FALSE(first.isBound());
    EXPECT_TRUE(second.bind(port).ok());
}

TEST(OscUdp, HandlerMayCloseTheSocketMidBundle) {
    OscUdpSocket server;
    const quint16 port = bindOrFail(server);
    int delivered = 0;
    QObject::connect(&server, &OscUdpSocket::messageReceived, &server, [&] {
        ++delivered;
        // Runs inside the emission for /first while /second from the same datagram is still to be
        // delivered. The socket has to notice the close between two messages and drop the rest.
        server.close();
    });
    const OscBundle bundle{1, {OscMessage{"/first", {}}, OscMessage{"/second", {}}}};
    ASSERT_TRUE(sendOscDatagram("127.0.0.1", port, bundle).ok());
    ASSERT_TRUE(waitUntil([&] { return delivered > 0; }));
    // The condition never holds, so this simply handles events for 50 ms and gives a wrong second
    // delivery time to show up.
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(delivered, 1);
    EXPECT_FALSE(server.isBound());
}

TEST(OscUdp, CustomDecoderReplacesTheStrictOne) {
    OscUdpSocket server;
    Inbox inbox(server);
    const quint16 port = bindOrFail(server);
    server.setDatagramDecoder([](QByteArrayView datagram) -> std::optional<std::vector<OscTimedMessage>> {
        // The view is copied into a QByteArray, so the message does not depend on the receive
        // buffer. The tag 9 is made up here, which proves below that this decoder produced the
        // message.
        return std::vector<OscTimedMessage>{{OscMessage{"/raw", {QByteArray(datagram.data(), datagram.size())}}, 9}};
    });
    QUdpSocket raw;
    raw.writeDatagram(QByteArray("not osc"), QHostAddress::LocalHost, port);
    ASSERT_TRUE(inbox.waitFor(1));
    EXPECT_EQ(inbox.items[0].message.arguments.at(0).asBlob(), QByteArray("not osc"));
    EXPECT_EQ(inbox.items[0].timeTag, 9u);

    server.setDatagramDecoder({});  // back to strict: refused
    // Eight bytes, a multiple of four as OSC requires, so the length alone is no ground for
    // refusal; the text does not start with a slash. A count of 1 also shows that the first
    // datagram was never counted as undecodable.
    raw.writeDatagram(QByteArray("not osc!"), QHostAddress::LocalHost, port);
    EXPECT_TRUE(waitUntil([&] { return server.droppedUndecodableCount() == 1; }));
}

TEST(OscUdp, SendFailuresAreErrorValues) {
    const OscMessage good{"/ok", {}};
    const OscMessage bad{"no-slash", {}};
    EXPECT_EQ(sendOscDatagram("127.0.0.1", freePort(), bad).error().code, OscErrorCode::badAddress);
    EXPECT_EQ(sendOscDatagram("", 9, good).error().code, OscErrorCode::hostNotFound);
    EXPECT_EQ(resolveOscHost("").error().code, OscErrorCode::hostNotFound);
    EXPECT_EQ(resolveOscHost("::1").value(), QHostAddress(QHostAddress::LocalHostIPv6));

    // Bound to IPv4 alone, unlike a default bind, so that a valid IPv6 destination is one it
    // cannot reach.
    OscUdpSocket v4only;
    ASSERT_TRUE(v4only.bind(QHostAddress(QHostAddress::AnyIPv4), 0).ok());
    EXPECT_EQ(v4only.sendTo("127.0.0.1", 9, bad).error().code, OscErrorCode::badAddress);
    EXPECT_EQ(v4only.sendTo("", 9, good).error().code, OscErrorCode::hostNotFound);
    // The host resolves and the message encodes, so this failure comes from the socket itself. Its
    // text puts the IPv6 address in brackets to keep the port apart from the colons of the
    // address.
    auto wrongFamily = v4only.sendTo("::1", 9, good);
    ASSERT_FALSE(wrongFamily.ok());
    EXPECT_EQ(wrongFamily.error().code, OscErrorCode::socketError);
    EXPECT_TRUE(wrongFamily.error().message.contains("[::1]:9")) << wrongFamily.error().message.toStdString();
}

// ---------------------------------------------------------------- liblo peers
// liblo-tools speaks IPv4 only, so the interop runs on 127.0.0.1.

TEST(OscInterop, OscsendBytesEqualOurEncoding) {
    if (!haveProgram("oscsend")) GTEST_SKIP() << "oscsend (liblo-tools) not installed";
    QByteArray theirs;
    ASSERT_EQ(runCommand("oscsend - /a/b ihfdsScmTFNI 1 -2 1.5 2.25 hello sym x 01903c7f", &theirs), 0);
    const OscMessage message{"/a/b",
                             {int32_t{1}, int64_t{-2}, 1.5f, 2.25, "hello", OscSymbol{"sym"}, OscChar{U'x'},
                              OscMidi{0x01, 0x90, 0x3c, 0x7f}, true, false, OscNil{}, OscImpulse{}}};
    // Compared as spaced hex so that a failure prints readable bytes.
    EXPECT_EQ(theirs.toHex(' '), encodeMessage(message)->toHex(' '));
}

TEST(OscInterop, OscsendReachesOurSocket) {
    if (!haveProgram("oscsend")) GTEST_SKIP() << "oscsend (liblo-tools) not installed";
    OscUdpSocket server;
    Inbox inbox(server);
    const quint16 port = bindOrFail(server);

    QProcess sender;
    // -9000000000 does not fit into 32 bits and so tests the 64-bit type, and the accented text
    // checks that UTF-8 passes through whole.
    sender.start("oscsend", {"127.0.0.1", QString::number(port), "/interop/all", "ihfdsScmTFNI", "-7", "-9000000000",
                             "0.25", "-1e100", QString::fromUtf8("grüße"), "sym", "Z", "00b0077f"});
    // Waits for the message first, since this wait handles the events the socket needs.
    ASSERT_TRUE(inbox.waitFor(1));
    // The same QProcess is started again below, which works only once its first run has ended.
    sender.waitForFinished();
    EXPECT_EQ(sender.exitCode(), 0);
    const OscMessage expected{
        "/interop/all",
        {int32_t{-7}, int64_t{-9000000000}, 0.25f, -1e100, QString::fromUtf8("grüße"), OscSymbol{"sym"}, OscChar{U'Z'},
         OscMidi{0x00, 0xb0, 0x07, 0x7f}, true, false, OscNil{}, OscImpulse{}}};
    EXPECT_EQ(inbox.items[0].message, expected);
    EXPECT_EQ(inbox.items[0].host, "127.0.0.1");

    sender.start("oscsend", {"127.0.0.1", QString::number(port), "/bare"});
    ASSERT_TRUE(inbox.waitFor(2));
    sender.waitForFinished();
    EXPECT_EQ(inbox.items[1].message, (OscMessage{"/bare", {}}));
    EXPECT_EQ(server.droppedUndecodableCount(), 0u);
}

namespace {

// Runs oscdump on a free port and sends the packet to it until it prints a
// line (oscdump gives no sign of being ready); returns that line.
QString oscdumpLineFor(const OscPacket& packet) {
    const quint16 port = freePort();
    QProcess dump;
    // -L makes oscdump flush after each line; with its output going to a pipe, the text could
    // otherwise stay in its buffer and canReadLine would not turn true.
    dump.start("oscdump", {"-L", QString::number(port)});
    if (!dump.waitForStarted()) return {};
    QElapsedTimer sinceSend;
    bool sentOnce = false;
    waitUntil([&] {
        // Sends on the first call and then again whenever more than 100 ms have passed. sentOnce
        // is tested first because elapsed() has no meaning before the timer is started.
        if (!sentOnce || sinceSend.elapsed() > 100) {
            EXPECT_TRUE(sendOscDatagram("127.0.0.1", port, packet).ok());
            sentOnce = true;
            sinceSend.start();
        }
        return dump.canReadLine();
    });
    // Repeated sends may produce several equal lines; only the first is read. If none came in
    // time, the result is an empty string.
    const QString line = QString::fromUtf8(dump.readLine()).trimmed();
    dump.kill();
    dump.waitForFinished();
    return line;
}

}  // namespace

TEST(OscInterop, OscdumpReadsOurMessagesAndBundles) {
    if (!haveProgram("oscdump")) GTEST_SKIP() << "oscdump (liblo-tools) not installed";
    // The time tag is 32.32 fixed point: an upper half of 1 and a lower half of 0x80000000 stand
    // for 1.5 seconds, printed as 00000001.80000000.
    const OscMessage message{"/tolvek/out/status",
                             {QString::fromUtf8("1.0 é"), true, int32_t{-42}, false, int64_t{1} << 40, 2.5f, -0.125,
                              OscSymbol{"sym"}, OscChar{U'q'}, OscMidi{0x01, 0x90, 0x3c, 0x7f}, OscNil{}, OscImpulse{},
                              QByteArray::fromHex("aabbcc"), OscTimeTag{0x0000000180000000}}};
    const QString line = oscdumpLineFor(message);
    // The first field is oscdump's own receive time for a message outside a bundle.
    const qsizetype afterTime = line.indexOf(u' ');
    // An empty line, which is what a failed start or a timeout gives, has no space; indexOf then
    // returns -1 and the test stops here.
    ASSERT_GT(afterTime, 0) << line.toStdString();
    EXPECT_EQ(line.mid(afterTime + 1).toStdString(),
              QString::fromUtf8("/tolvek/out/status sTiFhfdScmNIbt \"1.0 é\" #T -42 #F 1099511627776 "
                                "2.500000 -0.125000 'sym 'q' MIDI [0x01 0x90 0x3c 0x7f] Nil Infinitum "
                                "[3b 0xaa 0xbb 0xcc] 00000001.80000000")
                  .toStdString());

    // A bundle's own tag is printed in place of the receive time, so the whole line is predictable
    // and can be compared in full.
    const OscBundle bundle{0x0000000200000000, {OscMessage{"/in/bundle", {int32_t{3}}}}};
    EXPECT_EQ(oscdumpLineFor(bundle).toStdString(), "00000002.00000000 /in/bundle i 3");
}
