#pragma once
// Test doubles for the Art-Net and MIDI timecode receivers (their clocks and
// timers are the ManualScheduler's): a recorder of printed lines, and a fake
// MIDI backend whose sources the test adds, removes and plays.

#include "support/ManualScheduler.h"
#include "timecode/MIDIBackend.h"
#include "timecode/TimecodeReceiverEnvironment.h"

#include <QStringList>

#include <map>
#include <memory>
#include <set>
#include <vector>

namespace tolvek::test {

// Collects printed lines; take() returns and forgets them.
class LineRecorder {
public:
    TimecodeLinePrinter printer() {
        return [this](const QString& line) { lines_ << line; };
    }
    QStringList take() { return std::exchange(lines_, {}); }
    const QStringList& lines() const { return lines_; }

private:
    QStringList lines_;
};

// Delivers packets only from connected sources, like the sequencer.
class FakeMIDIBackend final : public MIDIBackend {
public:
    struct Source {
        MIDIEndpointRef ref = 0;
        MIDISourceProperties properties;
    };

    std::vector<Source> sourceList;
    std::set<MIDIEndpointRef> connected;
    std::map<MIDIEndpointRef, int32_t> connectStatus;  // non-zero: connecting fails
    int32_t clientStatus = 0;
    int32_t portStatus = 0;
    QString errorText;
    int connectCalls = 0;
    bool hasClient = false;
    bool hasPort = false;

    void addSource(MIDIEndpointRef ref, const QString& name, const QString& owner = {}) {
        sourceList.push_back({ref, {name, name, owner}});
    }
    void removeSource(MIDIEndpointRef ref) {
        std::erase_if(sourceList, [ref](const Source& s) { return s.ref == ref; });
        connected.erase(ref);
    }
    // Plays packets from a source; false when it is not connected (dropped).
    bool play(MIDIEndpointRef ref, std::vector<QByteArray> packets) {
        if (!connected.count(ref) || !packetHandler_) return false;
        packetHandler_(ref, std::move(packets));
        return true;
    }
    void notify(int32_t messageID) {
        if (notificationHandler_) notificationHandler_(messageID);
    }

    int32_t createClient(const QString&, NotificationHandler notifications) override {
        if (clientStatus != 0) return clientStatus;
        hasClient = true;
        notificationHandler_ = std::move(notifications);
        return 0;
    }
    int32_t createInputPort(const QString&, PacketHandler packets) override {
        if (portStatus != 0) return portStatus;
        hasPort = true;
        packetHandler_ = std::move(packets);
        return 0;
    }
    void disposeInputPort() override {
        hasPort = false;
        packetHandler_ = nullptr;
        connected.clear();
    }
    void disposeClient() override {
        disposeInputPort();
        hasClient = false;
        notificationHandler_ = nullptr;
    }
    QString lastErrorText() const override { return errorText; }
    std::vector<MIDIEndpointRef> sources() override {
        std::vector<MIDIEndpointRef> refs;
        for (const Source& source : sourceList) refs.push_back(source.ref);
        return refs;
    }
    MIDISourceProperties sourceProperties(MIDIEndpointRef ref) override {
        for (const Source& source : sourceList) {
            if (source.ref == ref) return source.properties;
        }
        return {};
    }
    int32_t connectSource(MIDIEndpointRef ref) override {
        ++connectCalls;
        const auto failure = connectStatus.find(ref);
        if (failure != connectStatus.end() && failure->second != 0) return failure->second;
        connected.insert(ref);
        return 0;
    }
    void disconnectSource(MIDIEndpointRef ref) override { connected.erase(ref); }

private:
    NotificationHandler notificationHandler_;
    PacketHandler packetHandler_;
};

}  // namespace tolvek::test
