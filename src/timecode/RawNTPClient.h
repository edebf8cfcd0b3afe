#pragma once
// One SNTP exchange with one server: a single request, a single reply, no
// retries and no round-trip correction. The offset is the server's transmit
// time minus the local time at which the reply is handled.
//
// Threads: create, query and release on one thread (the main thread in the
// program). Each query runs on a thread of its own with its own socket, so
// overlapping queries do not interfere; its completion is called exactly once
// on that thread, never on the caller's. Releasing the client ends the queries
// still running (they complete with "Operation canceled") and waits for them.
//
// Lines go to standard output with the prefix "NTP: ".

#include "platform/Result.h"
#include "platform/Scheduler.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tolvek {

// A failed query: the client's own errors (domain "NTPClient", codes −1 to
// −3) or the error of the socket ("POSIX", errno) or the address look-up
// ("DNS", the resolver's code).
struct NTPQueryError {
    QString domain;
    int code = 0;
    QString localizedDescription;

    static constexpr int kTimeout = -1;          // "Timeout"
    static constexpr int kInvalidResponse = -2;  // "Invalid response"
    static constexpr int kParseFailure = -3;     // "Failed to parse timestamp"
    static NTPQueryError client(int code);
    static NTPQueryError posix(int errorNumber);

    friend bool operator==(const NTPQueryError&, const NTPQueryError&) = default;
};

// The offset in seconds (server − local), or the error.
using NTPQueryResult = Result<double, NTPQueryError>;
using NTPQueryCompletion = std::function<void(const NTPQueryResult&)>;

// What the NTP time manager needs of an SNTP client.
class SNTPQuerying {
public:
    virtual ~SNTPQuerying() = default;
    // Returns at once; the completion runs exactly once, on another thread.
    virtual void query(const QString& host, uint16_t port, double timeoutSeconds, NTPQueryCompletion completion) = 0;
};

class RawNTPClient final : public SNTPQuerying {
public:
    // Reads the local time from the wall clock of `clock` (on the query
    // threads), which must outlive the client.
    explicit RawNTPClient(const Clock& clock = Clock::system());
    ~RawNTPClient() override;
    RawNTPClient(const RawNTPClient&) = delete;
    RawNTPClient& operator=(const RawNTPClient&) = delete;

    // Sends one request to host:port (a numeric address or a host name) and
    // waits at most `timeoutSeconds` for the reply. Outcomes: the offset; the
    // socket's error when it cannot be opened, connected or sent on, or when
    // the receive fails (a closed port on the host answers "Connection
    // refused"); "Invalid response" for a reply the checks of
    // parseSNTPReply refuse; "Timeout" when nothing else happened in time.
    // A name look-up is not interrupted by the timeout: a slow resolver delays
    // the "Timeout" outcome until it returns.
    void query(const QString& host, uint16_t port, double timeoutSeconds, NTPQueryCompletion completion) override;

private:
    struct Query;
    void reapFinished();

    const Clock& clock_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Query>> queries_;
};

}  // namespace tolvek
