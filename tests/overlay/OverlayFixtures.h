#pragma once
// Overlay snapshots shared by the renderer's tests and benchmarks.

#include "model/OverlaySnapshot.h"
#include "model/QLabCueMarker.h"
#include "platform/Scheduler.h"

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QString>

namespace tolvek::overlayfixtures {

// The wall-clock time the fixtures' markers are dated against.
QDateTime fixtureNow();
// A clock whose wall clock stands at fixtureNow().
const Clock& fixtureClock();

// Colours of the fixture QLab markers, for probes.
inline const QColor qlabBackground{20, 30, 60};
inline const QColor qlabFill{40, 120, 200};
inline const QColor qlabOutline{200, 200, 255};

// Show name, venue, tag, time of day, version text, white colours, a
// background opacity of 0.5; no cue rows of its own.
OverlaySnapshot baseSnapshot();
// Cue list 1 selected alone, its cue 12 running at 40 %.
OverlaySnapshot singleList();
// All lists selected, three lists: 1 running, 2 completed, 30 running with a follow suffix.
OverlaySnapshot severalLists();
QLabCueMarker qlabMarker(const QString& number, const QString& label, double percent, double remainingSeconds,
                         const QString& symbol = QStringLiteral("play.circle"));
// Three QLab pills (the last with a different background) in a display mode.
OverlaySnapshot qlabPills(QLabDisplayMode mode);
// One paused QLab pill at 50 %.
OverlaySnapshot pausedPill();
// Texts too wide for the frame: a long cue text, a long command line and
// three QLab pills too wide to sit whole side by side.
OverlaySnapshot truncation();
// A command line shown with the text.
OverlaySnapshot commandLine(const QString& text);
// The benchmark's full snapshot: six cue rows, command line, five markers,
// three QLab pills, watermark, timecode, stopwatch and cue elapsed time. The
// frame index moves the timecode, times and progress as a running show does.
OverlaySnapshot fullShow(int frameIndex);
// A 400 × 100 watermark picture.
QImage watermarkPicture();

}  // namespace tolvek::overlayfixtures
