/*
 * Builds marker events and turns timeline events into entries of the timed-metadata track.
 * marker() fills in an event, taking its colour letter from timelineColorCode(), and jsonEntry()
 * later writes the event's fields by position. An event from marker() has no file timecode yet, so
 * that must be filled in before jsonEntry() if the entry is to carry one.
 */
#include "model/RecordingTimelineEvent.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tolvek {

// The range is tested on the 64-bit value before the cast. Narrowing first would let 4294967297
// (2^32 + 1) pass as 1, a fired cue. The test relies on the kinds being numbered without gaps.
std::optional<RecordingTimelineMetadataEventType> recordingTimelineMetadataEventTypeFromRawValue(int64_t value) {
    if (value < 1 || value > 4) return std::nullopt;
    return static_cast<RecordingTimelineMetadataEventType>(value);
}

// Teal and no colour both give "t", so a reader of the entry cannot tell them apart.
QString timelineColorCode(std::optional<MarkerColor> color) {
    if (!color) return QStringLiteral("t");
    switch (MarkerColor::Value(*color)) {
        case MarkerColor::red:
        case MarkerColor::r:
            return QStringLiteral("r");
        case MarkerColor::magenta:
        case MarkerColor::m:
            return QStringLiteral("m");
        case MarkerColor::purple:
        case MarkerColor::p:
            return QStringLiteral("p");
        case MarkerColor::blue:
        case MarkerColor::b:
            return QStringLiteral("b");
        case MarkerColor::cyan:
        case MarkerColor::c:
            return QStringLiteral("c");
        case MarkerColor::teal:
        case MarkerColor::t:
            return QStringLiteral("t");
        case MarkerColor::green:
        case MarkerColor::g:
            return QStringLiteral("g");
        case MarkerColor::amber:
        case MarkerColor::a:
            return QStringLiteral("a");
        case MarkerColor::orange:
        case MarkerColor::o:
            return QStringLiteral("o");
        case MarkerColor::violet:
        case MarkerColor::v:
            return QStringLiteral("v");
    }
    // Reached only by a value that matches no case. With no default label, a compiler can still
    // warn about an enumerator left out of the switch.
    return QStringLiteral("t");
}

RecordingTimelineMetadataEvent RecordingTimelineMetadataEvent::marker(const std::optional<QString>& cueList,
                                                                      const std::optional<QString>& text,
                                                                      std::optional<MarkerColor> color,
                                                                      const QString& wallTimestamp,
                                                                      MediaTime triggerClockTime) {
    RecordingTimelineMetadataEvent event;
    event.eventType = RecordingTimelineMetadataEventType::mark;
    // An empty cue list that was given is kept as it is; only a missing one becomes "1". The text
    // below differs: empty and missing are treated alike.
    event.cueList = cueList.value_or(QStringLiteral("1"));
    event.text = text && !text->isEmpty() ? *text : QStringLiteral("Marker");
    event.colorCode = timelineColorCode(color);
    event.cueTimeMs = 0;
    event.wallTimestamp = wallTimestamp;
    event.triggerClockTime = triggerClockTime;
    return event;
}

std::optional<QByteArray> RecordingTimelineMetadataEvent::jsonEntry() const {
    const QString* texts[] = {&cueList, &cueNumber, &colorCode, &text, &wallTimestamp, &fileTimecode};
    for (const QString* field : texts) {
        // A lone surrogate is enough to fail here, and one bad field drops the whole entry.
        if (!field->isValidUtf16()) return std::nullopt;
    }
    // The order is the format: a value inserted or moved shifts the meaning of those after it. A
    // red marker without list or text starts [3,"1","","r","Marker",0.
    const QJsonArray entry = {
        rawValue(eventType), cueList,      cueNumber, colorCode, text, static_cast<qint64>(cueTimeMs),
        wallTimestamp,       fileTimecode,
    };
    return QJsonDocument(entry).toJson(QJsonDocument::Compact);
}

}  // namespace tolvek
