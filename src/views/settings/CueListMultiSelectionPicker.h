#pragma once
// The list with which the user chooses the Eos cue lists to follow: one row
// for all cue lists, then one per list, each showing its number, its name
// and a check mark while selected. At most six numbered lists can be chosen;
// at that limit the unselected numbered rows are dimmed and ignore taps, and
// a footnote says so.
//
// The picker owns no selection: the page sets options, selection and the
// disabled flag, and a tap reports the new set through onSelectionChange
// (after which the page sets it back). A single tap toggles the list through
// toggledCueListSelection(); a double tap selects that list alone and wins
// over the single tap, which waits for the double-click interval.
//
// Main thread.

#include "model/EosCueListOption.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace tolvek::views::settings {

inline constexpr int kMaximumFollowedCueLists = 6;

// The rows: options in order, a repeated number dropped (the first wins),
// the all-lists row (number 0) first, exactly once; "All Cue Lists" when the
// options carry none.
QList<EosCueListOption> displayedCueListOptions(const QList<EosCueListOption>& options);
// Six or more numbered lists and no 0.
bool isAtCueListSelectionLimit(const QSet<int>& selection);
// 36, or 12 per digit when the longest numbered row has four digits or more.
int cueListNumberColumnWidth(const QList<EosCueListOption>& displayed);
// "All Cue Lists" for 0; else the trimmed name, or "Cue List <n>" when blank.
QString cueListRowName(const EosCueListOption& option);
// "All cue lists" for 0; else "Cue list <n>, <row name>".
QString cueListRowAccessibilityLabel(const EosCueListOption& option);
// Whether a row takes taps: not disabled, and not an unselected numbered
// row while the selection is at its limit.
bool cueListRowReacts(int number, const QSet<int>& selection, bool isDisabled);

class CueListPickerRow;

class CueListMultiSelectionPicker : public QWidget {
    Q_OBJECT

public:
    using SelectionAction = std::function<void(const QSet<int>&)>;

    explicit CueListMultiSelectionPicker(SelectionAction onSelectionChange, QWidget* parent = nullptr);

    void setOptions(const QList<EosCueListOption>& options);
    void setSelection(const QSet<int>& selection);
    void setPickerDisabled(bool disabled);

    const QSet<int>& selection() const { return selection_; }
    bool isPickerDisabled() const { return disabled_; }
    const QList<CueListPickerRow*>& rows() const { return rows_; }
    QLabel* footnote() const { return footnote_; }

private:
    friend class CueListPickerRow;
    void rebuildRows();
    void refreshRows();
    void tapped(int number);
    void doubleTapped(int number);

    SelectionAction onSelectionChange_;
    QList<EosCueListOption> displayed_;
    QSet<int> selection_{1};
    bool disabled_ = false;
    QVBoxLayout* rowsLayout_ = nullptr;
    QList<CueListPickerRow*> rows_;
    QLabel* footnote_ = nullptr;
};

// One row; painted as one element and announced as one accessible button
// (label, "Selected"/"Not selected", the hint).
class CueListPickerRow : public QWidget {
    Q_OBJECT

public:
    CueListPickerRow(CueListMultiSelectionPicker& picker, EosCueListOption option, QWidget* parent);

    const EosCueListOption& option() const { return option_; }
    int number() const { return option_.number; }
    bool isSelected() const;
    bool reacts() const;
    // The texts as painted.
    QString numberText() const;
    QString nameText() const { return cueListRowName(option_); }
    QString accessibilityValue() const;
    void setNumberColumnWidth(int width);
    int numberColumnWidth() const { return numberColumnWidth_; }
    // A click is waiting out the double-click interval before it acts.
    bool isSingleTapPending() const { return singleTap_.isActive(); }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    CueListMultiSelectionPicker& picker_;
    EosCueListOption option_;
    int numberColumnWidth_ = 36;
    QTimer singleTap_;  // waits for a possible second click
    bool swallowNextRelease_ = false;
};

}  // namespace tolvek::views::settings
