/*
 * Watches the host's interfaces on a thread of its own and calls the handler when the computed
 * path differs from the last one reported. start() opens an eventfd and an rtnetlink socket before
 * it launches the thread, which then alternates between rebuilding the whole path and waiting in
 * poll. Netlink messages serve only as a wake-up signal. cancel() sets the stop flag, signals the
 * eventfd and joins the thread.
 */
#include "platform/NetworkPathMonitor.h"

#include "platform/NetworkInterfaces.h"
#include "platform/Socket.h"

#include <QFile>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include <cerrno>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tolvek {

QString toString(NetworkPath::Status status) {
    return status == NetworkPath::Status::satisfied ? QStringLiteral("satisfied") : QStringLiteral("unsatisfied");
}

NetworkPath networkPathFrom(const QList<NetworkInterfaceEntry>& entries, bool hasNameServer) {
    NetworkPath path;
    for (const NetworkInterfaceEntry& entry : entries) {
        if (!entry.isUp || entry.isLoopback) continue;
        if (entry.family != AF_INET && entry.family != AF_INET6) continue;
        // The list has one entry per address, so an interface with both an IPv4 and an IPv6
        // address comes by twice; its name is kept once while both flags are set.
        if (!path.interfaceNames.contains(entry.name)) path.interfaceNames.append(entry.name);
        path.supportsIPv4 = path.supportsIPv4 || entry.family == AF_INET;
        path.supportsIPv6 = path.supportsIPv6 || entry.family == AF_INET6;
    }
    // IPv4 alone decides the status: a host with only IPv6 addresses is unsatisfied.
    path.status = path.supportsIPv4 ? NetworkPath::Status::satisfied : NetworkPath::Status::unsatisfied;
    path.supportsDNS = path.isSatisfied() && hasNameServer;
    return path;
}

namespace {

constexpr int kPollFallbackMs = 2000;
constexpr int kMaxResolvConfLines = 1024;

QList<NetworkInterfaceEntry> systemInterfaceEntries() {
    QList<NetworkInterfaceEntry> entries;
    for (const InterfaceAddress& entry : interfaceAddresses())
        entries.append({entry.name, entry.isUp, entry.isLoopback, entry.family});
    return entries;
}

bool systemHasNameServer() {
    QFile file(QStringLiteral("/etc/resolv.conf"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    for (int i = 0; i < kMaxResolvConfLines && !file.atEnd(); ++i) {
        // Trimming admits indented lines, while a commented line begins with its comment sign and
        // fails the prefix test.
        if (file.readLine(1024).trimmed().startsWith("nameserver")) return true;
    }
    return false;
}

// The rtnetlink socket that hears of link and address changes; none when it
// cannot be opened (the monitor then polls).
FileDescriptor openRouteSocket() {
    // Non-blocking mode lets the drain loop in waitForChange() end when the queue is empty instead
    // of hanging there.
    FileDescriptor fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    if (!fd.isValid()) return fd;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fd.reset();
    return fd;
}

class SystemNetworkPathMonitor final : public NetworkPathMonitor {
public:
    explicit SystemNetworkPathMonitor(QString label) : label_(std::move(label)) {}
    ~SystemNetworkPathMonitor() override { cancel(); }

    void start(UpdateHandler handler) override {
        std::lock_guard lock(mutex_);
        // started_ is not cleared by cancel(), so a monitor runs once and a later start() does
        // nothing.
        if (started_) return;
        started_ = true;
        wakeFd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        routeFd_ = openRouteSocket();
        thread_ = std::thread([this, handler = std::move(handler)] { run(handler); });
    }

    // Must not be called from the update handler, because it joins the thread on which the handler
    // runs. Before start() it has no effect.
    void cancel() override {
        std::thread thread;
        {
            std::lock_guard lock(mutex_);
            if (!thread_.joinable()) return;
            // Set before the eventfd is written, so the woken thread finds the flag already true.
            stopping_ = true;
            if (wakeFd_.isValid()) {
                const uint64_t one = 1;
                [[maybe_unused]] const ssize_t written = write(wakeFd_.get(), &one, sizeof one);
            }
            // Taking the thread out allows the join to happen without the mutex; a handler that
            // calls start() meanwhile would otherwise block on it and the join would never end.
            thread = std::move(thread_);
        }
        thread.join();
        // The descriptors are closed only after the join, since the thread polls them until it
        // ends.
        routeFd_.reset();
        wakeFd_.reset();
    }

private:
    void run(const UpdateHandler& handler) {
        // Linux limits a thread name to 15 characters plus the terminator, and pthread_setname_np
        // rejects a longer one.
        const QByteArray name = label_.right(15).toLatin1();
        pthread_setname_np(pthread_self(), name.constData());
        std::optional<NetworkPath> last;
        while (!stopping_.load()) {
            NetworkPath path = networkPathFrom(systemInterfaceEntries(), systemHasNameServer());
            // The first pass finds no previous path and therefore reports the initial state.
            if (!last || !(path == *last)) {
                last = path;
                // Reading the system takes time, so the flag is checked again to avoid a report
                // after cancel() has begun.
                if (stopping_.load()) break;
                handler(path);
            }
            if (!waitForChange()) break;
        }
    }

    // False when the monitor is stopping.
    bool waitForChange() {
        pollfd fds[2] = {{wakeFd_.get(), POLLIN, 0}, {routeFd_.get(), POLLIN, 0}};
        const nfds_t count = routeFd_.isValid() ? 2 : 1;
        // With the route socket the wait has no time limit; without it the path is read again
        // every 2 seconds.
        const int timeout = routeFd_.isValid() ? -1 : kPollFallbackMs;
        int ready;
        do {
            // Without an eventfd nothing can interrupt the wait, so the time limit applies even
            // with a route socket and the stop flag is noticed within about 2 seconds.
            ready = poll(fds, count, wakeFd_.isValid() ? timeout : kPollFallbackMs);
        } while (ready < 0 && errno == EINTR && !stopping_.load());
        if (stopping_.load()) return false;
        if (count == 2 && (fds[1].revents & POLLIN)) {
            // Drain every pending notification; their content is not needed,
            // the interface list is read again.
            char buffer[8192];
            // The cap keeps a steady stream of messages from holding the thread here; any left
            // over make the next poll return at once.
            for (int i = 0; i < 256 && recv(routeFd_.get(), buffer, sizeof buffer, 0) > 0; ++i) {}
        }
        if (count == 2 && (fds[1].revents & (POLLERR | POLLHUP))) routeFd_.reset();  // fall back to polling
        return true;
    }

    QString label_;
    std::mutex mutex_;
    bool started_ = false;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    FileDescriptor wakeFd_;
    FileDescriptor routeFd_;
};

}  // namespace

std::unique_ptr<NetworkPathMonitor> NetworkPathMonitor::createSystem(const QString& label) {
    return std::make_unique<SystemNetworkPathMonitor>(label);
}

}  // namespace tolvek
