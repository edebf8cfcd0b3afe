/*
 * Orders cue lists, numbers their proxies and works out the selection after a tap.
 */
#include "EosCueListOption.h"

namespace tolvek {

bool precedesInCueListOrder(const EosCueListOption& lhs, const EosCueListOption& rhs) {
    // An index outranks any number: list 5 with an index precedes list 1 without one.
    if (lhs.index.has_value() != rhs.index.has_value()) return lhs.index.has_value();
    if (lhs.index && *lhs.index != *rhs.index) return *lhs.index < *rhs.index;
    return lhs.number < rhs.number;
}

QList<EosCueListOption> sortedWithProxyNumbers(QList<EosCueListOption> lists) {
    std::stable_sort(lists.begin(), lists.end(), precedesInCueListOrder);
    for (qsizetype position = 0; position < lists.size(); ++position) {
        // Follows the sorted position, so the third list gets 8003 and an earlier proxy number is
        // overwritten.
        lists[position].proxyNumber = kFirstCueListProxyNumber + static_cast<int>(position);
    }
    return lists;
}

QSet<int> toggledCueListSelection(const QSet<int>& selection, int tapped) {
    QSet<int> current = normalizedEosCueListSelection(selection);
    if (tapped == 0) return {0};
    const int number = normalizedCueListNumber(tapped);
    if (current == QSet<int>{0}) return {number};
    if (current.contains(number)) {
        // Removing the last list would leave an empty set, which normalisation turns into list 1.
        if (current.size() == 1) return current;
        current.remove(number);
        return normalizedEosCueListSelection(current);
    }
    current.insert(number);
    return normalizedEosCueListSelection(current);
}

}  // namespace tolvek
