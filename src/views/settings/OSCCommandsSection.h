#pragma once
// The "OSC Commands" section: "Enable OSC Control", the warning that Eos
// sends no OSC string commands over Third Party OSC (3037), and while control
// is on the UDP port field (edited in the window's buffer, validated on every
// edit, committed when editing ends), the listener's failure line, the
// disclosure button and the list of supported commands with the link to the
// maker's page.
//
// Listener failure: while control is on and the control server listens on
// nothing, the section says "OSC UDP: Failed to start listener on port N"
// under the field, N being the port it was asked to use (3087 unless one is
// stored), so a port taken by another program never fails silently.
//
// Thread: main thread.

#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QCheckBox;
class QLabel;
class QPushButton;
class QAbstractButton;

namespace tolvek {
class OSCSettings;
}
namespace tolvek::remote {
class OSCUdpManager;
}

namespace tolvek::views {
class OSCUdpPortTextField;
}

namespace tolvek::views::settings {

// The fourteen rows of the command list: command text, description.
const QList<std::pair<QString, QString>>& supportedOSCCommands();

// Control on, console port unset or 3037, and no console version 3.3.9 or later.
bool showsThirdPartyOSCWarning(bool controlEnabled, std::optional<quint16> eosPort, bool eosAtLeast3_3_9);
inline constexpr char kThirdPartyOSCWarning[] =
    "Eos does not currently support OSC String commands over Third Party OSC (3037). Please specify another OSC 1.1 "
    "TCP Server Port in Eos, and configure it above.";

// The failure line while control is on and nothing listens; none otherwise.
std::optional<QString> oscListenerFailureText(bool controlEnabled, bool isListening, std::optional<quint16> port);

// The maker's page of OSC commands: "https://<host>/osc_commands"; none without a host.
std::optional<QUrl> oscCommandsPageUrl(const std::optional<QUrl>& serviceBase);

class OSCCommandsSection : public QWidget {
    Q_OBJECT

public:
    // The window's edit buffer of the port and the list's disclosure state.
    struct PortBuffer {
        std::function<QString()> text;
        std::function<std::optional<QString>()> error;
        // Writes the buffer, then validates it (sets the error).
        std::function<void(const QString&)> edit;
        // Editing ended: the window's commit step.
        std::function<void()> commit;
        std::function<bool()> expanded;
        std::function<void(bool)> setExpanded;
    };

    // `listener` may be null (no control server in this process);
    // `openUrl` opens the maker's page; `serviceBase` is the maker's web service.
    OSCCommandsSection(OSCSettings& osc, remote::OSCUdpManager* listener, PortBuffer buffer,
                       std::optional<QUrl> serviceBase, std::function<void(const QUrl&)> openUrl,
                       QWidget* parent = nullptr);

    // Redraws from the settings, the buffer and the listener.
    void refresh();
    OSCUdpPortTextField* portField() const { return field_; }

private:
    OSCSettings& osc_;
    QPointer<remote::OSCUdpManager> listener_;
    PortBuffer buffer_;
    std::optional<QUrl> pageUrl_;
    std::function<void(const QUrl&)> openUrl_;

    QCheckBox* enable_ = nullptr;
    QLabel* warning_ = nullptr;
    QWidget* controls_ = nullptr;
    OSCUdpPortTextField* field_ = nullptr;
    QAbstractButton* clear_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* listenerFailure_ = nullptr;
    QPushButton* disclosure_ = nullptr;
    QLabel* disclosureText_ = nullptr;
    QLabel* chevron_ = nullptr;
    QWidget* list_ = nullptr;
};

}  // namespace tolvek::views::settings
