#pragma once
// What becomes a chapter of the movie and an entry of its timed-metadata
// track while a recording runs: cue fires on the followed cue list (held
// until the cue's parameters arrive, or resolved from the scene index), scene
// changes and the operator's markers. Also the markers the overlay shows: at
// most five, each removed 5 s after it was placed.
//
// Fires are tracked only while a recording runs (`isRecording`); the
// recording control seeds the tracking at its start and clears it at its end.
// A marker's removal runs on the injected Scheduler.
//
// Thread: main thread only.

#include "model/Marker.h"
#include "model/RecordingSettings.h"
#include "model/RecordingTimelineEvent.h"
#include "viewmodel/ViewModelValues.h"

#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tolvek {
class Scheduler;
namespace capture {
class CaptureCoordinating;
enum class ChapterMarkerPlacement : uint8_t;
enum class ChapterMarkerSource : uint8_t;
}  // namespace capture
namespace eos {
class EosSceneIndex;
}
}  // namespace tolvek

namespace tolvek::viewmodel {

class ConsoleDisplay;
class RecordingOptions;
struct ViewModelLinks;

class CueFires : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<tolvek::Marker> markers READ markers NOTIFY markersChanged)

public:
    CueFires(capture::CaptureCoordinating& coordinator, Scheduler& scheduler, const ViewModelLinks& links,
             const ConsoleDisplay& display, const RecordingOptions& options, std::function<bool()> isRecording);

    // The console link's scene index, for the scene of a cue resolved without
    // its parameters. Null (the default) means no scene is known.
    void setSceneIndexProvider(std::function<const eos::EosSceneIndex*()> provider) {
        sceneIndexProvider_ = std::move(provider);
    }

    // A new cue number on the followed list is a fire, held for its
    // parameters; `fallbackTimeMs` is its time when the state has none.
    void trackPrimaryCueFire(const CueStatesByList& states, int32_t fallbackTimeMs);
    // Resolves the held fire once its cue's parameters are there.
    void handleCueStatesChange(const CueStatesByList& states);
    // Resolves the held fire now, with the scene index's scene.
    void flushPendingCueFire();
    const std::optional<PendingCueFire>& pendingCueFire() const { return pendingCueFire_; }
    void setLatestPrimaryCueTimeMsFallback(int32_t ms) { latestPrimaryCueTimeMsFallback_ = ms; }
    int32_t latestPrimaryCueTimeMsFallback() const { return latestPrimaryCueTimeMsFallback_; }
    // The console link was lost: the cue states it empties do not forget the
    // cue seen last.
    void holdCueThroughLinkLoss() { isCueHeldThroughLinkLoss_ = true; }

    // The opening of a recording: its first scene entry and chapter.
    struct Opening {
        std::optional<RecordingTimelineMetadataEvent> event;
        std::optional<QString> chapter;
    };
    // Seeds the tracking at a recording's start: the running cue is the
    // baseline and its scene opens the file (with `mode`'s chapters).
    Opening seedRecording(ChapterMarkerMode mode);
    // Writes what seedRecording found, once the recording runs.
    void writeOpening(const Opening& opening);
    // Forgets the tracking of the recording that finished.
    void clearRecording();
    const std::optional<QString>& lastObservedSceneName() const { return lastObservedSceneName_; }
    const std::optional<QString>& lastObservedPrimaryCueNumber() const { return lastObservedPrimaryCueNumber_; }

    // A marker with its pill on the overlay (the oldest goes beyond five) and,
    // while recording, its entry and chapter.
    void addMarker(const std::optional<QString>& text, bool isLocal, std::optional<MarkerColor> color);
    QList<Marker> markers() const { return markers_; }
    int64_t markerCounter() const { return markerCounter_; }

signals:
    void markersChanged(const QList<tolvek::Marker>& markers);

private:
    void setMarkers(const QList<Marker>& markers);
    void resolvePendingCueFire(const PendingCueFire& fire, const std::optional<QString>& scene,
                               const CueStatesByList& states, const QString& sceneListKey,
                               const QString& sceneCueNumber);
    void addChapter(const QString& title, MediaTime time, capture::ChapterMarkerPlacement placement,
                    capture::ChapterMarkerSource source);
    void recordEvent(RecordingTimelineMetadataEvent event, MediaTime time, bool inTimeOrder);
    MediaTime hostNow() const;
    QString ntpTimestampText() const;

    capture::CaptureCoordinating& coordinator_;
    Scheduler& scheduler_;
    const ViewModelLinks& links_;
    const ConsoleDisplay& display_;
    const RecordingOptions& options_;
    std::function<bool()> isRecording_;
    std::function<const eos::EosSceneIndex*()> sceneIndexProvider_;

    std::optional<QString> lastObservedSceneName_;
    std::optional<QString> lastObservedPrimaryCueNumber_;
    // The console link was lost since the last cue seen: the cue states it
    // empties do not forget that cue.
    bool isCueHeldThroughLinkLoss_ = false;
    int32_t latestPrimaryCueTimeMsFallback_ = 0;
    std::optional<PendingCueFire> pendingCueFire_;

    QList<Marker> markers_;
    int64_t markerCounter_ = 0;
};

}  // namespace tolvek::viewmodel
