// The command bridge's rules and operations, and the menu bar built over it:
// titles, shortcuts and enabled states for the states that matter.
#include "app/CatalystAppCommands.h"
#include "app/CatalystCommandBridge.h"
#include "app/CatalystUpdaterBridge.h"
#include "support/TestSupport.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace tolvek::app {
namespace {

// One row of the rule table: seven inputs for the bridge, then the four answers expected of it.
// The rows are filled by position, so a field moved or added here has to move in kStates as well.
struct BridgeState {
    const char* name;
    bool recording, finalizing, sessionReady, prewarmed, settingsOpen, locked, markersOn;
    // Expected: settings, toggle, snapshot, markers.
    bool canSettings, canToggle, canSnapshot, canMarker;
};

// Sets all seven inputs, so a row takes nothing over from the row applied before it to the same
// bridge.
void apply(CatalystCommandBridge& bridge, const BridgeState& state) {
    bridge.setIsRecording(state.recording);
    bridge.setIsFinalizing(state.finalizing);
    bridge.setIsSessionReady(state.sessionReady);
    bridge.setIsPrewarmed(state.prewarmed);
    bridge.setIsInAppSettingsPresented(state.settingsOpen);
    bridge.setIsLocalControlLocked(state.locked);
    bridge.setAreTouchMarkersEnabled(state.markersOn);
}

// Several rows differ from another in a single input, so a failure points at that input:
// finalizing, locked and markersOff each change one flag of recording, and settingsOpen changes
// one of ready. Other tests take the recording row as kStates[2], so its position matters.
const BridgeState kStates[] = {
    // name               rec    fin    ready  warm   sheet  lock   marks    set    tog    snap   mark
    {"initial", false, false, false, false, false, false, false, true, false, false, false},
    {"ready", false, false, true, true, false, false, true, true, true, true, false},
    {"recording", true, false, true, true, false, false, true, false, true, true, true},
    {"finalizing", true, true, true, true, false, false, true, false, false, true, false},
    {"locked", true, false, true, true, false, true, true, false, false, false, false},
    {"settingsOpen", false, false, true, true, true, false, true, false, true, false, false},
    {"notPrewarmed", false, false, true, false, false, false, false, true, false, true, false},
    {"markersOff", true, false, true, true, false, false, false, false, true, true, false},
};

// Builds the real menu over a real bridge and replaces what the commands would do with entries in
// calls. The tests compare that list, so both the choice of operations and their order are
// checked.
class CommandsTest : public ::testing::Test {
protected:
    // The updater gets an empty folder, so it finds no plug-in and the menu has no update item.
    CommandsTest() : updater(emptyFolder.path(), nullptr), commands(bridge, updater, *window.menuBar()) {
        // The actions only record; they do not change the bridge's state. After "toggle", for
        // instance, isRecording is still what the test set.
        bridge.openSettingsAction = [this] { calls << "settings"; };
        bridge.toggleRecordingAction = [this] { calls << "toggle"; };
        bridge.captureSnapshotAction = [this] { calls << "snapshot"; };
        bridge.addLocalMarkerAction = [this](int index) { calls << QStringLiteral("marker%1").arg(index); };
        bridge.openHelpAction = [this] { calls << "help"; };
    }

    QStringList menuTitles() const {
        QStringList titles;
        for (QAction* menu : window.menuBar()->actions()) titles << menu->text();
        return titles;
    }

    // The order of declaration matters: commands takes references to bridge, updater and the
    // window's menu bar, so it is built after them and destroyed before them.
    QTemporaryDir emptyFolder;
    CatalystCommandBridge bridge;
    CatalystUpdaterBridge updater;
    QMainWindow window;
    CatalystAppCommands commands;
    QStringList calls;
};

// Checks each state three ways: the bridge's answers, the enabled state of the menu items, and
// what the operations do when called.
TEST_F(CommandsTest, RulesAndMenuEnablementFollowTheState) {
    for (const auto& state : kStates) {
        SCOPED_TRACE(state.name);
        apply(bridge, state);
        EXPECT_EQ(bridge.canOpenSettings(), state.canSettings);
        EXPECT_EQ(bridge.canToggleRecording(), state.canToggle);
        EXPECT_EQ(bridge.canCaptureSnapshot(), state.canSnapshot);
        EXPECT_EQ(bridge.canAddLocalMarker(), state.canMarker);
        EXPECT_EQ(commands.settingsAction()->isEnabled(), state.canSettings);
        EXPECT_EQ(commands.toggleRecordingAction()->isEnabled(), state.canToggle);
        EXPECT_EQ(commands.takeSnapshotAction()->isEnabled(), state.canSnapshot);
        for (int index = 1; index <= 4; ++index)
            EXPECT_EQ(commands.touchMarkerAction(index)->isEnabled(), state.canMarker);
        EXPECT_TRUE(commands.helpAction()->isEnabled());
        // Quit depends on the lock alone: it stays enabled while recording or finalizing and is
        // off in the locked row.
        EXPECT_EQ(commands.quitAction()->isEnabled(), !state.locked);
        // The title follows the recording flag, not whether toggling is allowed: in the finalizing
        // row the item is disabled and still reads Stop Recording.
        EXPECT_EQ(commands.toggleRecordingAction()->text(),
                  state.recording ? QStringLiteral("Stop Recording") : QStringLiteral("Start Recording"));

        // The operations check their rule again when chosen.
        calls.clear();
        // Called on the bridge itself, so a disabled menu item cannot be what stops them. In the
        // locked row just "help" is recorded; in the finalizing row "snapshot" and "help".
        bridge.openSettings();
        bridge.toggleRecording();
        bridge.captureSnapshot();
        bridge.addLocalMarker(2);
        bridge.openHelp();
        // Filled in the order of the calls above, because the lists are compared entry by entry.
        QStringList expected;
        if (state.canSettings) expected << "settings";
        if (state.canToggle) expected << "toggle";
        if (state.canSnapshot) expected << "snapshot";
        if (state.canMarker) expected << "marker2";
        expected << "help";
        EXPECT_EQ(calls, expected);
    }
}

TEST_F(CommandsTest, MenuStructureTitlesAndShortcuts) {
    EXPECT_EQ(menuTitles(), (QStringList{"Tolvek", "Recording", "Help"}));
    // No plug-in: no update item at all.
    EXPECT_EQ(commands.checkForUpdatesAction(), nullptr);
    EXPECT_EQ(commands.settingsAction()->text(), "Settings...");
    EXPECT_EQ(commands.settingsAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Comma));
    EXPECT_EQ(commands.quitAction()->text(), "Quit Tolvek");
    EXPECT_EQ(commands.quitAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(commands.toggleRecordingAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
    EXPECT_EQ(commands.takeSnapshotAction()->text(), "Take Snapshot");
    EXPECT_EQ(commands.takeSnapshotAction()->shortcut(), QKeySequence(Qt::Key_S));
    // The labels the bridge starts with, as this test sets none. Markers count from 1 and the
    // array from 0.
    const char* labels[] = {"Timing", "Mark", "Levels", "Cue Point"};
    for (int index = 1; index <= 4; ++index) {
        EXPECT_EQ(commands.touchMarkerAction(index)->text(),
                  QStringLiteral("Add Touch Marker #%1: %2").arg(index).arg(labels[index - 1]));
        // Qt's digit keys have consecutive values, so Key_0 + 3 is Key_3, the key for marker 3.
        EXPECT_EQ(commands.touchMarkerAction(index)->shortcut(), QKeySequence(Qt::Key_0 + index));
    }
    EXPECT_EQ(commands.helpAction()->text(), "Tolvek Help");
    EXPECT_TRUE(commands.helpAction()->shortcut().isEmpty());
}

TEST_F(CommandsTest, MarkerTitlesAndIndexesOutsideTheRange) {
    // An empty label, like an index without a marker, still gives a title with its number and
    // nothing after the colon.
    bridge.setTouchMarkerLabel(3, QString());
    EXPECT_EQ(bridge.touchMarkerTitle(3), "Add Touch Marker #3: ");
    EXPECT_EQ(bridge.touchMarkerTitle(0), "Add Touch Marker #0: ");
    // The bridge returns the label as it was set; the ampersand is doubled only in the menu's
    // text, where Qt would otherwise take it as the mark of a mnemonic.
    bridge.setTouchMarkerLabel(1, "Fire & Smoke");
    EXPECT_EQ(bridge.touchMarkerTitle(1), "Add Touch Marker #1: Fire & Smoke");
    // Shown verbatim in the menu: the ampersand is no mnemonic.
    EXPECT_EQ(commands.touchMarkerAction(1)->text(), "Add Touch Marker #1: Fire && Smoke");

    apply(bridge, kStates[2]);  // recording with markers on
    // Markers are allowed in this state, so only the index can be the reason these three are
    // dropped. Index 4, the upper end of the range, passes.
    for (int index : {0, 5, -1}) bridge.addLocalMarker(index);
    bridge.addLocalMarker(4);
    EXPECT_EQ(calls, QStringList{"marker4"});
}

TEST_F(CommandsTest, KeysWithoutModifiersReachTheWindowButNotAFocusedTextField) {
    auto* field = new QLineEdit(&window);
    window.setCentralWidget(field);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // While recording with markers on, snapshot, marker and toggle are all allowed, so a missing
    // entry in calls means that the key did not arrive.
    apply(bridge, kStates[2]);

    // Takes the focus away from the text field first, as it would keep the plain keys for itself.
    window.setFocus();
    window.activateWindow();
    field->clearFocus();
    QTest::keyClick(&window, Qt::Key_S);
    QTest::keyClick(&window, Qt::Key_1);
    QTest::keyClick(&window, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(calls, (QStringList{"snapshot", "marker1", "toggle"}));

    calls.clear();
    field->setFocus();
    // A focused QLineEdit claims plain printable keys before shortcuts see them: the same S and 1
    // that triggered commands above now end up as text.
    QTest::keyClicks(field, "s1");
    EXPECT_EQ(field->text(), "s1");
    EXPECT_TRUE(calls.isEmpty());
    // A modified shortcut still works from the text field.
    QTest::keyClick(field, Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(calls, QStringList{"toggle"});
}

}  // namespace
}  // namespace tolvek::app
