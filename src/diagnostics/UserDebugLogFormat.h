#pragma once
// The text of the user debug log: its lines, its rotation marker and where a
// rotation cuts. Pure functions; UserDebugLog.cpp does the file work.

#include "LogText.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>

namespace tolvek::userdebuglog {

// A line that would take the file past this size rotates the file first.
inline constexpr qint64 kRotationLimitBytes = 2'097'152;
// A rotation keeps at most this many bytes of the old content.
inline constexpr qint64 kKeptTailBytes = 1'048'576;
// Lines waiting for the log queue hold at most this much text (or one line of
// any length); a line that would pass it is dropped and counted, so a flood of
// lines faster than the file takes them does not take the memory.
inline constexpr qint64 kPendingLimitBytes = 2'097'152;

// "[yyyy-MM-dd HH:mm:ss.SSS M] message (File.cpp:12)\n": local time of the
// call, "M" on the main thread and "B" elsewhere, the message unchanged, the
// last path component of the file argument and the line in decimal.
QByteArray formatLine(const QString& message, const char* file, int line, logtext::WallClock::time_point when,
                      bool onMainThread);

// The message of the line that records how many lines were dropped because the
// queue was full.
QString droppedLinesMessage(uint64_t count);

// "[log rotated at 2026-03-14 20:15:02 +0000; kept last N bytes]\n".
QByteArray rotationMarker(logtext::WallClock::time_point when, qint64 keptBytes);

// How many bytes at the start of a tail cut at an arbitrary byte position
// belong to a character that began before the cut (UTF-8 continuation bytes,
// at most 3). Skipping them keeps the tail valid UTF-8.
qsizetype partialCharacterBytes(QByteArrayView tail);

}  // namespace tolvek::userdebuglog
