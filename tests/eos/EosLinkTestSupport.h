/*
 * Lets the two console links run inside one test process on a clock that is moved by hand. Setters
 * on the fake camera model call the observers registered on it, while the environment given to
 * each link routes its timers, path monitor, printed lines and log lines back into the harness. A
 * test builds the links first, then alternates manual time with Qt events and the links' queues,
 * and reads the outcome from the recorded lines and dispatched messages. A small socket peer and
 * two console presets supply the other end of the connection.
 */
#pragma once
// Shared pieces of the console-link tests: a fake camera view model, an NTP
// manager that counts its set-ups, and a harness that owns the model
// objects, a manual scheduler, the captured log and printed lines, the
// dispatcher calls, and both links.

#include "eos/EosLinkCameraViewModel.h"
#include "eos/OSCManager.h"
#include "eos/OSCThirdPartyManager.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "model/ShowSettings.h"
#include "platform/DefaultsStore.h"
#include "platform/SecretStore.h"
#include "support/FakeEosConsole.h"
#include "support/FakeNetworkPathMonitor.h"
#include "support/ManualScheduler.h"
#include "support/TestSupport.h"
#include "timecode/NTPTimeManager.h"

#include "platform/osc/OscCodec.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace tolvek::test {

// A handler registered here hears the current value at once and later changes as they are set.
// Removal goes through the returned Observation, whose lambda refers to this object's maps, so the
// model has to outlive its observations; LinkHarness destroys the links before the model.
class FakeCameraViewModel : public QObject, public eos::EosLinkCameraViewModel {
public:
    QObject* viewModelObject() override { return this; }

    bool isRecording() const override { return recording_; }
    bool isFinalizing() const override { return finalizing_; }
    bool isRecordingConfirmed() const override { return confirmed_; }
    QList<Marker> markers() const override { return markers_; }
    bool rtspEnabled() const override { return rtspEnabled_; }

    void setRecording(bool value) { assign(recording_, value, recordingObservers_); }
    void setFinalizing(bool value) { assign(finalizing_, value, finalizingObservers_); }
    void setConfirmed(bool value) { assign(confirmed_, value, confirmedObservers_); }
    void setRtspEnabled(bool value) { rtspEnabled_ = value; }
    // Fills in just the number and leaves the other marker fields at their defaults. Unlike
    // assign() it does not compare first, so setting the same numbers twice notifies twice.
    void setMarkerNumbers(const QList<int64_t>& numbers) {
        markers_.clear();
        for (int64_t number : numbers) {
            Marker marker;
            marker.number = number;
            markers_.append(marker);
        }
        for (auto& [id, observer] : markerObservers_) observer(markers_);
    }

    eos::Observation observeIsRecording(std::function<void(bool)> handler) override {
        return observe(recording_, recordingObservers_, std::move(handler));
    }
    eos::Observation observeIsFinalizing(std::function<void(bool)> handler) override {
        return observe(finalizing_, finalizingObservers_, std::move(handler));
    }
    eos::Observation observeIsRecordingConfirmed(std::function<void(bool)> handler) override {
        return observe(confirmed_, confirmedObservers_, std::move(handler));
    }
    eos::Observation observeMarkers(std::function<void(const QList<Marker>&)> handler) override {
        const int id = nextId_++;
        // Called before the move below, which leaves handler in an unspecified state.
        handler(markers_);
        markerObservers_[id] = std::move(handler);
        return eos::Observation([this, id] { markerObservers_.erase(id); });
    }

    void resetEosCueElapsed() override { ++cueElapsedResets; }
    int cueElapsedResets = 0;

    // The dispatcher's part.
    double exposureBias() const override { return 0; }
    // The setters in this group drop their argument: the bias stays 0, automatic exposure stays on
    // and the cue marker list stays empty whatever is written.
    void assignExposureBias(double) override {}
    bool isExposureAuto() const override { return true; }
    void setIsExposureAuto(bool) override {}
    void setExposureBias(double) override {}
    QList<QLabCueMarker> qlabCueMarkers() const override { return {}; }
    void setQlabCueMarkers(const QList<QLabCueMarker>&) override {}

private:
    using Observers = std::map<int, std::function<void(bool)>>;
    // Notifies on a change alone: setRecording(true) twice in a row calls the observers once. The
    // field is written first, so an observer that reads isRecording() gets the new value.
    void assign(bool& field, bool value, Observers& observers) {
        if (field == value) return;
        field = value;
        // The loop runs over a copy because an observer may add or drop observations while it is
        // called, which would disturb iteration over the live map. One dropped midway is still
        // called in this round; one added midway got the new value from observe().
        const Observers copy = observers;
        for (const auto& [id, observer] : copy) observer(value);
    }
    eos::Observation observe(bool& field, Observers& observers, std::function<void(bool)> handler) {
        const int id = nextId_++;
        handler(field);
        observers[id] = std::move(handler);
        return eos::Observation([&observers, id] { observers.erase(id); });
    }

    bool recording_ = false, finalizing_ = false, confirmed_ = false, rtspEnabled_ = true;
    QList<Marker> markers_;
    Observers recordingObservers_, finalizingObservers_, confirmedObservers_;
    std::map<int, std::function<void(const QList<Marker>&)>> markerObservers_;
    // Shared by the four observer maps and counted up, so an id is not given out twice and a late
    // erase cannot remove a newer observer.
    int nextId_ = 0;
};

class CountingNTPTimeManager : public NTPTimeManager {
public:
    void setupClient() override { ++setupCount; }
    int setupCount = 0;
};

struct TimedLine {
    double at;
    QString text;
};

// Copies what the dispatch context held, since the context arrives as a reference for the length
// of the call. With the callbacks kept, a test can run them later.
struct DispatchedMessage {
    osc::OscMessage message;
    commands::OSCMessageSource source;
    bool ignoresEosFeedback;
    commands::OSCDispatchCallbacks callbacks;
    std::optional<double> receivedAt;
};

class LinkHarness {
public:
    LinkHarness() : defaults(QString()), secrets(QStringLiteral("TolvekLinksTest"), std::chrono::milliseconds(200)) {
        settings = std::make_unique<OSCSettings>(defaults, secrets, nullptr);
        settings->setEosHost(QStringLiteral("127.0.0.1"));
        settings->setEosPort(std::nullopt);
        status = std::make_unique<OSCStatus>();
        show = std::make_unique<ShowSettings>(defaults);
        ntp = std::make_unique<CountingNTPTimeManager>();
        viewModel = std::make_unique<FakeCameraViewModel>();
    }

    // The monitor argument is written later, when the link calls makePathMonitor, not by this
    // method. It must therefore point to storage that outlives the link, as the harness members
    // do, and it ends up at the newest monitor if the link makes several.
    eos::EosLinkEnvironment environment(FakeNetworkPathMonitor** monitor) {
        eos::EosLinkEnvironment env;
        env.scheduler = &scheduler;
        env.makePathMonitor = [monitor](const QString&) {
            auto fake = std::make_unique<FakeNetworkPathMonitor>();
            *monitor = fake.get();
            return std::unique_ptr<NetworkPathMonitor>(std::move(fake));
        };
        env.interfaceAddresses = [this] { return interfaces; };
        env.primaryInterfaceName = [] { return std::optional<QString>(QStringLiteral("en0")); };
        env.printLine = [this](const QString& line) { printed.push_back({scheduler.monotonicSeconds(), line}); };
        env.logObserver = [this](const QString& line) { logged.push_back({scheduler.monotonicSeconds(), line}); };
        return env;
    }

    // Builds both links and wires them as the main window does. Either may be
    // left out (no peer then).
    void build(bool withPrimary = true, bool withThirdParty = true) {
        if (withPrimary) primary = std::make_unique<eos::OSCManager>(environment(&primaryMonitor));
        if (withThirdParty) thirdParty = std::make_unique<eos::OSCThirdPartyManager>(environment(&thirdPartyMonitor));
        for (eos::EosConnectionEngine* link : links()) {
            link->setOscSettings(settings.get());
            link->setOscStatus(status.get());
            link->setShowSettings(show.get());
            link->setCameraViewModel(viewModel.get());
            // Records the message in place of carrying it out, so no dispatcher is needed and a
            // received message ends in the dispatched vector.
            link->setDispatchFunction(
                [this](const osc::OscMessage& message, const commands::OSCDispatchContext& context) {
                    dispatched.push_back(
                        {message, context.source, context.ignoresEosFeedback, context.callbacks, context.receivedAt});
                });
        }
        if (primary && thirdParty) {
            primary->setThirdPartyManager(thirdParty.get());
            thirdParty->setOSCManager(primary.get());
        }
        if (thirdParty) thirdParty->setNTPTimeManager(ntp.get());
    }

    std::vector<eos::EosConnectionEngine*> links() const {
        std::vector<eos::EosConnectionEngine*> result;
        if (primary) result.push_back(primary.get());
        if (thirdParty) result.push_back(thirdParty.get());
        return result;
    }

    // Moves the manual clock forward in small steps, letting the main thread
    // run the tasks that fall due and the sockets make progress in between.
    void advance(double seconds, double step = 0.05) {
        double done = 0;
        // Sums of 0.05 drift by tiny rounding errors, and the 1e-9 margin keeps such a remainder
        // from causing one more slice. advance(0.12) makes slices of 0.05, 0.05 and 0.02. The step
        // has to be above 0, or done would not grow and the loop would not end.
        while (done + 1e-9 < seconds) {
            const double slice = std::min(step, seconds - done);
            scheduler.advance(slice);
            done += slice;
            settle();
        }
    }
    // Runs the tasks due now and what is queued for the main thread, and
    // gives the sockets a moment.
    void settle() {
        // One kind of work can trigger another: a due task posts an event, its handler queues work
        // on a link, and that may post again. Three rounds carry such chains along.
        for (int i = 0; i < 3; ++i) {
            scheduler.runDue();
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            for (eos::EosConnectionEngine* link : links()) link->flushClientQueue();
            QThread::usleep(300);
        }
        // The last round ended with the link queues and the sleep, so what they posted for the
        // main thread is picked up here.
        scheduler.runDue();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    // Settles until the predicate holds (real time, the manual clock stands).
    bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = kGenerousWait) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            settle();
            // Checked before the deadline, so the predicate is tried at least once even with a
            // timeout of 0.
            if (predicate()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            QThread::msleep(1);
        }
    }
    double now() const { return scheduler.monotonicSeconds(); }

    // The manual times of the lines that contain the text.
    static std::vector<double> timesOf(const std::vector<TimedLine>& lines, const QString& text) {
        std::vector<double> times;
        for (const TimedLine& line : lines) {
            if (line.text.contains(text)) times.push_back(line.at);
        }
        return times;
    }
    // Every captured line with its manual time, for failure messages.
    std::string transcript() const {
        std::string text;
        for (const TimedLine& line : logged) text += std::to_string(line.at) + " L " + line.text.toStdString() + "\n";
        for (const TimedLine& line : printed) text += std::to_string(line.at) + " P " + line.text.toStdString() + "\n";
        return text;
    }
    bool logContains(const QString& text) const { return !timesOf(logged, text).empty(); }
    int dispatchedCount(const QString& address) const {
        int count = 0;
        for (const DispatchedMessage& entry : dispatched) count += entry.message.address == address ? 1 : 0;
        return count;
    }

    DefaultsStore defaults;
    SecretStore secrets;
    std::unique_ptr<OSCSettings> settings;
    std::unique_ptr<OSCStatus> status;
    std::unique_ptr<ShowSettings> show;
    std::unique_ptr<CountingNTPTimeManager> ntp;
    std::unique_ptr<FakeCameraViewModel> viewModel;
    ManualScheduler scheduler;
    QList<RTSPInterfaceAddress> interfaces{
        {QStringLiteral("lo"), QStringLiteral("127.0.0.1"), 2, QStringLiteral("255.0.0.0")}};
    std::vector<TimedLine> logged;
    std::vector<TimedLine> printed;
    std::vector<DispatchedMessage> dispatched;
    // Null until the link asks its environment for a monitor. The link owns the object, so the
    // pointer is good for as long as the link keeps it.
    FakeNetworkPathMonitor* primaryMonitor = nullptr;
    FakeNetworkPathMonitor* thirdPartyMonitor = nullptr;
    // Destroyed before the objects above.
    std::unique_ptr<eos::OSCManager> primary;
    std::unique_ptr<eos::OSCThirdPartyManager> thirdParty;
};

// A peer on 127.0.0.1 that accepts connections and never reads from them,
// so a sender's backlog fills up. It can still write SLIP-framed messages.
class SilentPeer {
public:
    // With port 0 the kernel picks a free port, and getsockname() reads back which one. If a step
    // fails, the peer has no listener and port() returns 0.
    explicit SilentPeer(uint16_t port = 0) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The order is fixed: listen() needs the bound address, and getsockname() overwrites
        // address with the actual port. From listen() on the kernel completes handshakes by
        // itself, so a client can count as connected before accept() is called.
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(listener_);
            // Marks the failure: poll() ignores a negative descriptor, so accept() times out and
            // returns false, and the destructor has no listener to close.
            listener_ = -1;
            return;
        }
        port_ = ntohs(address.sin_port);
    }
    ~SilentPeer() {
        closeConnection();
        for (int fd : finished_) ::close(fd);
        if (listener_ >= 0) ::close(listener_);
    }
    uint16_t port() const { return port_; }

    // Takes the next pending connection (replacing the current one); false
    // when none arrives in time.
    bool accept(int timeoutMs = 2000) {
        pollfd fd{listener_, POLLIN, 0};
        if (::poll(&fd, 1, timeoutMs) != 1) return false;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return false;
        // The old connection is dropped once the new one is in hand, so a call that returns false
        // leaves it as it was.
        closeConnection();
        connection_ = connection;
        ++acceptedCount_;
        return true;
    }
    int acceptedCount() const { return acceptedCount_; }
    // Accepts every pending connection and ends it at once, cleanly: a FIN,
    // and whatever the other side sends is read and dropped, so no reset
    // follows.
    // True when it ended one.
    bool closeEveryPendingConnection() {
        bool ended = false;
        while (accept(0)) {
            ended = true;
            ::shutdown(connection_, SHUT_WR);
            // The descriptor stays open for the draining below and in later calls. Resetting
            // connection_ afterwards keeps the next accept() from closing it.
            finished_.push_back(connection_);
            connection_ = -1;
        }
        char buffer[4096];
        for (int fd : finished_) {
            // Ends when nothing is waiting, on an error, or when the other side has closed. Unread
            // bytes at close() would make Linux send a reset.
            while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {}
        }
        return ended;
    }
    bool sendMessage(const osc::OscMessage& message) {
        const Result<QByteArray, osc::OscError> encoded = osc::encodeMessage(message);
        if (!encoded || connection_ < 0) return false;
        // SLIP puts END (C0) at both ends and escapes it inside: the payload C0 DB becomes DB DC
        // DB DD.
        QByteArray frame(1, char(0xC0));
        for (char c : encoded.value()) {
            // The constants are cast because char may be signed; a byte C0 would then be -64 and
            // not equal the int 0xC0.
            if (c == char(0xC0))
                frame.append(char(0xDB)).append(char(0xDC));
            else if (c == char(0xDB))
                frame.append(char(0xDB)).append(char(0xDD));
            else
                frame.append(c);
        }
        frame.append(char(0xC0));
        // MSG_NOSIGNAL turns a write to a closed connection into a return of -1, where SIGPIPE
        // would end the test process.
        return ::send(connection_, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL) == frame.size();
    }
    void closeConnection() {
        if (connection_ >= 0) ::close(connection_);
        connection_ = -1;
    }

private:
    int listener_ = -1;
    int connection_ = -1;
    uint16_t port_ = 0;
    int acceptedCount_ = 0;
    std::vector<int> finished_;
};

// Counts of one address in the console's received messages.
inline int countOf(const FakeEosConsole& console, const QString& address) {
    return static_cast<int>(console.receivedAddresses().count(address));
}

// The console answers "/eos/get/version", so every connection delivers a message.
inline void answerVersion(FakeEosConsole& console) {
    console.setReply(QStringLiteral("/eos/get/version"), [](const osc::OscMessage&) {
        return QList<osc::OscMessage>{{QStringLiteral("/eos/out/get/version"), {osc::OscArgument("3.2.0")}}};
    });
}

// The console's show has one cue list, so discovery completes on every handshake.
inline void answerDiscovery(FakeEosConsole& console) { console.setCueLists({{1, QStringLiteral("Main")}}); }

}  // namespace tolvek::test
