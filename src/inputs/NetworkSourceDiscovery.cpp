/*
 * Polls for NDI and OMT sources and keeps a sorted list of each. Starting either one checks its
 * runtime, refreshes at once and then repeats every 1.5 s through the shared base, which calls the
 * derived refreshSources(). A refresh builds a complete new list and passes it to publish(). NDI
 * needs its finder to exist for as long as it polls, while OMT asks the shim for a count and names
 * at each refresh.
 */
#include "inputs/NetworkSourceDiscovery.h"

#include "inputs/InputsLog.h"
#include "inputs/NDIBridge.h"
#include "inputs/OMTRuntime.h"
#include "inputs/OMTShim.h"
#include "platform/Scheduler.h"

#include <QCollator>
#include <QString>

#include <algorithm>
#include <chrono>
#include <set>

namespace tolvek::inputs {
namespace {

constexpr std::chrono::milliseconds kPollInterval{1500};

const QCollator& collator() {
    // Built once, on first use, and shared by all comparisons. Names that differ only in case
    // compare as equal, which the sorts below must allow for.
    static const QCollator instance = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return instance;
}

int compareText(const std::string& a, const std::string& b) {
    return collator().compare(QString::fromStdString(a), QString::fromStdString(b));
}

}  // namespace

// "HOST (Camera 1)" gives "Camera 1". The inner text runs from the first opening bracket to the
// final closing one, so "A (B) (C)" gives "B) (C". An address without such an ending, or with only
// blanks inside as in "HOST ( )", is returned whole.
std::string omtSourceDisplayName(const std::string& address) {
    if (address.empty() || address.back() != ')') return address;
    const size_t open = address.find('(');
    if (open == std::string::npos) return address;
    const QString inner = QString::fromStdString(address.substr(open + 1, address.size() - 1 - (open + 1))).trimmed();
    if (inner.isEmpty()) return address;
    return inner.toStdString();
}

bool omtSourceComesBefore(const OMTSourceDescriptor& a, const OMTSourceDescriptor& b) {
    const int byName = compareText(omtSourceDisplayName(a.address), omtSourceDisplayName(b.address));
    if (byName != 0) return byName < 0;
    // "PC1 (Cam)" and "PC2 (Cam)" share a display name, so the full address decides their order.
    return compareText(a.address, b.address) < 0;
}

// --- shared ---

PolledSourceDiscovery::PolledSourceDiscovery(Scheduler& scheduler, QObject* parent)
    : QObject(parent), scheduler_(scheduler) {}
PolledSourceDiscovery::~PolledSourceDiscovery() = default;

void PolledSourceDiscovery::startRefreshing() {
    // The first refresh runs directly, so the list need not wait 1.5 s for the first poll.
    refreshSources();
    // The task belongs to this object: it stops with the handle or with us.
    pollTask_ = std::make_unique<ScheduledTask>(scheduler_.schedule(
        this, kPollInterval, [this] { refreshSources(); }, Scheduler::Repeat::repeating));
}

void PolledSourceDiscovery::stopRefreshing() { pollTask_.reset(); }

void PolledSourceDiscovery::setInitialScan(bool completed) {
    // The signal is sent only when the value changes, so callers may set the same value
    // repeatedly.
    if (hasCompletedInitialScan_ == completed) return;
    hasCompletedInitialScan_ = completed;
    emit initialScanChanged();
}

// --- NDI ---

NDIDiscovery::NDIDiscovery(QObject* parent) : NDIDiscovery(Scheduler::system(), parent) {}
NDIDiscovery::NDIDiscovery(Scheduler& scheduler, QObject* parent) : PolledSourceDiscovery(scheduler, parent) {}
NDIDiscovery::~NDIDiscovery() = default;

void NDIDiscovery::startDiscovery() {
    // An existing finder makes a repeated start do nothing. If creation fails below, finder_ stays
    // null and a later call tries again.
    if (finder_ || !ensureNDIRuntimeInitialized()) return;
    finder_ = NDIBridgeFinder::create();
    if (!finder_) {
        writeInputsLog(LogLevel::error, "NDI", "Failed to create NDI finder");
        return;
    }
    startRefreshing();
}

void NDIDiscovery::refreshSources() {
    if (!finder_) return;
    std::vector<NDISource> found;
    for (auto& source : finder_->currentSources()) found.push_back({source.name, source.urlAddress});
    // The stable sort keeps the library's order among names that are equal apart from case, so
    // they do not swap places because of the sort.
    std::stable_sort(found.begin(), found.end(),
                     [](const NDISource& a, const NDISource& b) { return compareText(a.name, b.name) < 0; });
    publish(sources_, std::move(found));
}

void NDIDiscovery::stopDiscovery() {
    clear(sources_);
    // Any refresh after this finds no finder and returns without touching the list.
    finder_.reset();
}

// --- OMT ---

OMTSourceDiscovery::OMTSourceDiscovery(QObject* parent) : OMTSourceDiscovery(Scheduler::system(), parent) {}
OMTSourceDiscovery::OMTSourceDiscovery(Scheduler& scheduler, QObject* parent)
    : PolledSourceDiscovery(scheduler, parent) {}
OMTSourceDiscovery::~OMTSourceDiscovery() = default;

void OMTSourceDiscovery::startPolling() {
    if (isRefreshing()) return;
    if (!OMTRuntime::loadResult().ok()) {
        writeInputsLog(LogLevel::error, "OMTDiscovery",
                       "OMT runtime unavailable: " + OMTRuntime::loadError().value_or(std::string()));
        // No polling starts on this path, so the scan is marked complete here; otherwise anything
        // waiting for the first scan would go on waiting.
        setInitialScan(true);
        return;
    }
    writeInputsLog(LogLevel::info, "OMTDiscovery", "Starting OMT discovery polling");
    startRefreshing();
}

void OMTSourceDiscovery::refreshSources() {
    // The set keeps one entry for a name that is reported twice.
    std::set<std::string> names;
    const int32_t count = omtShimSourceCount();
    // A count of zero or less skips the loop, and an empty list is published.
    for (int32_t index = 0; index < count; ++index) {
        char buffer[kOMTShimNameBytes] = {};
        // A name that is gone or no longer fits is skipped this time.
        if (!omtShimCopySourceName(index, buffer, sizeof buffer)) continue;
        // Bytes that are not valid UTF-8 become replacement characters, so the stored address is
        // always valid text.
        const std::string name = QString::fromUtf8(buffer).toStdString();
        if (!name.empty()) names.insert(name);
    }
    std::vector<OMTSourceDescriptor> found;
    for (const auto& name : names) found.push_back({name});
    std::sort(found.begin(), found.end(), omtSourceComesBefore);
    // The list is logged only when publish() returns true and there is something to show, not at
    // every poll.
    if (!publish(sources_, std::move(found)) || sources_.empty()) return;
    std::string list = "[";
    // Addresses A and B come out as ["A", "B"]: the comma goes before each entry but the first.
    for (size_t i = 0; i < sources_.size(); ++i) list += (i ? ", \"" : "\"") + sources_[i].address + "\"";
    writeInputsLog(LogLevel::info, "OMTDiscovery", "OMT sources: " + list + "]");
}

void OMTSourceDiscovery::stopPolling() { clear(sources_); }

}  // namespace tolvek::inputs
