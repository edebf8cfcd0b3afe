#pragma once
// What the top-level atoms of a QuickTime movie file say about the media in
// it, without decoding: whether any sample bytes can be in the file at all.
// The recovery of cut-off recordings deletes a non-empty file only when this
// scan proves it holds nothing but headers.
//
// Reads atom headers, and the bytes of padding atoms, from the device's
// current content; never writes. Any thread (one device per call).

#include <QIODevice>

namespace tolvek::capture {

enum class MovieFileContent : uint8_t {
    empty,         // no bytes at all
    headersOnly,   // a file type atom first, then only moov (complete or cut),
                   // all-zero padding atoms and empty media data atoms
    mayHoldMedia,  // a media data atom with bytes, a fragment, padding with data
                   // in it (retired atoms), an unknown or malformed atom
};

MovieFileContent scanMovieFileContent(QIODevice& file);

}  // namespace tolvek::capture
