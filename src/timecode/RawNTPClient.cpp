/*
 * Measures how far a server's clock is from the local one with a single UDP exchange per query.
 * Each call to query creates a Query object, lists it under the mutex and starts a thread that
 * runs the exchange and then the completion. Finished threads are joined at the next query, and
 * the destructor cancels and joins the remainder. The list keeps each Query alive while its thread
 * uses it through a raw pointer, so an entry may leave the list only to be joined.
 */
#include "timecode/RawNTPClient.h"

#include "platform/Socket.h"
#include "platform/StandardOutput.h"
#include "timecode/SNTPPacket.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace tolvek {
namespace {

// Larger replies (extension fields) are cut; only the first 48 bytes count.
constexpr size_t kReceiveBufferBytes = 512;

// The shortest text that reads back as the same double: plain decimals from
// 1e-4 up to 1e16, exponent form outside.
std::string shortestText(double value) {
    char buffer[400];
    const double magnitude = std::fabs(value);
    // Zero is named separately because it lies below the 1e-4 limit yet should print plainly. 0.25
    // gives "0.25" and 0.00005 gives "5e-05".
    const bool plain = value == 0 || (magnitude >= 1e-4 && magnitude < 1e16);
    const auto result = plain ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                              : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    // to_chars writes no terminating zero, so the end pointer sets the length.
    return std::string(buffer, result.ptr);
}

void printLine(const std::string& line) { printLineToStandardOutput(QString::fromStdString(line)); }

}  // namespace

NTPQueryError NTPQueryError::client(int code) {
    NTPQueryError error;
    error.domain = QStringLiteral("NTPClient");
    error.code = code;
    switch (code) {
        case kTimeout:
            error.localizedDescription = QStringLiteral("Timeout");
            break;
        case kInvalidResponse:
            error.localizedDescription = QStringLiteral("Invalid response");
            break;
        case kParseFailure:
            error.localizedDescription = QStringLiteral("Failed to parse timestamp");
            break;
        default:
            error.localizedDescription = QStringLiteral("Unknown error");
            break;
    }
    return error;
}

NTPQueryError NTPQueryError::posix(int errorNumber) {
    NTPQueryError error;
    error.domain = QStringLiteral("POSIX");
    error.code = errorNumber;
    // strerror gives text in the locale's encoding, hence the local 8-bit conversion.
    error.localizedDescription = QString::fromLocal8Bit(std::strerror(errorNumber));
    return error;
}

// State of one running query. The caller fills in the fields before the thread starts; afterwards
// only the cancel event and the `finished` flag are used to communicate between the two threads.
struct RawNTPClient::Query {
    QString host;
    uint16_t port = 0;
    double timeoutSeconds = 0;
    NTPQueryCompletion completion;
    const Clock* clock = nullptr;
    // Wakes the poll in exchange. When it could not be created, the descriptor is negative: cancel
    // does nothing and the query runs on to its own end.
    FileDescriptor cancelEvent{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    std::atomic<bool> finished{false};
    std::thread thread;

    // The event is not read back, so it stays readable once written. A cancel that comes before
    // the thread reaches its poll is therefore still noticed there.
    void cancel() const {
        if (cancelEvent.get() >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(cancelEvent.get(), &one, sizeof one);
        }
    }

    void run() {
        const NTPQueryResult result = exchange();
        completion(result);
        // Dropping the completion frees what it captured on this thread. The flag is set last, so
        // whoever sees it and joins waits only for the thread to return, not for the callback.
        completion = nullptr;
        finished.store(true);
    }

    NTPQueryResult exchange() {
        using Steady = std::chrono::steady_clock;
        // Keeps the duration conversion in range: infinity and NaN become 0, negatives become 0,
        // and the upper limit is 86400 seconds, one day.
        const double boundedTimeout = std::isfinite(timeoutSeconds) ? std::clamp(timeoutSeconds, 0.0, 86400.0) : 0.0;
        // One deadline covers both look-up and reply, so a look-up taking 2 of 5 seconds leaves 3
        // for the answer.
        const Steady::time_point deadline =
            Steady::now() + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(boundedTimeout));

        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_DGRAM;
        hints.ai_protocol = IPPROTO_UDP;
        addrinfo* found = nullptr;
        const QByteArray hostBytes = host.toUtf8();
        const std::string service = std::to_string(port);
        const int lookup = ::getaddrinfo(hostBytes.constData(), service.c_str(), &hints, &found);
        if (lookup != 0 || found == nullptr) {
            // A look-up that fails after the deadline is reported as a timeout, ahead of the
            // resolver's own error.
            if (Steady::now() >= deadline) return NTPQueryError::client(NTPQueryError::kTimeout);
            // With EAI_SYSTEM the real cause is in errno; the look-up code alone says nothing
            // specific.
            if (lookup == EAI_SYSTEM) return NTPQueryError::posix(errno);
            NTPQueryError error;
            error.domain = QStringLiteral("DNS");
            error.code = lookup;
            error.localizedDescription = QString::fromLocal8Bit(::gai_strerror(lookup));
            return error;
        }
        // Only the first address found is tried. Its family and address are copied out because the
        // list is freed before the socket is opened.
        const int family = found->ai_family;
        sockaddr_storage peer{};
        std::memcpy(&peer, found->ai_addr, std::min<size_t>(found->ai_addrlen, sizeof peer));
        const socklen_t peerLength = found->ai_addrlen;
        ::freeaddrinfo(found);

        // A connected socket: the kernel accepts datagrams only from the
        // server's address and port.
        auto opened = openSocket(family, SocketType::udp);
        if (!opened) return NTPQueryError::posix(opened.error().code);
        const FileDescriptor socket = std::move(opened).value();
        if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&peer), peerLength) != 0)
            return NTPQueryError::posix(errno);

        // Kept after sending, because the reply check needs the same stamp that went into the
        // request.
        const NTPTimestamp transmit = ntpTimestampFromUnixSeconds(clock->wallClockSeconds());
        const auto request = buildSNTPRequest(transmit);
        if (::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) < 0) return NTPQueryError::posix(errno);

        std::array<char, kReceiveBufferBytes> buffer{};
        for (;;) {
            // Recomputed on each pass, so interrupted or empty waits do not extend the deadline.
            // Less than one millisecond left rounds down to 0 and counts as a timeout.
            const auto remaining =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
            if (remaining <= 0) return NTPQueryError::client(NTPQueryError::kTimeout);
            pollfd fds[2] = {{socket.get(), POLLIN, 0}, {cancelEvent.get(), POLLIN, 0}};
            // Each wait is capped at one minute, so a longer timeout is served by several passes.
            // Without a cancel event only the first entry, the socket, is polled.
            const int ready =
                ::poll(fds, cancelEvent.get() >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(remaining, 60000)));
            if (ready < 0) {
                if (errno == EINTR) continue;
                return NTPQueryError::posix(errno);
            }
            if (ready == 0) continue;
            // Cancelling is checked before the socket, so it wins even when a reply has arrived in
            // the same wait.
            if (cancelEvent.get() >= 0 && (fds[1].revents & POLLIN)) return NTPQueryError::posix(ECANCELED);
            // POLLERR must lead to the receive as well, since that call fetches the pending socket
            // error, such as a refused connection.
            if ((fds[0].revents & (POLLIN | POLLERR)) == 0) continue;

            const ssize_t received = ::recv(socket.get(), buffer.data(), buffer.size(), 0);
            // Read right after the receive, before parsing and printing, because any delay here
            // would go straight into the offset.
            const double localTime = clock->wallClockSeconds();
            if (received < 0) {
                // These errors mean no datagram was delivered this time, so the wait goes on under
                // the same deadline.
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
                return NTPQueryError::posix(errno);
            }
            const auto reply = parseSNTPReply(QByteArrayView(buffer.data(), received), transmit);
            // The first datagram decides the outcome: a refused reply ends the query instead of
            // waiting for another.
            if (!reply) return NTPQueryError::client(NTPQueryError::kInvalidResponse);
            const std::optional<double> placed = unixSecondsFromNTPTimestamp(reply.value(), localTime);
            if (!placed) return NTPQueryError::client(NTPQueryError::kParseFailure);
            const double serverTime = *placed;
            // Positive when the server is ahead: a server time of 1000.25 against a local 1000.0
            // gives 0.25, which the caller adds to its clock.
            const double offset = serverTime - localTime;
            printLine("NTP: Response received");
            printLine("NTP: Server transmit time: " + shortestText(serverTime));
            printLine("NTP: Client receive time: " + shortestText(localTime));
            printLine("NTP: Calculated offset: " + shortestText(offset) + " seconds");
            return offset;
        }
    }
};

RawNTPClient::RawNTPClient(const Clock& clock) : clock_(clock) {}

// All queries are cancelled before the first join, so they wind down together instead of one after
// another. Joining happens on a swapped-out list, without holding the mutex.
RawNTPClient::~RawNTPClient() {
    std::vector<std::shared_ptr<Query>> queries;
    {
        std::lock_guard lock(mutex_);
        queries.swap(queries_);
    }
    for (const auto& query : queries) query->cancel();
    for (const auto& query : queries) {
        if (query->thread.joinable()) query->thread.join();
    }
}

// Moves finished entries out under the lock and joins them after releasing it. A joinable
// std::thread must be joined before it is destroyed, or the program terminates.
void RawNTPClient::reapFinished() {
    std::vector<std::shared_ptr<Query>> done;
    {
        std::lock_guard lock(mutex_);
        for (auto it = queries_.begin(); it != queries_.end();) {
            if ((*it)->finished.load()) {
                done.push_back(std::move(*it));
                it = queries_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& query : done) {
        if (query->thread.joinable()) query->thread.join();
    }
}

void RawNTPClient::query(const QString& host, uint16_t port, double timeoutSeconds, NTPQueryCompletion completion) {
    // Cleaning up here keeps finished threads from piling up under periodic use. The latest one
    // stays listed until the next query or the destructor.
    reapFinished();
    auto query = std::make_shared<Query>();
    query->host = host;
    query->port = port;
    query->timeoutSeconds = timeoutSeconds;
    // Calling an empty std::function throws, and on the query thread that would end the program,
    // so a do-nothing completion takes its place.
    query->completion = completion ? std::move(completion) : NTPQueryCompletion([](const NTPQueryResult&) {});
    query->clock = &clock_;
    Query* raw = query.get();
    {
        std::lock_guard lock(mutex_);
        queries_.push_back(query);
    }
    // Started only after every field is set and the entry is listed. The thread member is assigned
    // while the query may already be running, which relies on query and the destructor being
    // called from one thread.
    raw->thread = std::thread([raw] { raw->run(); });
}

}  // namespace tolvek
