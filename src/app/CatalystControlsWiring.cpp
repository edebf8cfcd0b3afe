/*
 * Turns the widgets' signals into setter calls on the window state or a photo task, and sends two
 * state values back to the bar. Each connection has the object it acts on as its receiver or
 * context, so Qt drops it when either end is destroyed.
 */
#include "app/CatalystControlsWiring.h"

#include "app/CatalystWindowState.h"
#include "app/CatalystWindowTasks.h"
#include "views/controls/CatalystControlBar.h"
#include "views/controls/CatalystQuickControlsModalView.h"

namespace tolvek::app {

void connectControlBar(views::CatalystControlBar& bar, CatalystWindowState& state, CatalystWindowTasks& tasks) {
    using Bar = views::CatalystControlBar;
    QObject::connect(&bar, &Bar::settingsRequested, &state, [&state] { state.setShowSettingsSheetPresented(true); });
    QObject::connect(&bar, &Bar::quickControlsRequested, &state,
                     [&state] { state.setShowQuickControlsPresented(true); });
    QObject::connect(&bar, &Bar::photoRequested, &tasks, [&tasks] { tasks.capturePhotoWithFeedback(true); });
    QObject::connect(&state, &CatalystWindowState::photoFlashChanged, &bar, &Bar::setPhotoFlash);
    QObject::connect(&state, &CatalystWindowState::showSettingsSheetPresentedChanged, &bar,
                     &Bar::setSettingsSheetPresented);
    // The connections carry only later changes, so the present values are pushed once; otherwise
    // the bar would keep its own initial ones until something changed.
    bar.setPhotoFlash(state.photoFlash());
    bar.setSettingsSheetPresented(state.showSettingsSheetPresented());
}

void connectQuickControls(views::CatalystQuickControlsModalView& panel, CatalystWindowState& state) {
    QObject::connect(&panel, &views::CatalystQuickControlsModalView::dismissRequested, &state,
                     [&state] { state.setShowQuickControlsPresented(false); });
}

}  // namespace tolvek::app
