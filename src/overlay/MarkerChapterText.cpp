/*
 * Builds timeline events and chapter titles from raw cue and marker texts. The event builders
 * normalise the number and list key themselves, while the look-ups normalise just the stored
 * number and compare it with the argument, so their callers must pass a number that is already
 * normalised. The three look-ups share one matching helper and differ in the field they read.
 * Title cleaning runs in a fixed order, because each pattern is anchored to the end that the step
 * before it leaves.
 */
#include "overlay/MarkerChapterText.h"

#include "model/GraphemeText.h"
#include "overlay/CueText.h"
#include "platform/NumberParse.h"

#include <QRegularExpression>

#include <cmath>
#include <cstdio>

namespace tolvek {
namespace {

// The Unicode option lets \d match decimal digits of other scripts as well as 0-9.
QRegularExpression unicodePattern(const QString& pattern) {
    return QRegularExpression(pattern, QRegularExpression::UseUnicodePropertiesOption);
}

// The trailing duration patterns of a chapter title, applied in this order
// before the progress suffixes.
struct ChapterPatterns {
    // Matches a tail such as " 3.5s 45%". It must run before the plain duration pattern, which
    // can't match while a percentage still follows the "s"; "Go 3s 45%" would otherwise lose its
    // percentage and keep "3s".
    QRegularExpression durationAndPercent =
        unicodePattern(regexWhiteSpace + QStringLiteral("+\\d+(?:\\.\\d+)?s") + regexWhiteSpace +
                       QStringLiteral("+\\d{1,3}%") + regexWhiteSpace + QStringLiteral("*$"));
    // White space is required before the digits, so a title that is nothing but "3s" passes
    // through here and is left to the bare-duration test.
    QRegularExpression duration =
        unicodePattern(regexWhiteSpace + QStringLiteral("+\\d+(?:\\.\\d+)?s") + regexWhiteSpace + QStringLiteral("*$"));
    QRegularExpression bareDuration = unicodePattern(QStringLiteral("\\A\\d+(?:\\.\\d+)?s\\z"));
};

const ChapterPatterns& chapterPatterns() {
    // One compiled set per thread: matching never shares a pattern object.
    thread_local const ChapterPatterns patterns;
    return patterns;
}

// The entry of `list` when it shows `cueNumber`.
const CueListCurrentCueState* matchingEntry(const QString& list, const QString& cueNumber,
                                            const CueStatesByList& states) {
    const auto found = states.constFind(list);
    if (found == states.constEnd()) return nullptr;
    if (!graphemes::canonicallyEqual(normalizedCueNumber(found->cueNumber), cueNumber)) return nullptr;
    // The pointer refers into the caller's map, so it is usable only while that map lives
    // unchanged.
    return &*found;
}

// A key that is blank after normalising falls back to list "1", so an event's list is not left
// empty.
QString eventCueList(const QString& cueList) {
    const QString key = normalizedCueListKey(cueList).trimmed();
    return key.isEmpty() ? QStringLiteral("1") : key;
}

}  // namespace

RecordingTimelineMetadataEvent markerTimelineEvent(const QString& cueList, const QString& cueNumber,
                                                   const QString& text, std::optional<MarkerColor> color) {
    RecordingTimelineMetadataEvent event;
    event.eventType = RecordingTimelineMetadataEventType::mark;
    // An empty number is accepted here, unlike in a scene event: a marker need not belong to a
    // cue.
    event.cueNumber = normalizedCueNumber(cueNumber).trimmed();
    event.text = nonEmptyTrimmed(text, QStringLiteral("Marker")).trimmed();
    QString code = markerColorCode(color);
    if (code.isEmpty()) code = QStringLiteral("t");
    event.colorCode = code.trimmed().toLower();
    event.cueList = eventCueList(cueList);
    event.cueTimeMs = 0;
    event.triggerClockTime = MediaTime::invalid();
    return event;
}

std::optional<RecordingTimelineMetadataEvent> sceneTimelineEvent(const QString& cueList, const QString& cueNumber,
                                                                 const QString& text) {
    const QString number = normalizedCueNumber(cueNumber);
    if (number.isEmpty()) return std::nullopt;
    // With an empty fallback, blank text comes back empty and is rejected by the next test.
    const QString sceneText = nonEmptyTrimmed(text, QString());
    if (sceneText.isEmpty()) return std::nullopt;
    RecordingTimelineMetadataEvent event;
    event.eventType = RecordingTimelineMetadataEventType::scene;
    event.cueList = eventCueList(cueList);
    event.cueNumber = number.trimmed();
    event.text = sceneText.trimmed();
    event.cueTimeMs = 0;
    event.triggerClockTime = MediaTime::invalid();
    return event;
}

std::optional<QString> cueParameterLabel(const QString& list, const QString& cueNumber, const CueStatesByList& states) {
    const CueListCurrentCueState* entry = matchingEntry(list, cueNumber, states);
    if (!entry || !entry->parameters.label) return std::nullopt;
    const QString label = entry->parameters.label->trimmed();
    if (label.isEmpty()) return std::nullopt;
    return label;
}

std::optional<QString> cueLabel(const QString& list, const QString& cueNumber, const CueStatesByList& states) {
    const CueListCurrentCueState* entry = matchingEntry(list, cueNumber, states);
    if (!entry) return std::nullopt;
    const QString label = entry->cueLabel.trimmed();
    if (label.isEmpty()) return std::nullopt;
    return label;
}

QString followHangCode(const QString& list, const QString& cueNumber, const CueStatesByList& states) {
    const CueListCurrentCueState* entry = matchingEntry(list, cueNumber, states);
    if (!entry) return QString();
    const bool follow = entry->eosCueFollowTimeMs > 0;
    const bool hang = entry->eosCueHangTimeMs > 0;
    if (follow && !hang) return QStringLiteral("f");
    if (hang && !follow) return QStringLiteral("h");
    return QString();
}

QString chapterTitle(const QString& cueText, const QString& cueNumber) {
    QString title = cueText.trimmed();
    if (title.isEmpty()) return title;

    // Longer forms come before their shorter beginnings. Were "Q5 " tried before "Q5 - ", the
    // title "Q5 - Blackout" would become "- Blackout".
    const QString candidates[] = {
        u'Q' + cueNumber + QStringLiteral(" - "),
        u'Q' + cueNumber + u' ',
        cueNumber + QStringLiteral(" - "),
        cueNumber + u' ',
    };
    for (const QString& candidate : candidates) {
        // The head is cut by character count, not by code units, because the title may spell an
        // accented letter with a different number of units than the candidate does. Both sides are
        // then brought to NFC before they are compared.
        const qsizetype end = graphemes::offsetAfter(title, graphemes::count(candidate));
        if (end < 0) continue;
        const QString head = title.left(end).normalized(QString::NormalizationForm_C);
        if (head.compare(candidate.normalized(QString::NormalizationForm_C), Qt::CaseInsensitive) == 0) {
            title = title.mid(end).trimmed();
            // Stopping after one hit keeps a number that belongs to the text: "5 5 Doors" for cue
            // 5 becomes "5 Doors".
            break;
        }
    }

    const ChapterPatterns& patterns = chapterPatterns();
    title = removingFirstMatch(title, patterns.durationAndPercent);
    title = removingFirstMatch(title, patterns.duration);
    title = stripProgressSuffix(title);

    // The title was trimmed, so a bare "5" could not match the candidate "5 " above and is caught
    // here instead.
    if (graphemes::canonicallyEqual(title, cueNumber)) return QString();
    if (patterns.bareDuration.match(title).hasMatch()) return QString();
    return title;
}

QString markerColorCode(std::optional<MarkerColor> color) { return color ? timelineColorCode(color) : QString(); }

QString formatChapterTime(const MediaTime& time) {
    const QString zero = QStringLiteral("00:00:00.00");
    if (!time.isNumeric()) return zero;
    const double seconds = time.seconds();
    if (!std::isfinite(seconds) || seconds < 0) return zero;
    const auto whole = checkedInt64(seconds);
    if (!whole) return zero;  // 2^63 s or more: not a time a recording reaches
    // The fraction is cut, not rounded, so it can't reach 100 and need a carry: 59.999 s gives
    // "00:00:59.99", and 3661.5 s gives "01:01:01.50".
    const auto hundredths = checkedInt64((seconds - static_cast<double>(*whole)) * 100.0).value_or(0);
    const long long hours = *whole / 3600;
    const long long minutes = (*whole % 3600) / 60;
    const long long secs = *whole % 60;
    // Hours have at most 16 digits for a 64-bit second count, so 64 bytes hold the longest text.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld.%02lld", hours, minutes, secs,
                  static_cast<long long>(hundredths));
    return QString::fromLatin1(buffer);
}

std::optional<QByteArray> jsonData(const RecordingTimelineMetadataEvent& event) { return event.jsonEntry(); }

}  // namespace tolvek
