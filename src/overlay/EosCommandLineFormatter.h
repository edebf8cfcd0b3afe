#pragma once
// Turns the command line an Eos console reports ("LIVE: Cue 5 : Chan 1 At
// Full #") into the console mode and styled segments for the command-line bar:
// the part up to and including the second ":" is primary, the rest secondary
// (errorSecondary when the line contains "Error:"), and a trailing "#" becomes
// a primary U+2666 segment.
//
// Pure, never fails; any thread. Characters are user-perceived characters.

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <cstdint>

namespace tolvek {

class EosCommandLineFormatter {
public:
    EosCommandLineFormatter() = delete;

    enum class SegmentRole : uint8_t { primary, secondary, errorSecondary };
    enum class Mode : uint8_t { live, blind, other };

    struct Segment {
        QString text;
        SegmentRole role = SegmentRole::primary;
        friend bool operator==(const Segment&, const Segment&) = default;
    };

    struct Formatted {
        Mode mode = Mode::other;
        QList<Segment> segments;
        friend bool operator==(const Formatted&, const Formatted&) = default;
    };

    // The mode (the upper-cased line begins with "LIVE:" or "BLIND:", no
    // trimming) and replaceTrailingTerminator(applyErrorRole(splitSegments(line), line)).
    static Formatted format(const QString& line);
    // No segments for an empty line; one primary segment for a line with fewer
    // than two colons; else the line up to and including its second colon
    // (primary) and the non-empty rest (secondary), neither trimmed.
    static QList<Segment> splitSegments(const QString& line);
    // Every secondary segment becomes errorSecondary when the command line
    // contains "Error:" (case-sensitive).
    static QList<Segment> applyErrorRole(QList<Segment> segments, const QString& commandLine);
    // When the last segment ends in "#": that one "#" is removed (an emptied
    // segment is dropped) and a primary U+2666 segment is appended.
    static QList<Segment> replaceTrailingTerminator(QList<Segment> segments);
};

inline size_t qHash(EosCommandLineFormatter::SegmentRole role, size_t seed = 0) noexcept {
    return ::qHash(static_cast<uint8_t>(role), seed);
}

}  // namespace tolvek
