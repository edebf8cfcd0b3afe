#pragma once
// The timecode receiver in use; it also tags every timecode sample with the
// receiver that made it. The integer form (stored by the settings) is the
// case's position: off 0, udp 1, coreMIDI 2, artNet 3, etcResponseGW 4.
//
// Stand-in until the settings define this type in the model; the timecode
// values use only its equality.

#include <cstdint>

namespace tolvek {

enum class TimecodeInputSource : uint8_t {
    off = 0,
    udp = 1,
    coreMIDI = 2,
    artNet = 3,
    etcResponseGW = 4,
};

}  // namespace tolvek
