#pragma once
// The list of discovered Eos consoles as the settings see it. Console
// discovery (in the Eos link) implements this interface and registers its
// process-wide instance with setSharedProvider(); the settings subscribe to
// it without knowing the Eos link.
//
// Thread: main thread only. discoveredHostsChanged() is emitted on the main
// thread after discoveredHosts() has taken its new value.

#include "model/EosDiscoveredHost.h"

#include <QList>
#include <QObject>

#include <functional>

namespace tolvek {

class ConsoleDiscoverySource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~ConsoleDiscoverySource() override;

    // The consoles found so far.
    virtual const QList<eos::EosDiscoveredHost>& discoveredHosts() const = 0;

    // Registers the function that gives the process-wide discovery instance
    // (creating it on its first call). Called once at start-up, before the
    // settings are created.
    static void setSharedProvider(std::function<ConsoleDiscoverySource&()> provider);

    // The process-wide instance, created through the registered provider on
    // first use; nothing when no provider is registered.
    static ConsoleDiscoverySource* shared();

signals:
    void discoveredHostsChanged();
};

}  // namespace tolvek
