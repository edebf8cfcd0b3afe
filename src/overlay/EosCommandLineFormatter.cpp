/*
 * Each step of the pipeline takes the segment list by value and returns it, so they chain without
 * shared state. "LIVE: Cue 5 : Chan 1 #" becomes primary "LIVE: Cue 5 :", secondary " Chan 1 " and
 * the primary diamond.
 */
#include "EosCommandLineFormatter.h"

#include "model/GraphemeText.h"

namespace tolvek {

EosCommandLineFormatter::Formatted EosCommandLineFormatter::format(const QString& line) {
    Formatted result;
    const QString upper = line.toUpper();
    if (graphemes::startsWith(upper, u"LIVE:"))
        result.mode = Mode::live;
    else if (graphemes::startsWith(upper, u"BLIND:"))
        result.mode = Mode::blind;
    result.segments = replaceTrailingTerminator(applyErrorRole(splitSegments(line), line));
    return result;
}

QList<EosCommandLineFormatter::Segment> EosCommandLineFormatter::splitSegments(const QString& line) {
    if (line.isEmpty()) return {};
    const QList<qsizetype> colons = graphemes::positionsOf(line, u':');
    if (colons.size() < 2) return {Segment{line, SegmentRole::primary}};
    const qsizetype split = colons[1] + 1;
    // The colon of "Error:" counts too: "LIVE: Error: Syntax" splits after index 11, so "LIVE:
    // Error:" stays primary and only " Syntax" takes the error role.
    QList<Segment> segments{Segment{line.left(split), SegmentRole::primary}};
    if (split < line.size()) segments.append(Segment{line.mid(split), SegmentRole::secondary});
    return segments;
}

QList<EosCommandLineFormatter::Segment> EosCommandLineFormatter::applyErrorRole(QList<Segment> segments,
                                                                                const QString& commandLine) {
    if (!graphemes::contains(commandLine, u"Error:")) return segments;
    for (Segment& segment : segments) {
        if (segment.role == SegmentRole::secondary) segment.role = SegmentRole::errorSecondary;
    }
    return segments;
}

QList<EosCommandLineFormatter::Segment> EosCommandLineFormatter::replaceTrailingTerminator(QList<Segment> segments) {
    if (segments.isEmpty() || !graphemes::endsWith(segments.last().text, u"#")) return segments;
    Segment& last = segments.last();
    last.text.chop(1);
    // A line of just "#" leaves an empty segment, which is dropped so that only the diamond
    // remains. The reference `last` dangles after this removal and must not be used below it.
    if (last.text.isEmpty()) segments.removeLast();
    segments.append(Segment{QStringLiteral("\u2666"), SegmentRole::primary});
    return segments;
}

}  // namespace tolvek
