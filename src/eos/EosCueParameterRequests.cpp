/*
 * Asks the console for single cues and repeats each request at growing intervals until a reply
 * arrives or the allowed sends are used up. Every send but the last schedules a retry, which looks
 * its entry up again by list and cue; takeReply cancels it. Answered entries stay remembered until
 * newer ones push them out.
 */
#include "eos/EosCueParameterRequests.h"

#include "eos/EosSceneIndex.h"
#include "eos/EosShowFeedback.h"

#include <algorithm>

namespace tolvek::eos {

namespace {

QString requestAddress(const QString& list, const QString& cue) {
    return QStringLiteral("/eos/get/cue/") + list + QLatin1Char('/') + cue;
}

double waitAfterSend(int sends) {
    // The wait doubles with each send: one, two, then four times kFirstRetrySeconds. The max keeps
    // the shift from going negative at zero sends.
    return EosCueParameterRequests::kFirstRetrySeconds * static_cast<double>(1 << std::max(sends - 1, 0));
}

}  // namespace

EosCueParameterRequests::EosCueParameterRequests(Scheduler& scheduler, QObject* context, Hooks hooks)
    : scheduler_(scheduler), context_(context), hooks_(std::move(hooks)) {}

void EosCueParameterRequests::request(const QString& list, const QString& cue) {
    const QString trimmedList = list.trimmed();
    const QString trimmedCue = cue.trimmed();
    if (trimmedList.isEmpty() || trimmedCue.isEmpty()) return;
    Request* request = find(trimmedList, trimmedCue);
    if (request) {
        // Asking again for a remembered cue restores its full number of sends.
        request->sends = 0;
    } else {
        // The oldest entry goes before the new one is added, which keeps the bound.
        if (requests_.size() >= kRememberedRequests) requests_.pop_front();
        requests_.push_back(Request{trimmedList, trimmedCue, 0, {}});
        request = &requests_.back();
    }
    send(*request);
}

bool EosCueParameterRequests::takeReply(const osc::OscMessage& message) {
    if (!message.address.startsWith(u"/eos/out/get/cue/")) return false;
    const auto reply = parseCueReplyAddress(message.address);
    if (!reply) return false;
    Request* request = find(reply->list.trimmed(), reply->cue.trimmed());
    if (!request) return false;
    // Only the retry ends; the entry stays, so a repeated reply is still recognised.
    request->retry.cancel();
    return true;
}

int EosCueParameterRequests::unansweredCount() const {
    // A request that has used up its sends has no pending retry and is not counted, even if
    // unanswered.
    return static_cast<int>(
        std::count_if(requests_.begin(), requests_.end(), [](const Request& r) { return r.retry.isPending(); }));
}

void EosCueParameterRequests::send(Request& request) {
    ++request.sends;
    if (hooks_.send) hooks_.send(osc::OscMessage{requestAddress(request.list, request.cue), {}});
    if (request.sends >= kMaxSends) {
        request.retry.cancel();
        return;
    }
    // The retry holds copies because the entry may be gone from requests_ when it runs.
    const QString list = request.list;
    const QString cue = request.cue;
    request.retry = scheduler_.schedule(context_, Scheduler::delayFromSeconds(waitAfterSend(request.sends)),
                                        [this, list, cue] { retry(list, cue); });
}

void EosCueParameterRequests::retry(const QString& list, const QString& cue) {
    Request* request = find(list, cue);
    if (!request) return;
    // A cue no longer awaited ends the chain; an unset hook means keep asking.
    if (hooks_.awaitsParameters && !hooks_.awaitsParameters(list, cue)) return;
    if (hooks_.log) {
        // Logged before send raises the counter, so the figure is the wait just elapsed.
        hooks_.log(QStringLiteral("No reply to %1 after %2 s, asking again")
                       .arg(requestAddress(list, cue))
                       .arg(waitAfterSend(request->sends)));
    }
    send(*request);
}

EosCueParameterRequests::Request* EosCueParameterRequests::find(const QString& list, const QString& cue) {
    for (Request& request : requests_) {
        if (request.list == list && compareCueNumbers(request.cue, cue) == 0) return &request;
    }
    return nullptr;
}

}  // namespace tolvek::eos
