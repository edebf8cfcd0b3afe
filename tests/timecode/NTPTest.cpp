// The SNTP exchange: request and reply bytes, the client against a fake
// server (bad replies, silence, refusal) and against chronyd, and the NTP time
// manager's sync loop on an injected clock and timer.

#include "model/OSCSettings.h"
#include "platform/DefaultsStore.h"
#include "platform/SecretStore.h"
#include "support/ManualScheduler.h"
#include "support/TestSupport.h"
#include "timecode/NTPTimeManager.h"
#include "timecode/RawNTPClient.h"
#include "timecode/SNTPPacket.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

using namespace tolvek;
using namespace std::chrono_literals;
using tolvek::test::ScopedHome;
using tolvek::test::waitUntil;

namespace {

// --- bytes

TEST(SNTPPacket, RequestBytes) {
    // Both words carry distinct bytes and the fraction has its top and bottom bits set, so a
    // swapped byte order or a fraction cut short would show in the comparison.
    const auto request = buildSNTPRequest(NTPTimestamp{0xE8A1B2C3, 0x80000001});
    std::array<uint8_t, 48> expected{};
    expected[0] = 0x1B;  // leap 0, version 3, mode 3 (client); stratum, poll, precision,
                         // root delay/dispersion, reference id and the reference,
                         // originate and receive timestamps all 0
    const uint8_t transmit[] = {0xE8, 0xA1, 0xB2, 0xC3,   // transmit seconds, big-endian
                                0x80, 0x00, 0x00, 0x01};  // transmit fraction
    // The transmit timestamp fills the last eight bytes, 40 to 47. The server echoes it as the
    // originate timestamp, which ties a reply to its request.
    std::copy(std::begin(transmit), std::end(transmit), expected.begin() + 40);
    EXPECT_EQ(request, expected);
}

TEST(SNTPPacket, TimestampConversionAcrossEras) {
    // 2208988800 s after 1900 plus half a second is 0.5 s after 1970.
    EXPECT_DOUBLE_EQ(unixSecondsFromNTPTimestamp(NTPTimestamp{2208988800u, 0x80000000u}, 1.7e9).value(), 0.5);
    // A quarter second is 2^32 / 4 = 0x40000000 in the fraction, and 0.25 is exact in binary, so
    // the comparison needs no tolerance.
    const NTPTimestamp now = ntpTimestampFromUnixSeconds(1'700'000'000.25);
    EXPECT_EQ(now.seconds, 1'700'000'000u + 2208988800u);
    EXPECT_EQ(now.fraction, 0x40000000u);
    // After 2036-02-07 06:28:16 UTC the seconds wrap; the reading follows
    // the era of the reference time.
    const double after2036 = 2085978496.0 + 100.75;  // 100.75 s after the wrap
    // 2085978496 + 2208988800 is exactly 2^32, so only the 100 whole seconds past the wrap remain
    // in the seconds word.
    const NTPTimestamp wrapped = ntpTimestampFromUnixSeconds(after2036);
    EXPECT_EQ(wrapped.seconds, 100u);
    // The timestamp alone could mean 1900 or 2036. The reference, 97.75 s after the wrap, makes
    // the later era the nearest.
    EXPECT_DOUBLE_EQ(unixSecondsFromNTPTimestamp(wrapped, after2036 - 3.0).value(), after2036);
    // The opposite direction: seconds 0xFFFFFFFF read from just after the wrap must land 101.75 s
    // back, not most of an era ahead.
    EXPECT_DOUBLE_EQ(unixSecondsFromNTPTimestamp(ntpTimestampFromUnixSeconds(2085978496.0 - 1.0), after2036).value(),
                     2085978496.0 - 1.0);
}

TEST(SNTPPacket, TimesNoIntegerHolds) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    // Any finite clock reading is counted modulo 2^32; only NaN and the
    // infinities give the zero timestamp.
    struct ToNtp {
        const char* what;
        double unixSeconds;
        NTPTimestamp expected;
    };
    // The 1e300 rows fix the order of the arithmetic. The remainder modulo 2^32 is 0 and the 1900
    // offset is added after it; adding first would round back to 1e300 and give 0 seconds. The row
    // before 1970 needs rounding down: 2208988800 - 0.25 is 2208988799 plus 0.75, and 0.75 is
    // 0xC0000000.
    const ToNtp toNtp[] = {
        {"NaN", nan, {}},
        {"+inf", inf, {}},
        {"-inf", -inf, {}},
        {"1e300 (a multiple of 2^32)", 1e300, {2208988800u, 0}},
        {"-1e300", -1e300, {2208988800u, 0}},
        {"a quarter second before 1970", -0.25, {2208988799u, 0xC0000000u}},
        {"1900-01-01 00:00", -2208988800.0, {0, 0}},
        {"one second before 1900 wraps", -2208988801.0, {0xFFFFFFFFu, 0}},
        {"2^40 s", 1099511627776.0, {2208988800u, 0}},
    };
    for (const ToNtp& row : toNtp) EXPECT_EQ(ntpTimestampFromUnixSeconds(row.unixSeconds), row.expected) << row.what;

    // A reference no era can be taken from places nothing.
    struct FromNtp {
        const char* what;
        double reference;
        std::optional<double> expected;
    };
    // The timestamp reads 0.5 s after 1970 in its first era, and each row picks the era closest to
    // its reference. For -1e9 that is still 0.5, about 1e9 s away, as the era before lies about
    // 3.3e9 s away. 2^40 is 256 whole eras, so the half second is simply added to it.
    const NTPTimestamp halfPast1970{2208988800u, 0x80000000u};
    const FromNtp fromNtp[] = {
        {"NaN", nan, std::nullopt},
        {"+inf", inf, std::nullopt},
        {"-inf", -inf, std::nullopt},
        {"1e300", 1e300, std::nullopt},
        {"-1e300", -1e300, std::nullopt},
        {"just beyond 2^53", 9007199254740994.0, std::nullopt},
        {"negative reference", -1000.0, 0.5},
        {"a reference in 1938", -1e9, 0.5},
        {"2^40 s: the era nearest to it", 1099511627776.0, 1099511627776.5},
        {"2^53 itself (the half second rounds away)", 9007199254740992.0, 9007199254740992.0},
    };
    for (const FromNtp& row : fromNtp) {
        // Exact comparison of optionals, so a row fails both on a wrong era and on a value where
        // none is expected. The 2^53 row is the inclusive limit: doubles there are too coarse to
        // hold the half second, and the next one up is already refused.
        EXPECT_EQ(unixSecondsFromNTPTimestamp(halfPast1970, row.reference), row.expected) << row.what;
    }
}

// Builds a version 4 reply of any length, with zeros in the fields it is not given. The first byte
// for mode 4 is 4 * 8 + 4 = 0x24.
QByteArray reply(uint8_t mode, uint8_t stratum, NTPTimestamp originate, NTPTimestamp transmit, int size = 48) {
    QByteArray bytes(size, '\0');
    if (size < 1) return bytes;
    bytes[0] = char((0 << 6) | (4 << 3) | mode);
    if (size > 1) bytes[1] = char(stratum);
    // Writes seconds, then fraction, most significant byte first, whatever the byte order of the
    // host.
    auto put = [&](int at, NTPTimestamp t) {
        for (int i = 0; i < 4 && at + i < size; ++i) bytes[at + i] = char(t.seconds >> (24 - 8 * i));
        for (int i = 0; i < 4 && at + 4 + i < size; ++i) bytes[at + 4 + i] = char(t.fraction >> (24 - 8 * i));
    };
    // A timestamp is written only if the reply holds all of it: originate ends at byte 31,
    // transmit at byte 47. A 47-byte reply therefore has its originate but a transmit field of
    // zeros.
    if (size >= 32) put(24, originate);
    if (size >= 48) put(40, transmit);
    return bytes;
}

TEST(SNTPPacket, ReplyChecks) {
    // Arbitrary but different times, so a parser that returned the originate instead of the
    // transmit timestamp would fail the good rows.
    const NTPTimestamp ours{3'900'000'000u, 12345};
    const NTPTimestamp theirs{3'900'000'002u, 0x80000000u};
    struct Row {
        const char* name;
        QByteArray bytes;
        std::optional<SNTPReplyError> error;
    };
    // Each bad row spoils one property of a good reply, so the error names the check that caught
    // it. The originate that is off by one in the fraction shows that all 64 bits are compared,
    // not just the seconds.
    const Row rows[] = {
        {"server reply", reply(4, 8, ours, theirs), std::nullopt},
        {"longer reply", reply(4, 2, ours, theirs, 68), std::nullopt},
        {"empty", QByteArray(), SNTPReplyError::tooShort},
        {"47 bytes", reply(4, 8, ours, theirs, 47), SNTPReplyError::tooShort},
        {"client mode", reply(3, 8, ours, theirs), SNTPReplyError::notServerReply},
        {"broadcast mode", reply(5, 8, ours, theirs), SNTPReplyError::notServerReply},
        {"originate of another request", reply(4, 8, NTPTimestamp{ours.seconds, ours.fraction + 1}, theirs),
         SNTPReplyError::originateMismatch},
        {"zero originate", reply(4, 8, NTPTimestamp{}, theirs), SNTPReplyError::originateMismatch},
        {"zero transmit", reply(4, 8, ours, NTPTimestamp{}), SNTPReplyError::zeroTransmit},
        {"stratum 0 (kiss-of-death)", reply(4, 0, ours, theirs), SNTPReplyError::unspecifiedStratum},
    };
    for (const Row& row : rows) {
        const auto result = parseSNTPReply(row.bytes, ours);
        if (row.error) {
            // Asserted rather than expected, because error() is read next and has a meaning only
            // for a failed result.
            ASSERT_FALSE(result) << row.name;
            EXPECT_EQ(result.error(), *row.error) << row.name;
        } else {
            ASSERT_TRUE(result) << row.name;
            EXPECT_EQ(result.value(), theirs) << row.name;
        }
    }
}

// --- the client against a fake server

// A UDP server on 127.0.0.1 that answers each request with what the responder
// returns (nothing: no answer), after an optional delay.
class FakeSNTPServer {
public:
    using Responder = std::function<std::optional<QByteArray>(const QByteArray& request)>;

    // The socket is bound before the constructor returns, so port() is valid at once and a request
    // sent before the thread first polls waits in the socket's queue.
    explicit FakeSNTPServer(Responder responder, std::chrono::milliseconds delay = 0ms)
        : responder_(std::move(responder)), delay_(delay) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        // The bind left the port at 0, which lets the kernel choose a free one. Reading the
        // address back is how the server learns which.
        socklen_t length = sizeof local;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
        port_ = ntohs(local.sin_port);
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        // Started last, because run() uses both descriptors from its first line.
        thread_ = std::thread([this] { run(); });
    }
    ~FakeSNTPServer() {
        // Makes the eventfd readable. run() never reads it, so it stays readable and ends
        // whichever of the two polls the thread is in or reaches next.
        const uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(stop_, &one, sizeof one);
        // Joined before the descriptors are closed, so the thread cannot poll or send on a closed
        // one.
        thread_.join();
        ::close(fd_);
        ::close(stop_);
    }
    uint16_t port() const { return port_; }
    int requests() const { return requests_.load(); }

private:
    // Handles one request at a time. While an answer is being delayed, further requests wait in
    // the socket and are not yet counted.
    void run() {
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) return;
            // Checked before the socket, so a server being destroyed leaves without answering
            // requests still in the queue.
            if (fds[1].revents) return;
            char buffer[512];
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &length);
            if (n < 0) continue;
            // Counted before the responder runs, so a server that stays silent still shows how
            // many requests reached it. The count is atomic because the test reads it from another
            // thread.
            ++requests_;
            const auto answer = responder_(QByteArray(buffer, n));
            if (!answer) continue;
            pollfd wait[1] = {{stop_, POLLIN, 0}};
            // Serves as a sleep that the destructor can cut short: a timeout returns 0 and the
            // answer goes out, while a readable eventfd returns 1 and ends the thread. With a
            // delay of 0 ms it only checks for the stop.
            if (::poll(wait, 1, int(delay_.count())) > 0) return;
            ::sendto(fd_, answer->constData(), size_t(answer->size()), 0, reinterpret_cast<sockaddr*>(&peer), length);
        }
    }

    Responder responder_;
    std::chrono::milliseconds delay_;
    int fd_ = -1, stop_ = -1;
    uint16_t port_ = 0;
    std::atomic<int> requests_{0};
    std::thread thread_;
};

// Reads the client's transmit timestamp so that a fake reply can echo it as originate. The request
// must be at least 48 bytes long.
NTPTimestamp transmitOf(const QByteArray& request) {
    auto u32 = [&](int at) {
        // Each char goes through uint8_t first. Where char is signed, 0xE8 would otherwise widen
        // to 0xFFFFFFE8 and overwrite the bytes above it.
        return (uint32_t(uint8_t(request[at])) << 24) | (uint32_t(uint8_t(request[at + 1])) << 16) |
               (uint32_t(uint8_t(request[at + 2])) << 8) | uint32_t(uint8_t(request[at + 3]));
    };
    return NTPTimestamp{u32(40), u32(44)};
}

// Collects the completions of one or more queries.
struct Completions {
    // Guards results and threads, which are filled on the client's thread while the test waits on
    // its own.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<NTPQueryResult> results;
    std::vector<std::thread::id> threads;

    // The callback keeps a plain pointer to this object, so the object must outlive every query
    // still open. The cancellation test declares it outside the client's block for that reason.
    NTPQueryCompletion callback() {
        return [this](const NTPQueryResult& result) {
            std::lock_guard lock(mutex);
            results.push_back(result);
            threads.push_back(std::this_thread::get_id());
            changed.notify_all();
        };
    }
    // Returns true once at least count results are in, including those that came before the call,
    // and false on timeout. The timeout test relies on the false to show that no second completion
    // comes.
    bool waitFor(size_t count, std::chrono::milliseconds timeout = tolvek::test::kGenerousWait) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return results.size() >= count; });
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return results.size();
    }
};

constexpr double kLocalClock = 1'800'000'000.0;  // the client's injected wall clock

// One clock shared by the tests and set again on each call. It stands still during a query, so the
// time the exchange really takes does not enter the offset.
const Clock& localClock() {
    static test::ManualScheduler clock;
    clock.setWallClockSeconds(kLocalClock);
    return clock;
}

TEST(RawNTPClient, OffsetIsServerTransmitMinusLocalTime) {
    // The server's transmit time is 2.75 s ahead of the client's clock.
    FakeSNTPServer server([](const QByteArray& request) -> std::optional<QByteArray> {
        // The responder runs on the server's thread. These checks cover the request as it arrives
        // over the socket, not just as the builder returns it.
        EXPECT_EQ(request.size(), 48);
        EXPECT_EQ(uint8_t(request[0]), 0x1B);
        return reply(4, 3, transmitOf(request), ntpTimestampFromUnixSeconds(kLocalClock + 2.75));
    });
    RawNTPClient client(localClock());
    Completions done;
    client.query("127.0.0.1", server.port(), 2.0, done.callback());
    ASSERT_TRUE(done.waitFor(1));
    ASSERT_TRUE(done.results[0]) << done.results[0].error().localizedDescription.toStdString();
    // Near 1.8e9 s neighbouring doubles are about 2.4e-7 s apart, so the offset can be off by
    // rounding but stays well inside 1e-6.
    EXPECT_NEAR(done.results[0].value(), 2.75, 1e-6);
    // The completion arrives on a thread other than the caller's, so whoever uses the client must
    // bring the result over to its own thread.
    EXPECT_NE(done.threads[0], std::this_thread::get_id());
}

TEST(RawNTPClient, BadRepliesAreInvalidResponses) {
    using Make = std::function<QByteArray(NTPTimestamp ours)>;
    const NTPTimestamp serverTime = ntpTimestampFromUnixSeconds(kLocalClock + 1);
    const std::pair<const char*, Make> rows[] = {
        {"wrong mode", [&](NTPTimestamp ours) { return reply(3, 3, ours, serverTime); }},
        {"originate mismatch",
         [&](NTPTimestamp ours) {
             // Flipping the lowest bit always gives a different number, whatever time the request
             // carried.
             return reply(4, 3, NTPTimestamp{ours.seconds ^ 1, ours.fraction}, serverTime);
         }},
        {"stratum 0", [&](NTPTimestamp ours) { return reply(4, 0, ours, serverTime); }},
        {"zero transmit", [&](NTPTimestamp ours) { return reply(4, 3, ours, NTPTimestamp{}); }},
        {"47 bytes", [&](NTPTimestamp ours) { return reply(4, 3, ours, serverTime, 47); }},
    };
    for (const auto& [name, make] : rows) {
        // The init-capture gives the server a copy of its own. A plain capture of the structured
        // binding is not allowed before C++20.
        FakeSNTPServer server([make = make](const QByteArray& request) -> std::optional<QByteArray> {
            return make(transmitOf(request));
        });
        RawNTPClient client(localClock());
        Completions done;
        client.query("127.0.0.1", server.port(), 2.0, done.callback());
        ASSERT_TRUE(done.waitFor(1)) << name;
        ASSERT_FALSE(done.results[0]) << name;
        // The parser tells these faults apart, but the client reports all of them under one code
        // and one text.
        EXPECT_EQ(done.results[0].error(), NTPQueryError::client(NTPQueryError::kInvalidResponse)) << name;
        EXPECT_EQ(done.results[0].error().localizedDescription, "Invalid response");
        EXPECT_EQ(done.results[0].error().domain, "NTPClient");
    }
}

TEST(RawNTPClient, ALocalClockNoEraHoldsFailsToParse) {
    FakeSNTPServer server([](const QByteArray& request) -> std::optional<QByteArray> {
        return reply(4, 3, transmitOf(request), ntpTimestampFromUnixSeconds(kLocalClock));
    });
    // The reply echoes whatever timestamp the request carried, so it passes the reply checks. What
    // fails is placing the server's time in an era, since neither NaN nor 1e300 can serve as the
    // reference. That is why the code differs from the one for a bad reply.
    for (const double local : {std::numeric_limits<double>::quiet_NaN(), 1e300}) {
        test::ManualScheduler clock;
        clock.setWallClockSeconds(local);
        RawNTPClient client(clock);
        Completions done;
        client.query("127.0.0.1", server.port(), 2.0, done.callback());
        ASSERT_TRUE(done.waitFor(1)) << local;
        ASSERT_FALSE(done.results[0]) << local;
        EXPECT_EQ(done.results[0].error(), NTPQueryError::client(NTPQueryError::kParseFailure)) << local;
        EXPECT_EQ(done.results[0].error().localizedDescription, "Failed to parse timestamp");
    }
}

TEST(RawNTPClient, SilenceTimesOutOnceAndALateReplyIsIgnored) {
    FakeSNTPServer server(
        [](const QByteArray& request) -> std::optional<QByteArray> {
            return reply(4, 3, transmitOf(request), ntpTimestampFromUnixSeconds(kLocalClock));
        },
        600ms);  // answers after the timeout
    RawNTPClient client(localClock());
    Completions done;
    const auto started = std::chrono::steady_clock::now();
    client.query("127.0.0.1", server.port(), 0.3, done.callback());
    ASSERT_TRUE(done.waitFor(1));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // The timeout is 300 ms. The lower bound allows 10 ms for timer rounding, and the upper one
    // leaves room for a busy machine.
    EXPECT_GE(elapsed, 290ms);
    EXPECT_LT(elapsed, 1500ms);
    ASSERT_FALSE(done.results[0]);
    EXPECT_EQ(done.results[0].error().code, -1);
    EXPECT_EQ(done.results[0].error().localizedDescription, "Timeout");
    // The wait begins about 300 ms after the query and lasts to about 1000 ms, well past the late
    // answer at about 600 ms.
    EXPECT_FALSE(done.waitFor(2, 700ms)) << "the late reply completes nothing";
    EXPECT_EQ(server.requests(), 1) << "no retries";
}

TEST(RawNTPClient, RefusedPortAndCancelledQueries) {
    // A port nobody listens on: the host answers with a refusal.
    uint16_t closedPort;
    {
        // Binding a server and destroying it at once yields a port number that was free a moment
        // ago and now has no listener.
        FakeSNTPServer probe([](const QByteArray&) { return std::nullopt; });
        closedPort = probe.port();
    }
    {
        RawNTPClient client;
        Completions done;
        client.query("127.0.0.1", closedPort, 2.0, done.callback());
        ASSERT_TRUE(done.waitFor(1));
        ASSERT_FALSE(done.results[0]);
        EXPECT_EQ(done.results[0].error().domain, "POSIX");
        // The refusal comes back as an ICMP message, which Linux reports as ECONNREFUSED on a
        // connected UDP socket. The query therefore fails with the system's own error long before
        // its 2 s timeout.
        EXPECT_EQ(done.results[0].error().code, ECONNREFUSED);
    }
    // Releasing the client ends its queries at once, each completing once.
    FakeSNTPServer silent([](const QByteArray&) { return std::nullopt; });
    Completions done;
    const auto started = std::chrono::steady_clock::now();
    {
        RawNTPClient client;
        client.query("127.0.0.1", silent.port(), 30.0, done.callback());
        client.query("127.0.0.1", silent.port(), 30.0, done.callback());
        // Both requests must have reached the server before the block ends, so that the client is
        // destroyed with two queries in flight.
        ASSERT_TRUE(waitUntil([&] { return silent.requests() == 2; }));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    // Counted with no further wait: both completions must have run by the time the client's
    // destructor returns.
    ASSERT_EQ(done.count(), 2u);
    for (const auto& result : done.results) EXPECT_EQ(result.error().code, ECANCELED);
}

// --- chronyd, a real SNTP server on loopback

class Chronyd {
public:
    // Any failure on the way leaves running_ false, and the tests then skip instead of failing on
    // a machine without a usable chronyd.
    explicit Chronyd(uint16_t port) {
        // The directories are named because the sbin ones are often missing from an ordinary
        // user's search path.
        const QString program = QStandardPaths::findExecutable("chronyd", {"/usr/sbin", "/sbin", "/usr/bin"});
        if (program.isEmpty()) return;
        const QString conf = dir_.filePath("chrony.conf");
        QFile file(conf);
        if (!file.open(QIODevice::WriteOnly)) return;
        // "local stratum 8" lets chronyd serve its own clock with no upstream source. The pid and
        // drift files go to the temporary directory, and cmdport 0 closes the command port, which
        // keeps it apart from a chronyd the system may already run.
        file.write(QStringLiteral("port %1\nbindaddress 127.0.0.1\nallow 127.0.0.1\nlocal stratum 8\n"
                                  "cmdport 0\npidfile %2\ndriftfile %3\n")
                       .arg(port)
                       .arg(dir_.filePath("chronyd.pid"), dir_.filePath("chrony.drift"))
                       .toUtf8());
        // Flushes the buffered text to disk before chronyd opens the file.
        file.close();
        // -x: never touch the system clock; -d: stay in the foreground.
        process_.start(program, {"-f", conf, "-d", "-x", "-u", "root"});
        if (!process_.waitForStarted(3000)) return;
        // Ready once it answers.
        for (int attempt = 0; attempt < 30 && process_.state() == QProcess::Running; ++attempt) {
            // A started process may not have bound its port yet, so it is probed with real
            // queries. Thirty tries of at most 0.2 s, each followed by a 0.1 s pause, bound the
            // wait at about 9 s.
            RawNTPClient client;
            Completions done;
            client.query("127.0.0.1", port, 0.2, done.callback());
            if (done.waitFor(1) && done.results[0]) {
                running_ = true;
                return;
            }
            std::this_thread::sleep_for(100ms);
        }
    }
    // Asks the process to end, forces it after 3 s, and waits once more so that QProcess is not
    // destroyed with a running child. The directory holding its files is removed only after that.
    ~Chronyd() {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(3000)) process_.kill();
            process_.waitForFinished(1000);
        }
    }
    bool running() const { return running_; }
    // With -d chronyd logs to standard error. Reading drains it, so a second call returns only
    // what was written since.
    QByteArray log() { return process_.readAllStandardError(); }

private:
    QTemporaryDir dir_;
    QProcess process_;
    bool running_ = false;
};

TEST(RawNTPClient, ChronydGivesAnOffsetNearZero) {
    Chronyd chronyd(11123);
    if (!chronyd.running()) GTEST_SKIP() << "chronyd did not start: " << chronyd.log().toStdString();
    RawNTPClient client;
    Completions done;
    client.query("127.0.0.1", 11123, 2.0, done.callback());
    ASSERT_TRUE(done.waitFor(1));
    ASSERT_TRUE(done.results[0]) << done.results[0].error().localizedDescription.toStdString();
    EXPECT_LT(std::abs(done.results[0].value()), 0.25) << "same host, same clock";
}

// --- the manager

// Records queries; the test completes them from another thread.
class FakeNTPClient final : public SNTPQuerying {
public:
    struct Query {
        QString host;
        uint16_t port;
        double timeout;
        NTPQueryCompletion completion;
    };
    // Nothing completes here, so a test decides when, in what order and whether each query ends.
    void query(const QString& host, uint16_t port, double timeoutSeconds, NTPQueryCompletion completion) override {
        queries.push_back(Query{host, port, timeoutSeconds, std::move(completion)});
    }
    // Completes query i on a thread of its own, as the real client does.
    void complete(size_t i, const NTPQueryResult& result) {
        // The completion is copied, so the recorded query stays in place. The join means the
        // callback has returned when this does, but work it passed on to the main thread may still
        // be waiting.
        std::thread([completion = queries.at(i).completion, result] { completion(result); }).join();
    }
    std::vector<Query> queries;
};

// The order of the members matters. The stores exist before the settings built on them, and the
// manager comes last, so it is destroyed before the settings, scheduler and lines it reaches
// through plain pointers.
struct ManagerFixture {
    ScopedHome home;
    DefaultsStore defaults{QString()};
    SecretStore secrets{QStringLiteral("TolvekNTPTest"), 200ms};
    OSCSettings settings{defaults, secrets, nullptr};
    test::ManualScheduler scheduler;
    std::shared_ptr<FakeNTPClient> client = std::make_shared<FakeNTPClient>();
    QStringList lines;
    std::unique_ptr<NTPTimeManager> manager;

    ManagerFixture() {
        // A fixed start, 2026-03-01 20:00:00 UTC, makes the times in the printed lines
        // predictable.
        scheduler.setWallClockSeconds(QDateTime(QDate(2026, 3, 1), QTime(20, 0), QTimeZone::utc()).toSecsSinceEpoch());
        NTPTimeManager::Environment environment;
        environment.client = client;
        environment.scheduler = &scheduler;
        environment.printLine = [this](const QString& line) { lines << line; };
        manager = std::make_unique<NTPTimeManager>(environment);
        manager->setOscSettings(&settings);
    }
    // Completes query i and lets the result reach the main thread.
    void complete(size_t i, const NTPQueryResult& result) {
        // The manager handles a result later, on the main thread. A new printed line is the sign
        // that it has, so this works only for results that make the manager print something.
        const size_t before = lines.size();
        client->complete(i, result);
        // A failed assertion here leaves only this helper; the calling test goes on.
        ASSERT_TRUE(waitUntil([&] { return size_t(lines.size()) > before; }));
    }
};

TEST(NTPTimeManager, SyncsAtOnceThenEveryPeriod) {
    ManagerFixture f;
    f.settings.setEosSNTP(true);
    // The spaces around the address must be gone from both the printed lines and the query.
    f.settings.setEosHost(" 192.0.2.10 ");
    f.manager->setupClient();
    EXPECT_EQ(f.lines.value(0), "NTP: Setting up NTP client for custom server at 192.0.2.10");
    EXPECT_EQ(f.lines.value(1), "NTP: Attempting sync with custom NTP server at 192.0.2.10");
    ASSERT_EQ(f.client->queries.size(), 1u);
    EXPECT_EQ(f.client->queries[0].host, "192.0.2.10");
    EXPECT_EQ(f.client->queries[0].port, 123);
    EXPECT_EQ(f.client->queries[0].timeout, 5.0);
    EXPECT_EQ(f.scheduler.pendingCount(), 1);
    // setupClient has already sent one query itself. The loop's own timer is due at 64 s, so 63.9
    // s must add nothing and the next 0.1 s must add one.
    f.scheduler.advance(63.9);
    EXPECT_EQ(f.client->queries.size(), 1u) << "the loop's first query comes one period later";
    f.scheduler.advance(0.1);
    EXPECT_EQ(f.client->queries.size(), 2u);
    f.scheduler.advance(64.0);
    EXPECT_EQ(f.client->queries.size(), 3u);
    // Each tick leaves exactly one timer pending, so the loop renews itself without piling up.
    EXPECT_EQ(f.scheduler.pendingCount(), 1);

    // A success applies the offset to the clock.
    QSignalSpy usingSpy(f.manager.get(), &NTPTimeManager::isUsingNTPTimeChanged);
    EXPECT_EQ(f.manager->currentDate(), f.scheduler.wallClockNow());
    f.lines.clear();
    // The answer belongs to the first query although two more have gone out since; it is still
    // applied.
    f.complete(0, NTPQueryResult(2.5));
    EXPECT_TRUE(f.manager->isUsingNTPTime());
    EXPECT_EQ(usingSpy.count(), 1);
    // The time of the sync is kept in local clock time, without the offset.
    EXPECT_EQ(f.manager->lastSyncTime(), f.scheduler.wallClockNow());
    EXPECT_EQ(f.manager->currentDate(), f.scheduler.wallClockNow().addMSecs(2500));
    // The clock has moved 64 + 64 = 128 s to 20:02:08. The offset of 2.5 s makes that 20:02:10.5,
    // which prints without its fraction as 20:02:10.
    EXPECT_EQ(f.lines, QStringList({"NTP: ✅ Sync successful with 192.0.2.10", "NTP: Time offset: 2.500 seconds",
                                    "NTP: NTP time: 2026-03-01 20:02:10 +0000", "NTP: isUsingNTPTime: true"}));

    // A timeout falls back to the local clock but keeps the offset.
    f.lines.clear();
    f.complete(1, NTPQueryResult(NTPQueryError::client(NTPQueryError::kTimeout)));
    EXPECT_EQ(f.lines, QStringList{"NTP: Sync failed - Timeout"});
    EXPECT_FALSE(f.manager->isUsingNTPTime());
    EXPECT_EQ(f.manager->currentDate(), f.scheduler.wallClockNow());
    // Only isUsingNTPTime decides whether currentDate adds the offset, so a stored offset of 2.5 s
    // can stand beside an uncorrected clock.
    EXPECT_EQ(f.manager->timeOffsetSeconds(), 2.5);
    EXPECT_TRUE(f.manager->isPeriodicSyncRunning()) << "a failure does not stop the loop";

    // The next success applies its own offset.
    f.complete(2, NTPQueryResult(-0.75));
    // The new offset replaces the old one. Added to the stored 2.5 s it would give +1.75 s
    // instead.
    EXPECT_EQ(f.manager->currentDate(), f.scheduler.wallClockNow().addMSecs(-750));
}

TEST(NTPTimeManager, UnusableAddressesAndSwitchingOff) {
    ManagerFixture f;
    f.settings.setEosSNTP(true);
    // Only a complete numeric address is accepted: a host name, blanks and an address of three
    // parts all end the setup before a query or a timer exists.
    for (const char* host : {"console.local", "", "   ", "192.0.2"}) {
        f.lines.clear();
        f.settings.setEosHost(host);
        f.manager->setupClient();
        EXPECT_EQ(f.lines, QStringList{"NTP: Invalid or empty host address, skipping NTP setup"}) << host;
        EXPECT_FALSE(f.manager->isPeriodicSyncRunning());
    }
    EXPECT_TRUE(f.client->queries.empty());
    EXPECT_EQ(f.manager->currentDate(), f.scheduler.wallClockNow());

    f.settings.setEosHost("10.1.2.3");
    f.manager->setupClient();
    f.complete(0, NTPQueryResult(1.0));
    ASSERT_TRUE(f.manager->isUsingNTPTime());
    // SNTP switched off: the loop's next query stops the loop from inside its tick.
    f.settings.setEosSNTP(false);
    f.lines.clear();
    f.scheduler.advance(64.0);
    EXPECT_EQ(f.lines, QStringList{"NTP: Cannot sync - SNTP feature is disabled in settings"});
    EXPECT_FALSE(f.manager->isPeriodicSyncRunning());
    // Stopping also drops the corrected time, even though the last sync succeeded.
    EXPECT_FALSE(f.manager->isUsingNTPTime());
    // Two more periods pass, enough for a timer left behind to show itself as a query.
    f.scheduler.advance(128.0);
    EXPECT_EQ(f.client->queries.size(), 1u) << "no query after the loop stopped";
    EXPECT_EQ(f.scheduler.pendingCount(), 0);
    f.lines.clear();
    f.manager->setupClient();
    EXPECT_EQ(f.lines, QStringList{"NTP: SNTP feature is disabled in settings"});

    // No settings at all.
    test::ManualScheduler scheduler;
    QStringList lines;
    // Without settings both calls print their reason and return. The scheduler and the lines are
    // declared first, so they outlive this manager.
    NTPTimeManager bare(NTPTimeManager::Environment{f.client, &scheduler, [&](const QString& l) { lines << l; }});
    bare.setupClient();
    bare.syncNow();
    EXPECT_EQ(lines, QStringList({"NTP: Cannot setup client - oscSettings not initialized",
                                  "NTP: Cannot sync - oscSettings not initialized"}));
}

TEST(NTPTimeManager, HostChangesRestartOrStop) {
    ManagerFixture f;
    f.settings.setEosSNTP(true);
    f.settings.setEosHost("10.0.0.5");
    f.manager->setupClient();
    ASSERT_TRUE(f.manager->isPeriodicSyncRunning());

    f.lines.clear();
    f.manager->hostDidChange("eos.example");
    EXPECT_EQ(f.lines, QStringList{"NTP: Invalid host address, stopping NTP sync"});
    EXPECT_FALSE(f.manager->isPeriodicSyncRunning());

    // A valid new address restarts through setupClient, which reads eosHost.
    f.settings.setEosHost("10.0.0.6");
    f.lines.clear();
    f.manager->hostDidChange(" 10.0.0.6 ");
    EXPECT_EQ(f.lines.value(0), "NTP: Host updated to 10.0.0.6 - restarting NTP sync with custom server");
    EXPECT_TRUE(f.manager->isPeriodicSyncRunning());
    // A restart must cancel or replace the earlier timer; two pending timers would double the
    // queries.
    EXPECT_EQ(f.scheduler.pendingCount(), 1) << "one loop at a time";
    EXPECT_EQ(f.client->queries.back().host, "10.0.0.6");

    // A result that arrives after the manager is gone changes nothing.
    const size_t last = f.client->queries.size() - 1;
    f.manager.reset();
    // The stored completion still runs after the manager's end, and processEvents then delivers
    // anything it queued. There is nothing to compare: touching the destroyed manager would show
    // up as a crash.
    f.client->complete(last, NTPQueryResult(1.0));
    QCoreApplication::processEvents();
}

// The manager with the real client against chronyd on the console's port 123.
TEST(NTPTimeManager, SyncsWithChronydOnPort123) {
    // Ports below 1024 usually need special rights, so this test is skipped on many machines. No
    // other port will do, because the manager always queries 123.
    Chronyd chronyd(123);
    if (!chronyd.running()) GTEST_SKIP() << "chronyd did not start on port 123: " << chronyd.log().toStdString();
    ScopedHome home;
    DefaultsStore defaults{QString()};
    SecretStore secrets{QStringLiteral("TolvekNTPTest"), 200ms};
    OSCSettings settings{defaults, secrets, nullptr};
    settings.setEosSNTP(true);
    settings.setEosHost("127.0.0.1");
    // Client and scheduler keep their defaults, so the query goes over a real socket. Only the
    // printing is silenced.
    NTPTimeManager::Environment environment;
    environment.printLine = [](const QString&) {};
    NTPTimeManager manager(environment);
    manager.setOscSettings(&settings);
    manager.setupClient();
    // The query sent by setupClient itself is enough; the test does not wait for the 64 s loop.
    ASSERT_TRUE(waitUntil([&] { return manager.isUsingNTPTime(); }));
    EXPECT_LT(std::abs(manager.timeOffsetSeconds()), 0.25);
    // The two clock readings are taken one after the other, so the limit also covers the time
    // between them.
    EXPECT_LT(std::abs(manager.currentDate().msecsTo(QDateTime::currentDateTimeUtc())), 500);
}

}  // namespace
