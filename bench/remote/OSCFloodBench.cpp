// A console macro or a looping script floods the OSC control server with
// 2,000 "/tolvek/show/title/..." commands in one second while a status query
// ("/tolvek/status/json") goes out every 100 ms. Reported per way of writing
// the settings (immediate: a whole-file write per change on the main thread;
// coalesced: the program's store): the worst and the median time from a
// query to its reply during the flood (goal: at most 100 ms), the replies
// that came back, the settings file writes, and whether the file holds the
// last title once the store is flushed.
#include "GuiBenchmarkMain.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "model/ShowSettings.h"
#include "platform/DefaultsStore.h"
#include "platform/SecretStore.h"
#include "platform/Socket.h"
#include "platform/osc/OscCodec.h"
#include "remote/OSCUdpManager.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <thread>
#include <vector>

using namespace tolvek;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int kCommands = 2000;
constexpr auto kFlood = std::chrono::seconds(1);
constexpr auto kQueryEvery = std::chrono::milliseconds(100);
constexpr quint16 kServerPort = 39287;

QByteArray encoded(const osc::OscMessage& message) { return osc::encodeMessage(message).value(); }

struct FloodResult {
    std::vector<double> replyMs;
    int queries = 0;
};

// The console's side, on a thread of its own: the flood and the queries.
FloodResult flood() {
    FloodResult result;
    auto socket = openSocket(AF_INET, SocketType::udp);
    if (!socket || !bindToIPv4Address(socket->get(), 0x7F000001, 0)) return result;
    const int fd = socket->get();
    const uint16_t replyPort = boundPort(fd).valueOr(0);
    const IPv4Endpoint server{0x7F000001, kServerPort};
    const QByteArray query = encoded({QStringLiteral("/tolvek/status/json"), {int32_t(replyPort)}});
    std::deque<SteadyClock::time_point> outstanding;
    char buffer[65536];
    const auto takeReplies = [&](std::chrono::milliseconds wait) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(wait.count())) <= 0) return;
        while (receiveIPv4Datagram(fd, buffer, sizeof buffer)) {
            if (outstanding.empty()) continue;
            result.replyMs.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - outstanding.front()).count());
            outstanding.pop_front();
        }
    };
    const auto start = SteadyClock::now();
    auto nextQuery = start;
    for (int i = 0; i < kCommands; ++i) {
        const auto due = start + std::chrono::microseconds(kFlood) * i / kCommands;
        while (SteadyClock::now() < due) takeReplies(std::chrono::milliseconds(0));
        if (SteadyClock::now() >= nextQuery) {
            outstanding.push_back(SteadyClock::now());
            (void)sendDatagramTo(fd, query, server);
            ++result.queries;
            nextQuery += kQueryEvery;
        }
        (void)sendDatagramTo(fd, encoded({QStringLiteral("/tolvek/show/title/Title-%1").arg(i), {}}), server);
    }
    // The replies still on their way (a reply slower than 2 s counts as lost).
    const auto end = SteadyClock::now() + std::chrono::seconds(2);
    while (!outstanding.empty() && SteadyClock::now() < end) takeReplies(std::chrono::milliseconds(20));
    return result;
}

void OSCTitleFlood(benchmark::State& state) {
    const auto writing = state.range(0) ? DefaultsWriting::coalesced : DefaultsWriting::immediate;
    QTemporaryDir home;
    const QString path = home.path() + QStringLiteral("/Tolvek.json");
    double worst = 0, median = 0, replies = 0, queries = 0, writes = 0, lastOnDisk = 0, handled = 0;
    for (auto _ : state) {
        QFile::remove(path);
        DefaultsStore store(path, writing);
        SecretStore secrets(QStringLiteral("TolvekOSCFloodBench"), std::chrono::milliseconds(200));
        OSCSettings settings(store, secrets, nullptr);
        ShowSettings show(store);
        OSCStatus status;
        settings.setOscControlEnabled(true);
        settings.setOscUdpPort(kServerPort);
        remote::OSCUdpManager::Environment environment;
        environment.printLine = [](const QString&) {};
        remote::OSCUdpManager manager(environment);
        manager.setEngines({.oscSettings = &settings, .showSettings = &show, .oscStatus = &status});
        if (!manager.isListening()) {
            state.SkipWithError("the OSC control server does not listen");
            return;
        }
        const int writesBefore = store.fileWriteCount();
        int titles = 0;
        QObject::connect(&show, &ShowSettings::showNameChanged, [&] { ++titles; });
        std::atomic<bool> done{false};
        FloodResult result;
        std::thread console([&] {
            result = flood();
            done = true;
        });
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        console.join();
        QCoreApplication::processEvents();
        store.flush();
        writes = store.fileWriteCount() - writesBefore;
        std::sort(result.replyMs.begin(), result.replyMs.end());
        worst = result.replyMs.empty() ? -1 : result.replyMs.back();
        median = result.replyMs.empty() ? -1 : result.replyMs[result.replyMs.size() / 2];
        replies = static_cast<double>(result.replyMs.size());
        queries = result.queries;
        handled = titles;
        lastOnDisk = DefaultsStore(path).stringValue(QStringLiteral("showName")) ==
                             QStringLiteral("Title-%1").arg(kCommands - 1)
                         ? 1
                         : 0;
    }
    state.counters["worst_reply_ms"] = worst;
    state.counters["median_reply_ms"] = median;
    state.counters["replies"] = replies;
    state.counters["queries"] = queries;
    state.counters["file_writes"] = writes;
    state.counters["titles_taken"] = handled;
    state.counters["last_title_on_disk"] = lastOnDisk;
    std::printf("%s: %d commands in 1 s, %.0f taken; status replies %.0f of %.0f, worst %.1f ms, median %.1f ms; "
                "%.0f file writes; last title on disk: %s\n",
                writing == DefaultsWriting::coalesced ? "coalesced" : "immediate", kCommands, handled, replies, queries,
                worst, median, writes, lastOnDisk ? "yes" : "no");
}
BENCHMARK(OSCTitleFlood)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return tolvek::bench::runGuiBenchmarks(argc, argv); }
