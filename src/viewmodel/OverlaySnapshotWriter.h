#pragma once
// One tick of the overlay: advances the cue timer, the stopwatch and the
// timecode (each published only when it changes), then builds the snapshot
// of everything the overlay burns in and appends it to the store that
// capture reads, stamped with the monotonic clock.
//
// Thread: main thread only.

#include "model/OverlaySnapshot.h"

#include <optional>

namespace tolvek {
class OverlaySnapshotStore;
class Scheduler;
}  // namespace tolvek

namespace tolvek::viewmodel {

class ConsoleDisplay;
class CueFires;
class OverlayContent;
class RecordingControl;
class ShowClocks;
class TimecodeFeed;
struct ViewModelLinks;

class OverlaySnapshotWriter {
public:
    struct Peers {
        const ViewModelLinks& links;
        const ConsoleDisplay& display;
        ShowClocks& clocks;
        TimecodeFeed& timecode;
        const OverlayContent& content;
        const CueFires& cueFires;
        const RecordingControl& recording;
    };
    OverlaySnapshotWriter(OverlaySnapshotStore& store, Scheduler& scheduler, Peers peers);

    void updateOverlaySnapshot();

private:
    OverlaySnapshot buildSnapshot(double elapsed, double stopwatch, const std::optional<MIDITimecode>& timecode) const;

    OverlaySnapshotStore& store_;
    Scheduler& scheduler_;
    Peers peers_;
};

}  // namespace tolvek::viewmodel
