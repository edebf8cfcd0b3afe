#pragma once
// The cue rows of the overlay: which cue lists appear, in which order, and the
// row values drawn for each (badge, cue number, text, progress, size).
//
// Pure functions over their arguments; any thread.

#include "model/CueState.h"
#include "model/OverlaySnapshot.h"

#include <QList>
#include <QSet>
#include <QString>

namespace tolvek {

struct OverlayCueRow {
    QString cueListNumber;  // such as "1" or "12"
    QString cueNumber;
    QString cueTextRemainder;    // printed after the number
    double percentComplete = 0;  // 0 to 100
    bool showListBadge = false;
    double rowScale = 1.0;      // 1.0 for the first row, secondaryRowScale after it
    bool isEmphasized = false;  // the first row only

    friend bool operator==(const OverlayCueRow&, const OverlayCueRow&) = default;
};

inline constexpr int maximumOverlayCueRows = 6;
inline constexpr double secondaryOverlayCueRowScale = 0.66;

// The rows to draw for a snapshot, at most maximumOverlayCueRows; possibly none.
// A single selected list (not 0, one member) gives one row, from that list's
// state or, without one, from the snapshot's flat cue fields.
QList<OverlayCueRow> makeOverlayRows(const OverlaySnapshot& snapshot);

// The states to show, in display order: the discovered lists in the console's
// order (repeats dropped), or without discovered lists the integer keys in
// ascending order, each only when allowed by the normalised selection and
// present in the map; when that finds none, every allowed state sorted with
// cueListKeyPrecedes(). A number reached through several keys ("2", "+2")
// appears once.
QList<CueListCurrentCueState> overlayCueStates(const CueStatesByList& statesByList,
                                               const QList<int>& discoveredCueListNumbers, const QSet<int>& selection);

// Cue-list key order: keys compare as trimmed decimal integers (optional sign;
// anything else, empty or overflowing sorts last), equal integers by their
// untrimmed texts (code point order of the canonical forms). Strict: a key
// does not precede itself.
bool cueListKeyPrecedes(const QString& a, const QString& b);

// True when a row has a badge, or a cue number or remainder that is not blank.
bool hasVisibleCueText(const QList<OverlayCueRow>& rows);

}  // namespace tolvek
