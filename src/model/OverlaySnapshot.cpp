/*
 * Provides the fallback snapshot, built on first use and shared by reference until the program
 * ends, and the age test for the network timecode.
 */
#include "OverlaySnapshot.h"

namespace tolvek {

const OverlaySnapshot& OverlaySnapshot::placeholder() {
    static const OverlaySnapshot snapshot = [] {
        OverlaySnapshot value;
        value.showName = QStringLiteral("Title");
        const QColor white(Qt::white);
        value.tagColor = white;
        value.timestampColor = white;
        value.eosShowFileNameColor = white;
        value.eosCueTextColor = white;
        value.selectedCueList = 1;
        value.selectedCueListSelection = {1};
        return value;
    }();
    return snapshot;
}

bool isNetTimeCodeStale(const std::optional<QDateTime>& lastReceived, const QDateTime& now) {
    constexpr qint64 staleAfterMs = 10'000;
    // Nothing received, or a receive time later than `now`, counts as not stale.
    return lastReceived && lastReceived->msecsTo(now) > staleAfterMs;
}

}  // namespace tolvek
