#pragma once
// One Eos console found by console discovery, as discovery publishes it. The
// settings read `ip` and `eosVersion`; the Eos link fills and sorts the rows.
//
// The model owns the value so that the settings can subscribe to discovery
// without depending on the Eos link; discovery itself lives in the Eos link.
//
// A plain value; any thread.

#include "model/EosVersion.h"

#include <QMetaType>
#include <QString>

#include <cstdint>
#include <optional>

namespace tolvek::eos {

enum class EosSessionState { primary, backup, client, offline, unknown };

struct EosDiscoveredHost {
    QString id;  // "osc:" + ip + ":" + port
    QString ip;  // responder's dotted IPv4
    QString name;
    QString consoleType;  // "OSC" when the reply gave none
    EosSessionState sessionState = EosSessionState::unknown;
    std::optional<uint16_t> oscTCPPort;
    std::optional<EosVersion> eosVersion;
    friend bool operator==(const EosDiscoveredHost&, const EosDiscoveredHost&) = default;
};

}  // namespace tolvek::eos

Q_DECLARE_METATYPE(tolvek::eos::EosDiscoveredHost)
