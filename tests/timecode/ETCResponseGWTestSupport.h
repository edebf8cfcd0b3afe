#pragma once
// Test peers for the ETC Response gateway tests: a UDP socket on a loopback
// address of its own (127.0.0.2 plays the console, 127.0.0.3 another host)
// and a line collector for the gateway's debug lines.

#include "platform/Socket.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

namespace tolvek::test {

inline constexpr uint32_t kLoopback = 0x7F000001;
inline constexpr uint32_t kConsoleAddress = 0x7F000002;
inline constexpr uint32_t kOtherAddress = 0x7F000003;

struct ReceivedPacket {
    QByteArray bytes;
    IPv4Endpoint sender;
};

class UdpPeer {
public:
    explicit UdpPeer(uint32_t address = kConsoleAddress, uint16_t port = 0, bool reuseAddress = false) {
        auto socket = openSocket(AF_INET, SocketType::udp);
        EXPECT_TRUE(socket);
        fd_ = std::move(socket.value());
        if (reuseAddress) (void)enableReuseAddress(fd_.get());
        const SocketStatus bound = bindToIPv4Address(fd_.get(), address, port);
        EXPECT_TRUE(bound) << (bound ? "" : bound.error().systemText().toStdString());
        endpoint_ = {address, boundPort(fd_.get()).valueOr(0)};
    }
    const IPv4Endpoint& endpoint() const { return endpoint_; }
    int fd() const { return fd_.get(); }
    QString addressText() const { return endpoint_.addressText(); }

    void send(const QByteArray& bytes, const IPv4Endpoint& to) const {
        const SocketStatus sent = sendDatagramTo(fd_.get(), bytes, to);
        EXPECT_TRUE(sent) << (sent ? "" : sent.error().systemText().toStdString());
    }
    // Everything that arrives until nothing more comes for `quiet`; the first
    // `expected` packets (sent from another thread, say) are waited for up to
    // a generous deadline before the quiet window starts.
    std::vector<ReceivedPacket> receive(std::chrono::milliseconds quiet = std::chrono::milliseconds(30),
                                        std::size_t expected = 0) const {
        std::vector<ReceivedPacket> packets;
        char buffer[4096];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (true) {
            std::chrono::milliseconds wait = quiet;
            if (packets.size() < expected)
                wait = std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                 deadline - std::chrono::steady_clock::now()));
            pollfd entry{fd_.get(), POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(wait.count())) <= 0) break;
            const auto datagram = receiveIPv4Datagram(fd_.get(), buffer, sizeof buffer);
            if (!datagram) break;
            packets.push_back({QByteArray(buffer, datagram->size), datagram->sender});
        }
        return packets;
    }

private:
    FileDescriptor fd_;
    IPv4Endpoint endpoint_;
};

// Collects printed lines from any thread.
class LineCollector {
public:
    std::function<void(const QString&)> printer() {
        return [this](const QString& line) {
            std::lock_guard lock(mutex_);
            lines_.append(line);
        };
    }
    QStringList lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    int count(const QString& fragment) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const QString& line : lines_) n += line.contains(fragment) ? 1 : 0;
        return n;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    QStringList lines_;
};

}  // namespace tolvek::test
