// The ETC Response gateway against the fake console on a second host: a
// network namespace of its own inside the test namespace, joined to it by a
// veth pair (192.0.2.1 the gateway, 192.0.2.2 and .3 the console side, a
// documentation range that is never routed). tshark on the veth reads both
// directions.

#include "timecode/ETCResponseGWTimecodeManager.h"

#include "ETCResponseGWTestSupport.h"
#include "platform/EventQueue.h"
#include "support/ManualScheduler.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace tolvek;
using namespace tolvek::test;

namespace {

// The process id keeps the namespace names of two concurrent runs apart. SetUp, runConsole and
// TearDown must all use this one value.
const QString kNamespace = QStringLiteral("tvk-console-%1").arg(::getpid());

// Joins a gateway running in this process to a fake console running as a child process in another
// network namespace. SetUp builds the link and has the capture running before a test sends
// anything; the test then alternates between driving gateway_ and calling runConsole, and calls
// captured() last, because that ends the capture. The gateway lives on a manual clock, so its
// timers move only when advance is called, which runConsole does while the console talks.
class TwoHosts : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip leaves SetUp at once, but googletest still runs TearDown, which therefore has to
        // cope with a link and a capture that were never made.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root inside the test namespace";
        if (!haveProgram(QStringLiteral("tshark"))) GTEST_SKIP() << "tshark is not installed";
        // grep succeeds when a default route exists, which the test namespace does not have. The
        // check stands before the first command that changes any interface, so an ordinary host
        // network is left alone.
        if (runCommand(QStringLiteral("ip -4 route show default | grep -q .")) == 0)
            GTEST_SKIP() << "not inside the test namespace (scripts/in-netns.sh)";
        const QString ns = kNamespace;
        const QStringList setup = {
            "ip netns add " + ns,
            "ip link add tvk-gw type veth peer name tvk-con",
            "ip link set tvk-con netns " + ns,
            "ip addr add 192.0.2.1/24 dev tvk-gw",
            "ip link set tvk-gw up",
            "ip netns exec " + ns + " ip addr add 192.0.2.2/24 dev tvk-con",
            "ip netns exec " + ns + " ip addr add 192.0.2.3/24 dev tvk-con",
            "ip netns exec " + ns + " ip link set tvk-con up",
            "ip netns exec " + ns + " ip link set lo up",
            "ip netns exec " + ns + " ip route add 224.0.0.0/4 dev tvk-con",
        };
        // Each command builds on the ones before it, so the first failure ends the setup and names
        // the command.
        for (const QString& command : setup) ASSERT_EQ(runCommand(command + " 2>&1"), 0) << command.toStdString();
        // Wait until both ends are up (veth needs its peer).
        ASSERT_TRUE(
            waitUntil([] { return runCommand(QStringLiteral("ip -o link show tvk-gw | grep -q LOWER_UP")) == 0; },
                      kGenerousWait));
        // The gateway's end of the veth pair sees what both sides send, so one capture is enough.
        capture_.start(QStringLiteral("tshark"), {"-i", "tvk-gw", "-w", dir_.filePath("twohost.pcap"), "-f", "udp"});
        ASSERT_TRUE(waitUntil([this] { return capture_.readAllStandardError().contains("Capturing on"); }));
        // The capture runs once a probe datagram shows in its file.
        const QString file = dir_.filePath("twohost.pcap");
        const qint64 empty = QFileInfo(file).size();
        UdpPeer probe(0xC0000201 /* 192.0.2.1 */);
        ASSERT_TRUE(waitUntil(
            [&] {
                // Sent anew on each poll, because a datagram that leaves before the capture is
                // really open is not recorded. These probes stay in the file as extra frames from
                // 192.0.2.1.
                probe.send("probe", {0xC0000202, 9});
                return QFileInfo(file).size() > empty;
            }));
    }
    void TearDown() override {
        if (capture_.state() != QProcess::NotRunning) {
            capture_.terminate();
            capture_.waitForFinished(30000);
        }
        // Deleting the namespace destroys the veth end inside it, and its peer with it. The link
        // is deleted by name as well for a setup that failed before the end was moved. Errors are
        // discarded because either may already be gone.
        runCommand("ip netns del " + kNamespace + " 2>/dev/null");
        runCommand(QStringLiteral("ip link del tvk-gw 2>/dev/null"));
    }

    // Stops the capture; one line per frame: number, malformed mark, source,
    // SLP function, SDT vectors and channel numbers, tab-separated.
    QByteArray captured() {
        // Asking tshark to terminate, rather than killing it, lets it finish writing the file.
        // TearDown then finds the process no longer running and skips its own stop.
        capture_.terminate();
        capture_.waitForFinished(30000);
        QByteArray out;
        runCommand("tshark -n -r " + dir_.filePath("twohost.pcap") +
                       " --enable-heuristic acn -d udp.port==427,srvloc -T fields -e frame.number -e _ws.malformed"
                       " -e ip.src -e srvloc.function -e acn.sdt_vector -e acn.channel_number 2>/dev/null",
                   &out);
        return out;
    }
    static bool hasFrame(const QByteArray& frames, const QByteArray& sourceAndRest) {
        for (const QByteArray& line : frames.split('\n')) {
            const QList<QByteArray> fields = line.split('\t');
            // Fields 0 and 1, the frame number and malformed mark, are left out of the comparison;
            // the other four must match exactly, empty ones included. The empty piece after the
            // last newline has a single field and is passed over.
            if (fields.size() >= 6 &&
                (fields[2] + '\t' + fields[3] + '\t' + fields[4] + '\t' + fields[5]) == sourceAndRest)
                return true;
        }
        return false;
    }

    // Runs the fake console in the console's namespace, moving the gateway's
    // clock as it goes; its lines.
    QStringList runConsole(const QStringList& arguments) {
        QProcess console;
        console.start(QStringLiteral("ip"),
                      QStringList{"netns", "exec", kNamespace,
                                  QCoreApplication::applicationDirPath() + "/tolvek_fake_etc_console"} +
                          arguments);
        EXPECT_TRUE(console.waitForStarted());
        QStringList lines;
        // Keeps a hung console from blocking the test for good; if it is still running at the
        // return, the QProcess destructor kills it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
        while (console.state() != QProcess::NotRunning && std::chrono::steady_clock::now() < deadline) {
            console.waitForReadyRead(20);
            while (console.canReadLine()) {
                const QString line = QString::fromUtf8(console.readLine()).trimmed();
                lines.append(line);
                // Ten seconds of gateway time pass at once here, so a registration that hangs on a
                // timer need not be waited for in real time.
                if (line == QLatin1String("need-registration")) gateway_.advance(10.0);
            }
            // Matches the wait of up to 20 ms above, so the gateway's clock roughly follows real
            // time while the console is quiet. It can run ahead when output arrives sooner.
            gateway_.advance(0.02);
        }
        console.waitForFinished(1000);
        // Picks up what came after the last pass of the loop, including a final line without a
        // newline.
        lines += QString::fromUtf8(console.readAll()).split(u'\n', Qt::SkipEmptyParts);
        // The prefix keeps error output from passing for a result line, while it still shows in
        // failure messages.
        for (const QString& line : QString::fromUtf8(console.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts))
            lines.append(QStringLiteral("stderr ") + line);
        return lines;
    }
    // Gives the first match, or an empty string when there is none, so callers can use size() as a
    // test for presence.
    static QString lineStartingWith(const QStringList& lines, const QString& prefix) {
        for (const QString& line : lines) {
            if (line.startsWith(prefix)) return line;
        }
        return {};
    }

    // The manager is given pointers to the queue and scheduler and a printer that refers to lines.
    // It is declared last so that it is destroyed before them.
    struct Gateway {
        Gateway() {
            ETCResponseGWTimecodeManager::Environment environment;
            environment.scheduler = &scheduler;
            environment.printLine = lines.printer();
            environment.debugSwitches = ETCResponseGWDebugSwitches{true, true};
            environment.listenerQueue = &queue;
            manager = std::make_unique<ETCResponseGWTimecodeManager>(environment);
        }
        // Due timers fire first, then the empty postSync waits its turn on the listener queue, and
        // last the main thread handles events posted to it. With 0 seconds it only lets pending
        // work finish.
        void advance(double seconds) {
            scheduler.advance(seconds);
            queue.postSync([] {});
            QCoreApplication::processEvents();
        }
        EventQueue queue{QStringLiteral("test.etcgw.twohost")};
        ManualScheduler scheduler;
        LineCollector lines;
        std::unique_ptr<ETCResponseGWTimecodeManager> manager;
    };

    // Declared before the capture process, so the directory is removed only after that process
    // object is gone.
    QTemporaryDir dir_;
    QProcess capture_;
    Gateway gateway_;
};

// A full session first (stray datagrams, discovery, registrations, JOIN,
// keepalives, a second console, a JOIN moving the group), then a passive
// stream while another program holds port 427.
TEST_F(TwoHosts, AFullSessionThenAPassiveStream) {
    gateway_.manager->updateConfiguration(3, ETCResponseGatewayType::smpte);
    gateway_.advance(0);
    QStringList lines = runConsole({"session", "192.0.2.1", "192.0.2.2", "192.0.2.3", "4"});
    std::string all = lines.join('\n').toStdString();
    ASSERT_TRUE(lines.contains(QStringLiteral("done"))) << all;
    EXPECT_TRUE(lineStartingWith(lines, "srvrply from=192.0.2.1 xid=100 url=service:acn.esta:///").size()) << all;
    EXPECT_EQ(lines.filter(QStringLiteral("srvreg at=choice fresh=1")).size(), 2) << all;
    EXPECT_TRUE(lines.contains(QStringLiteral("srvreg at=timer yes"))) << all;
    // The address the gateway announces is its own on the console's link.
    EXPECT_TRUE(lineStartingWith(lines, "attrs ").contains("(csl-esta.dmp=esta.sdt/192.0.2.1:63284;")) << all;
    EXPECT_TRUE(lineStartingWith(lines, "attrs ").contains("(acn-uacn=4)")) << all;
    EXPECT_TRUE(lines.contains(QStringLiteral("joined accept=yes reciprocal=yes"))) << all;
    const QString keepalives = lineStartingWith(lines, "keepalives=");
    EXPECT_TRUE(keepalives.contains(QLatin1String("connectAccepts=1"))) << all;
    EXPECT_FALSE(keepalives.startsWith(QLatin1String("keepalives=0 "))) << all;
    EXPECT_TRUE(lines.contains(QStringLiteral("second answered=0"))) << all;
    EXPECT_FALSE(lineStartingWith(lines, "moved keepalives=0 ").size()) << all;
    EXPECT_TRUE(lines.filter(QStringLiteral("keepalive-error")).isEmpty()) << all;

    EXPECT_EQ(gateway_.manager->statusText(), QStringLiteral("ETC Response Receiving (RX ID 3)"));
    EXPECT_TRUE(gateway_.manager->isListening());
    ASSERT_TRUE(gateway_.manager->latestSample());
    EXPECT_EQ(gateway_.manager->latestSample()->value, QStringLiteral("01:02:03:05"));  // from the moved group
    // The first value was decoded exactly once, although the latest sample has moved on to
    // 01:02:03:05. The exact counts here also catch repeated lines.
    EXPECT_EQ(gateway_.lines.count(QStringLiteral("timecode decoded 01:02:03:04")), 1);
    EXPECT_EQ(gateway_.lines.count(QStringLiteral("server selected serverIP=192.0.2.2 localIP=192.0.2.1")), 1);
    EXPECT_EQ(gateway_.lines.count(QStringLiteral("multicast joined 239.192.1.24:5568")), 1);

    gateway_.manager->stop();
    // Lets the stop take effect before the next block binds port 427 itself.
    gateway_.advance(0);
    {
        // Binds port 427 on all addresses without address reuse, so the gateway cannot get it. The
        // object must live until the end of the block to keep the port taken.
        UdpPeer slpHolder(0, 427);
        gateway_.manager->updateConfiguration(1, ETCResponseGatewayType::smpte);
        gateway_.advance(0);
        EXPECT_EQ(gateway_.manager->statusText(), QStringLiteral("ETC Response Failed (SLP)"));
        lines = runConsole({"passive", "192.0.2.2", "1"});
        ASSERT_TRUE(lines.contains(QStringLiteral("done"))) << lines.join('\n').toStdString();
        ASSERT_TRUE(gateway_.manager->latestSample());
        EXPECT_EQ(gateway_.manager->latestSample()->value, QStringLiteral("01:02:03:06"));
        // The status goes from failed to receiving although the port is still held: the passive
        // stream does not depend on SLP.
        EXPECT_EQ(gateway_.manager->statusText(), QStringLiteral("ETC Response Receiving (RX ID 1)"));
        // The fragment stops after the colon because the source port is not fixed.
        EXPECT_EQ(
            gateway_.lines.count(QStringLiteral("passive stream detected on 239.193.151.163:5568 source=192.0.2.2:")),
            1);
    }

    // tshark reads every packet of both directions without a malformed mark.
    const QByteArray frames = captured();
    // Without a minimum, an empty capture would pass the malformed check below.
    ASSERT_GT(frames.count('\n'), 40) << frames.toStdString();
    for (const QByteArray& line : frames.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        EXPECT_TRUE(fields.size() < 2 || fields[1].isEmpty()) << "malformed: " << line.toStdString();
    }
    struct Expected {
        const char* frame;
        const char* what;
    };
    const Expected expected[] = {
        {"192.0.2.2\t1\t\t", "SrvRqst"},
        {"192.0.2.1\t2\t\t", "SrvRply"},
        {"192.0.2.1\t3\t\t", "SrvReg"},
        {"192.0.2.2\t6\t\t", "AttrRqst"},
        {"192.0.2.1\t7\t\t", "AttrRply"},
        {"192.0.2.2\t8\t\t", "DAAdvert"},
        {"192.0.2.2\t\t4\t515", "JOIN"},
        {"192.0.2.1\t\t6\t515", "JOIN_ACCEPT"},
        {"192.0.2.1\t\t4\t4417", "reciprocal JOIN"},
        {"192.0.2.2\t\t6\t4417", "JOIN_ACCEPT of 4417"},
        {"192.0.2.1\t\t2,14\t4417", "keepalive with ACK"},
        {"192.0.2.1\t\t2,10\t4417", "CONNECT_ACCEPT"},
        {"192.0.2.1\t\t2\t4417", "keepalive asking for an ACK"},
        {"192.0.2.2\t\t2\t515", "timecode wrapper"},
    };
    for (const Expected& row : expected)
        EXPECT_TRUE(hasFrame(frames, row.frame)) << row.what << "\n" << frames.toStdString();
}

}  // namespace
