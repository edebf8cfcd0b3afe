#pragma once
// The names of recorded movies and photos: date and time of day, weekday,
// show number, show title, tag, the product word and, for photos, the cue, so
// that the files read well in a file manager and sort by time. Also the
// cleaned folder-name text of a title.
//
// Every name fits the file system: a file name is at most 255 bytes of UTF-8
// (ext4's limit), shortened only between user-perceived characters, so a
// long title (or tag, show number or cue) never makes creating the file fail.
//
// Pure functions of their arguments: no state, no files, no lock; any thread.
// Dates are formatted in the device's time zone with the C (POSIX) locale.

#include "model/OverlaySnapshot.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolvek::capture {

// The longest file or folder name, in UTF-8 bytes.
inline constexpr qsizetype kMaximumFileNameBytes = 255;

// "yyyy-MM-dd HH-mm-ss".
QString recordingTimestamp(const QDateTime& date);
// The abbreviated English weekday ("Fri").
QString weekdayStamp(const QDateTime& date);
// "yyyy-MM-dd" (a folder name).
QString dateStamp(const QDateTime& date);

// The trimmed text with every character but A-Z, a-z, 0-9, "-" and "_"
// dropped (the space too); the fallback when nothing is left.
QString sanitizedToken(const QString& text, const QString& fallback);
// The show number for a file name: a whole number as "%03d" (0 gives
// nothing), other text with "." as "-" and only name characters kept; nothing
// when empty or "0".
std::optional<QString> normalizedShowNumber(const QString& rawShowNumber);
// The trimmed text with every character but the name characters and the
// space replaced by a space, white space collapsed; the fallback when empty.
QString sanitizedNameComponent(const QString& text, const QString& fallback);
// The cleaned title without the last word equal to the show number; "Title"
// when nothing is left. Never empty.
QString titleComponent(const QString& title, const std::optional<QString>& showNumber);
// The non-empty parts (each collapsed and trimmed) joined by one space, then
// "." and the extension.
QString composedFileName(const QStringList& parts, const QString& fileExtension);
// The composed name, shortened to at most kMaximumFileNameBytes: the part at
// `trimIndex` loses characters from its end first; should the name still be
// too long with that part empty, the longest part is shortened in turn. A
// negative or out-of-range index shortens only by the longest-part rule.
QString lengthLimitedFileName(const QStringList& parts, qsizetype trimIndex, const QString& fileExtension);
// The trimmed text with / \ ? % * | " < > : and control characters replaced
// (and invisible format characters) by a space, every other character kept,
// white space collapsed; the fallback
// when empty.
QString sanitizedPathText(const QString& text, const QString& fallback);
// The cue label for a file name ("12.5" gives "12p5", "1/12" gives "12",
// "2/7.5" gives "2-7p5"), without spaces; "Unknown" when empty.
QString cueNumberForFileName(const QString& cueLabel);
// The cue label that names a photo: the snapshot's cue number without a
// leading "Q ", else the first word after "Q " of its cue text, else "Unknown".
QString photoCueLabel(const OverlaySnapshot& snapshot);
// The photo's name: date, weekday, show number, show name, tag, "Q" + cue,
// "TolvekPhoto" (manual) or "TolvekSnap" (cue snap), extension "jpg".
QString photoFileName(const QDateTime& date, const OverlaySnapshot& snapshot, const QString& cueLabel, bool isManual);
// A folder name from a title: trimmed, only name characters and the space
// kept (others dropped, not replaced), white space collapsed; "Title" when
// nothing is left. Not shortened here; the media folders shorten it to fit.
QString sanitizedFileName(const QString& text);

// The movie files of one recording, named from the texts given to the start
// of the recording and its start date (both files share it): date, weekday,
// show number, title, tag, "Tolvek" (and "Clean" for the clean file), ".mov".
// The two names differ only in the last part.
QString movieFileName(const QDateTime& date, const QString& title, const QString& rawShowNumber, const QString& tag,
                      bool clean);

// The text cut to at most `maximumBytes` of UTF-8, at the last boundary of
// user-perceived characters that fits.
QString truncatedToUtf8Bytes(const QString& text, qsizetype maximumBytes);

}  // namespace tolvek::capture
