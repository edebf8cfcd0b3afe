#pragma once
// The "RTSP Streaming" section: the server switch, the 4K warning, the
// overlay switch, the start error in red, "Automatically add streams to Eos"
// (turning it on only asks for the show-file confirmation), and the stream
// address with its two paths and the client count.
//
// The switches write the camera view model, which starts and stops the
// server on the capture side and reports back; the section redraws on the
// view model's, the settings' and the console links' changes, and once a
// second for the address and client count, which it reads from the capture
// side each time.
//
// Thread: main thread.

#include "platform/Scheduler.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;

namespace tolvek {
class OSCSettings;
}
namespace tolvek::eos {
class OSCManager;
class OSCThirdPartyManager;
}  // namespace tolvek::eos
namespace tolvek::viewmodel {
class ViewModelParts;
}

namespace tolvek::views::settings {

inline constexpr char kRTSPPathsSuffix[] = "[video|status]";

// The auto-add switch's setter: nothing when unchanged; on only asks for the
// confirmation (the setting stays off until it is confirmed); off stores off.
void setAutoConfigureEosRTSPFromSwitch(OSCSettings& osc, bool on, const std::function<void()>& askConfirmation);

class RTSPStreamingSection : public QWidget {
    Q_OBJECT

public:
    struct Links {
        eos::OSCManager* primary = nullptr;
        eos::OSCThirdPartyManager* secondary = nullptr;
    };

    RTSPStreamingSection(viewmodel::ViewModelParts& viewModel, OSCSettings& osc, Links links, Scheduler& scheduler,
                         std::function<void()> askAutoConfigureConfirmation, QWidget* parent = nullptr);

    // Redraws from the current state (also run by the signals and the timer).
    void refresh();
    bool isEosLinkConnected() const;

private:
    viewmodel::ViewModelParts& viewModel_;
    OSCSettings& osc_;
    QPointer<eos::OSCManager> primary_;
    QPointer<eos::OSCThirdPartyManager> secondary_;
    std::function<void()> askConfirmation_;
    ScheduledTask poll_;

    QCheckBox* enable_ = nullptr;
    QWidget* warning4K_ = nullptr;
    QWidget* overlayGroup_ = nullptr;
    QCheckBox* overlay_ = nullptr;
    QLabel* error_ = nullptr;
    QWidget* autoGroup_ = nullptr;
    QCheckBox* autoConfigure_ = nullptr;
    QWidget* paths_ = nullptr;
    QLabel* url_ = nullptr;
    QLabel* clients_ = nullptr;
};

}  // namespace tolvek::views::settings
