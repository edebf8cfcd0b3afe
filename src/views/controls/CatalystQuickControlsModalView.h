#pragma once
// The quick-controls panel the window lays over the preview: two switches
// that edit the settings directly — the clean second file and Cue Snaps —
// on a card over a darkened backdrop. A tap on the backdrop or on the close
// button asks the window to close the panel (dismissRequested()); toggling a
// switch writes its setting at once and leaves the panel open. While a
// recording runs the clean-recording row is dimmed and cannot be changed.
// When Cue Snaps are on but held back until a recording runs, the cue-snap
// row says so.
//
// The panel follows the settings and the recording state by itself; it
// starts or stops nothing.
//
// Thread: main thread.

#include "model/OSCSettings.h"

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

class QLabel;

namespace tolvek::viewmodel {
class RecordingControl;
}

namespace tolvek::views {

// A small on/off switch tinted with its row's colour.
class QuickControlSwitch : public QAbstractButton {
    Q_OBJECT

public:
    QuickControlSwitch(QColor tint, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {51, 31}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor tint_;
};

class CatalystQuickControlsModalView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kMaximumCardWidth = 520;
    static constexpr int kCardMargin = 24;

    CatalystQuickControlsModalView(OSCSettings& settings, const viewmodel::RecordingControl& recording,
                                   QWidget* parent = nullptr);

    // What the panel shows now.
    bool isCueSnapsSuppressed() const;
    bool isRecording() const;

    QuickControlSwitch& cleanRecordingSwitch() { return *cleanSwitch_; }
    QuickControlSwitch& cueSnapsSwitch() { return *cueSnapsSwitch_; }
    QAbstractButton& closeButton() { return *closeButton_; }
    QWidget& card() { return *card_; }
    QWidget& cleanRecordingRow() { return *cleanRow_; }
    QLabel& cueSnapsNote() { return *cueSnapsNote_; }

    void refresh();

signals:
    void dismissRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeCard();

    OSCSettings& settings_;
    const viewmodel::RecordingControl& recording_;
    QWidget* shadow_;
    QWidget* card_;
    QAbstractButton* closeButton_;
    QWidget* cleanRow_;
    QuickControlSwitch* cleanSwitch_;
    QuickControlSwitch* cueSnapsSwitch_;
    QLabel* cueSnapsNote_;
};

}  // namespace tolvek::views
