#pragma once
// The main window's source switching: the lighting-cue source connects the
// Eos links (and the console's clock when asked) or lets QLab lead; the
// timecode source runs exactly the receiver it names and stops the others.
// Every call stops and starts afresh, also when the choice did not change.
//
// Thread: main thread.

namespace tolvek::app {

class TolvekApp;

// Eos: both links connect, SNTP follows eosSNTP; QLab: both links disconnect
// and SNTP stops. QLab's connection status is refreshed in either case.
void applyCueSourceConnections(TolvekApp& app);

// Off and UDP leave no receiver running (the UDP text receiver is only ever
// stopped here); MIDI, Art-Net and the ETC Response gateway start their own.
void applyTimecodeInputSource(TolvekApp& app);

// The last network timecode shown is forgotten (when the source changes).
void clearNetworkTimecodeDisplay(TolvekApp& app);

}  // namespace tolvek::app
