#pragma once
// The engines' side of the recording surface's appearance, in order: the
// recording format reaches the view model; the capture session is prepared,
// lists its devices and starts; the Eos links, the remote control services,
// the QLab link and the timecode receivers get their weak references (the
// control server then listens while OSC control is on, the web remote
// follows its setting); the view model is bound to the settings; uploads are
// switched off and finished recordings and photos are handed to the upload
// manager with enabling off (nothing is queued); SNTP follows the lighting
// source; both Eos clients are set up and QLab is pointed at its host and
// started; the lighting and timecode sources are applied; the show display
// is restored and the live show state, the recording options, the links'
// states, the upload state, the location and the venue are copied into the
// view model and the capture side; location access is asked for when
// location data is on. It also makes the view model's status mirror and
// request handlers and the relay of the settings into the view model (once).
//
// Every step tolerates running again; nothing waits for an answer.
//
// Thread: main thread.

#include <QSizeF>

namespace tolvek::app {

class TolvekApp;

void wireServicesAtFirstAppearance(TolvekApp& app);

// The preview's size in a container of the given size: 16:9, letterboxed in
// the space above the control bar (150 high; at least 1 is left).
QSizeF previewSizeFor(QSizeF container);

}  // namespace tolvek::app
