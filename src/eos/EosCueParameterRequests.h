#pragma once
// EosCueParameterRequests: what one console link asked the console about the
// parameters of its cues ("/eos/get/cue/<list>/<cue>"), and the asking again
// of a request the console left unanswered.
//
// The console answers such a request on the connection it came from only.
// A reply to one of the link's recent requests ("/eos/out/get/cue/<list>/
// <cue>/…", the cue compared as a number) is therefore the link's own
// answer, never a copy of feedback the other link also carries: the link
// hands it on past the feedback gate, whichever link carries the console's
// feedback by then. The link remembers its last kRememberedRequests requests.
//
// Asking again: a request without a reply after kFirstRetrySeconds is sent
// again, then after twice that wait, and so on, kMaxSends sends in all,
// while the cue still waits for its parameters (`awaitsParameters`). A reply
// ends it; so does forget() (the link went down: after a reconnect the
// console announces its running cue and the link asks anew).
//
// Thread: main thread. The waits are ScheduledTasks of the given Scheduler
// on the context object; destroying this object cancels them.

#include "platform/osc/OscTypes.h"
#include "platform/Scheduler.h"

#include <QString>

#include <deque>
#include <functional>

class QObject;

namespace tolvek::eos {

class EosCueParameterRequests {
public:
    static constexpr double kFirstRetrySeconds = 0.1;
    static constexpr int kMaxSends = 4;
    static constexpr size_t kRememberedRequests = 32;

    struct Hooks {
        std::function<void(const osc::OscMessage&)> send;
        std::function<void(const QString&)> log;
        // True while the cue of the list is still waiting for its parameters.
        std::function<bool(const QString& list, const QString& cue)> awaitsParameters;
    };

    EosCueParameterRequests(Scheduler& scheduler, QObject* context, Hooks hooks);

    // Sends "/eos/get/cue/<list>/<cue>" (both trimmed, neither empty) and
    // waits for its reply; a new request for the same cue starts the wait over.
    void request(const QString& list, const QString& cue);
    // True when the message replies to one of the remembered requests; an
    // unanswered one is answered by it and not asked again.
    bool takeReply(const osc::OscMessage& message);
    // Forgets every request and stops every wait.
    void forget() { requests_.clear(); }

    // Requests still waiting for their reply.
    int unansweredCount() const;

private:
    struct Request {
        QString list;
        QString cue;
        int sends = 0;
        ScheduledTask retry;  // pending while unanswered
    };

    void send(Request& request);
    void retry(const QString& list, const QString& cue);
    Request* find(const QString& list, const QString& cue);

    Scheduler& scheduler_;
    QObject* context_;
    Hooks hooks_;
    std::deque<Request> requests_;  // oldest first
};

}  // namespace tolvek::eos
