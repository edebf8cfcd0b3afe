// OSCSettings: Eos cue-list selection and the discovered cue lists.
#include "OSCSettings.h"

#include <algorithm>

namespace tolvek {

namespace {

// Ascending, so the stored array does not depend on hashing.
QVariantList storedSelection(const QSet<int>& selection) {
    QList<int> sorted(selection.cbegin(), selection.cend());
    std::sort(sorted.begin(), sorted.end());
    QVariantList numbers;
    numbers.reserve(sorted.size());
    // Written as qint64, which arrives as LongLong, one of the element types selectionElement()
    // accepts when the selection is loaded.
    for (int number : sorted) numbers.append(qint64(number));
    return numbers;
}

QString defaultCueListName(int number) { return QStringLiteral("Cue List %1").arg(number); }

}  // namespace

// Changes the displayed list only; the selection stays as it is. The opposite direction is
// coupled: setEosCueListSelection() also sets this number.
void OSCSettings::setEosCueList(int value) {
    const int number = normalizedCueListNumber(value);
    commitStored(eosCueList_, number, &OSCSettings::eosCueListChanged, QStringLiteral("eosCueList"), qint64(number));
}

void OSCSettings::setEosCueListSelection(const QSet<int>& selection) {
    const QSet<int> normalized = normalizedEosCueListSelection(selection);
    commitStored(eosCueListSelection_, normalized, &OSCSettings::eosCueListSelectionChanged,
                 QStringLiteral("eosCueListSelection"), storedSelection(normalized));
    // 0 stands for all lists. {3} gives 3, while {3, 5} or a set holding 0 gives 0. The
    // dereference relies on the normalized set having at least one element.
    const int derived = normalized.contains(0) || normalized.size() >= 2 ? 0 : *normalized.cbegin();
    if (derived != eosCueList_) setEosCueList(derived);
}

// The empty callback means nothing is stored: discovered lists last for the session, and load()
// clears them.
void OSCSettings::setDiscoveredEosCueLists(const QList<EosCueListOption>& lists) {
    commit(discoveredEosCueLists_, lists, &OSCSettings::discoveredEosCueListsChanged, [] {});
}

void OSCSettings::setExpectedDiscoveredCueListCount(std::optional<int> count) {
    commit(expectedDiscoveredCueListCount_, count, &OSCSettings::expectedDiscoveredCueListCountChanged, [] {});
}

void OSCSettings::upsertDiscoveredCueList(int number, const std::optional<QString>& name, std::optional<int> index) {
    const int normalized = normalizedCueListNumber(number);
    const QString trimmedName = name ? name->trimmed() : QString();
    QList<EosCueListOption> lists = discoveredEosCueLists_;
    auto existing = std::find_if(lists.begin(), lists.end(),
                                 [normalized](const EosCueListOption& list) { return list.number == normalized; });
    if (existing != lists.end()) {
        // A missing or blank name keeps the name already known; the numbered default fills in only
        // when there is none.
        if (!trimmedName.isEmpty()) {
            existing->name = trimmedName;
        } else if (existing->name.trimmed().isEmpty()) {
            existing->name = defaultCueListName(normalized);
        }
        // Unlike the name, the index is overwritten even when the caller passes none.
        existing->index = index;
    } else {
        lists.append(EosCueListOption{normalized, trimmedName.isEmpty() ? defaultCueListName(normalized) : trimmedName,
                                      index, std::nullopt});
    }
    setDiscoveredEosCueLists(sortedWithProxyNumbers(std::move(lists)));
}

// Replaces the whole list, so entries absent from the argument disappear. The comparison follows
// sorting and numbering, the same form upsertDiscoveredCueList() leaves behind.
bool OSCSettings::updateDiscoveredCueLists(const QList<EosCueListOption>& lists) {
    QList<EosCueListOption> sorted = sortedWithProxyNumbers(lists);
    if (sorted == discoveredEosCueLists_) return false;
    setDiscoveredEosCueLists(sorted);
    return true;
}

// Returns true only on the fallback to list 1. With lists 1 and 2 discovered, {2, 5} shrinks to
// {2} and returns false, while {7} becomes {1} and returns true. With nothing discovered, a
// selection without 0 also ends as {1}.
bool OSCSettings::reconcileCueListSelection() {
    const QSet<int> selection = normalizedEosCueListSelection(eosCueListSelection_);
    if (selection.contains(0)) return false;
    QSet<int> known;
    for (const auto& list : discoveredEosCueLists_) known.insert(list.number);
    // intersect() modifies its object, so it runs on a copy and the sizes can still be compared.
    const QSet<int> kept = QSet<int>(selection).intersect(known);
    if (kept.size() == selection.size()) return false;
    if (kept.isEmpty()) {
        setEosCueListSelection({1});
        return true;
    }
    setEosCueListSelection(kept);
    return false;
}

QList<EosCueListOption> OSCSettings::availableCueListOptions() const {
    QList<EosCueListOption> options = discoveredEosCueLists_;
    if (options.isEmpty()) options.append(EosCueListOption{1, defaultCueListName(1), std::nullopt, std::nullopt});
    QSet<int> carried;
    for (const auto& option : options) carried.insert(option.number);
    for (int number : eosCueListSelection_) {
        if (number == 0 || carried.contains(number)) continue;
        // A selected list that is not discovered stays on offer, with an empty name.
        options.append(EosCueListOption{number, QString(), std::nullopt, std::nullopt});
        carried.insert(number);
    }
    std::stable_sort(options.begin(), options.end(), precedesInCueListOrder);
    // Added after the sort, so "All" comes first whatever the ordering function does.
    options.prepend(EosCueListOption{0, QStringLiteral("All"), std::nullopt, std::nullopt});
    return options;
}

QHash<int, int> OSCSettings::cueListNumberByProxyNumber() const {
    QHash<int, int> numbers;
    for (const auto& list : discoveredEosCueLists_) {
        // Lists without a proxy number are left out; if two share one, the later entry wins.
        if (list.proxyNumber) numbers.insert(*list.proxyNumber, list.number);
    }
    return numbers;
}

bool OSCSettings::isCueListDiscoveryComplete() const {
    // An unknown or zero count never reads as complete. With 3 expected, 2 lists give false and 4
    // give true.
    if (!expectedDiscoveredCueListCount_ || *expectedDiscoveredCueListCount_ < 1) return false;
    return discoveredEosCueLists_.size() >= *expectedDiscoveredCueListCount_;
}

}  // namespace tolvek
