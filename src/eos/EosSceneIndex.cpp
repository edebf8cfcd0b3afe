/*
 * Stores scene names by cue list and cue, and finds the name for a cue either under the cue itself
 * or under the nearest lower cue that has one. Both lookups rest on compareCueNumbers, which
 * compares by value when both texts are numbers and in natural text order otherwise. Keys are
 * trimmed but not normalized, so "5" and "5.0" can be separate entries that compare as equal.
 */
#include "eos/EosSceneIndex.h"

#include "platform/NumberParse.h"

namespace tolvek::eos {

namespace {

// Other Unicode digits are compared as ordinary characters.
bool isAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Compares two runs of ASCII digits by value.
int compareDigitRuns(QStringView lhs, QStringView rhs) {
    while (lhs.size() > 1 && lhs.front() == u'0') lhs = lhs.mid(1);
    while (rhs.size() > 1 && rhs.front() == u'0') rhs = rhs.mid(1);
    // With leading zeros gone, the longer run is the larger number: "007" against "12" is 7
    // against 12. Nothing is converted to an integer, so long runs cannot overflow.
    if (lhs.size() != rhs.size()) return lhs.size() < rhs.size() ? -1 : 1;
    const int order = lhs.compare(rhs);
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Walks both texts together, taking digit runs as whole numbers and other characters without
// regard to case. "A2" comes before "A10", because 2 is less than 10.
int naturalCompare(const QString& lhs, const QString& rhs) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < lhs.size() && j < rhs.size()) {
        if (isAsciiDigit(lhs[i]) && isAsciiDigit(rhs[j])) {
            const qsizetype startI = i;
            const qsizetype startJ = j;
            while (i < lhs.size() && isAsciiDigit(lhs[i])) ++i;
            while (j < rhs.size() && isAsciiDigit(rhs[j])) ++j;
            const int order =
                compareDigitRuns(QStringView(lhs).mid(startI, i - startI), QStringView(rhs).mid(startJ, j - startJ));
            if (order != 0) return order;
            // Both positions are already past their runs. Runs of equal value count as the same,
            // so "A01" equals "A1".
            continue;
        }
        const char32_t a = QChar::toCaseFolded(lhs[i].unicode());
        const char32_t b = QChar::toCaseFolded(rhs[j].unicode());
        if (a != b) return a < b ? -1 : 1;
        ++i;
        ++j;
    }
    // One text is the beginning of the other, and the longer one is larger: "5A" comes after "5".
    if (i < lhs.size()) return 1;
    if (j < rhs.size()) return -1;
    return 0;
}

}  // namespace

int compareCueNumbers(const QString& lhs, const QString& rhs) {
    const auto a = parseDouble(lhs);
    const auto b = parseDouble(rhs);
    // Numbers must be tried first: "1.10" is below "1.5" by value, but the natural order would
    // compare 10 with 5 and reverse them.
    if (a && b) return *a < *b ? -1 : (*a > *b ? 1 : 0);
    return naturalCompare(lhs, rhs);
}

void EosSceneIndex::storeScene(const QString& name, const QString& list, const QString& cue) {
    const QString trimmedName = name.trimmed();
    const QString trimmedCue = cue.trimmed();
    if (trimmedName.isEmpty() || trimmedCue.isEmpty()) return;
    const QString key = list.trimmed();
    auto found = lists_.find(key);
    if (found == lists_.end()) {
        if (lists_.size() >= kMaxLists) return;
        found = lists_.insert(key, {});
    }
    // A full list still accepts a new name for a cue it already holds; the limit on lists likewise
    // stops only new ones.
    if (!found->contains(trimmedCue) && found->size() >= kMaxCuesPerList) return;
    found->insert(trimmedCue, trimmedName);
}

std::optional<QString> EosSceneIndex::sceneLabel(const QString& list, const QString& cue) const {
    const QString key = list.trimmed();
    const QString trimmedCue = cue.trimmed();
    if (key.isEmpty() || trimmedCue.isEmpty()) return std::nullopt;
    const auto found = lists_.constFind(key);
    if (found == lists_.constEnd()) return std::nullopt;
    const auto exact = found->constFind(trimmedCue);
    if (exact != found->constEnd()) {
        const QString name = exact->trimmed();
        if (!name.isEmpty()) return name;
    }
    // Second try for a cue written differently, such as "5.0" when "5" is stored.
    for (auto it = found->constBegin(); it != found->constEnd(); ++it) {
        if (compareCueNumbers(it.key(), trimmedCue) == 0) {
            const QString name = it->trimmed();
            if (name.isEmpty()) return std::nullopt;
            return name;
        }
    }
    return std::nullopt;
}

std::optional<QString> EosSceneIndex::inheritedSceneLabel(const QString& list, const QString& cue) const {
    const QString key = list.trimmed();
    const QString trimmedCue = cue.trimmed();
    if (key.isEmpty() || trimmedCue.isEmpty()) return std::nullopt;
    const auto found = lists_.constFind(key);
    if (found == lists_.constEnd()) return std::nullopt;
    auto best = found->constEnd();
    for (auto it = found->constBegin(); it != found->constEnd(); ++it) {
        // Only cues strictly below count, so the cue's own name is never returned. With names at
        // 1, 3 and 7, cue 5 gets the name of 3, and cue 3 that of 1.
        if (compareCueNumbers(it.key(), trimmedCue) >= 0) continue;
        if (best == found->constEnd() || compareCueNumbers(it.key(), best.key()) > 0) best = it;
    }
    if (best == found->constEnd()) return std::nullopt;
    const QString name = best->trimmed();
    if (name.isEmpty()) return std::nullopt;
    return name;
}

}  // namespace tolvek::eos
