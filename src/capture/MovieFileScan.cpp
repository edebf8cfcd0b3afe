#include "MovieFileScan.h"

#include <QByteArray>

#include <algorithm>
#include <array>

namespace tolvek::capture {
namespace {

uint64_t bigEndian(const char* bytes, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | static_cast<uint8_t>(bytes[i]);
    return value;
}

// True when the bytes [from, to) of the device are all zero.
bool allZero(QIODevice& file, qint64 from, qint64 to) {
    if (!file.seek(from)) return false;
    std::array<char, 64 * 1024> buffer;
    for (qint64 at = from; at < to;) {
        const qint64 wanted = std::min<qint64>(buffer.size(), to - at);
        const qint64 got = file.read(buffer.data(), wanted);
        if (got <= 0) return false;
        if (std::any_of(buffer.begin(), buffer.begin() + got, [](char c) { return c != 0; })) return false;
        at += got;
    }
    return true;
}

}  // namespace

MovieFileContent scanMovieFileContent(QIODevice& file) {
    const qint64 size = file.size();
    if (size <= 0) return MovieFileContent::empty;
    qint64 at = 0;
    while (at < size) {
        char header[16];
        // A cut-off atom header after the file type: nothing of the atom's
        // content is in the file.
        if (size - at < 8 || !file.seek(at) || file.read(header, 8) != 8)
            return at > 0 ? MovieFileContent::headersOnly : MovieFileContent::mayHoldMedia;
        uint64_t atomSize = bigEndian(header, 4);
        const QByteArray type(header + 4, 4);
        qint64 headerSize = 8;
        if (atomSize == 1) {
            if (size - at < 16) return MovieFileContent::headersOnly;
            if (file.read(header + 8, 8) != 8) return MovieFileContent::mayHoldMedia;
            atomSize = bigEndian(header + 8, 8);
            headerSize = 16;
        } else if (atomSize == 0) {
            atomSize = static_cast<uint64_t>(size - at);  // to the end of the file
        }
        if (atomSize < static_cast<uint64_t>(headerSize)) return MovieFileContent::mayHoldMedia;
        const qint64 end = atomSize > static_cast<uint64_t>(size - at) ? size : at + static_cast<qint64>(atomSize);
        const qint64 content = end - at - headerSize;
        if (at == 0 && type != "ftyp") return MovieFileContent::mayHoldMedia;  // not a movie we know
        if (type == "ftyp" || type == "moov") {
            // Headers: sample tables and descriptions, no sample bytes.
        } else if (type == "mdat") {
            if (content > 0) return MovieFileContent::mayHoldMedia;
        } else if (type == "free" || type == "skip" || type == "wide") {
            if (content > 0 && !allZero(file, at + headerSize, end)) return MovieFileContent::mayHoldMedia;
        } else {
            return MovieFileContent::mayHoldMedia;
        }
        at = end;
    }
    return MovieFileContent::headersOnly;
}

}  // namespace tolvek::capture
