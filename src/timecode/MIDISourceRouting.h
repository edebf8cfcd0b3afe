#pragma once
// The routing rules of the MIDI timecode receiver as pure functions: which
// sources count as network ones, their display names, the selection that
// gives local sources priority, the topology snapshot and the network
// configuration rule.
//
// Pure functions and plain values; any thread.

#include "timecode/MIDIBackend.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tolvek {

struct CoreMIDISourceTopologySnapshot {
    // Every non-zero source, ascending.
    std::vector<MIDIEndpointRef> allSources;
    // The local (non-network) ones among them, ascending.
    std::vector<MIDIEndpointRef> usbSources;

    friend bool operator==(const CoreMIDISourceTopologySnapshot&, const CoreMIDISourceTopologySnapshot&) = default;
};

// The display name, the name and the driver owner, lower-cased and joined by
// blanks, contain "network", "session" or "applemididriver".
bool isNetworkMIDISource(const MIDISourceProperties& properties);

// The display name, else the name, else "Source " and the endpoint number.
QString sourceDisplayName(MIDIEndpointRef source, const MIDISourceProperties& properties);

struct MIDIInputSelection {
    std::vector<MIDIEndpointRef> sources;
    // True when local sources were given priority.
    bool localPriority = false;

    friend bool operator==(const MIDIInputSelection&, const MIDIInputSelection&) = default;
};

// All sources unless local ones are preferred and present; then only the local
// ones, in the order of `all`.
MIDIInputSelection selectInputSources(const std::vector<MIDIEndpointRef>& all, const QSet<MIDIEndpointRef>& usb,
                                      bool preferUSB);

struct MIDINetworkConfiguration {
    // Trimmed; none when no network peer is configured.
    std::optional<QString> host;
    uint16_t port = 0;

    friend bool operator==(const MIDINetworkConfiguration&, const MIDINetworkConfiguration&) = default;
};

// Nothing for a port below 1024, 8554 or 65535; otherwise the host trimmed of
// white space and line ends (empty: none) and the port.
std::optional<MIDINetworkConfiguration> normalizedNetworkConfiguration(const QString& host, uint16_t port);

}  // namespace tolvek
