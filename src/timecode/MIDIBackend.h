#pragma once
// The local MIDI system behind the MIDI timecode receiver: one client with one
// input port, its sources, their subscriptions, and the set-up notifications
// that tell the receiver the topology changed. The ALSA sequencer backs it in
// the program (AlsaMIDIBackend); tests use a fake.
//
// Threads: every call is made on the receiver's thread (the main thread). The
// two handlers may be called on any thread; they copy what they are given and
// return at once.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tolvek {

// A source endpoint; 0 means none.
using MIDIEndpointRef = uint32_t;

// Set-up notification message IDs. The receiver refreshes its routing for 1
// to 6 and ignores every other ID.
namespace MIDINotificationMessageID {
inline constexpr int32_t setupChanged = 1;
inline constexpr int32_t objectAdded = 2;
inline constexpr int32_t objectRemoved = 3;
inline constexpr int32_t propertyChanged = 4;
inline constexpr int32_t thruConnectionsChanged = 5;
inline constexpr int32_t serialPortOwnerChanged = 6;
inline constexpr int32_t ioError = 7;
}  // namespace MIDINotificationMessageID

// What the receiver reads of a source; an absent property is empty.
struct MIDISourceProperties {
    QString displayName;
    QString name;
    QString driverOwner;

    friend bool operator==(const MIDISourceProperties&, const MIDISourceProperties&) = default;
};

class MIDIBackend {
public:
    // The bytes of each packet of one delivery and the source they came from
    // (none when the backend cannot tell). Each packet holds whole MIDI
    // messages with their status bytes, or a piece of a SysEx message.
    using PacketHandler = std::function<void(std::optional<MIDIEndpointRef> source, std::vector<QByteArray> packets)>;
    using NotificationHandler = std::function<void(int32_t messageID)>;

    virtual ~MIDIBackend() = default;

    // Creates the client; 0 on success, else a non-zero status with
    // lastErrorText() saying why in words.
    virtual int32_t createClient(const QString& name, NotificationHandler notifications) = 0;
    // Creates the input port on the client; 0 or a non-zero status.
    virtual int32_t createInputPort(const QString& name, PacketHandler packets) = 0;
    // Both do nothing when there is nothing to dispose. Disposing the client
    // disposes its port; no handler runs after either returns.
    virtual void disposeInputPort() = 0;
    virtual void disposeClient() = 0;
    virtual QString lastErrorText() const = 0;

    // The sources in enumeration order (a 0 entry is skipped by callers).
    virtual std::vector<MIDIEndpointRef> sources() = 0;
    virtual MIDISourceProperties sourceProperties(MIDIEndpointRef source) = 0;
    // Connects a source to the input port; 0 or a non-zero status.
    virtual int32_t connectSource(MIDIEndpointRef source) = 0;
    virtual void disconnectSource(MIDIEndpointRef source) = 0;
};

}  // namespace tolvek
