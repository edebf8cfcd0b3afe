#pragma once
// The QLab page of the settings window: the QLab host, port and workspace
// passcode with their checks, the live QLab status, the workspaces found on
// the network, and the QLab options (timer display, QLab as the lighting
// source, two cue filters).
//
// The three connection fields edit drafts of the SourceSettingsController.
// While the page is on screen every change of one of them (typed, cleared or
// filled by a picked workspace) is checked and schedules the 0.5 s commit of
// the QLabSettingsCommitter that lives beside the QLab link, so a commit
// still runs when the window has closed. A picked workspace is taken over at
// once. The options write OSCSettings directly.
//
// The passcode field masks what is typed; its draft is neither shown nor
// logged, and reaches only the secret store through OSCSettings.
//
// Main thread.

#include "qlab/QLabDiscoveryCards.h"

#include <QWidget>

class QCheckBox;
class QComboBox;

namespace tolvek {
class OSCSettings;
}
namespace tolvek::qlab {
class QLabDiscoveryManager;
class QLabManager;
}  // namespace tolvek::qlab
namespace tolvek::views {
class SourceSettingsController;
}

namespace tolvek::views::settings {

class FieldErrorLine;
class QLabDiscoverySettingsSection;
class QLabSettingsCommitter;
class SourceFieldBox;
class SourcePageSection;
class StatusLine;

class QLabPage : public QWidget {
    Q_OBJECT

public:
    QLabPage(SourceSettingsController& controller, OSCSettings& settings, qlab::QLabManager& manager,
             qlab::QLabDiscoveryManager& discovery, QLabSettingsCommitter& committer, QWidget* parent = nullptr);
    ~QLabPage() override;

    // A workspace picked in the discovery grid.
    void selectDiscoveredQLabWorkspace(const qlab::QLabDiscoveredEndpointCard& card);

    SourceFieldBox* hostField() const { return host_; }
    SourceFieldBox* portField() const { return port_; }
    SourceFieldBox* passcodeField() const { return passcode_; }
    FieldErrorLine* hostError() const { return hostError_; }
    FieldErrorLine* portError() const { return portError_; }
    FieldErrorLine* passcodeError() const { return passcodeError_; }
    StatusLine* statusLine() const { return status_; }
    SourcePageSection* connectionSection() const { return connection_; }
    QLabDiscoverySettingsSection* discoverySection() const { return discoverySection_; }
    QComboBox* timerMenu() const { return timers_; }
    QCheckBox* useQLabForLightingSwitch() const { return useForLighting_; }
    QCheckBox* suppressChildrenSwitch() const { return suppressChildren_; }
    QCheckBox* suppressUnnumberedSwitch() const { return suppressUnnumbered_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void draftChanged(int field, const QString& text);
    void scheduleCommit();
    void refreshStatus();
    void refreshOptions();

    SourceSettingsController& controller_;
    OSCSettings& settings_;
    qlab::QLabManager& manager_;
    QLabSettingsCommitter& committer_;
    bool onScreen_ = false;

    SourcePageSection* connection_ = nullptr;
    SourceFieldBox* host_ = nullptr;
    SourceFieldBox* port_ = nullptr;
    SourceFieldBox* passcode_ = nullptr;
    FieldErrorLine* hostError_ = nullptr;
    FieldErrorLine* portError_ = nullptr;
    FieldErrorLine* passcodeError_ = nullptr;
    StatusLine* status_ = nullptr;
    QLabDiscoverySettingsSection* discoverySection_ = nullptr;
    QComboBox* timers_ = nullptr;
    QCheckBox* useForLighting_ = nullptr;
    QCheckBox* suppressChildren_ = nullptr;
    QCheckBox* suppressUnnumbered_ = nullptr;
};

}  // namespace tolvek::views::settings
