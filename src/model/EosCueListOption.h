#pragma once
// Eos cue lists as the console reported them, and the selection rules shared
// by the settings, the cue-list picker, the overlay and the capture side.
// Cue-list number 0 stands for all cue lists.
//
// Plain values and pure functions; any thread.

#include <QList>
#include <QMetaType>
#include <QSet>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace tolvek {

inline constexpr int kMaxCueListNumber = 9999;
// Proxy cue-list numbers: this base plus the list's position in the store.
inline constexpr int kFirstCueListProxyNumber = 8001;

struct EosCueListOption {
    int number = 0;  // 1 to 9999; 0 only for the "All" entry of the picker
    QString name;
    std::optional<int> index;        // position in the console's enumeration
    std::optional<int> proxyNumber;  // assigned by the settings, from 8001

    friend bool operator==(const EosCueListOption&, const EosCueListOption&) = default;
};

// Cue-list order: lists with an index before lists without; by index, then by
// number; lists without an index by number.
bool precedesInCueListOrder(const EosCueListOption& lhs, const EosCueListOption& rhs);

// Sorts in cue-list order (stable) and numbers the proxies from 8001.
QList<EosCueListOption> sortedWithProxyNumbers(QList<EosCueListOption> lists);

// 0 stays 0; any other number is clamped to 1 to 9999.
constexpr int normalizedCueListNumber(int64_t number) {
    return number == 0 ? 0 : static_cast<int>(std::clamp<int64_t>(number, 1, kMaxCueListNumber));
}

// Every 0 stays 0, every other number is clamped to 1 to 9999; a result that
// holds 0 is {0}, an empty one is {1}.
template <class Numbers>
QSet<int> normalizedEosCueListSelection(const Numbers& numbers) {
    QSet<int> result;
    for (const auto number : numbers) {
        const int normalized = normalizedCueListNumber(static_cast<int64_t>(number));
        if (normalized == 0) return QSet<int>{0};
        result.insert(normalized);
    }
    if (result.isEmpty()) result.insert(1);
    return result;
}

inline QSet<int> normalizedEosCueListSelection(std::initializer_list<int> numbers) {
    return normalizedEosCueListSelection<std::initializer_list<int>>(numbers);
}

// The selection after the user tapped a list in the picker: 0 selects all;
// tapping a selected list removes it unless it is the only one; tapping
// another list adds it (or replaces "all").
QSet<int> toggledCueListSelection(const QSet<int>& selection, int tapped);

}  // namespace tolvek

Q_DECLARE_METATYPE(tolvek::EosCueListOption)
