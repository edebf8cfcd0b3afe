#pragma once
// The timecode value of the whole system: the MIDI Time Code frame rates, one
// hh:mm:ss:ff value with its text forms and frame arithmetic.
//
// Plain values: copyable, no locks, usable from any thread.

#include <QString>
#include <QHashFunctions>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace tolvek {

// The raw value is the MIDI Time Code rate code (the two rate bits of the
// hours byte).
enum class MIDITimecodeFrameRate : uint8_t {
    mtc24 = 0,
    mtc25 = 1,
    mtc2997d = 2,  // 29.97 drop-frame
    mtc30 = 3,     // 30 non-drop
};

// Every rate in raw order.
inline constexpr std::array<MIDITimecodeFrameRate, 4> allMIDITimecodeFrameRates{
    MIDITimecodeFrameRate::mtc24, MIDITimecodeFrameRate::mtc25, MIDITimecodeFrameRate::mtc2997d,
    MIDITimecodeFrameRate::mtc30};

// 24.0, 25.0, 29.97 (the double nearest to it) and 30.0.
double framesPerSecond(MIDITimecodeFrameRate rate);
// Frame numbers per second: 24, 25, 30, 30 (frames run 0 to this − 1).
int frameCountPerSecond(MIDITimecodeFrameRate rate);
bool isDropFrame(MIDITimecodeFrameRate rate);
// "24 fps", "25 fps", "30 fps drop", "30 fps non-drop".
QString stringValue(MIDITimecodeFrameRate rate);
// The rate of an MTC hours byte: (byte >> 5) & 3; every byte gives a rate.
MIDITimecodeFrameRate frameRateOfHoursByte(uint8_t hoursByte);

inline size_t qHash(MIDITimecodeFrameRate rate, size_t seed = 0) noexcept {
    return ::qHash(static_cast<uint8_t>(rate), seed);
}

struct MIDITimecode {
    // Stored as given; the parsers check ranges, construction does not.
    uint8_t hours = 0;
    uint8_t minutes = 0;
    uint8_t seconds = 0;
    uint8_t frames = 0;
    MIDITimecodeFrameRate frameRate = MIDITimecodeFrameRate::mtc30;

    // The separator between hours, minutes and seconds is always ":".
    static constexpr QChar separator() { return QChar(u':'); }

    // hh:mm:ss:ff text at the given rate. The text is split at every ":" and
    // ";" (empty parts dropped); exactly four strict decimal numbers are
    // required, hours < 24, minutes and seconds < 60, frames a valid frame
    // number of the rate. Which separators were used does not matter.
    static std::optional<MIDITimecode> fromString(const QString& text, MIDITimecodeFrameRate rate);

    // The text form of an MTC Full Frame message, "f0 7f 7f 1 1 hh mm ss ff f7"
    // (lower-case hexadecimal bytes, single spaces); the rate comes from the
    // hours byte. Nothing on any malformed or out-of-range input.
    static std::optional<MIDITimecode> fromFullFrame(const QString& text);

    // "hh:mm:ss:ff", with ";" before the frames at 29.97 drop-frame; each
    // number printed "%02d".
    QString stringValue() const;

    // The value moved by a signed number of frames, with the one-frame step of
    // its rate (drop-frame labels skipped at 29.97; hours wrap from 23). The
    // result is the same as stepping one frame at a time; valid values are
    // moved in constant time.
    MIDITimecode advanced(int64_t frameCount) const;

    friend bool operator==(const MIDITimecode&, const MIDITimecode&) = default;
};

}  // namespace tolvek
