/*
 * Converts between timecode fields and a frame count since midnight. adding() turns its fields
 * into a count, shifts and wraps it, then turns it back into fields, putting the skipped
 * drop-frame numbers in again.
 */
#include "timecode/SMPTETimecode.h"

#include <cmath>

namespace tolvek {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kDroppedPerDay = 2592;
// Ten minutes at 30 numbers a second make 18000, less 2 in nine of the minutes: 17982. A day holds
// 144 such blocks, which gives 2589408 = 2592000 - 2592.
constexpr int64_t kDropFramesPerTenMinutes = 17982;
constexpr int64_t kDropFramesPerMinute = 1798;

}  // namespace

SMPTETimecode SMPTETimecode::fromMIDI(const MIDITimecode& midi) {
    SMPTETimecode tc;
    tc.hours = midi.hours;
    tc.minutes = midi.minutes;
    tc.seconds = midi.seconds;
    tc.frames = midi.frames;
    tc.fps = static_cast<int>(std::lround(framesPerSecond(midi.frameRate)));
    tc.dropFrame = isDropFrame(midi.frameRate);
    return tc;
}

int64_t SMPTETimecode::totalFrames() const {
    const int64_t totalMinutes = int64_t{hours} * 60 + minutes;
    int64_t count = (totalMinutes * 60 + seconds) * fps + frames;
    if (dropFrame) count -= 2 * (totalMinutes - totalMinutes / 10);
    return count;
}

int64_t SMPTETimecode::framesPerDay() const { return int64_t{fps} * kSecondsPerDay - (dropFrame ? kDroppedPerDay : 0); }

SMPTETimecode SMPTETimecode::adding(int64_t count) const {
    const int64_t perDay = framesPerDay();
    if (perDay <= 0 || fps <= 0) return *this;
    // Both operands are reduced before the sum, so a count near the int64_t limits cannot overflow
    // it. The remainder keeps the sign, hence the correction below.
    int64_t n = (totalFrames() % perDay + count % perDay) % perDay;
    if (n < 0) n += perDay;
    if (dropFrame) {
        const int64_t tens = n / kDropFramesPerTenMinutes;
        const int64_t rest = n % kDropFramesPerTenMinutes;
        n += 18 * tens;
        // The first minute of a block has 1800 frames, the others 1798; taking 2 off rest lines
        // the boundaries up. Frame 1800 gives 1798 / 1798 = 1, so n becomes 1802, which reads
        // 00:01:00;02.
        if (rest >= 2) n += 2 * ((rest - 2) / kDropFramesPerMinute);
    }
    SMPTETimecode result = *this;
    result.frames = static_cast<int>(n % fps);
    const int64_t s = n / fps;
    result.seconds = static_cast<int>(s % 60);
    result.minutes = static_cast<int>((s / 60) % 60);
    result.hours = static_cast<int>((s / 3600) % 24);
    return result;
}

}  // namespace tolvek
