// The RTSP status stream's CPU cost.
//   PanelRender          one 640 x 480 status panel with REC pill, stopwatch,
//                        five marker chips, battery, squares and show number
//   PacketiseAccessUnit  one key frame (30 KB) and one P frame (3 KB) into RTP
//                        for one client (FU-A, interleaved framing)
//   StreamTwoClients     the whole stream for 10 s: the 1/15 s frame timer
//                        renders, encodes and packetises for two playing
//                        clients (one interleaved TCP, one UDP), each read by a
//                        thread of its own; `cores` is the process's CPU time
//                        over the wall time (the readers included)
// Goal: StreamTwoClients <= 0.1 core.
// Run it in the test namespace: unshare --net --mount --propagation private --
//   bash scripts/in-netns.sh build/bench/rtsp/rtsp_status_stream_bench

#include "../../tests/rtsp/RTSPTestSupport.h"

#include "rtsp/RTPPacketiser.h"
#include "rtsp/StatusMimicView.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace tolvek;
using namespace tolvek::rtsp;

namespace {

// Gives the panel a value for the optional parts it draws, so a render costs about what a full one
// does. The even markers (0, 2, 4) are touch and the odd ones osc; marker 2 alone is set to amber,
// the others keep their default colour.
StatusMimicView busyPanel() {
    StatusMimicView v;
    v.recordingDuration = "01:23:45";
    v.isRecording = true;
    v.stopwatchVisible = true;
    v.stopwatchTime = 3725.9;
    v.recordCleanVideo = true;
    v.uploadsEnabled = true;
    v.uploadsInProgress = true;
    v.isLocalControlLocked = true;
    v.showNumber = "12";
    v.batteryLevelPercent = 64;
    for (int i = 0; i < 5; ++i) {
        Marker m;
        m.text = QString("Marker %1").arg(i);
        m.type = i % 2 ? MarkerType::osc : MarkerType::touch;
        if (i == 2) m.color = MarkerColor::amber;
        v.markers.append(m);
    }
    v.applyStandardPalette();
    return v;
}

// The view and the image are made once, outside the timed loop, so an iteration is one render into
// existing pixels. The time passed in moves on by 1/15 s per iteration, as the stream's frame
// timer would.
void PanelRender(benchmark::State& state) {
    const StatusMimicView view = busyPanel();
    QImage image(640, 480, QImage::Format_ARGB32_Premultiplied);
    double t = 0;
    for (auto _ : state) {
        view.render(image, t += 1.0 / 15);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(PanelRender)->Unit(benchmark::kMillisecond);

// Puts each packet into its interleaved frame and drops the result, so the framing is timed but no
// socket call is.
class NullTransport final : public RTPSessionTransport {
public:
    void sendPacket(QByteArrayView packet) override { benchmark::DoNotOptimize(makeInterleavedFrame(packet, 0)); }
    void closeTransport() override {}
    QString transportHeader() const override { return {}; }
};

// One iteration sends both access units, so the reported time is for the pair, 33 KB in all, and
// the stream time advances by 2/15 s.
void PacketiseAccessUnit(benchmark::State& state) {
    RTPSession session(std::make_unique<NullTransport>());
    QByteArray idr(30000, '\x21'), p(3000, '\x22');
    // The low five bits of the first byte are the H.264 NAL unit type: 0x65 gives 5, an IDR slice,
    // and 0x41 below gives 1, a non-IDR slice. The rest is filler.
    idr[0] = 0x65;
    p[0] = 0x41;
    bool waiting = false;
    double t = 0;
    for (auto _ : state) {
        session.sendAccessUnit({idr}, t += 1.0 / 15, waiting);
        session.sendAccessUnit({p}, t += 1.0 / 15, waiting);
    }
}
BENCHMARK(PacketiseAccessUnit)->Unit(benchmark::kMicrosecond);

// User plus system time of all the process's threads since it started, so only the difference of
// two calls is of use.
double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void StreamTwoClients(benchmark::State& state) {
    for (auto _ : state) {
        rtsp::test::StreamingFixture fixture;
        if (!fixture.waitUntilConfigured()) {
            state.SkipWithError("the stream did not start");
            return;
        }
        const QString url = fixture.statusURL();
        rtsp::test::RTSPTestClient tcp(fixture.port()), udp(fixture.port());
        auto exchange = [](rtsp::test::RTSPTestClient& c, const QString& m, const QString& u, int seq, QStringList h = {}) {
            c.sendRequest(m, u, seq, h);
            return rtsp::test::replyStatus(c.readReply());
        };
        // Port 0 in the zeroed address lets the kernel pick a free port; getsockname reads it back
        // for the SETUP request.
        const int rtp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(rtp, reinterpret_cast<sockaddr*>(&local), sizeof local);
        socklen_t length = sizeof local;
        ::getsockname(rtp, reinterpret_cast<sockaddr*>(&local), &length);
        const int port = ntohs(local.sin_port);
        // The chain stops at the first reply that isn't 200. Both clients finish their requests
        // before the readers start, since the TCP reader takes whatever arrives on the connection
        // that also carries the replies.
        bool ok =
            exchange(tcp, "DESCRIBE", url, 1) == 200 &&
            exchange(tcp, "SETUP", url + "/streamid=2", 2, {"Transport: RTP/AVP/TCP;unicast;interleaved=0-1"}) == 200 &&
            exchange(tcp, "PLAY", url, 3) == 200 && exchange(udp, "DESCRIBE", url, 1) == 200 &&
            exchange(udp, "SETUP", url + "/streamid=2", 2,
                     {QString("Transport: RTP/AVP;unicast;client_port=%1-%2").arg(port).arg(port + 1)}) == 200 &&
            exchange(udp, "PLAY", url, 3) == 200;
        if (!ok) {
            state.SkipWithError("the clients could not play");
            ::close(rtp);
            return;
        }
        std::atomic<bool> running{true};
        std::atomic<int64_t> tcpBytes{0}, udpPackets{0};
        // A receive gives up after 200 ms, so a reader on a silent socket still sees `running`
        // turn false; without this the join could wait forever.
        timeval timeout{0, 200000};
        ::setsockopt(tcp.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(rtp, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::thread tcpReader([&] {
            char buffer[65536];
            while (running) {
                const ssize_t got = ::recv(tcp.fd(), buffer, sizeof buffer, 0);
                if (got > 0) tcpBytes += got;
            }
        });
        std::thread udpReader([&] {
            char buffer[2048];
            while (running) {
                // One receive takes one datagram, so this counts packets, where the TCP reader can
                // only count bytes.
                if (::recv(rtp, buffer, sizeof buffer, 0) > 0) ++udpPackets;
            }
        });
        const int framesBefore = fixture.manager->renderedFrameCount();
        const double cpuBefore = processCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        // The event loop runs on this thread for ten seconds so that its Qt timers keep firing; a
        // plain sleep would hold them up.
        QEventLoop loop;
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
        // Both clocks are read before the readers are stopped, which keeps the wait for their last
        // receive out of the figures.
        const double cpu = processCpuSeconds() - cpuBefore;
        const double seconds = wall.elapsed() / 1000.0;
        running = false;
        tcpReader.join();
        udpReader.join();
        ::close(rtp);
        state.SetIterationTime(seconds);
        // For example, 0.8 s of CPU time over 10 s is 0.08 cores.
        state.counters["cores"] = cpu / seconds;
        state.counters["fps"] = (fixture.manager->renderedFrameCount() - framesBefore) / seconds;
        state.counters["tcp_kbit_s"] = tcpBytes * 8 / 1000.0 / seconds;
        state.counters["udp_packets_s"] = udpPackets / seconds;
    }
}
// Manual time reports only the ten-second window, not the setup and the requests before it.
BENCHMARK(StreamTwoClients)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    // Must come before the application object, which picks its platform plugin when constructed. A
    // platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
