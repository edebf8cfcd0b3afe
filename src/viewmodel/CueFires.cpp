/*
 * Turns cue changes and markers into chapters and timeline entries of the running recording, and
 * keeps the short-lived marker list for display. seedRecording takes the standing cue and scene as
 * the baseline, and writeOpening writes them. From then on trackPrimaryCueFire compares each cue
 * state with that baseline and parks a new cue in the single slot pendingCueFire_. The fire leaves
 * the slot through handleCueStatesChange once its parameters are there, or through
 * flushPendingCueFire, and both end in resolvePendingCueFire. When one update brings a cue and its
 * parameters together, tracking must run before handling for the fire to resolve in that update.
 */
#include "viewmodel/CueFires.h"

#include "capture/CaptureCoordinating.h"
#include "eos/EosSceneIndex.h"
#include "model/CueText.h"
#include "overlay/CueText.h"
#include "overlay/MarkerChapterText.h"
#include "platform/Scheduler.h"
#include "viewmodel/ConsoleDisplay.h"
#include "viewmodel/ViewModelTexts.h"
#include "viewmodel/RecordingOptions.h"
#include "viewmodel/ViewModelLinks.h"

#include <cstdio>

namespace tolvek::viewmodel {

namespace {
// Applied when a marker is added: the list then holds at most this many, oldest first.
constexpr int kMarkerCap = 5;
constexpr auto kMarkerLifetime = std::chrono::milliseconds(5000);

// Scene chapters follow this choice too, not only the chapters of the cues themselves.
bool writesCueChapters(ChapterMarkerMode mode) {
    return mode == ChapterMarkerMode::cues || mode == ChapterMarkerMode::both;
}
bool writesMarkerChapters(ChapterMarkerMode mode) {
    return mode == ChapterMarkerMode::markers || mode == ChapterMarkerMode::both;
}

// The scene entry; none when the cue number or the scene name is blank.
std::optional<RecordingTimelineMetadataEvent> sceneEvent(const QString& list, const QString& cue, const QString& text) {
    const QString number = normalizedCueNumber(cue).trimmed();
    const QString scene = text.trimmed();
    if (number.isEmpty() || scene.isEmpty()) return std::nullopt;
    RecordingTimelineMetadataEvent event;
    event.eventType = RecordingTimelineMetadataEventType::scene;
    event.cueList = normalizedCueListKey(list).trimmed();
    event.cueNumber = number;
    event.text = scene;
    event.cueTimeMs = 0;
    // The entry's time is not carried here: the caller passes it to recordEvent beside the event.
    event.triggerClockTime = MediaTime::invalid();
    return event;
}
}  // namespace

// Whether a recording runs is asked through the callback at each step, not remembered, so a fire
// still parked when the recording has ended is noticed and dropped.
CueFires::CueFires(capture::CaptureCoordinating& coordinator, Scheduler& scheduler, const ViewModelLinks& links,
                   const ConsoleDisplay& display, const RecordingOptions& options, std::function<bool()> isRecording)
    : coordinator_(coordinator),
      scheduler_(scheduler),
      links_(links),
      display_(display),
      options_(options),
      isRecording_(std::move(isRecording)) {}

// Same clock and timescale as cueArrivalTime, so the times of markers and cues can be compared
// directly.
MediaTime CueFires::hostNow() const { return MediaTime::fromSeconds(scheduler_.monotonicSeconds(), 1000000000); }

MediaTime CueFires::cueArrivalTime() const {
    const double now = scheduler_.monotonicSeconds();
    // Prefers the moment the cue states were received over the moment they are processed, so a
    // busy main thread does not shift the fire. With now at 100.00 s, a receipt at 99.92 gives
    // 99.92; a receipt at 100.05 lies in the future and gives 100.00, as does a missing one.
    const std::optional<double> readAt =
        links_.oscStatus ? links_.oscStatus->currentCueStatesReceivedAt() : std::nullopt;
    return MediaTime::fromSeconds(readAt && *readAt <= now ? *readAt : now, 1000000000);
}

QString CueFires::ntpTimestampText() const {
    // The time manager's clock wins over the local wall clock when it is linked. The text has
    // whole seconds only; exact placement relies on the MediaTime given with the event.
    const QDateTime now = links_.ntpTimeManager ? links_.ntpTimeManager->currentDate() : scheduler_.wallClockNow();
    return now.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

void CueFires::addChapter(const QString& title, MediaTime time, capture::ChapterMarkerPlacement placement,
                          capture::ChapterMarkerSource source) {
    coordinator_.addChapterMarker(title, time, placement, source);
}

void CueFires::recordEvent(RecordingTimelineMetadataEvent event, MediaTime time, bool inTimeOrder) {
    // Stamped on the by-value copy at the moment of writing. For a fire that was parked until the
    // next cue this is later than the time argument, which still names the fire.
    event.wallTimestamp = ntpTimestampText();
    coordinator_.recordTimelineEvent(event, time, inTimeOrder);
}

// ---- A recording's start and end ----

CueFires::Opening CueFires::seedRecording(ChapterMarkerMode mode) {
    // The cue already standing at the start becomes the baseline, so it does not count as a fire.
    // With cue 12 standing, a further update with 12 is ignored and 13 is the first fire. Nothing
    // is written here; the result goes to writeOpening.
    const QString listKey = display_.selectedCueListKey();
    const CueStatesByList states = display_.currentCueStatesByList();
    const auto state = states.constFind(listKey);
    const QString baselineCue = state != states.cend() ? normalizedCueNumber(state->cueNumber) : QString();
    std::optional<QString> scene;
    // A scene counts only together with a cue number, as the entry needs both.
    if (state != states.cend() && !baselineCue.isEmpty()) {
        const QString trimmed = state->parameters.scene.value_or(QString()).trimmed();
        if (!trimmed.isEmpty()) scene = trimmed;
    }
    Opening opening;
    if (scene) {
        RecordingTimelineMetadataEvent event;
        event.eventType = RecordingTimelineMetadataEventType::scene;
        event.cueList = normalizedCueListKey(listKey).trimmed();
        event.cueNumber = baselineCue.trimmed();
        event.text = *scene;
        event.triggerClockTime = MediaTime::invalid();
        opening.event = event;
        if (writesCueChapters(mode)) opening.chapter = QStringLiteral("Sc: ") + *scene;
    }
    // Without a standing cue this holds an empty text, and the first cue that appears then counts
    // as a fire.
    lastObservedPrimaryCueNumber_ = baselineCue;
    isCueHeldThroughLinkLoss_ = false;
    lastObservedSceneName_ = scene;
    latestPrimaryCueTimeMsFallback_ = 0;
    // A fire left over from an earlier recording must not land in this one.
    pendingCueFire_.reset();
    return opening;
}

void CueFires::writeOpening(const Opening& opening) {
    // The entry is there whenever the chapter is, so leaving here loses no chapter. Both are
    // written with an invalid time, as the opening has no fire to take one from.
    if (!opening.event) return;
    if (opening.chapter)
        addChapter(*opening.chapter, MediaTime::invalid(), capture::ChapterMarkerPlacement::normal,
                   capture::ChapterMarkerSource::sceneChange);
    recordEvent(*opening.event, MediaTime::invalid(), false);
}

void CueFires::clearRecording() {
    // Drops a parked fire unwritten. To keep the last cue, call flushPendingCueFire first, while
    // the recording callback still says true.
    lastObservedPrimaryCueNumber_.reset();
    lastObservedSceneName_.reset();
    latestPrimaryCueTimeMsFallback_ = 0;
    pendingCueFire_.reset();
}

// ---- Cue fires ----

void CueFires::trackPrimaryCueFire(const CueStatesByList& states, int32_t fallbackTimeMs) {
    if (!isRecording_()) return;
    const QString listKey = display_.selectedCueListKey();
    const auto state = states.constFind(listKey);
    const QString number = state != states.cend() ? normalizedCueNumber(state->cueNumber) : QString();
    if (number.isEmpty()) {
        // A list that empties while the console is there forgets its cue: the
        // same cue fired again is a fire. Emptied by a lost link, it keeps it:
        // the console announces its running cue again when it comes back, and
        // nobody fired that.
        if (!isCueHeldThroughLinkLoss_) lastObservedPrimaryCueNumber_.reset();
        return;
    }
    isCueHeldThroughLinkLoss_ = false;
    // A forgotten cue reads as empty text, which differs from any number that gets this far, so
    // the next cue is a fire.
    const QString previous = normalizedCueNumber(lastObservedPrimaryCueNumber_.value_or(QString()));
    if (number == previous) return;
    // There is one slot only: the earlier fire must be written before the new one overwrites it,
    // which also keeps the cues in order.
    flushPendingCueFire();
    PendingCueFire fire;
    fire.cueNumber = number;
    fire.cueListNumber = listKey;
    fire.clockTime = cueArrivalTime();
    fire.cueText = state->cueText;
    fire.cueTextRemainder = state->cueTextRemainder;
    // The cue's own total time wins when positive: 3000 stays 3000, while 0 takes the caller's
    // fallback.
    fire.cueTimeMs = state->timeTotalMs > 0 ? state->timeTotalMs : fallbackTimeMs;
    // Keeps the followed list as it was at the fire. A flush triggered by the next cue then labels
    // this fire with its own texts, not with those of its successor.
    fire.cueStatesByList.insert(listKey, *state);
    pendingCueFire_ = fire;
    lastObservedPrimaryCueNumber_ = number;
    // A QLab light cue arrives whole: no parameter message follows that the
    // fire could wait for. Held, it would resolve only at the next cue, and
    // its chapter and entry would land there instead of at the fire.
    if (links_.oscSettings && links_.oscSettings->lxConsoleType() == LXConsoleType::qlab) flushPendingCueFire();
}

void CueFires::handleCueStatesChange(const CueStatesByList& states) {
    // The normal way out of the slot: the followed list must still show the parked cue, and its
    // parameters must have arrived.
    if (!pendingCueFire_ || !isRecording_()) return;
    const QString listKey = display_.selectedCueListKey();
    const auto state = states.constFind(listKey);
    if (state == states.cend()) return;
    const QString number = normalizedCueNumber(state->cueNumber);
    if (number != pendingCueFire_->cueNumber) return;
    // Parameters equal to a default-constructed set count as not yet arrived. A cue that never
    // gets others stays parked until flushPendingCueFire.
    if (state->parameters == CurrentCueParameters()) return;
    std::optional<QString> scene;
    const QString trimmed = state->parameters.scene.value_or(QString()).trimmed();
    if (!trimmed.isEmpty() && !number.isEmpty()) scene = trimmed;
    // A copy, because resolving clears pendingCueFire_ and a reference into it would dangle.
    const PendingCueFire fire = *pendingCueFire_;
    resolvePendingCueFire(fire, scene, states, listKey, number);
}

void CueFires::flushPendingCueFire() {
    // The way out for a fire whose parameters did not come in time, with the scene looked up
    // instead of received.
    if (!pendingCueFire_) return;
    if (!isRecording_()) {
        pendingCueFire_.reset();
        return;
    }
    const PendingCueFire fire = *pendingCueFire_;
    std::optional<QString> scene;
    // The cue's own label comes first, then the one it inherits. Without an index the scene stays
    // unknown, and resolving leaves the last observed scene untouched.
    if (const eos::EosSceneIndex* index = sceneIndexProvider_ ? sceneIndexProvider_() : nullptr) {
        scene = index->sceneLabel(fire.cueListNumber, fire.cueNumber);
        if (!scene) scene = index->inheritedSceneLabel(fire.cueListNumber, fire.cueNumber);
    }
    resolvePendingCueFire(fire, scene, fire.cueStatesByList, fire.cueListNumber, fire.cueNumber);
}

// Writes in a fixed order: scene change, cue chapter, cue entry. All carry the fire's clock time,
// so a late resolve still lands at the fire. The states are the live ones when parameters arrived,
// or the copy taken at the fire when flushed. The chapter mode is read now, so a change during the
// recording takes effect with the next resolve.
void CueFires::resolvePendingCueFire(const PendingCueFire& fire, const std::optional<QString>& scene,
                                     const CueStatesByList& states, const QString& sceneListKey,
                                     const QString& sceneCueNumber) {
    const bool cueChapters = writesCueChapters(options_.chapterMarkerMode());

    // 1. Scene change: a chapter placed before the cue's, and a scene entry.
    if (scene) {
        const QString name = scene->trimmed();
        if (!name.isEmpty()) {
            // The first scene seen becomes the baseline silently. If the recording started without
            // a scene, a cue in "Act 1" writes no scene, and a later cue in "Act 2" writes "Sc:
            // Act 2".
            if (!lastObservedSceneName_ || *lastObservedSceneName_ == name) {
                lastObservedSceneName_ = name;
            } else {
                lastObservedSceneName_ = name;
                if (cueChapters)
                    addChapter(QStringLiteral("Sc: ") + name, fire.clockTime,
                               capture::ChapterMarkerPlacement::beforeCue, capture::ChapterMarkerSource::sceneChange);
                // Written whatever the chapter mode is; only a blank cue number or name prevents
                // it.
                if (auto event = sceneEvent(sceneListKey, sceneCueNumber, name))
                    recordEvent(*event, fire.clockTime, true);
            }
        }
    }

    // 2. The cue's chapter.
    const QString listKey = normalizedCueListKey(fire.cueListNumber);
    if (cueChapters) {
        int32_t follow = 0;
        int32_t hang = 0;
        const auto entry = states.constFind(listKey);
        // Follow and hang times are used only if the states still describe this cue; otherwise
        // they would belong to another one. Negative values count as 0.
        if (entry != states.cend() && normalizedCueNumber(entry->cueNumber) == fire.cueNumber) {
            follow = std::max(entry->eosCueFollowTimeMs, 0);
            hang = std::max(entry->eosCueHangTimeMs, 0);
        }
        const QString qualified = qualifiedCueNumber(fire.cueListNumber, fire.cueNumber);
        if (!qualified.isEmpty()) {
            const QString text = stripProgressSuffix(fire.cueText).trimmed();
            // With the qualified number "12" and the text "Blackout" the title is "Q12 -
            // Blackout", followed by the suffix for follow and hang. Without a text it is "Q12"
            // and the suffix.
            QString title = QStringLiteral("Q") + qualified;
            if (!text.isEmpty()) title += QStringLiteral(" - ") + text;
            title += followHangSuffix(follow, hang);
            addChapter(title, fire.clockTime, capture::ChapterMarkerPlacement::normal,
                       capture::ChapterMarkerSource::cueFire);
        }
    }

    // 3. The cue-fired entry.
    const QString number = normalizedCueNumber(fire.cueNumber);
    // Does not depend on the chapter mode: the timeline gets its entry even when no chapters are
    // written.
    if (!number.isEmpty()) {
        QString text;
        // The text comes from the first source that has one: the parameter label, the cue label,
        // then the texts saved with the fire.
        if (auto label = cueParameterLabel(listKey, number, states)) {
            text = *label;
        } else if (auto cue = cueLabel(listKey, number, states)) {
            text = *cue;
        } else {
            const auto entry = states.constFind(listKey);
            // The saved remainder is preferred unless the states show a different cue for this
            // list; then, or when it is empty, the saved cue text is used.
            const bool showsThisCue =
                entry == states.cend() || states.isEmpty() || normalizedCueNumber(entry->cueNumber) == number;
            const QString remainder = chapterTitle(fire.cueTextRemainder, number);
            text = showsThisCue && !remainder.isEmpty() ? remainder : chapterTitle(fire.cueText, number);
        }
        RecordingTimelineMetadataEvent event;
        event.eventType = RecordingTimelineMetadataEventType::cueFired;
        event.cueList = listKey.trimmed();
        event.cueNumber = number.trimmed();
        // For a fired cue this field carries the follow and hang code, in lower case.
        event.colorCode = followHangCode(listKey, number, states).trimmed().toLower();
        event.text = text.trimmed();
        event.cueTimeMs = fire.cueTimeMs;
        event.triggerClockTime = MediaTime::invalid();
        recordEvent(event, fire.clockTime, false);
    }
    // Reached even when nothing was written, so each fire is resolved once.
    pendingCueFire_.reset();
}

// ---- Markers ----

void CueFires::setMarkers(const QList<Marker>& markers) {
    // Stored before the signal, so observers reading the list back see the new one. A list handed
    // in from outside is neither cut to the cap nor given removal timers.
    markers_ = markers;
    emit markersChanged(markers_);
}

void CueFires::addMarker(const std::optional<QString>& text, bool isLocal, std::optional<MarkerColor> color) {
    // Taken before any other work, so the entry and the chapter share the moment the marker was
    // placed.
    const MediaTime time = hostNow();
    QList<Marker> list = markers_;
    // A loop, as setMarkers may have installed a longer list: from 7 markers it drops the 3
    // oldest, and the new one makes 5.
    while (list.size() >= kMarkerCap) {
        const Marker removed = list.takeFirst();
        // Marker text can come from the network: no control character reaches the log.
        const QByteArray line = (QStringLiteral("Marker limit reached - removed oldest marker: '") +
                                 loggableText(removed.text) + QStringLiteral("'\n"))
                                    .toUtf8();
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
        std::fflush(stdout);
    }
    ++markerCounter_;
    // Created on the local wall clock, the clock the overlay's pills compare it with.
    const Marker marker =
        Marker::make(markerCounter_, text.value_or(QStringLiteral("Marker")),
                     isLocal ? MarkerOrigin::local : MarkerOrigin::remote, color, scheduler_.wallClockNow());
    list.append(marker);
    setMarkers(list);

    // The marker is shown with or without a recording; only the entry and the chapter need one.
    if (isRecording_()) {
        const QString listKey = display_.selectedCueListKey();
        const CueStatesByList states = display_.currentCueStatesByList();
        const auto state = states.constFind(listKey);
        const QString cue = state != states.cend() ? normalizedCueNumber(state->cueNumber) : QString();
        // The shown marker keeps its text as given and uses the default only when there is none,
        // whereas the label written to the recording also replaces a blank text.
        const QString label = nonEmptyTrimmed(text.value_or(QString()), QStringLiteral("Marker"));
        RecordingTimelineMetadataEvent event = RecordingTimelineMetadataEvent::marker(
            normalizedCueListKey(listKey).trimmed(), label, color, QString(), MediaTime::invalid());
        event.cueNumber = cue.trimmed();
        recordEvent(event, time, false);
        if (writesMarkerChapters(options_.chapterMarkerMode())) {
            const QString qualified = qualifiedCueNumber(listKey, cue);
            // Label "Late" during the qualified cue "12" gives "Q12 - Late"; without a cue number
            // it is just "Late".
            QString title =
                qualified.isEmpty() ? label : QStringLiteral("Q") + qualified + QStringLiteral(" - ") + label;
            if (auto tag = markerColorInvisibleTag(color)) title += *tag;
            addChapter(title, time, capture::ChapterMarkerPlacement::normal,
                       capture::ChapterMarkerSource::markerPlaced);
        }
    }

    // The removal keeps this object alive through its context: it runs
    // unless the view model (and so this object) is destroyed first.
    const QUuid id = marker.id;
    // Captures the id, not a position, because the list can shift before the time is up.
    ScheduledTask removal = scheduler_.schedule(this, kMarkerLifetime, [this, id] {
        QList<Marker> remaining = markers_;
        const auto removedCount = remaining.removeIf([&id](const Marker& m) { return m.id == id; });
        // The marker may already be gone, pushed out by the cap or by a replaced list; then nobody
        // is notified.
        if (removedCount > 0) setMarkers(remaining);
    });
    removal.detach();
}

}  // namespace tolvek::viewmodel
