#pragma once
// The part of the main window's first-appearance wiring that the program
// needs before the full main window exists: the remote control services get
// their weak references (the control server then listens while OSC control
// is on) and the web remote follows its setting; the Eos links get the
// dispatcher and their peers; the QLab link its references. The main window
// calls this from its first appearance. It also makes the relay of the live
// show state and of the remote requests into the view model and starts the
// capture session.
//
// Thread: main thread.

namespace tolvek::app {

class TolvekApp;

void wireServicesAtFirstAppearance(TolvekApp& app);

}  // namespace tolvek::app
