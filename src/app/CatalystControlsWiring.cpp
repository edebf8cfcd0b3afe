#include "app/CatalystControlsWiring.h"

#include "app/CatalystWindowState.h"
#include "app/CatalystWindowTasks.h"
#include "inputs/NetworkSourceDiscovery.h"
#include "inputs/OMTReceiverPool.h"
#include "views/controls/CatalystControlBar.h"
#include "views/controls/CatalystQuickControlsModalView.h"

#include <QPointer>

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
    bar.setPhotoFlash(state.photoFlash());
    bar.setSettingsSheetPresented(state.showSettingsSheetPresented());
}

void connectQuickControls(views::CatalystQuickControlsModalView& panel, CatalystWindowState& state) {
    QObject::connect(&panel, &views::CatalystQuickControlsModalView::dismissRequested, &state,
                     [&state] { state.setShowQuickControlsPresented(false); });
}

void connectOMTStatus(views::CatalystInputMenus& menus, const inputs::OMTSourceDiscovery* discovery,
                      const inputs::OMTReceiverPool* receivers) {
    QPointer<const inputs::OMTSourceDiscovery> weakDiscovery(discovery);
    QPointer<const inputs::OMTReceiverPool> weakReceivers(receivers);
    menus.setOMTStatusProvider([weakDiscovery, weakReceivers] {
        views::OMTMenuStatus status;
        status.hasCompletedInitialScan = weakDiscovery && weakDiscovery->hasCompletedInitialScan();
        if (weakReceivers && weakReceivers->state().kind == inputs::OMTReceiverPool::State::Kind::unavailable)
            status.unavailableMessage = QString::fromStdString(weakReceivers->state().message);
        return status;
    });
    if (discovery)
        QObject::connect(discovery, &inputs::OMTSourceDiscovery::initialScanChanged, &menus,
                         &views::CatalystInputMenus::refresh);
    if (receivers)
        QObject::connect(receivers, &inputs::OMTReceiverPool::stateChanged, &menus,
                         &views::CatalystInputMenus::refresh);
}

}  // namespace tolvek::app
