#pragma once
// The EOS Console page of the settings window: the console's address and
// primary TCP OSC port, the console status line, the automatic OSC
// configuration offer, the consoles found on the network, the console clock,
// the followed cue lists and the extra console data of the overlay. With QLab
// as the lighting source it shows only a notice and the button that switches
// back to Eos.
//
// The address and port edit drafts of the SourceSettingsController, which
// checks them and applies them 1.2 s after the last edit; a picked console
// fills them. The switches write OSCSettings directly; the cue-list picker
// edits the controller's selection draft, stored at Done.
//
// Main thread.

#include <QWidget>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace tolvek {
class OSCSettings;
}
namespace tolvek::eos {
class OSCManager;
class OSCThirdPartyManager;
class OSCDiscoveryManager;
}  // namespace tolvek::eos
namespace tolvek::views {
class SourceSettingsController;
}

namespace tolvek::views::settings {

class CueListMultiSelectionPicker;
class EosDiscoverySettingsSection;
class FieldErrorLine;
class SourceFieldBox;
class SourcePageSection;
class StatusLine;

class EosConsolePage : public QWidget {
    Q_OBJECT

public:
    EosConsolePage(SourceSettingsController& controller, OSCSettings& settings, eos::OSCManager& primaryLink,
                   eos::OSCThirdPartyManager& secondLink, eos::OSCDiscoveryManager& discovery,
                   QWidget* parent = nullptr);
    ~EosConsolePage() override;

    // The layout shown: the notice while QLab is the lighting source.
    bool isShowingQLabNotice() const;

    SourceFieldBox* hostField() const { return host_; }
    SourceFieldBox* portField() const { return port_; }
    FieldErrorLine* hostError() const { return hostError_; }
    FieldErrorLine* portError() const { return portError_; }
    StatusLine* statusLine() const { return status_; }
    QPushButton* autoConfigureButton() const { return autoConfigure_; }
    QPushButton* useEosButton() const { return useEos_; }
    EosDiscoverySettingsSection* discoverySection() const { return discovery_; }
    QCheckBox* consoleTimeSwitch() const { return consoleTime_; }
    CueListMultiSelectionPicker* cueListPicker() const { return picker_; }
    QCheckBox* commandLineSwitch() const { return commandLine_; }
    QLineEdit* userIDField() const { return userID_; }
    QCheckBox* sceneSwitch() const { return scene_; }
    QCheckBox* cueElapsedSwitch() const { return cueElapsed_; }
    SourcePageSection* connectionSection() const { return connection_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildNotice();
    QWidget* buildConsolePage(eos::OSCManager& primaryLink, eos::OSCThirdPartyManager& secondLink,
                              eos::OSCDiscoveryManager& discovery);
    void refreshLayout();
    void refreshStatusLine();
    void refreshSwitches();
    void refreshPicker();
    void userIDEdited(const QString& text);

    SourceSettingsController& controller_;
    OSCSettings& settings_;
    bool onScreen_ = false;

    QStackedWidget* layouts_ = nullptr;
    QWidget* notice_ = nullptr;
    QWidget* console_ = nullptr;
    QPushButton* useEos_ = nullptr;
    SourcePageSection* connection_ = nullptr;
    SourceFieldBox* host_ = nullptr;
    SourceFieldBox* port_ = nullptr;
    FieldErrorLine* hostError_ = nullptr;
    FieldErrorLine* portError_ = nullptr;
    StatusLine* status_ = nullptr;
    QPushButton* autoConfigure_ = nullptr;
    EosDiscoverySettingsSection* discovery_ = nullptr;
    QCheckBox* consoleTime_ = nullptr;
    CueListMultiSelectionPicker* picker_ = nullptr;
    QCheckBox* commandLine_ = nullptr;
    QLineEdit* userID_ = nullptr;
    QCheckBox* scene_ = nullptr;
    QCheckBox* cueElapsed_ = nullptr;
};

}  // namespace tolvek::views::settings
