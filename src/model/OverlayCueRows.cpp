/*
 * Turns a snapshot's cue states into the rows the overlay draws. makeOverlayRows() normalises the
 * selection and takes one of two routes: a single selected list gives one row directly, anything
 * else goes through overlayCueStates(), which picks, filters and orders the states before they are
 * cut to the row limit. AllowedLists carries the selection as a test on 64-bit numbers, and keys
 * that are not integers are handled by a second pass. hasVisibleCueText() then judges finished
 * rows. Nothing is kept between calls.
 */
#include "OverlayCueRows.h"

#include "model/CueText.h"
#include "model/EosCueListOption.h"
#include "platform/NumberParse.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tolvek {
namespace {

std::optional<int64_t> trimmedInteger(const QString& text) { return parseInt64(text.trimmed()); }

// Which lists a normalised selection lets through.
struct AllowedLists {
    bool all = false;
    QSet<int> numbers;

    // The range test comes before the cast to int, because a large key could otherwise narrow onto
    // a real list: 4294967297 would become 1. With `all` set even zero and negative numbers pass.
    bool allows(int64_t number) const {
        if (all) return true;
        return number >= 1 && number <= kMaxCueListNumber && numbers.contains(static_cast<int>(number));
    }
};

// A 0 anywhere in the normalised selection means all lists; `numbers` then stays empty, as
// allows() returns before reading it.
AllowedLists allowedLists(const QSet<int>& selection) {
    const QSet<int> normalized = normalizedEosCueListSelection(selection);
    AllowedLists allowed;
    allowed.all = normalized.contains(0);
    if (!allowed.all) allowed.numbers = normalized;
    return allowed;
}

// Code point order (surrogate pairs sort above the rest of the BMP).
bool codePointsPrecede(const QString& a, const QString& b) {
    // Comparing the UTF-16 units directly would put U+1F600, stored as D83D DE00, before U+FF21;
    // as UCS-4 it comes after.
    const QList<uint> left = a.toUcs4();
    const QList<uint> right = b.toUcs4();
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end());
}

// Canonically equal spellings, such as a composed and a decomposed "é", precede each other in
// neither direction, so sorting treats them as ties.
bool textPrecedes(const QString& a, const QString& b) {
    if (a == b) return false;
    return codePointsPrecede(a.normalized(QString::NormalizationForm_C), b.normalized(QString::NormalizationForm_C));
}

// Leaves badge, scale and emphasis at their defaults; they depend on the row's place, which the
// caller knows.
OverlayCueRow rowFromState(const CueListCurrentCueState& state) {
    OverlayCueRow row;
    row.cueListNumber = state.cueListNumber;
    row.cueNumber = state.cueNumber;
    row.cueTextRemainder = state.cueTextRemainder;
    row.percentComplete = state.percentComplete;
    return row;
}

}  // namespace

bool cueListKeyPrecedes(const QString& a, const QString& b) {
    constexpr int64_t last = std::numeric_limits<int64_t>::max();
    // Numeric comparison puts "2" before "10". Keys that do not parse share the largest value, so
    // among themselves the text decides.
    const int64_t left = trimmedInteger(a).value_or(last);
    const int64_t right = trimmedInteger(b).value_or(last);
    if (left != right) return left < right;
    return textPrecedes(a, b);
}

QList<CueListCurrentCueState> overlayCueStates(const CueStatesByList& statesByList,
                                               const QList<int>& discoveredCueListNumbers, const QSet<int>& selection) {
    const AllowedLists allowed = allowedLists(selection);

    QList<int64_t> candidates;
    if (discoveredCueListNumbers.isEmpty()) {
        for (auto it = statesByList.keyBegin(); it != statesByList.keyEnd(); ++it) {
            // Keys that are not integers are left out here; they can only appear through the
            // fallback pass below.
            if (const auto number = trimmedInteger(*it)) candidates.append(*number);
        }
        std::sort(candidates.begin(), candidates.end());
    } else {
        for (int number : discoveredCueListNumbers) candidates.append(number);
    }

    QList<CueListCurrentCueState> result;
    QSet<int64_t> seen;
    for (int64_t number : candidates) {
        // Marked as seen before the filter and the lookup, so a repeated number keeps its first
        // position and is tried once.
        if (seen.contains(number)) continue;
        seen.insert(number);
        if (!allowed.allows(number)) continue;
        // The lookup uses the plain decimal spelling: keys "2" and "+2" both yield candidate 2,
        // and the entry under "2" is the one read.
        const auto found = statesByList.constFind(QString::number(number));
        if (found != statesByList.constEnd()) result.append(*found);
    }
    if (!result.isEmpty()) return result;

    // The fallback tests the number inside each state, not its map key, and drops no repeats. When
    // all lists are allowed, states without an integer number get in too.
    for (const CueListCurrentCueState& state : statesByList) {
        if (allowed.all) {
            result.append(state);
            continue;
        }
        const auto number = trimmedInteger(state.cueListNumber);
        if (number && allowed.allows(*number)) result.append(state);
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const CueListCurrentCueState& a, const CueListCurrentCueState& b) {
                         return cueListKeyPrecedes(a.cueListNumber, b.cueListNumber);
                     });
    return result;
}

QList<OverlayCueRow> makeOverlayRows(const OverlaySnapshot& snapshot) {
    const QSet<int> selection = normalizedEosCueListSelection(snapshot.selectedCueListSelection);
    // An empty normalised selection also counts as single. With selectedCueList 3, {3} takes this
    // branch while {1, 3} does not. The row follows selectedCueList, not the set's member.
    if (snapshot.selectedCueList != 0 && !selection.contains(0) && selection.size() < 2) {
        const QString key = QString::number(snapshot.selectedCueList);
        OverlayCueRow row;
        const auto found = snapshot.currentCueStatesByList.constFind(key);
        if (found != snapshot.currentCueStatesByList.constEnd()) {
            row = rowFromState(*found);
        } else {
            row.cueListNumber = key;
            row.cueNumber = snapshot.cueNumber;
            // Without a state of its own the list shows the flat fields: the
            // remainder, else the label unless it only repeats the number.
            row.cueTextRemainder = cueDisplayText(snapshot.cueNumber, snapshot.cueText, snapshot.cueTextRemainder);
            row.percentComplete = snapshot.eosCuePercentComplete;
        }
        row.showListBadge = !isMainCueListKey(key);
        row.rowScale = 1.0;
        row.isEmphasized = true;
        return {row};
    }

    QList<CueListCurrentCueState> states = overlayCueStates(
        snapshot.currentCueStatesByList, snapshot.discoveredCueListNumbers, snapshot.selectedCueListSelection);
    // Cut after ordering, so the states kept are the first in display order.
    if (states.size() > maximumOverlayCueRows) states.resize(maximumOverlayCueRows);

    QList<OverlayCueRow> rows;
    rows.reserve(states.size());
    for (const CueListCurrentCueState& state : states) {
        OverlayCueRow row = rowFromState(state);
        row.showListBadge = states.size() > 1 || !isMainCueListKey(state.cueListNumber);
        // Must be read before the append. Nine states give six rows: the first at 1.0 and
        // emphasised, five at 0.66.
        const bool first = rows.isEmpty();
        row.rowScale = first ? 1.0 : secondaryOverlayCueRowScale;
        row.isEmphasized = first;
        rows.append(row);
    }
    return rows;
}

// No rows gives false, and progress alone does not make a row visible.
bool hasVisibleCueText(const QList<OverlayCueRow>& rows) {
    return std::any_of(rows.begin(), rows.end(), [](const OverlayCueRow& row) {
        return row.showListBadge || !row.cueNumber.trimmed().isEmpty() || !row.cueTextRemainder.trimmed().isEmpty();
    });
}

}  // namespace tolvek
