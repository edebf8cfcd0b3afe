/*
 * Builds the menus once, then keeps them in step with the two bridges. Triggered items call into a
 * bridge, apart from quitting, which goes to the window; they set no titles or enabled states
 * themselves. Those come back through the bridges' change signals, which both lead to refresh(),
 * where everything is read anew.
 */
#include "app/CatalystAppCommands.h"

#include "app/CatalystCommandBridge.h"
#include "app/CatalystUpdaterBridge.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>

namespace tolvek::app {

CatalystAppCommands::CatalystAppCommands(CatalystCommandBridge& bridge, CatalystUpdaterBridge& updaterBridge,
                                         QMenuBar& menuBar, QObject* parent)
    : QObject(parent), bridge_(bridge), updaterBridge_(updaterBridge) {
    QMenu* appMenu = menuBar.addMenu(QStringLiteral("Tolvek"));
    // Asked only here, during construction: without a plug-in the action stays null, and a plug-in
    // that arrives later adds no item.
    if (updaterBridge_.plugIn()) {
        checkForUpdates_ = appMenu->addAction(QStringLiteral("Check for Updates\u2026"));
        connect(checkForUpdates_, &QAction::triggered, this, [this] { updaterBridge_.checkForUpdates(); });
        appMenu->addSeparator();
    }
    settings_ = appMenu->addAction(QStringLiteral("Settings..."));
    settings_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // Keeps Qt from guessing a role from the item's text, which on macOS could move it to another
    // menu.
    settings_->setMenuRole(QAction::NoRole);
    connect(settings_, &QAction::triggered, this, [this] { bridge_.openSettings(); });
    appMenu->addSeparator();
    // Quitting closes the window, as its close button does: the program then
    // finishes a running recording before it ends.
    quit_ = appMenu->addAction(QStringLiteral("Quit Tolvek"));
    quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit_->setMenuRole(QAction::QuitRole);
    connect(quit_, &QAction::triggered, this, [&menuBar] {
        // window() returns the bar itself when it has no parent window; closing that would only
        // hide the bar, so the application is told to quit instead.
        if (QWidget* window = menuBar.window(); window && window != &menuBar) {
            window->close();
        } else {
            QCoreApplication::quit();
        }
    });

    QMenu* recording = menuBar.addMenu(QStringLiteral("Recording"));
    // Created without a title, because the text depends on the recording state; refresh() fills it
    // in before the constructor ends.
    toggleRecording_ = recording->addAction(QString());
    toggleRecording_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    connect(toggleRecording_, &QAction::triggered, this, [this] { bridge_.toggleRecording(); });
    takeSnapshot_ = recording->addAction(QStringLiteral("Take Snapshot"));
    takeSnapshot_->setShortcut(QKeySequence(Qt::Key_S));
    connect(takeSnapshot_, &QAction::triggered, this, [this] { bridge_.captureSnapshot(); });
    for (int index = 1; index <= 4; ++index) {
        QAction* marker = recording->addAction(QString());
        // Key_0 + index gives the digit keys, so index 3 yields Key_3. The shortcut context is
        // left at QAction's default, which is the window as well.
        marker->setShortcut(QKeySequence(Qt::Key_0 + index));
        // The index is captured by value, since the loop variable is gone by the time the item is
        // triggered.
        connect(marker, &QAction::triggered, this, [this, index] { bridge_.addLocalMarker(index); });
        touchMarkers_[index - 1] = marker;
    }

    QMenu* helpMenu = menuBar.addMenu(QStringLiteral("Help"));
    help_ = helpMenu->addAction(QStringLiteral("Tolvek Help"));
    connect(help_, &QAction::triggered, this, [this] { bridge_.openHelp(); });

    // Shortcuts work while any part of the window has focus.
    for (QAction* action : {settings_.data(), quit_.data(), toggleRecording_.data(), takeSnapshot_.data()})
        action->setShortcutContext(Qt::WindowShortcut);

    connect(&bridge_, &CatalystCommandBridge::changed, this, &CatalystAppCommands::refresh);
    connect(&updaterBridge_, &CatalystUpdaterBridge::canCheckForUpdatesChanged, this, &CatalystAppCommands::refresh);
    // Has to come last: refresh() uses every action except the update item without a null check.
    refresh();
}

// Markers are numbered from 1 and stored from 0, so index 4 reads slot 3; 0 and 5 give null.
QAction* CatalystAppCommands::touchMarkerAction(int index) const {
    if (index < 1 || index > 4) return nullptr;
    return touchMarkers_[index - 1];
}

// Safe to repeat, as it only copies current bridge state into the actions. Disabling an action
// also silences its shortcut, so these calls govern the keys as well as the menu items.
void CatalystAppCommands::refresh() {
    if (checkForUpdates_) checkForUpdates_->setEnabled(updaterBridge_.canCheckForUpdates());
    settings_->setEnabled(bridge_.canOpenSettings());
    // A remote lock holds the recording: quitting would end it.
    quit_->setEnabled(!bridge_.isLocalControlLocked());
    // The one item serves both directions; its title names what the next trigger will do.
    toggleRecording_->setText(bridge_.isRecording() ? QStringLiteral("Stop Recording")
                                                    : QStringLiteral("Start Recording"));
    toggleRecording_->setEnabled(bridge_.canToggleRecording());
    takeSnapshot_->setEnabled(bridge_.canCaptureSnapshot());
    for (int index = 1; index <= 4; ++index) {
        QAction* marker = touchMarkers_[index - 1];
        // Shown verbatim: an ampersand in a label is not a mnemonic.
        marker->setText(bridge_.touchMarkerTitle(index).replace(QLatin1Char('&'), QStringLiteral("&&")));
        marker->setEnabled(bridge_.canAddLocalMarker());
    }
    help_->setEnabled(true);
}

}  // namespace tolvek::app
