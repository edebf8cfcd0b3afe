#pragma once
// The scene index: for each cue list, every cue seen with a scene name, so
// that a cue without one shows the scene of the nearest earlier scene-start
// cue of its list. Filled from the console's cue parameter replies, emptied
// when the console loads another show file; never saved.
//
// Keys and names are stored trimmed; an entry needs a non-empty cue number
// and scene name. The index holds at most kMaxLists lists and kMaxCuesPerList
// cues per list; further new entries are refused.
//
// Main thread only.

#include <QMap>
#include <QString>

#include <optional>

namespace tolvek::eos {

// Orders two cue numbers: as floating-point numbers when both read as one as
// a whole (5, 5.5, 05); otherwise as text, case-insensitively, with embedded
// digit runs compared by value. Negative, 0 or positive like strcmp.
int compareCueNumbers(const QString& lhs, const QString& rhs);

class EosSceneIndex {
public:
    static constexpr int kMaxLists = 10000;
    static constexpr int kMaxCuesPerList = 100000;

    // Puts cue → name into the list's map, replacing an earlier name of that
    // cue. Nothing when the trimmed name or cue is empty, or the index is full.
    void storeScene(const QString& name, const QString& list, const QString& cue);
    // The name stored for exactly this cue (or a key equal to it as a cue
    // number: cue 5 finds 5.0); none otherwise.
    std::optional<QString> sceneLabel(const QString& list, const QString& cue) const;
    // The name of the largest stored cue below this one; none when there is
    // none.
    std::optional<QString> inheritedSceneLabel(const QString& list, const QString& cue) const;

    void clear() { lists_.clear(); }
    bool isEmpty() const { return lists_.isEmpty(); }
    int cueCount(const QString& list) const { return static_cast<int>(lists_.value(list.trimmed()).size()); }

private:
    QMap<QString, QMap<QString, QString>> lists_;
};

}  // namespace tolvek::eos
