// The web remote server against curl and raw TCP clients: the routes, HEAD,
// the commands and their refusals, the limits, the connection slots and the
// idle timeout, the status stream, and the listener's life.

#include "remote/WebInterfaceServer.h"
#include "remote/RemoteTestSupport.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>

namespace tolvek::test {
namespace {

using remote::WebInterfaceServer;

constexpr quint16 kPort = 38087;

QString url(const QString& path) { return QStringLiteral("http://127.0.0.1:%1%2").arg(kPort).arg(path); }

// A TCP client that collects what the server sends.
class RawClient {
public:
    RawClient() {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, kPort);
        waitUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; });
    }
    void send(const QByteArray& bytes) { socket.write(bytes); }
    bool waitFor(const QByteArray& text, std::chrono::milliseconds timeout = kGenerousWait) {
        return waitUntil([&] { return received.contains(text); }, timeout);
    }
    bool waitClosed(std::chrono::milliseconds timeout = kGenerousWait) {
        return waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, timeout);
    }
    QByteArray take() { return std::exchange(received, {}); }

    QTcpSocket socket;
    QByteArray received;
};

QByteArray get(const QByteArray& path, const QByteArray& extra = {}) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(kPort) + "\r\n" + extra + "\r\n";
}
QByteArray post(const QByteArray& body, const QByteArray& type = "application/json", const QByteArray& extra = {}) {
    return "POST /osc HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(kPort) + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + extra + "\r\n" + body;
}

class WebServerTest : public ::testing::Test {
protected:
    WebServerTest() {
        WebInterfaceServer::Environment environment;
        environment.scheduler = &scheduler;
        environment.battery = &battery;
        environment.printLine = log.printer();
        environment.port = kPort;
        server = std::make_unique<WebInterfaceServer>(environment);
        show.settings.setOscControlEnabled(true);
        show.settings.setWebInterfaceEnabled(true);
        server->setEngines(show.engines());
        server->applyWebInterfaceSetting();
    }

    struct Outcome {
        int exitCode = -1;
        QByteArray output;
    };
    // Runs curl while the event loop serves it.
    Outcome curl(QStringList arguments) {
        QProcess process;
        process.start(QStringLiteral("curl"), QStringList{"-s", "--max-time", "10"} + arguments);
        waitUntil([&] { return process.state() == QProcess::NotRunning; }, std::chrono::seconds(12));
        return {process.exitCode(), process.readAllStandardOutput()};
    }
    // "-w" status code of a curl request.
    int status(QStringList arguments) {
        const Outcome o = curl(QStringList{"-o", "/dev/null", "-w", "%{http_code}"} + arguments);
        return o.output.toInt();
    }

    ShowObjects show;
    ManualScheduler scheduler;
    FakeBattery battery;
    LineLog log;
    std::unique_ptr<WebInterfaceServer> server;
};

TEST_F(WebServerTest, RoutesWithCurl) {
    ASSERT_TRUE(server->isRunning());
    const Outcome page = curl({url("/")});
    EXPECT_EQ(page.output, remote::webRemotePageText());
    EXPECT_TRUE(page.output.contains("<title>Tolvek Remote</title>"));
    EXPECT_EQ(curl({url("/index.html")}).output, page.output);

    const Outcome png = curl({"-i", url("/mimicbg.png")});
    EXPECT_TRUE(png.output.contains("Content-Type: image/png\r\n"));
    EXPECT_TRUE(png.output.contains("Cache-Control: max-age=86400\r\n"));
    EXPECT_TRUE(png.output.contains("\r\n\r\n\x89PNG"));

    EXPECT_EQ(status({url("/nothing")}), 404);
    EXPECT_EQ(status({url("/osc")}), 405);
    EXPECT_EQ(status({"-X", "DELETE", url("/")}), 405);
    EXPECT_EQ(status({"-I", url("/status")}), 405);
}

TEST_F(WebServerTest, HeadGetsTheHeadersOnly) {
    RawClient client;
    client.send("HEAD / HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(kPort) + "\r\n\r\n");
    ASSERT_TRUE(client.waitFor("\r\n\r\n"));
    client.send(get("/nothing"));
    ASSERT_TRUE(client.waitFor("404 Not Found\n"));
    const QByteArray bytes = client.take();
    const QByteArray head = bytes.left(bytes.indexOf("HTTP/1.1 404"));
    EXPECT_EQ(head, remote::headersOnly(remote::htmlResponse(remote::webRemotePageText())));
    EXPECT_TRUE(head.contains("Content-Length: " + QByteArray::number(remote::webRemotePageText().size())));
}

TEST_F(WebServerTest, CommandsReachTheProgramsCommands) {
    const QString json = QStringLiteral("application/json");
    EXPECT_EQ(status({"-H", "Content-Type: " + json, "-d", R"({"address":"/tolvek/start"})", url("/osc")}), 204);
    EXPECT_TRUE(show.status.shouldStartRecording());
    EXPECT_TRUE(log.contains("[WEB] Command /tolvek/start"));
    show.status.setShouldStartRecording(false);

    // Refusals: a simple cross-site post, a foreign origin, a foreign host.
    EXPECT_EQ(status({"-H", "Content-Type: text/plain", "-d", R"({"address":"/tolvek/start"})", url("/osc")}), 415);
    EXPECT_EQ(status({"-H", "Content-Type: " + json, "-H", "Origin: http://evil.example", "-d",
                      R"({"address":"/tolvek/start"})", url("/osc")}),
              403);
    EXPECT_EQ(status({"-H", QStringLiteral("Host: evil.example:%1").arg(kPort), url("/status")}), 403);
    EXPECT_EQ(status({"-H", QStringLiteral("Host: evil.example:%1").arg(kPort), url("/")}), 403);
    EXPECT_EQ(status({"-H", QStringLiteral("Origin: http://127.0.0.1:%1").arg(kPort), "-H", "Content-Type: " + json,
                      "-d", R"({"address":"/tolvek/stop"})", url("/osc")}),
              204)
        << "the page's own origin";
    EXPECT_EQ(status({"-H", QStringLiteral("Host: localhost:%1").arg(kPort), url("/")}), 200);
    EXPECT_FALSE(show.status.shouldStartRecording());

    // Bad bodies answer 400 and the connection serves the next request.
    RawClient client;
    for (const QByteArray& body : {QByteArray("{nope"), QByteArray(R"({"address":"/tolvek/x","args":[null]})"),
                                   QByteArray(R"({"address":"/eos/key/go"})")}) {
        client.send(post(body));
        ASSERT_TRUE(client.waitFor("400 Bad Request\n")) << body.toStdString();
        client.take();
    }
    client.send(post(R"({"address":"/tolvek/start"})"));
    ASSERT_TRUE(client.waitFor("204 No Content"));
    EXPECT_TRUE(show.status.shouldStartRecording());

    // OSC control off: a refusal the page can show; nothing reaches the commands.
    show.status.setShouldStartRecording(false);
    show.settings.setOscControlEnabled(false);
    const Outcome refused = curl(
        {"-H", "Content-Type: " + json, "-d", R"({"address":"/tolvek/start"})", "-w", "%{http_code}", url("/osc")});
    EXPECT_EQ(refused.output, "503 Service Unavailable: OSC control is off\n503");
    EXPECT_FALSE(show.status.shouldStartRecording());
}

TEST_F(WebServerTest, LimitsWithCurlAndRawRequests) {
    EXPECT_EQ(status({"-H", "X-Big: " + QString(9000, u'a'), url("/")}), 431);
    QTemporaryFile big;
    ASSERT_TRUE(big.open());
    big.write(QByteArray(9000, 'x'));
    big.flush();
    EXPECT_EQ(status({"-H", "Content-Type: application/json", "--data-binary", "@" + big.fileName(), url("/osc")}),
              413);

    // A Content-Length that is not a decimal integer: 400 and closed, the
    // body never parsed as a request of its own.
    RawClient client;
    client.send("POST /osc HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(kPort) +
                "\r\nContent-Type: application/json\r\nContent-Length: abc\r\n\r\n" + get("/"));
    ASSERT_TRUE(client.waitClosed());
    EXPECT_TRUE(client.received.startsWith("HTTP/1.1 400 Bad Request\r\n"));
    EXPECT_FALSE(client.received.contains("200 OK")) << client.received.toStdString();

    // A request split over many writes is answered once complete; two in one
    // write are answered in order.
    RawClient slow;
    const QByteArray request = get("/nothing");
    for (char c : request) {
        slow.send(QByteArray(1, c));
        slow.socket.flush();
        waitUntil([] { return false; }, std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(slow.waitFor("404 Not Found\n"));
    slow.take();
    slow.send(get("/osc") + get("/nothing"));
    ASSERT_TRUE(slow.waitFor("404 Not Found\n"));
    const QByteArray both = slow.take();
    EXPECT_LT(both.indexOf("405 Method Not Allowed"), both.indexOf("404 Not Found"));
}

// Nine clients on eight slots: the ninth is always answered. The oldest idle
// kept-alive connection makes room first, then (all eight being status
// streams) the oldest stream; only eight connections that all still have a
// request to come refuse a ninth.
TEST_F(WebServerTest, ANinthClientIsServedAtTheConnectionLimit) {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<RawClient>());
        clients.back()->send(get(i == 0 ? "/status" : "/nothing"));
        ASSERT_TRUE(clients.back()->waitFor(i == 0 ? "data: " : "404 Not Found")) << i;  // in admission order
    }
    // The idle ones go first, oldest first; the older stream stays.
    std::vector<std::unique_ptr<RawClient>> newcomers;
    for (int i = 1; i <= 2; ++i) {
        newcomers.push_back(std::make_unique<RawClient>());
        newcomers.back()->send(get("/nothing"));
        EXPECT_TRUE(newcomers.back()->waitFor("404 Not Found")) << i;
        EXPECT_TRUE(clients[i]->waitClosed()) << i;
        EXPECT_EQ(clients[0]->socket.state(), QAbstractSocket::ConnectedState);
    }
    EXPECT_TRUE(log.contains("[WEB] Closing the oldest idle connection for a new connection; 8 already open"));
    EXPECT_FALSE(log.contains("Refusing connection"));
    clients[3]->take();
    clients[3]->send(get("/nothing"));
    EXPECT_TRUE(clients[3]->waitFor("404")) << "the others keep working";

    // Eight streams: the oldest stream makes room, the rest keep streaming.
    clients.clear();
    newcomers.clear();
    ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 0; }));
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<RawClient>());
        clients.back()->send(get("/status"));
        ASSERT_TRUE(clients.back()->waitFor("data: "));
    }
    ASSERT_EQ(server->streamCount(), 8);
    RawClient page;
    page.send(get("/"));
    EXPECT_TRUE(page.waitFor("</html>"));
    EXPECT_TRUE(clients[0]->waitClosed());
    EXPECT_TRUE(log.contains("[WEB] Closing the oldest status stream for a new connection; 8 already open"));
    EXPECT_EQ(server->streamCount(), 7);
    for (int i = 1; i < 8; ++i) clients[i]->take();
    show.show.setShowNumber(QStringLiteral("9"));
    scheduler.advance(0.25);
    for (int i = 1; i < 8; ++i) EXPECT_TRUE(clients[i]->waitFor("data: ")) << i;

    // Eight connections whose first request is still to come: the ninth is
    // refused unanswered.
    clients.clear();
    page.socket.abort();
    ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 0; }));
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<RawClient>());
        if (i % 2) clients.back()->send("GET / HTTP/1.1\r\nHost: 127.0.0.1");  // half a request
        ASSERT_TRUE(waitUntil([&] { return server->clientCount() == i + 1; }));
    }
    RawClient refused;
    EXPECT_TRUE(refused.waitClosed());
    EXPECT_TRUE(refused.received.isEmpty());
    EXPECT_TRUE(log.contains("[WEB] Refusing connection; 8 already open"));
}

TEST_F(WebServerTest, IdleConnectionsTimeOutStreamsDoNot) {
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 8; ++i) clients.push_back(std::make_unique<RawClient>());
    ASSERT_TRUE(waitUntil([&] { return server->clientCount() == 8; }));

    // Idle connections time out 30 s after their start or last request; a
    // stream does not.
    clients[2]->send(get("/status"));
    ASSERT_TRUE(clients[2]->waitFor("data: "));
    scheduler.advance(29.0);
    EXPECT_EQ(server->clientCount(), 8);
    scheduler.advance(1.5);
    EXPECT_TRUE(waitUntil([&] { return server->clientCount() == 1; }));
    EXPECT_TRUE(clients[3]->waitClosed());
    EXPECT_EQ(server->streamCount(), 1);
    EXPECT_EQ(clients[2]->socket.state(), QAbstractSocket::ConnectedState);
}

TEST_F(WebServerTest, StatusStreamWithCurl) {
    QProcess stream;
    stream.start(QStringLiteral("curl"), {"-s", "-N", "-i", "--max-time", "20", url("/status")});
    QByteArray output;
    const auto readUntil = [&](const QByteArray& text) {
        return waitUntil([&] {
            output += stream.readAllStandardOutput();
            return output.contains(text);
        });
    };
    ASSERT_TRUE(readUntil("\n\n"));
    ASSERT_TRUE(readUntil("}\n\n"));
    EXPECT_TRUE(output.startsWith("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"));
    EXPECT_EQ(output.count("data: "), 1);
    EXPECT_EQ(server->streamCount(), 1);

    // No change: nothing; a change: one frame at the next tick.
    scheduler.advance(1.0);
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    output += stream.readAllStandardOutput();
    EXPECT_EQ(output.count("data: "), 1);
    show.viewModel.recording = true;
    scheduler.advance(0.25);
    ASSERT_TRUE(readUntil("\"recording\":true"));
    EXPECT_EQ(output.count("data: "), 2);
    const QByteArray last = output.mid(output.lastIndexOf("data: ") + 6).trimmed();
    EXPECT_TRUE(QJsonDocument::fromJson(last).object()["status"].toObject()["rec"].toObject()["recording"].toBool());

    // 15 s of silence: a keep-alive comment, and again 15 s later.
    scheduler.advance(15.0);
    ASSERT_TRUE(readUntil(": ping\n\n"));
    scheduler.advance(15.0);
    ASSERT_TRUE(waitUntil([&] {
        output += stream.readAllStandardOutput();
        return output.count(": ping\n\n") == 2;
    }));
    stream.kill();
    stream.waitForFinished();
    EXPECT_TRUE(waitUntil([&] { return server->streamCount() == 0; }));
}

TEST_F(WebServerTest, EachStreamGetsTheChangeItHasNotSeen) {
    RawClient first;
    first.send(get("/status"));
    ASSERT_TRUE(first.waitFor("}\n\n"));
    first.take();
    // The show changes; before the tick a second stream opens and is sent
    // the new payload at once. The first stream must still get it.
    show.viewModel.recording = true;
    RawClient second;
    second.send(get("/status"));
    ASSERT_TRUE(second.waitFor("\"recording\":true"));
    scheduler.advance(0.25);
    EXPECT_TRUE(first.waitFor("\"recording\":true"));
    second.take();
    scheduler.advance(0.25);
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_TRUE(second.received.isEmpty()) << "no frame for a payload it has";

    // Bytes a client sends on its stream are discarded.
    second.send(get("/nothing"));
    waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(second.received.contains("404"));

    // A command sends the change at once, without waiting for a tick.
    first.take();
    RawClient command;
    command.send(post(R"({"address":"/tolvek/set/clean","args":["on"]})"));
    ASSERT_TRUE(command.waitFor("204"));
    EXPECT_TRUE(show.settings.recordCleanVideo());
    EXPECT_TRUE(first.waitFor("\"clean\":true"));
}

TEST_F(WebServerTest, LifecycleStopRetryAndBattery) {
    EXPECT_TRUE(battery.monitoring);
    RawClient stream;
    stream.send(get("/status"));
    ASSERT_TRUE(stream.waitFor("data: "));
    server->applyWebInterfaceSetting();
    EXPECT_EQ(log.lines.filter("Web interface starting").size(), 1) << "one listener";
    // The namespace has no LAN address: the ready line names the port.
    EXPECT_TRUE(log.contains(QStringLiteral("[WEB] Web interface listening on port %1").arg(kPort)));

    show.settings.setWebInterfaceEnabled(false);
    server->applyWebInterfaceSetting();
    EXPECT_FALSE(server->isRunning());
    EXPECT_EQ(server->clientCount(), 0);
    EXPECT_EQ(server->streamCount(), 0);
    EXPECT_FALSE(battery.monitoring) << "restored";
    EXPECT_TRUE(stream.waitClosed());

    // Port taken: the error text, one retry 2 s later, then nothing more
    // until the next apply.
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::Any, kPort));
    show.settings.setWebInterfaceEnabled(true);
    server->applyWebInterfaceSetting();
    EXPECT_FALSE(server->isRunning());
    EXPECT_EQ(server->lastError(), QStringLiteral("Port %1 is already in use.").arg(kPort));
    scheduler.advance(2.0);
    EXPECT_EQ(log.lines.filter("Web interface starting").size(), 3);
    scheduler.advance(10.0);
    EXPECT_EQ(log.lines.filter("Web interface starting").size(), 3);
    other.close();
    server->applyWebInterfaceSetting();
    EXPECT_TRUE(server->isRunning());
    EXPECT_FALSE(server->lastError().has_value());
    server->stop();
    EXPECT_FALSE(server->isRunning());
}

}  // namespace
}  // namespace tolvek::test
