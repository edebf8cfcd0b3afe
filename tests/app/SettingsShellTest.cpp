// The settings window's frame: section order, navigation, "Done" and "Close",
// opening on the Uploads page, fresh state per showing, the status log line.
#include "SettingsTestApp.h"

#include "diagnostics/UserDebugLog.h"
#include "diagnostics/UserDebugLogTesting.h"
#include "views/settings/SettingsController.h"
#include "views/settings/SettingsSections.h"
#include "views/settings/SettingsView.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::views::settings;

namespace {

// Checks the settings window from outside, by clicking its buttons or calling its controller and
// then reading titles, visibility, the page stack and emitted signals. Each test gets a new
// fixture, and so its own application environment, while the views are locals that are destroyed
// before it. Work the window defers waits in the environment's scheduler until a test calls
// runDue(), which lets a test look at the state both before and after. The tests of log formatting
// and constants call static functions and need no window.
class SettingsShell : public ::testing::Test {
protected:
    test::SettingsTestApp env;
};

TEST_F(SettingsShell, FormHoldsTheSectionsInOrderWithTheirPlainHeaders) {
    SettingsView view(env.context());
    // Read before show(), so this is the size the constructor leaves, not one a window manager
    // chose.
    EXPECT_EQ(view.size(), QSize(960, 736));
    QWidget* content = view.form()->widget();
    ASSERT_NE(content, nullptr);
    QStringList names, headers;
    // children() lists objects in the order they were added to the parent, so the test depends on
    // the sections being created in display order. The cast drops non-widgets such as the layout,
    // and unnamed widgets are skipped.
    for (QObject* child : content->children()) {
        auto* frame = qobject_cast<QWidget*>(child);
        if (!frame || frame->objectName().isEmpty()) continue;
        names << frame->objectName();
        // Only direct children count, so a header nested deeper inside a section is not picked up.
        // A section without one adds an empty string, which keeps both lists aligned by index.
        auto* header = frame->findChild<QLabel*>(QStringLiteral("sectionHeader"), Qt::FindDirectChildrenOnly);
        headers << (header ? header->text() : QString());
    }
    EXPECT_EQ(names, (QStringList{"generalInformationSection", "sourcesSection", "cueSnapsSection", "tapMarkersSection",
                                  "appearanceSection", "recordingSection", "oscCommandsSection", "rtspSection",
                                  "locationSection", "debugSection"}));
    // The cue snaps and recording sections and the debug section draw their own headers.
    EXPECT_EQ(headers, (QStringList{"General Information", "Sources", "", "Tap Markers", "Appearance", "",
                                    "OSC Commands", "RTSP Streaming", "Location", ""}));
}

TEST_F(SettingsShell, PagesArePushedAndPoppedUnderTheHeaderBar) {
    SettingsView view(env.context());
    view.show();
    auto& controller = view.controller();
    EXPECT_EQ(view.titleLabel()->text(), "Settings");
    EXPECT_FALSE(view.backButton()->isVisible());
    EXPECT_TRUE(view.doneButton()->isVisible());

    controller.push(SettingsPage::watermark);
    EXPECT_EQ(view.titleLabel()->text(), "Watermark");
    EXPECT_TRUE(view.backButton()->isVisible());
    EXPECT_NE(view.stack()->currentWidget(), view.form());
    controller.push(SettingsPage::tapMarkers);
    // The form plus two pushed pages.
    EXPECT_EQ(view.stack()->count(), 3);

    QTest::mouseClick(view.backButton(), Qt::LeftButton);
    EXPECT_EQ(view.titleLabel()->text(), "Watermark");
    // Going back takes the page out of the stack at once instead of just hiding it.
    EXPECT_EQ(view.stack()->count(), 3 - 1);
    controller.pop();
    EXPECT_EQ(view.stack()->currentWidget(), view.form());
    EXPECT_FALSE(view.backButton()->isVisible());
    EXPECT_TRUE(view.doneButton()->isVisible());
}

TEST_F(SettingsShell, OpenedNormallyTheUploadsPageNeverShowsAndDoneStays) {
    SettingsView view(env.context(), false);
    view.show();
    // Both queues are drained first, so a wrongly deferred push to Uploads would have happened by
    // the time the stack is checked.
    env.scheduler.runDue();
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.controller().pageStack().empty());
    EXPECT_TRUE(view.doneButton()->isVisible());
    EXPECT_FALSE(view.closeButton()->isVisible());
}

TEST_F(SettingsShell, OpenedOnUploadsTheFormComesFirstThenUploadsWithCloseAndNoBackOrDone) {
    SettingsView view(env.context(), true);
    // The signal is emitted while show() runs, so the spy must be connected before it.
    QSignalSpy appeared(&view.controller(), &SettingsController::appeared);
    view.show();
    EXPECT_EQ(appeared.count(), 1);
    // One turn later.
    EXPECT_FALSE(view.controller().isUploadsDestinationPresented());
    EXPECT_TRUE(view.doneButton()->isVisible());
    // The push to Uploads happens here. Until then the form is showing with its Done button.
    env.scheduler.runDue();
    EXPECT_TRUE(view.controller().isUploadsDestinationPresented());
    EXPECT_EQ(view.titleLabel()->text(), "Uploads");
    EXPECT_FALSE(view.backButton()->isVisible());
    EXPECT_FALSE(view.doneButton()->isVisible());
    ASSERT_TRUE(view.closeButton()->isVisible());

    QSignalSpy committed(&view.controller(), &SettingsController::commitRequested);
    QSignalSpy disappeared(&view.controller(), &SettingsController::disappeared);
    QTest::mouseClick(view.closeButton(), Qt::LeftButton);
    // Close commits exactly once, as Done does, although it replaces both other buttons on this
    // page.
    EXPECT_EQ(committed.count(), 1);
    EXPECT_FALSE(view.isVisible());
    EXPECT_EQ(disappeared.count(), 1);
}

TEST_F(SettingsShell, DoneEndsEditingCommitsThenDismissesButEscapeOnlyLeaves) {
    {
        SettingsView view(env.context());
        view.show();
        QStringList steps;
        auto& c = view.controller();
        // These lambdas are called directly during the click, so the list records the real order
        // of emission.
        QObject::connect(&c, &SettingsController::endEditingRequested, [&] { steps << "end"; });
        QObject::connect(&c, &SettingsController::commitRequested, [&] { steps << "commit"; });
        QObject::connect(&c, &SettingsController::dismissRequested, [&] { steps << "dismiss"; });
        QObject::connect(&c, &SettingsController::disappeared, [&] { steps << "disappear"; });
        QTest::mouseClick(view.doneButton(), Qt::LeftButton);
        // Editing ends before the commit, the window goes after it.
        ASSERT_EQ(steps.size(), 4) << steps.join(',').toStdString();
        // Only the first two steps have a fixed order. A slot connected earlier to
        // dismissRequested may hide the window before the lambda above records it, so "disappear"
        // can precede "dismiss". With four entries in total, finding both also proves that neither
        // came twice.
        EXPECT_EQ(steps.mid(0, 2), (QStringList{"end", "commit"}));
        EXPECT_TRUE(steps.contains("dismiss"));
        EXPECT_TRUE(steps.contains("disappear"));
        EXPECT_FALSE(view.isVisible());
    }
    {
        SettingsView view(env.context());
        view.show();
        QSignalSpy committed(&view.controller(), &SettingsController::commitRequested);
        QSignalSpy disappeared(&view.controller(), &SettingsController::disappeared);
        QTest::keyClick(&view, Qt::Key_Escape);
        EXPECT_FALSE(view.isVisible());
        // Escape does not emit commitRequested, but closing still writes the UDP port text, which
        // SettingsSourcesTest.cpp checks.
        EXPECT_EQ(committed.count(), 0);
        EXPECT_EQ(disappeared.count(), 1);
    }
}

TEST_F(SettingsShell, EveryShowingStartsFromTheInitialViewState) {
    {
        SettingsView view(env.context());
        auto& c = view.controller();
        // Every value set in this block differs from its initial one, for example red against
        // teal, so anything carried over would show below. The view is destroyed at the end of the
        // block.
        c.tagEditor().setEditingTagID(3);
        c.tagEditor().setEditingTagName("Dress");
        c.tagEditor().setEditingTagColor(MarkerColor::red);
        c.tagEditor().setIsTagEditorPresented(true);
        c.setUdpPortText("4000");
        c.setIsAutoConfigureEosRTSPConfirmationPresented(true);
        c.push(SettingsPage::watermark);
    }
    // Uses the same environment as the first view, so state kept in the application instead of the
    // view would be caught too.
    SettingsView again(env.context());
    auto& c = again.controller();
    EXPECT_EQ(c.tagEditor().editingTagID(), std::nullopt);
    EXPECT_EQ(c.tagEditor().editingTagName(), "");
    EXPECT_EQ(c.tagEditor().editingTagColor(), MarkerColor::teal);
    EXPECT_FALSE(c.tagEditor().isTagEditorPresented());
    EXPECT_EQ(c.udpPortText(), "");
    EXPECT_EQ(c.udpPortError(), std::nullopt);
    EXPECT_EQ(c.presentedConfirmation(), SettingsConfirmationKind::none);
    EXPECT_TRUE(c.pageStack().empty());
    // The idle message is one no-break space, not an empty string, so a comparison with "" would
    // fail.
    EXPECT_EQ(c.displayedStatusMessage(), QString(QChar(0x00A0)));
    EXPECT_EQ(c.displayedStatusTone(), SettingsSourceStatusTone::neutral);
}

TEST(SettingsStatusLog, ValuesAreWrittenAsQuotedLiteralsWithEscapes) {
    struct Case {
        QString from, to, line;
    };
    const Case cases[] = {
        {"A", "B", R"(displayedStatusMessage: "A" -> "B")"},
        {QString(QChar(0x00A0)), "Connected",
         QString("displayedStatusMessage: \"") + QChar(0x00A0) + "\" -> \"Connected\""},
        {"say \"hi\"", "C:\\dir", R"(displayedStatusMessage: "say \"hi\"" -> "C:\\dir")"},
        {"two\nlines\r", "tab\there", R"(displayedStatusMessage: "two\nlines\r" -> "tab\there")"},
        {QString("nul") + QChar(0) + QChar(0x1B), "", R"(displayedStatusMessage: "nul\0\u{1b}" -> "")"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SettingsController::statusChangeLogLine(c.from, c.to), c.line) << c.line.toStdString();
}

TEST_F(SettingsShell, AStatusChangeWritesExactlyOneLogLineAndTheInitialValueNone) {
    testhooks::resetUserDebugLogLocation();
    {
        // Three calls give two lines: the second "A" equals the current value and is not logged.
        // The view is gone before the log is read, so a line written during its destruction would
        // be counted as well.
        SettingsView view(env.context());
        view.show();
        view.controller().setDisplayedStatusMessage("A");
        view.controller().setDisplayedStatusMessage("A");
        view.controller().setDisplayedStatusMessage("B");
    }
    // Flushed before reading, so that lines still waiting to be written are in the file.
    flushUserDebugLog();
    QFile log(userDebugLogFilePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << log.fileName().toStdString();
    const QStringList lines = QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    QStringList status;
    // Other messages may share the log, so only the status lines are kept.
    for (const QString& line : lines)
        if (line.contains("displayedStatusMessage:")) status << line;
    // An ASSERT, because the checks below index both entries.
    ASSERT_EQ(status.size(), 2) << status.join('\n').toStdString();
    // The first change starts from the no-break space. The closing bracket before the name and the
    // opening parenthesis after the value pin the message at both ends, while the text around them
    // is left open.
    EXPECT_TRUE(status[0].contains(QString("] displayedStatusMessage: \"") + QChar(0x00A0) + "\" -> \"A\" ("))
        << status[0].toStdString();
    EXPECT_TRUE(status[1].contains(R"(] displayedStatusMessage: "A" -> "B" ()")) << status[1].toStdString();
    testhooks::resetUserDebugLogLocation();
}

TEST(SettingsConstants, PaletteAndTagOrder) {
    QStringList palette;
    for (MarkerColor c : SettingsController::markerPaletteColors()) palette << c.rawValue();
    EXPECT_EQ(palette.join(','), "red,magenta,orange,amber,green,teal,cyan,blue,purple,violet");
    // Taken in pairs, 0 3, 1 4 and 2 5, the first members run 0 to 2 and the second ones 3 to 5.
    EXPECT_EQ(SettingsController::tagButtonOrder(), (std::vector<int>{0, 3, 1, 4, 2, 5}));
}

}  // namespace
