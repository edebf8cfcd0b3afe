/*
 * Parses, prints and moves timecode values at four frame rates. Both parsers reduce their text to
 * four numbers and share one range check. To move a value, advanced turns its label into an index
 * within the day, adds the frames and turns the index back, so labelIndex and labelAt must stay
 * exact inverses. increment and decrement define the single step that this shortcut has to
 * reproduce, and they also carry values that have no index until they reach one that does.
 */
#include "MIDITimecode.h"

#include "platform/NumberParse.h"

#include <QList>
#include <QStringView>
#include <QTextBoundaryFinder>

namespace tolvek {
namespace {

bool isAscii(QStringView text) {
    for (QChar ch : text) {
        if (ch.unicode() > 0x7F) return false;
    }
    return true;
}

// Strict hexadecimal byte: an optional "+", then one or more of 0-9 a-f A-F,
// value at most 255.
std::optional<uint8_t> parseHexByte(QStringView text) {
    if (text.startsWith(u'+')) text = text.mid(1);
    if (text.isEmpty()) return std::nullopt;
    unsigned value = 0;
    for (QChar ch : text) {
        const char16_t c = ch.unicode();
        unsigned digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + digit;
        // Checked after each digit, so the value cannot wrap on long input; leading zeros are
        // still accepted, as in "0ff".
        if (value > 255) return std::nullopt;
    }
    return static_cast<uint8_t>(value);
}

bool isInRange(uint8_t hours, uint8_t minutes, uint8_t seconds, uint8_t frames, MIDITimecodeFrameRate rate) {
    return hours < 24 && minutes < 60 && seconds < 60 && frames < frameCountPerSecond(rate);
}

// Labels per day and per stretch of drop-frame time at 29.97.
constexpr int64_t kDropFramesPerMinute = 1798;  // minutes not divisible by 10
// One full minute of 1800 labels plus nine of 1798 make 17982, and six such stretches make the
// 107892 of an hour.
constexpr int64_t kDropFramesPerTenMinutes = 17982;
constexpr int64_t kDropFramesPerHour = 107892;

// A value the one-frame step keeps inside one cycle of every label of a day.
bool isCycleLabel(const MIDITimecode& tc) {
    if (!isInRange(tc.hours, tc.minutes, tc.seconds, tc.frames, tc.frameRate)) return false;
    // Drop-frame skips frames 0 and 1 at the start of each minute not divisible by 10, so these
    // labels have no index.
    if (isDropFrame(tc.frameRate) && tc.seconds == 0 && tc.frames < 2 && tc.minutes % 10 != 0) return false;
    return true;
}

// Works on a copy. Callers pass 0 to test or index the part within the hour, whatever the hours
// are.
MIDITimecode withHours(MIDITimecode tc, uint8_t hours) {
    tc.hours = hours;
    return tc;
}

int64_t labelsPerDay(MIDITimecodeFrameRate rate) {
    // 2589408 labels at drop-frame; the other rates count every frame, such as 2160000 at 25.
    if (isDropFrame(rate)) return 24 * kDropFramesPerHour;
    return int64_t{24} * 3600 * frameCountPerSecond(rate);
}

int64_t labelIndex(const MIDITimecode& tc) {
    if (isDropFrame(tc.frameRate)) {
        const int64_t tens = tc.minutes / 10;
        const int64_t unit = tc.minutes % 10;
        // The first minute of ten has all 1800 labels; later ones begin at frame 2, hence the 2
        // taken off. 00:00:59;29 has index 1799 and 00:01:00;02 gives 1800 + 0 + 0 + 2 - 2 = 1800,
        // with no gap.
        int64_t inTen = unit == 0 ? int64_t{tc.seconds} * 30 + tc.frames
                                  : 1800 + (unit - 1) * kDropFramesPerMinute + int64_t{tc.seconds} * 30 + tc.frames - 2;
        return tc.hours * kDropFramesPerHour + tens * kDropFramesPerTenMinutes + inTen;
    }
    const int64_t fps = frameCountPerSecond(tc.frameRate);
    return ((int64_t{tc.hours} * 60 + tc.minutes) * 60 + tc.seconds) * fps + tc.frames;
}

// Expects an index from 0 to labelsPerDay - 1, as the hours are not wrapped here.
MIDITimecode labelAt(int64_t index, MIDITimecodeFrameRate rate) {
    MIDITimecode tc;
    tc.frameRate = rate;
    if (isDropFrame(rate)) {
        tc.hours = static_cast<uint8_t>(index / kDropFramesPerHour);
        int64_t rest = index % kDropFramesPerHour;
        const int64_t tens = rest / kDropFramesPerTenMinutes;
        rest %= kDropFramesPerTenMinutes;
        int64_t unit = 0;
        int64_t frameInMinute = rest;
        if (rest >= 1800) {
            unit = 1 + (rest - 1800) / kDropFramesPerMinute;
            // Adds back the two skipped labels: a rest of 1800 gives minute 1, frame 2, and a rest
            // of 3598 gives minute 2, frame 2.
            frameInMinute = (rest - 1800) % kDropFramesPerMinute + 2;
        }
        tc.minutes = static_cast<uint8_t>(tens * 10 + unit);
        tc.seconds = static_cast<uint8_t>(frameInMinute / 30);
        tc.frames = static_cast<uint8_t>(frameInMinute % 30);
        return tc;
    }
    const int64_t fps = frameCountPerSecond(rate);
    tc.frames = static_cast<uint8_t>(index % fps);
    int64_t totalSeconds = index / fps;
    tc.seconds = static_cast<uint8_t>(totalSeconds % 60);
    tc.minutes = static_cast<uint8_t>((totalSeconds / 60) % 60);
    tc.hours = static_cast<uint8_t>(totalSeconds / 3600);
    return tc;
}

void carryMinute(MIDITimecode& tc) {
    if (tc.minutes < 59) {
        ++tc.minutes;
        return;
    }
    tc.minutes = 0;
    // Wraps only at exactly 23. Hours from 24 count on to 255, where the cast to eight bits turns
    // 256 into 0.
    tc.hours = tc.hours == 23 ? 0 : static_cast<uint8_t>(tc.hours + 1);
}

void increment(MIDITimecode& tc) {
    const int count = frameCountPerSecond(tc.frameRate);
    if (isDropFrame(tc.frameRate)) {
        if (tc.frames < 29) {
            ++tc.frames;
            return;
        }
        if (tc.seconds < 59) {
            ++tc.seconds;
            tc.frames = 0;
            return;
        }
        tc.seconds = 0;
        carryMinute(tc);
        // Must follow carryMinute, since the new minute decides whether labels are skipped:
        // 00:00:59;29 goes to 00:01:00;02, but 00:09:59;29 to 00:10:00;00.
        tc.frames = tc.minutes % 10 == 0 ? 0 : 2;
        return;
    }
    if (tc.frames + 1 < count) {
        ++tc.frames;
        return;
    }
    tc.frames = 0;
    if (tc.seconds < 59) {
        ++tc.seconds;
        return;
    }
    tc.seconds = 0;
    carryMinute(tc);
}

void borrowSecond(MIDITimecode& tc) {
    if (tc.seconds > 0) {
        --tc.seconds;
        return;
    }
    tc.seconds = 59;
    if (tc.minutes > 0) {
        --tc.minutes;
        return;
    }
    tc.minutes = 59;
    // Hour 24 steps down to 23 and so enters the normal day, from which it does not return.
    tc.hours = tc.hours == 0 ? 23 : static_cast<uint8_t>(tc.hours - 1);
}

void decrement(MIDITimecode& tc) {
    // The reverse of the drop: 00:01:00;02 goes back to 00:00:59;29. The minute is at least 1
    // here, so no hour has to be borrowed.
    if (isDropFrame(tc.frameRate) && tc.seconds == 0 && tc.frames == 2 && tc.minutes % 10 != 0) {
        --tc.minutes;
        tc.seconds = 59;
        tc.frames = 29;
        return;
    }
    if (tc.frames > 0) {
        --tc.frames;
        return;
    }
    tc.frames = static_cast<uint8_t>(frameCountPerSecond(tc.frameRate) - 1);
    borrowSecond(tc);
}

}  // namespace

double framesPerSecond(MIDITimecodeFrameRate rate) {
    switch (rate) {
        case MIDITimecodeFrameRate::mtc24:
            return 24.0;
        case MIDITimecodeFrameRate::mtc25:
            return 25.0;
        case MIDITimecodeFrameRate::mtc2997d:
            return 29.97;
        case MIDITimecodeFrameRate::mtc30:
            return 30.0;
    }
    return 30.0;
}

int frameCountPerSecond(MIDITimecodeFrameRate rate) {
    switch (rate) {
        case MIDITimecodeFrameRate::mtc24:
            return 24;
        case MIDITimecodeFrameRate::mtc25:
            return 25;
        case MIDITimecodeFrameRate::mtc2997d:
            // Drop-frame leaves out labels, not pictures, so frame numbers still run to 29.
            return 30;
        case MIDITimecodeFrameRate::mtc30:
            return 30;
    }
    return 30;
}

bool isDropFrame(MIDITimecodeFrameRate rate) { return rate == MIDITimecodeFrameRate::mtc2997d; }

QString stringValue(MIDITimecodeFrameRate rate) {
    switch (rate) {
        case MIDITimecodeFrameRate::mtc24:
            return QStringLiteral("24 fps");
        case MIDITimecodeFrameRate::mtc25:
            return QStringLiteral("25 fps");
        case MIDITimecodeFrameRate::mtc2997d:
            return QStringLiteral("30 fps drop");
        case MIDITimecodeFrameRate::mtc30:
            return QStringLiteral("30 fps non-drop");
    }
    return {};
}

MIDITimecodeFrameRate frameRateOfHoursByte(uint8_t hoursByte) {
    // The mask leaves 0 to 3, exactly the values of the enum, so the cast is valid for any byte.
    return static_cast<MIDITimecodeFrameRate>((hoursByte >> 5) & 3);
}

std::optional<MIDITimecode> MIDITimecode::fromString(const QString& input, MIDITimecodeFrameRate rate) {
    // Canonically equivalent separators (U+037E for ";") count as the separator.
    const QString text = isAscii(input) ? input : input.normalized(QString::NormalizationForm_C);
    std::array<uint8_t, 4> numbers{};
    int count = 0;
    qsizetype start = 0;
    // Runs one position past the text, so its end closes the last part just as a separator would.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != u':' && text[i] != u';') continue;
        if (i > start) {
            // Tested before storing, so a fifth non-empty part cannot write past the array.
            if (count == 4) return std::nullopt;
            const auto number = parseUInt8(text.mid(start, i - start));
            if (!number) return std::nullopt;
            numbers[count++] = *number;
        }
        start = i + 1;
    }
    if (count != 4) return std::nullopt;
    if (!isInRange(numbers[0], numbers[1], numbers[2], numbers[3], rate)) return std::nullopt;
    return MIDITimecode{numbers[0], numbers[1], numbers[2], numbers[3], rate};
}

std::optional<MIDITimecode> MIDITimecode::fromFullFrame(const QString& text) {
    static const QString prefix = QStringLiteral("f0 7f 7f 1 1 ");
    if (!text.startsWith(prefix) || !text.endsWith(QStringLiteral("f7"))) return std::nullopt;
    // Drop the last three user-perceived characters: "f", "7" and the one
    // before them, whatever its length in code units.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(text.size() - 2);
    if (!finder.isAtBoundary()) return std::nullopt;
    const qsizetype end = finder.toPreviousBoundary();
    if (end <= prefix.size()) return std::nullopt;
    const QStringView body = QStringView(text).mid(prefix.size(), end - prefix.size());
    if (!isAscii(body)) return std::nullopt;

    // Empty parts are kept so that a doubled space fails the count or the byte parse instead of
    // being ignored.
    const QList<QStringView> parts = body.split(u' ', Qt::KeepEmptyParts);
    if (parts.size() != 4) return std::nullopt;
    std::array<uint8_t, 4> bytes{};
    for (int i = 0; i < 4; ++i) {
        const auto byte = parseHexByte(parts[i]);
        if (!byte) return std::nullopt;
        bytes[i] = *byte;
    }
    const MIDITimecodeFrameRate rate = frameRateOfHoursByte(bytes[0]);
    // The low five bits are the hours: "61" is rate 3 and hour 1. They can reach 31, so the range
    // check below is still needed.
    const uint8_t hours = bytes[0] & 31;
    if (!isInRange(hours, bytes[1], bytes[2], bytes[3], rate)) return std::nullopt;
    return MIDITimecode{hours, bytes[1], bytes[2], bytes[3], rate};
}

QString MIDITimecode::stringValue() const {
    const char frameSeparator = isDropFrame(frameRate) ? ';' : ':';
    return QString::asprintf("%02d:%02d:%02d%c%02d", int{hours}, int{minutes}, int{seconds}, frameSeparator,
                             int{frames});
}

MIDITimecode MIDITimecode::advanced(int64_t frameCount) const {
    MIDITimecode result = *this;
    // Minutes, seconds or frames out of range (possible from quarter frames,
    // which are not range-checked) are stepped one frame at a time; every such
    // value reaches a valid label within a few minutes of frames.
    while (frameCount != 0 && !isCycleLabel(withHours(result, 0))) {
        if (frameCount > 0) {
            increment(result);
            --frameCount;
        } else {
            decrement(result);
            ++frameCount;
        }
    }
    // A move by zero returns the value unchanged, even one that is out of range.
    if (frameCount == 0) return result;

    const MIDITimecodeFrameRate rate = result.frameRate;
    const int64_t cycle = labelsPerDay(rate);
    const int64_t perHour = cycle / 24;
    if (result.hours >= 24) {
        // Hours 24 to 255 count up to 255 and wrap to 0, and count down to 23.
        const int64_t offset = (int64_t{result.hours} - 24) * perHour + labelIndex(withHours(result, 0));
        // Covers the 232 hours from 24 to 255, with index 0 at 24:00:00 and frame 0.
        const int64_t span = (256 - 24) * perHour;
        if (frameCount > 0 && frameCount < span - offset) {
            const int64_t index = offset + frameCount;
            return withHours(labelAt(index % perHour, rate), static_cast<uint8_t>(24 + index / perHour));
        }
        if (frameCount < 0 && -frameCount <= offset) {
            const int64_t index = offset + frameCount;
            return withHours(labelAt(index % perHour, rate), static_cast<uint8_t>(24 + index / perHour));
        }
        if (frameCount > 0) {
            // Reaching the end of the span lands on hour 0, frame 0, so the steps up to there are
            // used up and the rest continues in the day cycle.
            frameCount -= span - offset;
            result = labelAt(0, rate);
        } else {
            // One step more than the offset leaves the span at the day's last label. At 25,
            // 24:00:00:00 moved by -1 uses up its single step and gives 23:59:59:24.
            frameCount += offset + 1;
            result = labelAt(cycle - 1, rate);
        }
    }
    // The count is reduced first so that the sum cannot overflow. A remainder keeps the sign of
    // its dividend, so moving 00:00:00:00 by -1 at 25 gives -1, which the next line turns into
    // 2159999, or 23:59:59:24.
    int64_t index = (labelIndex(result) + frameCount % cycle) % cycle;
    if (index < 0) index += cycle;
    return labelAt(index, rate);
}

}  // namespace tolvek
