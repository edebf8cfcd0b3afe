#pragma once
// EosCueListDiscovery: how one console link learns the show's cue lists and
// binds them to output proxies.
//
// After a handshake the link asks for the count ("/eos/get/cuelist/count");
// the count reply makes discovery ask for every entry
// ("/eos/get/cuelist/index/<i>"), and the entry replies go straight into the
// settings (direct mode). When the console announces that its cue lists
// changed ("/eos/out/notify/cuelist/list/…"), discovery asks for the count
// again and collects the entries apart (staged mode) until the announced count
// is complete, then hands them to the settings in one go, so the overlay never
// shows a half-discovered set. A handshake leaves staged mode without
// committing. The re-arm repeats the handshake every 3 s while the link is up
// and discovery is incomplete.
//
// The output proxies: each discovered list is asked to report on its proxy
// ("/eos/user/993/cuelist/<proxy>/config/<list>/0/0"), and per-list cue states
// of lists the console no longer has are dropped.
//
// Discovery replies are consumed here and never reach the dispatcher.
//
// Thread: main thread. The re-arm is a ScheduledTask of the given Scheduler
// on the context object; destroying the discovery stops it.

#include "model/EosCueListOption.h"
#include "platform/osc/OscTypes.h"
#include "platform/Scheduler.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QObject;

namespace tolvek {
class OSCSettings;
class OSCStatus;
}  // namespace tolvek

namespace tolvek::eos {

class EosCueListDiscovery {
public:
    // Index requests sent for one count reply at most (a console has at most
    // 999 cue lists; the bound keeps a hostile count from flooding the link).
    static constexpr int64_t kMaxIndexRequests = 10000;
    static constexpr double kRearmSeconds = 3.0;

    struct Hooks {
        // The link's settings and status; either may be absent.
        std::function<OSCSettings*()> settings;
        std::function<OSCStatus*()> status;
        std::function<void(const osc::OscMessage&)> send;
        // The link's log, and its name for the lines that carry it.
        std::function<void(const QString&)> log;
        std::function<QString()> connectionName;
        // The link's count request (the links log it differently).
        std::function<void()> requestCount;
        // The settings' discovered lists changed.
        std::function<void()> listsChanged;
        // For the re-arm: whether the link is up, and the handshake it repeats.
        std::function<bool()> isConnected;
        std::function<void()> repeatHandshake;
    };

    EosCueListDiscovery(Scheduler& scheduler, QObject* context, Hooks hooks);

    // True when the message was a discovery reply; it is consumed.
    bool handleReply(const osc::OscMessage& message);

    bool isStaged() const { return isStaged_; }
    // The staged collection; none until the staged count reply.
    const std::optional<QList<EosCueListOption>>& pendingLists() const { return pendingLists_; }
    // Ends staged mode without committing (a handshake begins).
    void leaveStaged();

    // Binds each of `lists` that has a proxy number to its proxy, and drops
    // the per-list cue states of lists not discovered.
    void configureProxies(const QList<EosCueListOption>& lists);

    // Replaces a pending re-arm by one 3 s from now.
    void scheduleRearm();
    void cancelRearm() { rearm_.cancel(); }
    bool isRearmPending() const { return rearm_.isPending(); }

    // "eosCueList: <address> [<arguments as text>]" to the link's log.
    void logMessage(const QString& address, const std::vector<osc::OscArgument>& values) const;

private:
    bool handleCount(const osc::OscMessage& message);
    bool handleEntry(const osc::OscMessage& message);
    void upsertPending(int number, const std::optional<QString>& name, std::optional<int> index);
    void commitStaged();
    void rearmTick();
    OSCSettings* settings() const;
    void log(const QString& line) const;

    Scheduler& scheduler_;
    QObject* context_;
    Hooks hooks_;
    bool isStaged_ = false;
    std::optional<QList<EosCueListOption>> pendingLists_;
    std::optional<int> pendingExpectedCount_;
    ScheduledTask rearm_;
};

}  // namespace tolvek::eos
