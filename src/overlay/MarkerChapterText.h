#pragma once
// Texts and records that a recording carries for markers and cues: the marker
// and scene events of the timed-metadata track, chapter titles cleaned of cue
// numbers, durations and progress percentages, look-ups in the per-list cue
// state, the one-letter marker colour code, the chapter time text and the
// JSON form of one timed-metadata event.
//
// Pure functions: no state, no lock, no errors; any thread. Trimming removes
// white space and line breaks from both ends; invisible format characters
// (the zero-width marks of chapter titles, U+200B and friends) are not white
// space and survive every step.

#include "model/CueState.h"
#include "model/Marker.h"
#include "model/RecordingTimelineEvent.h"
#include "platform/MediaTime.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tolvek {

// A `mark` event: the normalised cue number (may be empty), the trimmed text or
// "Marker", the colour's code or "t" without a colour, the normalised list key.
// Times and positions are left for the capture side (cue time 0, empty wall
// timestamp and file timecode, invalid trigger time).
RecordingTimelineMetadataEvent markerTimelineEvent(const QString& cueList, const QString& cueNumber,
                                                   const QString& text, std::optional<MarkerColor> color);

// A `scene` event, or nothing when the normalised cue number or the trimmed
// scene text is empty.
std::optional<RecordingTimelineMetadataEvent> sceneTimelineEvent(const QString& cueList, const QString& cueNumber,
                                                                 const QString& text);

// Look-ups in the cue-list state map. The key is used exactly as passed; an
// entry applies only when the normalised form of its cue number equals
// `cueNumber` (a normalised cue number) exactly.
// The entry's trimmed parameter label; nothing when absent or blank.
std::optional<QString> cueParameterLabel(const QString& list, const QString& cueNumber, const CueStatesByList& states);
// The entry's trimmed cue label; nothing when blank.
std::optional<QString> cueLabel(const QString& list, const QString& cueNumber, const CueStatesByList& states);
// "f" for a follow time alone, "h" for a hang time alone, else empty; times of
// 0 or below count as absent.
QString followHangCode(const QString& list, const QString& cueNumber, const CueStatesByList& states);

// The cue text as a chapter title: trimmed; one cue-number prefix ("Q<n> - ",
// "Q<n> ", "<n> - ", "<n> ", compared without regard to case) removed; then a
// trailing duration-and-percentage, duration, "(nn%)" and bare percentage,
// each removed once in that order. Empty when what is left is the cue number
// itself or a bare duration such as "3s". `cueNumber` is a normalised cue number.
QString chapterTitle(const QString& cueText, const QString& cueNumber);

// The one-letter code of a colour ("r" for both `red` and `r`); empty without one.
QString markerColorCode(std::optional<MarkerColor> color);

// "HH:MM:SS.hh" (hours not wrapped, hundredths truncated); "00:00:00.00" for a
// negative, invalid, infinite or indefinite time.
QString formatChapterTime(const MediaTime& time);

// The compact JSON array of the event's eight timed-metadata values as UTF-8;
// nothing when it cannot be serialised.
std::optional<QByteArray> jsonData(const RecordingTimelineMetadataEvent& event);

}  // namespace tolvek
