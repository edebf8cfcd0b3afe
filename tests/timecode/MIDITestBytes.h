#pragma once
// Byte builders for the MIDI timecode tests: bytes from a list of values, the
// eight quarter-frame messages of one value, and one full-frame message.

#include <QByteArray>

#include <initializer_list>

namespace tolvek::test {

inline QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int value : values) out.append(char(value));
    return out;
}

// F1 xx for each of the eight pieces of a value.
inline QByteArray quarterFrames(int hours, int minutes, int seconds, int frames, int rateCode) {
    return bytes({0xF1, 0x00 | (frames & 0x0F), 0xF1, 0x10 | ((frames >> 4) & 1), 0xF1, 0x20 | (seconds & 0x0F), 0xF1,
                  0x30 | ((seconds >> 4) & 3), 0xF1, 0x40 | (minutes & 0x0F), 0xF1, 0x50 | ((minutes >> 4) & 3), 0xF1,
                  0x60 | (hours & 0x0F), 0xF1, 0x70 | ((hours >> 4) & 1) | (rateCode << 1)});
}

// 01:02:03:04 at 30 fps.
inline const QByteArray kFullFrame = bytes({0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0x02, 0x03, 0x04, 0xF7});

}  // namespace tolvek::test
