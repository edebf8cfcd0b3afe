#pragma once
// How the window plugs in its control bar and its quick-controls panel: the
// widgets report intents, these functions
// turn them into the window's state and tasks, and feed the widgets the
// state they show. A window does, once it has built them:
//
//   auto* bar = new views::CatalystControlBar(vm.recording(), vm.captureSession(), vm.captureInputs(),
//                                             settings, status, uploads, Clock::system());
//   connectControlBar(*bar, state, tasks);
//   installControlBar(bar);  // below the preview, full width
//   auto* panel = new views::CatalystQuickControlsModalView(settings, vm.recording());
//   connectQuickControls(*panel, state);
//   installQuickControls(panel);  // shown while state.showQuickControlsPresented() and not locked
//
// Thread: main thread.

namespace tolvek::views {
class CatalystControlBar;
class CatalystQuickControlsModalView;
}  // namespace tolvek::views

namespace tolvek::app {

class CatalystWindowState;
class CatalystWindowTasks;

// Settings button: opens the settings sheet; photo button: the photo with the
// flash feedback; a badge: the quick-controls panel. The bar shows the
// window's photo flash and knows whether the settings sheet is open.
void connectControlBar(views::CatalystControlBar& bar, CatalystWindowState& state, CatalystWindowTasks& tasks);

// The panel's close button and backdrop close it.
void connectQuickControls(views::CatalystQuickControlsModalView& panel, CatalystWindowState& state);

}  // namespace tolvek::app
