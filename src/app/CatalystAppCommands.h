#pragma once
// CatalystAppCommands: the menu bar. "Tolvek" holds "Check for Updates…"
// (only while the updater bridge holds a plug-in; enabled while it can check)
// "Settings..." (Ctrl+,) and "Quit Tolvek" (Ctrl+Q: closes the window, so a
// running recording is finished first; disabled while local control is
// locked); "Recording" holds start/stop (Ctrl+R), "Take Snapshot" (S) and the
// four touch markers (1 to 4); "Help" holds "Tolvek Help". Titles and enabled states follow both bridges whenever either
// announces a change, and every item runs through the command bridge, which
// checks its rule again.
//
// The keys without modifiers are window shortcuts: a focused text field
// keeps them for typing.
//
// Thread: main thread.

#include <QObject>
#include <QPointer>

#include <QAction>
#include <QWidget>
class QMenu;
class QMenuBar;

namespace tolvek::app {

class CatalystCommandBridge;
class CatalystUpdaterBridge;

class CatalystAppCommands : public QObject {
    Q_OBJECT

public:
    // Fills `menuBar` (usually the main window's) with the menus.
    CatalystAppCommands(CatalystCommandBridge& bridge, CatalystUpdaterBridge& updaterBridge, QMenuBar& menuBar,
                        QObject* parent = nullptr);

    QAction* checkForUpdatesAction() const { return checkForUpdates_; }
    QAction* settingsAction() const { return settings_; }
    QAction* quitAction() const { return quit_; }
    QAction* toggleRecordingAction() const { return toggleRecording_; }
    QAction* takeSnapshotAction() const { return takeSnapshot_; }
    QAction* touchMarkerAction(int index) const;
    QAction* helpAction() const { return help_; }

    // Re-reads both bridges into titles and enabled states.
    void refresh();

private:
    CatalystCommandBridge& bridge_;
    CatalystUpdaterBridge& updaterBridge_;
    QPointer<QAction> checkForUpdates_;
    QPointer<QAction> settings_;
    QPointer<QAction> quit_;
    QPointer<QAction> toggleRecording_;
    QPointer<QAction> takeSnapshot_;
    QPointer<QAction> touchMarkers_[4];
    QPointer<QAction> help_;
};

}  // namespace tolvek::app
