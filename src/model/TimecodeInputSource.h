#pragma once
// The timecode receiver in use; it also tags every timecode sample with the
// receiver that made it. Stored by the settings as its integer raw value:
// off 0, udp 1, coreMIDI 2, artNet 3, etcResponseGW 4.
//
// Plain values; any thread.

#include <QList>

#include <cstdint>
#include <optional>

namespace tolvek {

enum class TimecodeInputSource : uint8_t {
    off = 0,
    udp = 1,            // the UDP text timecode receiver
    coreMIDI = 2,       // MIDI timecode (ALSA sequencer or the network MIDI session)
    artNet = 3,         // Art-Net timecode
    etcResponseGW = 4,  // the emulated ETC Response gateway
};

constexpr int rawValue(TimecodeInputSource source) { return static_cast<int>(source); }

// 0 to 4 give their case; any other integer gives nothing.
std::optional<TimecodeInputSource> timecodeInputSourceFromRawValue(int64_t rawValue);

// The sources offered for choice: off, coreMIDI, artNet, etcResponseGW (udp is left out).
const QList<TimecodeInputSource>& selectableTimecodeInputSources();

}  // namespace tolvek
