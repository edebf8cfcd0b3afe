#pragma once
// Tracked QLab cues as the overlay's QLab cue markers: the payload snapshot
// of the tracked table that the markers and the light-cue bridge share, the
// building of one marker per cue that is not a light cue (with the two
// suppression settings), and the marker order that keeps each group's
// children right after the group.
//
// Pure functions; any thread.

#include "model/QLabCueMarker.h"
#include "qlab/QLabCueTracking.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace tolvek::qlab {

// A value snapshot of one tracked cue.
struct QLabLightingCuePayload {
    QString cueID;
    QString cueNumber;  // empty when the cue has none
    QString cueLabel;
    QString cueType;
    bool isRunning = false;
    QString listName;
    double duration = 0;
    double actionElapsed = 0;
    // The time of the cue's last applied values reply (not the state's own
    // startedAt).
    double startedAt = 0;

    friend bool operator==(const QLabLightingCuePayload&, const QLabLightingCuePayload&) = default;
};

// One payload per tracked cue, oldest lastUpdatedAt first (stable among
// equal times, in table order).
QList<QLabLightingCuePayload> lightingCuePayloads(const QMap<QString, QLabCueState>& trackedCues);

struct QLabMarkerOrderingItem {
    QString cueID;
    std::optional<QString> cueNumber;
    std::optional<QString> parentNumber;
    double startedAt = 0;

    friend bool operator==(const QLabMarkerOrderingItem&, const QLabMarkerOrderingItem&) = default;
};

// Each item is anchored at the startedAt of the first item numbered like its
// parent (its own startedAt without such a parent); items sort by anchor, a
// group before its children, then by startedAt, then by input position.
QList<QLabMarkerOrderingItem> orderedMarkerItems(const QList<QLabMarkerOrderingItem>& items);

struct QLabMarkerOptions {
    // Hide cues that QLab listed as children of a group.
    bool suppressGroupChildren = false;
    // Hide cues without a number (or whose number is only spaces and tabs).
    bool suppressUnnumbered = false;
};

// The marker of one tracked cue: origin live, identity stableViewID,
// progress, remaining and elapsed time (none for instant cues), icon and
// colours from the cue's type and QLab colour.
QLabCueMarker cueMarker(const QLabCueState& state, const std::optional<QString>& parentNumber);

// The ordered markers of the payloads that are not light cues.
QList<QLabCueMarker> makeCueMarkers(const QList<QLabLightingCuePayload>& payloads,
                                    const QMap<QString, QLabCueState>& trackedCues,
                                    const QHash<QString, QString>& parentNumberByChildCueID,
                                    const QLabMarkerOptions& options);

}  // namespace tolvek::qlab
