#pragma once
// Small values the camera view model hands out: where the audio meter takes
// its levels from, and a cue fire waiting for its parameters.

#include "model/CueState.h"
#include "platform/MediaTime.h"

#include <QString>

#include <cstdint>

namespace tolvek::viewmodel {

// Where the audio level meter takes its levels from.
struct AudioMeteringMode {
    enum class Kind { coreAudioDevice, externalSource, inactive };
    Kind kind = Kind::inactive;
    QString deviceID;  // coreAudioDevice only
    friend bool operator==(const AudioMeteringMode&, const AudioMeteringMode&) = default;
};

// A cue fire seen on the followed cue list, waiting for the cue's parameters.
struct PendingCueFire {
    QString cueNumber;      // normalised
    QString cueListNumber;  // decimal key of the followed list at detection
    MediaTime clockTime;    // host clock at detection
    QString cueText;
    QString cueTextRemainder;
    int32_t cueTimeMs = 0;
    CueStatesByList cueStatesByList;  // the followed list's state alone
};

}  // namespace tolvek::viewmodel
