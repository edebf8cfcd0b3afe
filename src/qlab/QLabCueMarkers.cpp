/*
 * Turns the table of tracked QLab cues into the list of markers for the overlay. makeCueMarkers
 * uses the payloads only to pick the cues that are not light cues and reads everything else from
 * the table itself. The cues that pass the suppression options become ordering items, which
 * orderedMarkerItems sorts; each is then looked up again by cue ID so that cueMarker can build its
 * marker. The functions share no state, but the table must not change while one runs, since they
 * hold pointers and iterators into it.
 */
#include "qlab/QLabCueMarkers.h"

#include <QSet>

#include <algorithm>
#include <numeric>

namespace tolvek::qlab {

namespace {

// Trimmed of spaces and tabs only: line breaks stay.
bool isBlankNumber(const std::optional<QString>& number) {
    // A missing number counts as blank, and so does an empty one, because all_of is true for an
    // empty range.
    if (!number) return true;
    return std::all_of(number->begin(), number->end(), [](QChar c) { return c == u' ' || c == u'\t'; });
}

std::optional<QString> parentNumberOf(const QHash<QString, QString>& parents, const QString& cueID) {
    const auto it = parents.constFind(cueID);
    if (it == parents.constEnd()) return std::nullopt;
    return *it;
}

}  // namespace

QList<QLabLightingCuePayload> lightingCuePayloads(const QMap<QString, QLabCueState>& trackedCues) {
    QList<const QLabCueState*> states;
    // The pointers avoid copying the states; they are collected in key order, which the stable
    // sort then keeps among equal times.
    for (const QLabCueState& state : trackedCues) states.append(&state);
    std::stable_sort(states.begin(), states.end(),
                     [](const QLabCueState* a, const QLabCueState* b) { return a->lastUpdatedAt < b->lastUpdatedAt; });
    QList<QLabLightingCuePayload> payloads;
    payloads.reserve(states.size());
    for (const QLabCueState* state : states) {
        // The values are matched to the struct's fields by position, so both orders have to change
        // together; the last value puts lastUpdatedAt into startedAt.
        payloads.append({state->cueID, state->cueNumber.value_or(QString()), state->label, state->cueType,
                         state->isRunning, state->listName, state->duration, state->actionElapsed,
                         state->lastUpdatedAt});
    }
    return payloads;
}

QList<QLabMarkerOrderingItem> orderedMarkerItems(const QList<QLabMarkerOrderingItem>& items) {
    QHash<QString, double> anchorByNumber;
    for (const QLabMarkerOrderingItem& item : items) {
        // The first item with a number sets the anchor, so a later duplicate of that number does
        // not move the children.
        if (item.cueNumber && !item.cueNumber->isEmpty() && !anchorByNumber.contains(*item.cueNumber)) {
            anchorByNumber.insert(*item.cueNumber, item.startedAt);
        }
    }
    // With group "10" started at 100, its child at 103 and an unrelated cue at 101, the anchors
    // are 100, 100 and 101, so the child comes before the unrelated cue. The lookup goes one level
    // up: it takes the parent's startedAt, not the parent's own anchor.
    const auto anchorOf = [&](const QLabMarkerOrderingItem& item) {
        if (item.parentNumber) {
            const auto it = anchorByNumber.constFind(*item.parentNumber);
            if (it != anchorByNumber.constEnd()) return *it;
        }
        return item.startedAt;
    };
    std::vector<qsizetype> order(static_cast<size_t>(items.size()));
    std::iota(order.begin(), order.end(), qsizetype{0});
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const QLabMarkerOrderingItem& x = items.at(a);
        const QLabMarkerOrderingItem& y = items.at(b);
        const double anchorX = anchorOf(x);
        const double anchorY = anchorOf(y);
        if (anchorX != anchorY) return anchorX < anchorY;
        if (x.parentNumber.has_value() != y.parentNumber.has_value()) return !x.parentNumber.has_value();
        if (x.startedAt != y.startedAt) return x.startedAt < y.startedAt;
        // std::sort is not stable, so the input position settles the last ties and keeps the
        // result repeatable.
        return a < b;
    });
    QList<QLabMarkerOrderingItem> ordered;
    ordered.reserve(items.size());
    for (qsizetype index : order) ordered.append(items.at(index));
    return ordered;
}

QLabCueMarker cueMarker(const QLabCueState& state, const std::optional<QString>& parentNumber) {
    const bool instant = QLabCueMarker::isInstantCue(state.cueType, state.duration);
    QLabCueMarker marker;
    marker.id = state.stableViewID;
    marker.origin = QLabCueMarker::Origin::live;
    marker.cueID = state.cueID;
    marker.cueNumber = state.cueNumber;
    marker.parentNumber = parentNumber;
    marker.label = state.label;
    if (state.duration > 0) {
        // 4 s of 10 s gives 40 and is stored as 0.4; 12 s of 10 s gives 120 and is stored as 1.0.
        // A negative elapsed time ends at 0.
        const double percent = state.actionElapsed / state.duration * 100.0;
        marker.percentComplete = std::clamp(percent > 100.0 ? 1.0 : percent / 100.0, 0.0, 1.0);
    }
    if (state.duration > 0 && !instant) {
        // Counts up to zero while the cue is within its duration: 4 s of 10 s gives -6. Past the
        // duration the elapsed time itself is stored, so 12 s gives 12.
        marker.remainingSeconds =
            state.actionElapsed <= state.duration ? state.actionElapsed - state.duration : state.actionElapsed;
    }
    if (!instant) marker.elapsedSeconds = state.actionElapsed;
    marker.symbolName = QLabCueMarker::symbolNameForCueType(state.cueType);
    marker.isPaused = state.isPaused;
    marker.fillColor = QLabCueMarker::darkColorForQLabColorName(state.colorName);
    marker.outlineColor = QLabCueMarker::brightColorForQLabColorName(state.colorName);
    marker.backgroundColor = QColor(Qt::black);
    marker.textColor = QColor(Qt::white);
    return marker;
}

QList<QLabCueMarker> makeCueMarkers(const QList<QLabLightingCuePayload>& payloads,
                                    const QMap<QString, QLabCueState>& trackedCues,
                                    const QHash<QString, QString>& parentNumberByChildCueID,
                                    const QLabMarkerOptions& options) {
    QSet<QString> markerCueIDs;
    for (const QLabLightingCuePayload& payload : payloads) {
        if (!isLightCueType(payload.cueType)) markerCueIDs.insert(payload.cueID);
    }
    QList<QLabMarkerOrderingItem> items;
    for (const QLabCueState& state : trackedCues) {
        if (!markerCueIDs.contains(state.cueID)) continue;
        const std::optional<QString> parentNumber = parentNumberOf(parentNumberByChildCueID, state.cueID);
        // Both filters run before the ordering, so a hidden cue cannot serve as the anchor of
        // another one.
        if (options.suppressGroupChildren && parentNumber) continue;
        if (options.suppressUnnumbered && isBlankNumber(state.cueNumber)) continue;
        // This startedAt is set once when tracking begins, so markers do not change places with
        // each reply, as they would with the payload's time.
        items.append({state.cueID, state.cueNumber, parentNumber, state.startedAt});
    }
    QList<QLabCueMarker> markers;
    for (const QLabMarkerOrderingItem& item : orderedMarkerItems(items)) {
        const auto state = trackedCues.constFind(item.cueID);
        if (state != trackedCues.constEnd()) markers.append(cueMarker(*state, item.parentNumber));
    }
    return markers;
}

}  // namespace tolvek::qlab
