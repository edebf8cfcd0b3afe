/*
 * Turns console replies about cue lists into discovered lists, along one of two routes chosen by
 * isStaged_: straight into the settings, or into pendingLists_ for a single commit. A notify
 * selects the staged route and requests the count; the count reply opens the pending list and
 * sends the index requests, and the entry replies fill it. That order matters, because staged
 * entries arriving before the count reply are dropped. Apart from this, configureProxies sends one
 * config message per list with a proxy number and prunes cue states, and the re-arm timer
 * reschedules itself until discovery completes or the link is down.
 */
#include "eos/EosCueListDiscovery.h"

#include "commands/OSCArgumentText.h"
#include "model/CueState.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "platform/NumberParse.h"

#include <QSet>
#include <QStringList>

#include <algorithm>
#include <limits>

namespace tolvek::eos {

using commands::oscArgumentText;

namespace {

const QString kCountReplyAddress = QStringLiteral("/eos/out/get/cuelist/count");
const QString kEntryReplyPrefix = QStringLiteral("/eos/out/get/cuelist/");
const QString kNotifyPrefix = QStringLiteral("/eos/out/notify/cuelist/list/");

// Integers of 32 or 64 bits; a trimmed string of an optional sign and
// decimal digits within int. Anything else (floats, Booleans, blobs) is none.
std::optional<int> discoveryInteger(const std::vector<osc::OscArgument>& arguments, size_t position) {
    // A missing argument reads as none, so callers need not check the size first.
    if (position >= arguments.size()) return std::nullopt;
    const osc::OscArgument& argument = arguments[position];
    std::optional<int64_t> value;
    if (auto v = argument.asInt32())
        value = *v;
    else if (auto v64 = argument.asInt64())
        value = *v64;
    else if (auto text = argument.asString())
        value = parseInt64(text->trimmed());
    // The range is checked in 64 bits before the cast: 2147483648 gives none instead of a wrapped
    // list number.
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(*value);
}

// One parsed entry reply. Index and label stay none when the arguments do not supply them.
struct CueListEntry {
    int number = 0;
    std::optional<int> index;
    std::optional<QString> label;
};

std::optional<CueListEntry> readCueListEntry(const osc::OscMessage& message) {
    const QStringList parts = message.address.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // An entry address needs at least eight parts, the list number being the fifth. The parts
    // after the number are not examined, and "/eos/out/get/cuelist/5" has only five, so it gives
    // none.
    if (parts.size() < 8 || parts[0] != QLatin1String("eos") || parts[1] != QLatin1String("out") ||
        parts[2] != QLatin1String("get") || parts[3] != QLatin1String("cuelist")) {
        return std::nullopt;
    }
    // Only plain digits pass, so "-5" and "+5" are refused before parsing.
    for (const QChar c : parts[4]) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    }
    const std::optional<int32_t> number = parseInt32(parts[4]);
    if (!number) return std::nullopt;
    CueListEntry entry;
    entry.number = *number;
    entry.index = discoveryInteger(message.arguments, 0);
    // The label is the third argument. One that is not a string is kept in its text form instead
    // of being dropped.
    if (message.arguments.size() >= 3) {
        const osc::OscArgument& label = message.arguments[2];
        entry.label = label.asString() ? *label.asString() : oscArgumentText(label);
    }
    return entry;
}

}  // namespace

EosCueListDiscovery::EosCueListDiscovery(Scheduler& scheduler, QObject* context, Hooks hooks)
    : scheduler_(scheduler), context_(context), hooks_(std::move(hooks)) {}

OSCSettings* EosCueListDiscovery::settings() const { return hooks_.settings ? hooks_.settings() : nullptr; }

void EosCueListDiscovery::log(const QString& line) const {
    if (hooks_.log) hooks_.log(line);
}

void EosCueListDiscovery::logMessage(const QString& address, const std::vector<osc::OscArgument>& values) const {
    QStringList texts;
    for (const osc::OscArgument& value : values) texts.append(oscArgumentText(value));
    log(QStringLiteral("eosCueList: ") + address + QStringLiteral(" [") + texts.join(QStringLiteral(", ")) +
        QStringLiteral("]"));
}

// The flag and both pending values are cleared together. An entry that arrives after this goes
// directly to the settings.
void EosCueListDiscovery::leaveStaged() {
    isStaged_ = false;
    pendingLists_.reset();
    pendingExpectedCount_.reset();
}

bool EosCueListDiscovery::handleReply(const osc::OscMessage& message) {
    const QString& address = message.address;
    // The count address also begins with the entry prefix, so it has to be tested first; otherwise
    // handleEntry would swallow the count.
    if (address == kCountReplyAddress) return handleCount(message);
    if (address.startsWith(kEntryReplyPrefix)) return handleEntry(message);
    if (address.startsWith(kNotifyPrefix)) {
        logMessage(address, message.arguments);
        isStaged_ = true;
        // A notify during a staged round discards what was collected. Until the new count reply,
        // pendingLists_ is none and entries still arriving from the earlier round are ignored.
        pendingLists_.reset();
        pendingExpectedCount_.reset();
        if (hooks_.requestCount) hooks_.requestCount();
        return true;
    }
    return false;
}

bool EosCueListDiscovery::handleCount(const osc::OscMessage& message) {
    logMessage(message.address, message.arguments);
    const std::optional<int> count = discoveryInteger(message.arguments, 0);
    // An unreadable count is consumed but changes nothing: the mode, the pending entries and the
    // settings stay as they were.
    if (!count) {
        log(QStringLiteral("eosCueList: unable to parse cue list count payload"));
        return true;
    }
    OSCSettings* target = settings();
    if (isStaged_) {
        // Staged: collect apart from the settings, and ask for the entries
        // like the direct mode does.
        pendingLists_ = QList<EosCueListOption>{};
        pendingExpectedCount_ = *count;
        // No entry will follow a count of zero, so nothing later would trigger the commit; the
        // empty set is committed here.
        if (*count == 0) {
            commitStaged();
            return true;
        }
    } else if (target) {
        // Direct mode empties the discovered lists first, so the entries that follow build the set
        // afresh.
        target->setDiscoveredEosCueLists({});
        target->setExpectedDiscoveredCueListCount(std::nullopt);
        target->setExpectedDiscoveredCueListCount(*count);
    }
    // Indexes start at 0: a count of 12 asks for 0 to 11, and a count of 20000 stops after 9999.
    // The requests go out even when there are no settings.
    const int64_t requests = std::min<int64_t>(*count, kMaxIndexRequests);
    for (int64_t i = 0; i < requests; ++i) {
        const QString indexAddress = QStringLiteral("/eos/get/cuelist/index/%1").arg(i);
        if (hooks_.send) hooks_.send(osc::OscMessage{indexAddress, {}});
        log(QStringLiteral("eosCueList: sent ") + indexAddress);
    }
    return true;
}

bool EosCueListDiscovery::handleEntry(const osc::OscMessage& message) {
    logMessage(message.address, message.arguments);
    const std::optional<CueListEntry> entry = readCueListEntry(message);
    if (!entry) return true;
    if (isStaged_) {
        upsertPending(entry->number, entry->label, entry->index);
        // The size counts distinct list numbers, because upsertPending merges repeats. With 3
        // expected, replies for lists 1, 2, 2, 3 commit on the fourth.
        if (pendingLists_ && pendingExpectedCount_ && pendingLists_->size() >= *pendingExpectedCount_) commitStaged();
        return true;
    }
    if (OSCSettings* target = settings()) {
        target->upsertDiscoveredCueList(entry->number, entry->label, entry->index);
        // Listeners hear nothing while the set is incomplete. A further entry that finds it
        // complete notifies them again.
        if (target->isCueListDiscoveryComplete() && hooks_.listsChanged) hooks_.listsChanged();
    }
    return true;
}

// Merges one entry into the pending set by list number, keeping each number unique.
void EosCueListDiscovery::upsertPending(int number, const std::optional<QString>& name, std::optional<int> index) {
    if (!pendingLists_) return;
    const QString label = name.value_or(QString()).trimmed();
    const QString fallback = QStringLiteral("Cue List %1").arg(number);
    for (EosCueListOption& existing : *pendingLists_) {
        if (existing.number != number) continue;
        // A blank label never erases a known name; the fallback, "Cue List 7" for list 7, only
        // fills a blank one.
        if (!label.isEmpty()) {
            existing.name = label;
        } else if (existing.name.trimmed().isEmpty()) {
            existing.name = fallback;
        }
        // The index is overwritten even by none, unlike the name.
        existing.index = index;
        return;
    }
    pendingLists_->append(EosCueListOption{number, label.isEmpty() ? fallback : label, index, std::nullopt});
}

void EosCueListDiscovery::commitStaged() {
    if (!pendingLists_) return;
    // The copy must precede leaveStaged, which resets pendingLists_. Staged mode has thus ended
    // before listsChanged runs, and it ends even when there are no settings to commit to.
    const QList<EosCueListOption> lists = *pendingLists_;
    leaveStaged();
    OSCSettings* target = settings();
    if (!target) return;
    if (target->updateDiscoveredCueLists(lists) && hooks_.listsChanged) hooks_.listsChanged();
}

void EosCueListDiscovery::configureProxies(const QList<EosCueListOption>& lists) {
    OSCSettings* target = settings();
    if (!target) return;
    const QString name = hooks_.connectionName ? hooks_.connectionName() : QString();
    for (const EosCueListOption& list : lists) {
        if (!list.proxyNumber) continue;
        const QString address =
            QStringLiteral("/eos/user/993/cuelist/%1/config/%2/0/0").arg(*list.proxyNumber).arg(list.number);
        if (hooks_.send) hooks_.send(osc::OscMessage{address, {}});
        log(name + QStringLiteral(": Sent ") + address);
    }
    OSCStatus* status = hooks_.status ? hooks_.status() : nullptr;
    if (!status) return;
    QSet<QString> known;
    // Pruning compares with all discovered lists, not with the argument, so passing a subset does
    // not drop the others' states. If nothing is discovered, every state goes.
    for (const EosCueListOption& list : target->discoveredEosCueLists()) known.insert(QString::number(list.number));
    CueStatesByList states = status->currentCueStatesByList();
    bool removed = false;
    for (auto it = states.begin(); it != states.end();) {
        if (!known.contains(normalizedCueListKey(it.key()))) {
            // Erasing yields the next position, so the iterator advances only in the other branch.
            it = states.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    if (removed) status->setCurrentCueStatesByList(states);
}

void EosCueListDiscovery::scheduleRearm() {
    rearm_ = scheduler_.schedule(context_, Scheduler::delayFromSeconds(kRearmSeconds), [this] { rearmTick(); });
}

void EosCueListDiscovery::rearmTick() {
    const bool connected = hooks_.isConnected && hooks_.isConnected();
    OSCSettings* target = settings();
    // Either condition ends the chain, and scheduleRearm must be called to start it again. An
    // unset isConnected hook counts as down, while absent settings count as incomplete.
    if (!connected || (target && target->isCueListDiscoveryComplete())) return;
    const QString name = hooks_.connectionName ? hooks_.connectionName() : QString();
    log(name + QStringLiteral(": Cue list discovery incomplete after reconnect, retrying"));
    if (hooks_.repeatHandshake) hooks_.repeatHandshake();
    scheduleRearm();
}

}  // namespace tolvek::eos
