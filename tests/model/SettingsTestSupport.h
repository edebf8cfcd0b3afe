#pragma once
// Fixture pieces for the settings tests: a defaults store over a file in a
// temporary folder (reopened to stand for a restart), a secret store, and a
// console discovery source fed by the test.

#include "model/ConsoleDiscoverySource.h"
#include "platform/DefaultsStore.h"
#include "platform/SecretStore.h"

#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <vector>

namespace tolvek::test {

class FakeConsoleDiscovery : public ConsoleDiscoverySource {
public:
    const QList<eos::EosDiscoveredHost>& discoveredHosts() const override { return hosts_; }
    void publish(QList<eos::EosDiscoveredHost> hosts) {
        hosts_ = std::move(hosts);
        emit discoveredHostsChanged();
    }

private:
    QList<eos::EosDiscoveredHost> hosts_;
};

inline eos::EosDiscoveredHost discoveredConsole(const QString& ip, std::optional<EosVersion> version) {
    eos::EosDiscoveredHost host;
    host.id = QStringLiteral("osc:") + ip + QStringLiteral(":3032");
    host.ip = ip;
    host.name = QStringLiteral("Eos");
    host.consoleType = QStringLiteral("Eos");
    host.eosVersion = version;
    return host;
}

class SettingsStoreFile {
public:
    SettingsStoreFile() { reopen(); }
    QString path() const { return dir_.filePath(QStringLiteral("Tolvek.json")); }
    QString folder() const { return dir_.path(); }
    DefaultsStore& store() { return *store_; }
    // A new store instance over the same file, as after a restart. Earlier
    // instances stay alive (objects built over them may still hold them).
    DefaultsStore& reopen() {
        if (store_) retired_.push_back(std::move(store_));
        store_ = std::make_unique<DefaultsStore>(path());
        return *store_;
    }

private:
    QTemporaryDir dir_;
    std::vector<std::unique_ptr<DefaultsStore>> retired_;
    std::unique_ptr<DefaultsStore> store_;
};

}  // namespace tolvek::test
