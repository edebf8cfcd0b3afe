/*
 * Turns the current state of the view model's parts into one immutable overlay snapshot per tick.
 * The tick reads the monotonic clock once, advances the cue timer, stopwatch and timecode with it,
 * then copies the rest from the peers and appends the result to the store under the same time. The
 * advancing has to come before the building, which also reads state from those clocks. The show
 * and OSC settings may be absent, and each field taken from them then has a fallback.
 */
#include "viewmodel/OverlaySnapshotWriter.h"

#include "model/OverlaySnapshotStore.h"
#include "platform/Scheduler.h"
#include "viewmodel/ConsoleDisplay.h"
#include "viewmodel/CueFires.h"
#include "viewmodel/OverlayContent.h"
#include "viewmodel/RecordingControl.h"
#include "viewmodel/ShowClocks.h"
#include "viewmodel/TimecodeFeed.h"
#include "viewmodel/ViewModelLinks.h"
#include "viewmodel/ViewModelTexts.h"

#include <memory>

namespace tolvek::viewmodel {

// The writer owns none of these: the store, the scheduler and the objects behind the peers'
// references must all outlive it.
OverlaySnapshotWriter::OverlaySnapshotWriter(OverlaySnapshotStore& store, Scheduler& scheduler, Peers peers)
    : store_(store), scheduler_(scheduler), peers_(peers) {}

void OverlaySnapshotWriter::updateOverlaySnapshot() {
    // One reading serves all three clocks and the stamp, so the values in a snapshot belong to the
    // same instant as its place in the store.
    const double nowSeconds = scheduler_.monotonicSeconds();
    const double elapsed = peers_.clocks.advanceCueTimer(nowSeconds);
    const double stopwatch = peers_.clocks.advanceStopwatch(nowSeconds);
    const std::optional<MIDITimecode> timecode = peers_.timecode.advance(nowSeconds);
    // The snapshot is shared as const, so a reader may keep one while later ticks append new ones;
    // nothing changes it after this.
    store_.append(std::make_shared<const OverlaySnapshot>(buildSnapshot(elapsed, stopwatch, timecode)),
                  MediaTime::fromSeconds(nowSeconds, 1000000000));
}

// Only reads its peers. The three advanced values come in as arguments because moving the clocks
// on is the tick's job, and doing it here as well would advance them twice.
OverlaySnapshot OverlaySnapshotWriter::buildSnapshot(double elapsed, double stopwatch,
                                                     const std::optional<MIDITimecode>& timecode) const {
    // Either pointer may be null, so the lines below test it before each use.
    const ShowSettings* show = peers_.links.showSettings;
    const OSCSettings* settings = peers_.links.oscSettings;
    const ConsoleDisplay& display = peers_.display;
    const OverlayContent& content = peers_.content;
    OverlaySnapshot s;
    s.showName = display.showTitle();
    s.showNumber = show ? show->showNumber() : QString();
    s.tagText = show ? show->selectedTagText().value_or(QString()) : QString();
    const auto tagColor = show ? show->selectedTagColor() : std::nullopt;
    // Without a tag colour, the tag is white.
    s.tagColor = tagColor ? tagColor->uiColor() : QColor(255, 255, 255);
    s.appVersion = overlayAppVersionLine();
    s.remoteOverlayImage = content.remoteOverlayImage();
    s.timestamp = peers_.clocks.currentTimestamp();
    s.timestampColor = peers_.clocks.currentTimestampColor();
    s.cueText = display.cueText();
    s.cueNumber = display.cueNumber();
    s.cueTextRemainder = display.cueTextRemainder();
    s.currentCueStatesByList = display.currentCueStatesByList();
    if (settings) {
        for (const auto& option : settings->discoveredEosCueLists()) s.discoveredCueListNumbers.append(option.number);
        s.selectedCueList = settings->eosCueList();
        s.selectedCueListSelection = settings->eosCueListSelection();
        // The command line needs both the setting and an Eos console; the setting left on while
        // another console type is chosen shows nothing.
        s.eosCommandLineShow = settings->eosCommandLineShow() && settings->lxConsoleType() == LXConsoleType::eos;
    } else {
        // Without settings, list 1 is the only one selected and no discovered lists are given.
        s.selectedCueList = 1;
        s.selectedCueListSelection = QSet<int>{1};
        s.eosCommandLineShow = false;
    }
    s.eosCommandLineText = display.eosCommandLineText();
    // The connection text is burned in only after the console has been connected during the
    // current recording. A recording made without a console therefore carries no connection
    // message, while a link lost midway does show.
    s.connectionText = peers_.recording.hasConnectedDuringRecording() ? display.connectionText() : QString();
    s.eosShowFileName = display.sceneDisplayText();
    s.eosCueElapsed = elapsed;
    s.eosCuePercentComplete = display.eosCuePercentComplete();
    s.eosCueElapsedEnabled = display.eosCueElapsedEnabled();
    s.eosCueElapsedHasReference = peers_.clocks.eosCueElapsedHasReference();
    s.isConnectedToEos = display.isConnectedToEos();
    s.isThirdPartyOSCConnected = display.isThirdPartyOSCConnected();
    s.isMainOSCConnected = display.isMainOSCConnected();
    s.eosShowFileNameColor = display.eosShowFileNameColor();
    s.eosCueTextColor = display.eosCueTextColor();
    // A const local copy keeps the range loop from detaching the Qt list.
    const QList<Marker> markers = peers_.cueFires.markers();
    s.markers.reserve(markers.size());
    for (const Marker& marker : markers)
        s.markers.append(OverlayMarker{marker.text, marker.type, marker.color, marker.createdAt});
    s.qlabCueMarkers = content.qlabCueMarkers();
    s.stopwatchVisible = peers_.clocks.stopwatchVisible();
    s.stopwatchTime = stopwatch;
    s.eosNetTimeCode = peers_.timecode.eosNetTimeCode();
    s.resolvedTimecode = timecode;
    // Staleness is judged against the wall clock, the one compared with the time of last
    // reception, and not against the monotonic time of the tick.
    s.eosNetTimeCodeStale = isNetTimeCodeStale(peers_.timecode.eosNetTimeCodeLastReceived(), scheduler_.wallClockNow());
    // The venue needs both settings objects as well as the switch, because the switch lives in one
    // and the name in the other.
    s.venueName = settings && show && settings->showVenueOverlay() ? show->currentVenueName() : QString();
    s.overlayFontScalePreset = show ? show->overlayFontScalePreset() : OverlayFontScalePreset::standard;
    s.fixedCueWidth = show && show->fixedCueWidth();
    // Opacity falls back to 0 without settings, here and for the watermark.
    s.overlayBackgroundOpacity = settings ? settings->overlayBackgroundOpacity() : 0;
    s.qlabDisplayMode = settings ? settings->qlabDisplayMode() : QLabDisplayMode::bottomHorizontal;
    s.qlabTimerMode = settings ? settings->qlabTimerMode() : QLabTimerMode::qlabTimerShowRemaining;
    s.watermarkImage = content.watermarkImage();
    s.watermarkIsText = content.watermarkIsText();
    s.watermarkOpacity = settings ? settings->watermarkOpacity() : 0;
    // Image, text flag and version are read in one go on the main thread, so they describe the
    // same watermark.
    s.watermarkVersion = content.watermarkVersion();
    return s;
}

}  // namespace tolvek::viewmodel
