#pragma once
// The consoles console discovery has found, as up to three cards side by side
// on the EOS Console page. A click on a card hands that console to the page
// (onSelectHost); the section changes nothing itself and keeps no state.
//
// While on screen it tells discovery that the settings are open and whether a
// console link is active (so discovery refreshes often), and asks for one
// refresh when it comes on screen; leaving the screen reports the settings
// closed. Console names and types come from discovery datagrams and are
// shown as one line of plain text.
//
// Main thread.

#include "model/EosDiscoveredHost.h"
#include "views/settings/DiscoveryCardSection.h"

#include <QColor>
#include <QList>
#include <QString>

#include <functional>

namespace tolvek {
class OSCSettings;
}
namespace tolvek::eos {
class EosConnectionEngine;
class OSCDiscoveryManager;
}  // namespace tolvek::eos

namespace tolvek::views::settings {

using EosHostAction = std::function<void(const eos::EosDiscoveredHost&)>;

// "Primary", "Backup", "Client", "Offline", or empty for an unknown role.
QString eosSessionRoleLabel(eos::EosSessionState state);
// The role label's colour; the secondary text colour for an unknown role.
QColor eosSessionRoleColour(eos::EosSessionState state);
// The address part of the console's id ("osc:<address>:<port>"), else its ip.
QString eosConsoleCardAddress(const eos::EosDiscoveredHost& host);
// "Discovering Eos Consoles..." while the list is empty, else "Discovered Consoles".
QString eosDiscoveryTitle(bool isEmpty);

// The row of three slots: the first three consoles as cards, in the order
// given, then empty slots of the same width.
class EosConsoleCardRow : public DiscoveryCardGrid {
    Q_OBJECT

public:
    static constexpr int kSlots = 3;

    explicit EosConsoleCardRow(EosHostAction onSelectHost, QWidget* parent = nullptr);

    void setHosts(const QList<eos::EosDiscoveredHost>& hosts);

private:
    EosHostAction onSelectHost_;
};

class EosDiscoverySettingsSection : public DiscoveryCardSection {
    Q_OBJECT

public:
    EosDiscoverySettingsSection(eos::EosConnectionEngine& primaryLink, eos::EosConnectionEngine& secondLink,
                                OSCSettings& settings, eos::OSCDiscoveryManager& discovery, EosHostAction onSelectHost,
                                QWidget* parent = nullptr);
    // A section destroyed while on screen reports the settings closed, as
    // leaving the screen does.
    ~EosDiscoverySettingsSection() override;

    // Eos is the lighting source and at least one console link is connected.
    bool hasActiveEosConnection() const;

    EosConsoleCardRow* cardRow() const { return row_; }

protected:
    void cameOnScreen() override;
    void leftScreen() override;

private:
    void refreshHosts();
    void reportContextChange();

    eos::EosConnectionEngine& primaryLink_;
    eos::EosConnectionEngine& secondLink_;
    OSCSettings& settings_;
    eos::OSCDiscoveryManager& discovery_;
    EosConsoleCardRow* row_ = nullptr;
};

}  // namespace tolvek::views::settings
