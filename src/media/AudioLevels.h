#pragma once
// Level measurement of interleaved PCM audio (pure functions). Kept apart
// from the monitor's QObject header so the meta-object compiler never has to
// read the standard library's newer headers.

#include "media/AudioBuffer.h"
#include "media/AudioStreamDescription.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tolvek::media {

AudioStreamDescription describeAudioBuffer(const AudioBuffer& buffer);

// The levels of one buffer; none when the format is not 32-bit float,
// 16-bit half float or 16-bit integer, or the data holds less than one frame.
std::optional<std::vector<float>> measureAudioLevels(const AudioStreamDescription& format, const uint8_t* data,
                                                     size_t size);

}  // namespace tolvek::media
