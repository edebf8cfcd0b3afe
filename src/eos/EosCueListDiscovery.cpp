// Cue-list discovery and the output proxies of EosConnectionEngine: the
// count and entry replies are consumed here and never reach the dispatcher.

#include "eos/EosConnectionEngine.h"
#include "eos/OSCArgumentText.h"
#include "model/CueState.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "platform/NumberParse.h"

#include <QSet>
#include <QStringList>

#include <limits>

namespace tolvek::eos {
namespace {

const QString kCountReplyAddress = QStringLiteral("/eos/out/get/cuelist/count");
const QString kEntryReplyPrefix = QStringLiteral("/eos/out/get/cuelist/");
const QString kNotifyPrefix = QStringLiteral("/eos/out/notify/cuelist/list/");

// Integers of 32 or 64 bits; a trimmed string of an optional sign and
// decimal digits within int. Anything else (floats, Booleans, blobs) is none.
std::optional<int> discoveryInteger(const std::vector<osc::OscArgument>& arguments, size_t position) {
    if (position >= arguments.size()) return std::nullopt;
    const osc::OscArgument& argument = arguments[position];
    std::optional<int64_t> value;
    if (auto v = argument.asInt32())
        value = *v;
    else if (auto v64 = argument.asInt64())
        value = *v64;
    else if (auto text = argument.asString())
        value = parseInt64(text->trimmed());
    if (!value || *value < std::numeric_limits<int>::min() || *value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(*value);
}

struct CueListEntry {
    int number = 0;
    std::optional<int> index;
    std::optional<QString> label;
};

std::optional<CueListEntry> readCueListEntry(const osc::OscMessage& message) {
    const QStringList parts = message.address.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() < 8 || parts[0] != QLatin1String("eos") || parts[1] != QLatin1String("out") ||
        parts[2] != QLatin1String("get") || parts[3] != QLatin1String("cuelist")) {
        return std::nullopt;
    }
    for (const QChar c : parts[4]) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    }
    const std::optional<int32_t> number = parseInt32(parts[4]);
    if (!number) return std::nullopt;
    CueListEntry entry;
    entry.number = *number;
    entry.index = discoveryInteger(message.arguments, 0);
    if (message.arguments.size() >= 3) {
        const osc::OscArgument& label = message.arguments[2];
        entry.label = label.asString() ? *label.asString() : oscArgumentText(label);
    }
    return entry;
}

}  // namespace

void EosConnectionEngine::requestCueListCount() {
    send(osc::OscMessage{QStringLiteral("/eos/get/cuelist/count"), {}});
    log(QStringLiteral("eosCueList: sent /eos/get/cuelist/count"));
}

void EosConnectionEngine::logCueListMessage(const QString& address, const std::vector<osc::OscArgument>& values) {
    QStringList texts;
    for (const osc::OscArgument& value : values) texts.append(oscArgumentText(value));
    log(QStringLiteral("eosCueList: ") + address + QStringLiteral(" [") + texts.join(QStringLiteral(", ")) +
        QStringLiteral("]"));
}

void EosConnectionEngine::leaveStagedDiscovery() {
    isStagedDiscovery_ = false;
    pendingCueLists_.reset();
    pendingExpectedCount_.reset();
}

bool EosConnectionEngine::handleCueListReply(const osc::OscMessage& message) {
    const QString& address = message.address;
    if (address == kCountReplyAddress) return handleCueListCountReply(message);
    if (address.startsWith(kEntryReplyPrefix)) return handleCueListEntryReply(message);
    if (address.startsWith(kNotifyPrefix)) {
        logCueListMessage(address, message.arguments);
        isStagedDiscovery_ = true;
        pendingCueLists_.reset();
        pendingExpectedCount_.reset();
        requestCueListCount();
        return true;
    }
    return false;
}

bool EosConnectionEngine::handleCueListCountReply(const osc::OscMessage& message) {
    logCueListMessage(message.address, message.arguments);
    const std::optional<int> count = discoveryInteger(message.arguments, 0);
    if (!count) {
        log(QStringLiteral("eosCueList: unable to parse cue list count payload"));
        return true;
    }
    if (isStagedDiscovery_) {
        // Staged: collect apart from the settings, and ask for the entries
        // like the direct mode does.
        pendingCueLists_ = QList<EosCueListOption>{};
        pendingExpectedCount_ = *count;
        if (*count == 0) {
            commitStagedCueLists();
            return true;
        }
    } else if (oscSettings_) {
        oscSettings_->setDiscoveredEosCueLists({});
        oscSettings_->setExpectedDiscoveredCueListCount(std::nullopt);
        oscSettings_->setExpectedDiscoveredCueListCount(*count);
    }
    // A console has at most 999 cue lists; the bound keeps a hostile count
    // from flooding the link.
    const int64_t requests = std::min<int64_t>(*count, kMaxIndexRequests);
    for (int64_t i = 0; i < requests; ++i) {
        const QString indexAddress = QStringLiteral("/eos/get/cuelist/index/%1").arg(i);
        send(osc::OscMessage{indexAddress, {}});
        log(QStringLiteral("eosCueList: sent ") + indexAddress);
    }
    return true;
}

bool EosConnectionEngine::handleCueListEntryReply(const osc::OscMessage& message) {
    logCueListMessage(message.address, message.arguments);
    const std::optional<CueListEntry> entry = readCueListEntry(message);
    if (!entry) return true;
    if (isStagedDiscovery_) {
        upsertPendingCueList(entry->number, entry->label, entry->index);
        if (pendingCueLists_ && pendingExpectedCount_ && pendingCueLists_->size() >= *pendingExpectedCount_) {
            commitStagedCueLists();
        }
        return true;
    }
    if (oscSettings_) {
        oscSettings_->upsertDiscoveredCueList(entry->number, entry->label, entry->index);
        if (oscSettings_->isCueListDiscoveryComplete()) cueListsDidChange();
    }
    return true;
}

void EosConnectionEngine::upsertPendingCueList(int number, const std::optional<QString>& name,
                                               std::optional<int> index) {
    if (!pendingCueLists_) return;
    const QString label = name.value_or(QString()).trimmed();
    const QString fallback = QStringLiteral("Cue List %1").arg(number);
    for (EosCueListOption& existing : *pendingCueLists_) {
        if (existing.number != number) continue;
        if (!label.isEmpty()) {
            existing.name = label;
        } else if (existing.name.trimmed().isEmpty()) {
            existing.name = fallback;
        }
        existing.index = index;
        return;
    }
    pendingCueLists_->append(EosCueListOption{number, label.isEmpty() ? fallback : label, index, std::nullopt});
}

void EosConnectionEngine::commitStagedCueLists() {
    if (!pendingCueLists_) return;
    const QList<EosCueListOption> lists = *pendingCueLists_;
    leaveStagedDiscovery();
    if (!oscSettings_) return;
    if (oscSettings_->updateDiscoveredCueLists(lists)) cueListsDidChange();
}

void EosConnectionEngine::cueListsDidChange() {
    configureCueListProxies();
    requestSceneIndex();
    if (EosConnectionEngine* other = peer(); other && other->isConnected()) other->configureCueListProxies();
    if (oscSettings_ && oscSettings_->reconcileCueListSelection() && oscStatus_) {
        oscStatus_->applyCueState(QStringLiteral("1"));
    }
}

void EosConnectionEngine::configureCueListProxies() {
    if (!oscSettings_) return;
    for (const EosCueListOption& list : cueLists(*oscSettings_)) {
        if (!list.proxyNumber) continue;
        const QString address =
            QStringLiteral("/eos/user/993/cuelist/%1/config/%2/0/0").arg(*list.proxyNumber).arg(list.number);
        send(osc::OscMessage{address, {}});
        log(connectionName() + QStringLiteral(": Sent ") + address);
    }
    if (!oscStatus_) return;
    QSet<QString> known;
    for (const EosCueListOption& list : oscSettings_->discoveredEosCueLists())
        known.insert(QString::number(list.number));
    CueStatesByList states = oscStatus_->currentCueStatesByList();
    bool removed = false;
    for (auto it = states.begin(); it != states.end();) {
        if (!known.contains(normalizedCueListKey(it.key()))) {
            it = states.erase(it);
            removed = true;
        } else {
            ++it;
        }
    }
    if (removed) oscStatus_->setCurrentCueStatesByList(states);
}

void EosConnectionEngine::scheduleBootstrapRearm() {
    bootstrapRearmTask_ = scheduleTask(kBootstrapRearmSeconds, [this] { rearmTick(); });
}

void EosConnectionEngine::rearmTick() {
    if (!isConnected_ || (oscSettings_ && oscSettings_->isCueListDiscoveryComplete())) return;
    log(connectionName() + QStringLiteral(": Cue list discovery incomplete after reconnect, retrying"));
    performHandshake(false);
    bootstrapRearmTask_ = scheduleTask(kBootstrapRearmSeconds, [this] { rearmTick(); });
}

}  // namespace tolvek::eos
