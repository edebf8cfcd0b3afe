#pragma once
// One event of a recording's timeline (a cue fired or completed, a marker, a
// scene) and its entry in the movie's timed-metadata track.
//
// Plain values; safe to use from any thread.

#include "model/Marker.h"
#include "platform/MediaTime.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

namespace tolvek {

// The event kind; written as this integer wherever an event is written.
enum class RecordingTimelineMetadataEventType : int {
    cueFired = 1,
    cueComplete = 2,
    mark = 3,
    scene = 4,
};

constexpr int rawValue(RecordingTimelineMetadataEventType type) { return static_cast<int>(type); }
// Any integer outside 1 to 4 gives no kind.
std::optional<RecordingTimelineMetadataEventType> recordingTimelineMetadataEventTypeFromRawValue(int64_t rawValue);

// The one-letter code of a marker colour in a timeline entry: a colour and its
// alias give the same letter (r, m, p, b, c, t, g, a, o, v); "t" for no colour.
QString timelineColorCode(std::optional<MarkerColor> color);

struct RecordingTimelineMetadataEvent {
    RecordingTimelineMetadataEventType eventType = RecordingTimelineMetadataEventType::cueFired;
    QString cueList;             // cue list number as text
    QString cueNumber;           // cue number as text
    QString colorCode;           // short lower-case code, possibly empty
    QString text;                // cue label or marker text
    int32_t cueTimeMs = 0;       // cue time as the console reported it; 0 for markers
    QString wallTimestamp;       // "yyyy-MM-dd HH:mm:ss" on the NTP-adjusted clock
    QString fileTimecode;        // "%02d:%02d:%02d.%02d" position in the file, set by capture; empty until then
    MediaTime triggerClockTime;  // host-clock time of the event; orders entries, not written

    bool operator==(const RecordingTimelineMetadataEvent&) const = default;

    // A marker event: cue list "1" when none is given, text "Marker" when none
    // (or an empty one) is given, the colour's one-letter code (see
    // timelineColorCode), cue number empty and cue time 0.
    static RecordingTimelineMetadataEvent marker(const std::optional<QString>& cueList,
                                                 const std::optional<QString>& text, std::optional<MarkerColor> color,
                                                 const QString& wallTimestamp, MediaTime triggerClockTime);

    // The timed-metadata entry: a compact JSON array (UTF-8, no white space)
    // of eight values by position — kind (number), cue list, cue number,
    // colour code, text, cue time in ms (number), wall timestamp, file
    // timecode. Gives nothing when a text is not valid UTF-16 and so cannot
    // be serialised.
    std::optional<QByteArray> jsonEntry() const;
};

}  // namespace tolvek
