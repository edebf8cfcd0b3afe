#pragma once
// QLab light cues standing in for the lighting console's cues while QLab is
// the lighting-cue source: the tracked light cues condensed into the state
// of cue list "1" (light cues of every QLab cue list feed that one list),
// written into OSCStatus's per-list cue state and flat cue fields in the
// shape the Eos link writes. The last condensed state is kept, so a finished
// light cue stays shown, complete, until another runs.
//
// The pure condensation functions are free functions; QLabLightingCueSync
// keeps the lists it wrote and the retained states. Thread: main thread, like
// OSCStatus.

#include "qlab/QLabCueMarkers.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <cstdint>

namespace tolvek {
class OSCSettings;
class OSCStatus;
}  // namespace tolvek

namespace tolvek::qlab {

// The condensed state of one cue list.
struct QLabLightingStateUpdate {
    QString cueListName;    // the cue's QLab list name trimmed, "Default" when empty
    QString cueListNumber;  // always "1"
    QString cueNumber;      // trimmed (may be empty)
    QString cueText;        // the label trimmed, else the number, else "Light"
    QString cueTextRemainder;
    double percentComplete = 0;  // 0 to 100
    int32_t timeRemainingMs = 0;
    int32_t timeTotalMs = 0;

    friend bool operator==(const QLabLightingStateUpdate&, const QLabLightingStateUpdate&) = default;
};

// At most one update: the most recently updated running light cue with a
// duration (equal times: the greater cue ID), else the most recently updated
// stopped one.
QList<QLabLightingStateUpdate> currentLightingUpdates(const QList<QLabLightingCuePayload>& payloads);
// The current updates sorted; without any, the retained ones as completed.
QList<QLabLightingStateUpdate> displayLightingUpdates(const QList<QLabLightingStateUpdate>& current,
                                                      const QMap<QString, QLabLightingStateUpdate>& retained);
QString normalizedLightingListName(const QString& listName);
// Rounded half away from zero; 2147483647 at and beyond the 32-bit limit,
// 0 for negative and NaN seconds.
int32_t millisecondsFromSeconds(double seconds);
// By cue-list number (a decimal integer with an optional sign; anything else
// sorts last), then by cue-list name.
bool isLightingUpdateOrderedBefore(const QLabLightingStateUpdate& a, const QLabLightingStateUpdate& b);

// The list whose state fills the flat cue fields: 1 when following the
// master playback, else the settings' cue list within 1 to 9999.
QString selectedCueListNumber(const OSCSettings& settings);

class QLabLightingCueSync {
public:
    // Writes the light cues of the payloads into the status while the
    // settings select QLab as the lighting source; clears the bridged states
    // otherwise. Without status or settings it forgets what it wrote and
    // leaves the status alone. Does not touch the connection line: the owner
    // mirrors its connection status afterwards.
    void sync(const QList<QLabLightingCuePayload>& payloads, OSCStatus* status, const OSCSettings* settings);
    // Removes the states it wrote, forgets them and the retained ones, and
    // refreshes the flat fields from the selected list (with settings).
    void clear(OSCStatus* status, const OSCSettings* settings);
    // Forgets the retained states only (the link stopped).
    void forgetRetained() { retained_.clear(); }

    const QSet<QString>& activeCueListNumbers() const { return active_; }
    const QMap<QString, QLabLightingStateUpdate>& retainedStates() const { return retained_; }

private:
    QSet<QString> active_;
    QMap<QString, QLabLightingStateUpdate> retained_;
};

}  // namespace tolvek::qlab
