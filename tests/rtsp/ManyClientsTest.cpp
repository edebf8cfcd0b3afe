// Sixteen readers play the status stream at once while misbehaving clients
// (garbage, a reader that never reads, half-open and silent connections)
// are connected too: every reader keeps receiving whole access units.

#include "RTSPTestSupport.h"

#include "rtsp/H264ParameterSets.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <sys/socket.h>

namespace tolvek::rtsp::test {
namespace {

// Counts the access units (RTP packets with the marker bit) of interleaved frames.
struct FrameCounter {
    QByteArray buffer;
    int accessUnits = 0;
    bool misframed = false;
    void feed(const QByteArray& bytes) {
        buffer += bytes;
        while (buffer.size() >= 4) {
            if (buffer[0] != '$') {
                misframed = true;
                buffer.clear();
                return;
            }
            const qsizetype length = (uint8_t(buffer[2]) << 8) | uint8_t(buffer[3]);
            if (buffer.size() < length + 4) return;
            if (length >= 12 && (uint8_t(buffer[5]) & 0x80)) ++accessUnits;
            buffer.remove(0, length + 4);
        }
    }
};

bool play(RTSPTestClient& client, const QString& url) {
    client.sendRequest("DESCRIBE", url, 1);
    if (replyStatus(client.readReply()) != 200) return false;
    client.sendRequest("SETUP", url + "/streamid=2", 2, {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1"});
    if (replyStatus(client.readReply()) != 200) return false;
    client.sendRequest("PLAY", url, 3);
    return replyStatus(client.readReply()) == 200;
}

TEST(ManyClientsTest, SixteenReadersBesideMisbehavingClients) {
    StreamingFixture fixture;
    ASSERT_TRUE(fixture.waitUntilConfigured());
    const QString url = fixture.statusURL();

    // A reader that never reads, with a tiny receive buffer.
    RTSPTestClient slow(fixture.port());
    const int small = 1024;
    ::setsockopt(slow.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(play(slow, url));
    RTSPTestClient silent(fixture.port());
    RTSPTestClient halfRequest(fixture.port());
    halfRequest.sendRaw("DESCRIBE " + url.toUtf8() + " RTSP/1.0\r\nCSeq: 1\r\n");
    RTSPTestClient halfOpen(fixture.port());
    ::shutdown(halfOpen.fd(), SHUT_WR);

    std::vector<std::unique_ptr<RTSPTestClient>> readers;
    std::vector<FrameCounter> counters(16);
    for (int i = 0; i < 16; ++i) {
        readers.push_back(std::make_unique<RTSPTestClient>(fixture.port()));
        ASSERT_TRUE(play(*readers.back(), url)) << i;
        counters[i].feed(readers.back()->takeBuffered());
    }

    QElapsedTimer timer;
    timer.start();
    int garbageSent = 0;
    // About 4 s; longer only on a loaded machine, until every reader has had its frames.
    const auto everyReaderFed = [&] {
        return std::all_of(counters.begin(), counters.end(), [](const FrameCounter& c) { return c.accessUnits >= 30; });
    };
    while (timer.elapsed() < 4000 || (timer.elapsed() < 20000 && !everyReaderFed())) {
        if (timer.elapsed() > garbageSent * 500) {
            // A new garbage client every half second: answered 400 and closed.
            RTSPTestClient garbage(fixture.port());
            QByteArray junk(2000, '\0');
            for (char& c : junk) c = static_cast<char>(QRandomGenerator::global()->bounded(256));
            // A leading '$' opens an interleaved data frame, which the server
            // takes in silence as RTSP over TCP has it: garbage starts otherwise.
            if (junk[0] == '$') junk[0] = '#';
            junk += "\r\n\r\n";
            garbage.sendRaw(junk);
            EXPECT_EQ(replyStatus(garbage.readReply()), 400);
            ++garbageSent;
        }
        for (int i = 0; i < 16; ++i) {
            char buffer[65536];
            while (true) {
                const ssize_t got = ::recv(readers[i]->fd(), buffer, sizeof buffer, MSG_DONTWAIT);
                if (got <= 0) break;
                counters[i].feed(QByteArray(buffer, got));
            }
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    for (int i = 0; i < 16; ++i) {
        EXPECT_FALSE(counters[i].misframed) << i;
        EXPECT_GE(counters[i].accessUnits, 30) << "reader " << i;  // 15 a second for about 4 s
    }
    // The server still answers a newcomer at once.
    RTSPTestClient late(fixture.port());
    late.sendRequest("OPTIONS", url, 1);
    EXPECT_EQ(replyStatus(late.readReply(std::chrono::seconds(2))), 200);
    EXPECT_GE(fixture.manager->rtspServer()->currentConnectionCount(), 20);
}

// A reader that stops reading loses whole access units (its backlog is
// bounded), never holds up the server's queue, and when it reads again finds
// the interleaved framing intact.
TEST(ManyClientsTest, StalledReaderNeverHoldsUpAnother) {
    RTSPServer::Options options;
    options.port = 0;
    auto server = RTSPServer::create(options, [] { return std::optional<QString>("127.0.0.1"); });
    server->setStatusConfigData(
        makeAVCDecoderConfigurationRecord(QByteArray::fromHex("6742C01E95A0280F64"), QByteArray::fromHex("68CE3C80")));
    const QString url = QString("rtsp://127.0.0.1:%1/status").arg(server->port());
    RTSPTestClient stalled(server->port()), reader(server->port());
    ASSERT_TRUE(play(stalled, url));
    ASSERT_TRUE(play(reader, url));
    FrameCounter good, late;
    good.feed(reader.takeBuffered());
    late.feed(stalled.takeBuffered());

    QByteArray idr(100 * 1024, '\x33');
    idr[0] = 0x65;
    const int units = 150;  // 15 MB in 3 s: far beyond the socket buffers of the stalled reader
    QElapsedTimer timer;
    timer.start();
    int sent = 0;
    qint64 lastData = 0;
    while ((sent < units || (good.accessUnits < sent && timer.elapsed() - lastData < 1000)) &&
           timer.elapsed() < 20000) {
        if (sent < units && timer.elapsed() >= sent * 20) server->broadcast({idr}, "status", sent++ / 15.0);
        char buffer[65536];
        const ssize_t got = ::recv(reader.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            good.feed(QByteArray(buffer, got));
            lastData = timer.elapsed();
        } else {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
    }
    // A reader that keeps up gets (nearly) every unit; a loaded test machine
    // may cost it one or two when its own backlog is full for a moment.
    EXPECT_GE(good.accessUnits, units - 5);
    EXPECT_FALSE(good.misframed);

    // The stalled reader wakes up: it received fewer units, each of them whole.
    timer.restart();
    while (timer.elapsed() < 1000) {
        char buffer[65536];
        const ssize_t got = ::recv(stalled.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0)
            late.feed(QByteArray(buffer, got));
        else
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    EXPECT_FALSE(late.misframed);
    EXPECT_GT(late.accessUnits, 0);
    EXPECT_LT(late.accessUnits, units);
    EXPECT_EQ(server->currentConnectionCount(), 2);
}

}  // namespace
}  // namespace tolvek::rtsp::test
