#pragma once
// The "Automatic Cue Snaps" section (its header row carries the "S" letter
// badge) and the content of the "Tap Markers" section (one row to the
// tap-marker page). The switches write OSCSettings at once; the second one is
// shown only while Cue Snaps are on and keeps its value while hidden.
//
// Thread: main thread.

#include <QWidget>

class QCheckBox;

namespace tolvek {
class OSCSettings;
}

namespace tolvek::views::settings {

class NavigationRow;
class SettingsController;

class CueSnapsSection : public QWidget {
    Q_OBJECT

public:
    CueSnapsSection(OSCSettings& settings, QWidget* parent = nullptr);
    QCheckBox* enableSwitch() const { return enable_; }
    QCheckBox* onlyWhileRecordingSwitch() const { return onlyWhileRecording_; }
    // The second row group (switch and caption).
    QWidget* onlyWhileRecordingGroup() const { return secondGroup_; }
    QWidget* badge() const { return badge_; }

private:
    void sync();

    OSCSettings& settings_;
    QWidget* badge_ = nullptr;
    QCheckBox* enable_ = nullptr;
    QCheckBox* onlyWhileRecording_ = nullptr;
    QWidget* secondGroup_ = nullptr;
};

class TapMarkersSection : public QWidget {
    Q_OBJECT

public:
    TapMarkersSection(SettingsController& controller, QWidget* parent = nullptr);
    NavigationRow* configureRow() const { return row_; }

private:
    NavigationRow* row_;
};

}  // namespace tolvek::views::settings
