// The OSC Commands section: the warning rule, which rows show, the port
// field's binding to the window's buffer, the disclosure and command list,
// and the listener failure line against the real control server with its
// port held by another socket.

#include "SettingsSectionsFixture.h"
#include "platform/osc/OscUdp.h"
#include "remote/OSCUdpManager.h"
#include "remote/RemoteTestSupport.h"
#include "support/FakeServiceDiscoveryBackend.h"
#include "support/ManualScheduler.h"
#include "views/settings/OSCCommandsSection.h"
#include "views/settings/OSCUdpPortTextField.h"
#include "views/settings/SourceSettingsController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFocusEvent>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QUdpSocket>

namespace tolvek::views::settings {
namespace {

using testing::child;

TEST(OSCCommandsRules, warningAndListenerFailure) {
    struct Row {
        bool on;
        std::optional<quint16> eosPort;
        bool at339;
        bool shown;
    };
    // The warning needs the switch on, at339 false, and a port that is unset or exactly 3037. So
    // 5000 hides it, and so does 3038, which shows that the port is compared for equality and not
    // as a range.
    const Row rows[] = {
        {true, std::nullopt, false, true}, {true, 3037, false, true},           {true, 5000, false, false},
        {true, std::nullopt, true, false}, {false, std::nullopt, false, false}, {true, 3038, false, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(showsThirdPartyOSCWarning(r.on, r.eosPort, r.at339), r.shown)
            << r.on << " " << r.eosPort.value_or(0) << " " << r.at339;

    // The arguments are the switch, whether the server listens, and the port. A text comes only
    // for a switch that is on with no listener, and an unset port is named as 3087.
    EXPECT_EQ(oscListenerFailureText(true, false, std::nullopt), "OSC UDP: Failed to start listener on port 3087");
    EXPECT_EQ(oscListenerFailureText(true, false, 4000), "OSC UDP: Failed to start listener on port 4000");
    EXPECT_EQ(oscListenerFailureText(true, true, 4000), std::nullopt);
    EXPECT_EQ(oscListenerFailureText(false, false, 4000), std::nullopt);

    // The page path is added to the site's address; without a site there is no page to link to.
    EXPECT_EQ(oscCommandsPageUrl(QUrl("https://tolvek.example")), QUrl("https://tolvek.example/osc_commands"));
    EXPECT_EQ(oscCommandsPageUrl(std::nullopt), std::nullopt);
    // Fatal, because first() and last() must not be called on an empty list.
    ASSERT_EQ(supportedOSCCommands().size(), 14);
    EXPECT_EQ(supportedOSCCommands().first().first, "/tolvek/[start|stop]");
    EXPECT_EQ(supportedOSCCommands().last().second, "Lock|Unlock Local Control");
}

TEST(OSCUdpPortTextField, reportsUserEditsOnlyAndKeepsTheCursor) {
    OSCUdpPortTextField field;
    QStringList edits;
    int endings = 0;
    // The handler gets the whole text after each keystroke, not the added character, so typing
    // "40" reports "4" and then "40".
    field.setTextChangeHandler([&](const QString& t) { edits << t; });
    field.setEditingDidEndHandler([&] { ++endings; });
    EXPECT_EQ(field.placeholderText(), "3087");
    EXPECT_TRUE(field.inputMethodHints() & Qt::ImhDigitsOnly);
    field.show();
    field.setFocus();
    QTest::keyClicks(&field, "40");
    EXPECT_EQ(edits, (QStringList{"4", "40"}));
    // The cursor is moved off the end on purpose: writing the text again would put it back at 2,
    // so finding it at 1 proves that the write was skipped.
    field.setCursorPosition(1);
    field.setBoundText("40");  // the same text: not written back, the cursor stays
    EXPECT_EQ(field.cursorPosition(), 1);
    field.setBoundText("5000");  // from code: no edit reported
    // Still the two typed entries. If writes from code were reported too, a refresh of the field
    // would come back as a user edit.
    EXPECT_EQ(edits.size(), 2);
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_EQ(endings, 1);
}

// The window's buffer, as the section sees it.
struct Buffer {
    QString text;
    std::optional<QString> error;
    bool expanded = false;
    // Holds the text at each commit, repeats included, so a test can tell one commit from two with
    // the same text.
    QStringList commits;
    // The lambdas capture this, so the buffer must outlive the section and must not move. They are
    // matched by position: read text, read error, write text, commit, read expanded, write
    // expanded.
    OSCCommandsSection::PortBuffer binding() {
        return {[this] { return text; },
                [this] { return error; },
                [this](const QString& t) {
                    // Each write also sets the error afresh. "8" has none, "80" sets the message,
                    // and "" or "4000" clears it. The rule is a stub that knows this one bad
                    // value.
                    text = t;
                    error =
                        t == "80" ? std::optional<QString>("Port must be 1024-65534 and cannot be 8554") : std::nullopt;
                },
                [this] { commits << text; },
                [this] { return expanded; },
                [this](bool e) { expanded = e; }};
    }
};

struct OSCSectionFixture {
    // Members are destroyed in reverse order: the section goes first, then the buffer and the
    // server it points to, then the clock and discovery backend that the server uses.
    tolvek::test::ShowObjects show;
    tolvek::test::FakeServiceDiscoveryBackend discovery;
    tolvek::test::ManualScheduler clock;
    std::unique_ptr<remote::OSCUdpManager> server;
    Buffer buffer;
    QList<QUrl> opened;
    std::unique_ptr<OSCCommandsSection> section;

    explicit OSCSectionFixture(bool withServer = false) {
        // Without the flag server stays null and the section is built with a null server, which is
        // enough for the tests of rows, port field and disclosure.
        if (withServer) {
            remote::OSCUdpManager::Environment environment;
            environment.discovery = &discovery;
            environment.clock = &clock;
            environment.printLine = [](const QString&) {};
            server = std::make_unique<remote::OSCUdpManager>(environment);
        }
        // The section gets a plain pointer to the server, so the server has to be created before
        // this line.
        section = std::make_unique<OSCCommandsSection>(show.settings, server.get(), buffer.binding(),
                                                       QUrl("https://tolvek.example"),
                                                       [this](const QUrl& url) { opened << url; });
        section->resize(640, 700);
        section->show();
    }
    template <typename T = QWidget>
    T* w(const char* name) {
        return child<T>(section.get(), name);
    }
};

TEST(OSCCommandsSection, rowsFollowTheToggleAndTheConsole) {
    OSCSectionFixture f;
    // The steps below rely on the switch being on by default; the click further down would
    // otherwise turn it on.
    ASSERT_TRUE(f.show.settings.oscControlEnabled());
    EXPECT_TRUE(f.w("thirdPartyOSCWarning")->isVisible());
    EXPECT_TRUE(f.w("oscControlRows")->isVisible());
    // Version 3.3.9 hides the warning although no console port is set, and 3.3.8 brings it back,
    // so the limit lies between the two.
    f.show.settings.setEosVersion(EosVersion{3, 3, 9});
    EXPECT_FALSE(f.w("thirdPartyOSCWarning")->isVisible());
    f.show.settings.setEosVersion(EosVersion{3, 3, 8});
    f.show.settings.setEosPort(3037);
    EXPECT_TRUE(f.w("thirdPartyOSCWarning")->isVisible());
    f.show.settings.setEosPort(5000);
    EXPECT_FALSE(f.w("thirdPartyOSCWarning")->isVisible());
    // With 3.3.8 and no port the warning would show if the switch were on. Its absence after the
    // click therefore comes from the switch alone.
    f.show.settings.setEosPort(std::nullopt);

    // Off: the toggle alone, even with the list expanded.
    f.buffer.expanded = true;
    f.w<QCheckBox>("Enable OSC Control")->click();
    EXPECT_FALSE(f.show.settings.oscControlEnabled());
    EXPECT_FALSE(f.w("thirdPartyOSCWarning")->isVisible());
    EXPECT_FALSE(f.w("oscControlRows")->isVisible());
    EXPECT_FALSE(f.w("oscCommandsList")->isVisible());
    tolvek::views::settings::testing::saveScreenshot(*f.section, "osc-commands-off");
}

TEST(OSCCommandsSection, portFieldEditsTheBufferAndCommitsAtTheEnd) {
    OSCSectionFixture f;
    auto* field = f.section->portField();
    auto* clear = f.w<QAbstractButton>("oscUdpPortClear");
    auto* error = f.w<QLabel>("oscUdpPortError");
    EXPECT_FALSE(clear->isVisible());  // empty field
    field->setFocus();
    // "80" is the value the buffer rejects, so the error label appears through the section's own
    // refresh after the second key.
    QTest::keyClicks(field, "80");
    EXPECT_EQ(f.buffer.text, "80");
    EXPECT_TRUE(clear->isVisible());  // from the first character
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), "Port must be 1024-65534 and cannot be 8554");
    EXPECT_TRUE(f.buffer.commits.isEmpty());  // nothing while typing
    tolvek::views::settings::testing::saveScreenshot(*f.section, "osc-commands-port-error");

    // The clear button empties and validates, but does not end editing.
    clear->click();
    // The click goes through the same write callback as typing, so the buffer gets "" and its
    // error is recomputed and cleared.
    EXPECT_EQ(f.buffer.text, "");
    EXPECT_EQ(field->text(), "");
    EXPECT_FALSE(error->isVisible());
    EXPECT_TRUE(f.buffer.commits.isEmpty());
    QTest::keyClicks(field, "4000");
    // Losing the focus ends editing (also with the text unchanged since the last end).
    QFocusEvent focusOut(QEvent::FocusOut, Qt::OtherFocusReason);
    // The event is delivered straight to the field and handled before sendEvent() returns, so no
    // real change of window focus is needed.
    QApplication::sendEvent(field, &focusOut);
    EXPECT_EQ(f.buffer.commits, QStringList{"4000"});
    // A second focus loss commits the same text again, so the commit step must tolerate being
    // repeated with nothing changed.
    QApplication::sendEvent(field, &focusOut);
    EXPECT_EQ(f.buffer.commits, (QStringList{"4000", "4000"}));
}

TEST(OSCCommandsSection, disclosureShowsTheFourteenRowsAndTheLink) {
    OSCSectionFixture f;
    auto* disclosure = f.w<QPushButton>("oscCommandsDisclosure");
    EXPECT_EQ(f.w<QLabel>("oscCommandsDisclosureText")->text(), "Show Supported OSC Commands");
    EXPECT_EQ(f.w<QLabel>("oscCommandsChevron")->property("symbol").toString(), "chevron.down");
    EXPECT_FALSE(f.w("oscCommandsList")->isVisible());
    // The click writes the expanded flag through the buffer. Text, chevron and list all follow
    // that flag, so the three must change together.
    disclosure->click();
    EXPECT_EQ(f.w<QLabel>("oscCommandsDisclosureText")->text(), "Hide Supported OSC Commands");
    EXPECT_EQ(f.w<QLabel>("oscCommandsChevron")->property("symbol").toString(), "chevron.up");
    EXPECT_TRUE(f.w("oscCommandsList")->isVisible());
    // The search covers all descendants by object name; the number must agree with the size of
    // supportedOSCCommands().
    EXPECT_EQ(f.w("oscCommandsList")->findChildren<QWidget*>("oscCommandRow").size(), 14);
    auto* link = f.w<QPushButton>("oscCommandsLink");
    ASSERT_TRUE(link);
    // The label drops the scheme, while the URL handed to the opener keeps it.
    EXPECT_EQ(link->text(), "tolvek.example/osc_commands");
    link->click();
    // The fixture's callback records the URL, so no browser is started.
    EXPECT_EQ(f.opened, QList<QUrl>{QUrl("https://tolvek.example/osc_commands")});
    tolvek::views::settings::testing::saveScreenshot(*f.section, "osc-commands-expanded");
    disclosure->click();
    EXPECT_FALSE(f.w("oscCommandsList")->isVisible());
}

TEST(OSCCommandsSection, listenerFailureIsShownWhileNothingListens) {
    constexpr quint16 kHeld = 39487;
    QUdpSocket holder;  // another program holding the port
    // Must succeed before the server is set up. If the port were free the server would bind it and
    // no failure line would appear.
    ASSERT_TRUE(holder.bind(QHostAddress::Any, kHeld));
    OSCSectionFixture f(true);
    // The port is stored before setEngines(), because that call starts listening at once with the
    // port in the settings.
    f.show.settings.setOscUdpPort(kHeld);
    f.server->setEngines({.oscSettings = &f.show.settings});  // follows the switch at once: fails on the held port
    EXPECT_FALSE(f.server->isListening());
    auto* failure = f.w<QLabel>("oscListenerFailure");
    EXPECT_TRUE(failure->isVisible());
    EXPECT_EQ(failure->text(), QString("OSC UDP: Failed to start listener on port %1").arg(kHeld));
    tolvek::views::settings::testing::saveScreenshot(*f.section, "osc-commands-listener-failure");

    holder.close();
    // The failed start is repeated by hand once the port is free. The failure line must go through
    // the server's own notification, as nothing here touches the section.
    f.server->startListening(kHeld);
    EXPECT_TRUE(f.server->isListening());
    EXPECT_FALSE(failure->isVisible());
    // Switching off must not bring the line back: the failure text needs the switch on, whether or
    // not anything listens.
    f.show.settings.setOscControlEnabled(false);
    EXPECT_FALSE(failure->isVisible());
}

// The section over the window's real buffer and commit step, against the real
// control server: a committed port is where oscsend reaches the commands and
// what avahi-browse lists.
TEST(OSCCommandsSection, committedPortReachesTheControlServer) {
    if (!tolvek::test::haveProgram("oscsend")) GTEST_SKIP() << "oscsend missing";
    constexpr quint16 kPort = 4000;
    tolvek::test::ShowObjects show;
    tolvek::test::ManualScheduler scheduler;
    // Declared before the server, which keeps a reference to it in printLine and so may write to
    // it for as long as it lives.
    QStringList lines;
    remote::OSCUdpManager::Environment environment;
    environment.printLine = [&lines](const QString& line) { lines << line; };
    remote::OSCUdpManager server(environment);  // the system's DNS-SD (Avahi)
    server.setEngines(show.engines());
    // With nothing stored, the server listens on 3087 as soon as it has its engines. The machine
    // running the test must have that port free.
    ASSERT_EQ(server.listeningPort(), std::optional<quint16>(3087));

    remote::EngineContext engines;
    engines.oscSettings = &show.settings;
    engines.showSettings = &show.show;
    engines.oscUdpManager = &server;
    SourceSettingsController controller(engines, scheduler);
    // Fills the drafts from the settings before the section is built, so the field opens with the
    // stored port as its text.
    controller.initializeConnectionFields();
    bool expanded = false;
    // The same six callbacks as in Buffer, in the same order, but over the controller's drafts and
    // its real commit. No site is given and the opener is empty, so this test leaves the link
    // alone.
    OSCCommandsSection section(
        show.settings, &server,
        {[&] { return controller.drafts().draft(SourceDraft::udpPortText); },
         [&] { return controller.drafts().error(SourceDraft::udpPortText); },
         [&](const QString& t) { controller.drafts().setDraft(SourceDraft::udpPortText, t); },
         [&] { controller.commitOSCUdpPort(); }, [&] { return expanded; }, [&](bool e) { expanded = e; }},
        std::nullopt, {});
    section.show();
    EXPECT_EQ(section.portField()->text(), draftText(show.settings.oscUdpPort()));
    section.portField()->clear();
    EXPECT_EQ(section.portField()->placeholderText(), "3087");

    // 70000 lies above 65534, so the error shows while typing. Return still runs the commit step,
    // which must refuse the draft and leave the listener on 3087.
    QTest::keyClicks(section.portField(), "70000");
    EXPECT_EQ(child<QLabel>(&section, "oscUdpPortError")->text(), "Port must be 1024-65534 and cannot be 8554");
    QTest::keyClick(section.portField(), Qt::Key_Return);
    EXPECT_EQ(server.listeningPort(), std::optional<quint16>(3087));  // refused: nothing changes
    section.portField()->clear();
    // A leading plus sign is accepted: the draft "+4000" shows no error and is stored as the
    // number 4000.
    QTest::keyClicks(section.portField(), "+4000");
    EXPECT_FALSE(child<QLabel>(&section, "oscUdpPortError")->isVisible());
    QTest::keyClick(section.portField(), Qt::Key_Return);
    EXPECT_EQ(show.settings.oscUdpPort(), std::optional<quint16>(kPort));
    // The commit moves the running listener to the new port, with no restart asked for here.
    // Fatal, since the message below is sent to that port.
    ASSERT_EQ(server.listeningPort(), std::optional<quint16>(kPort));

    QProcess oscsend;
    oscsend.start("oscsend", {"127.0.0.1", QString::number(kPort), "/tolvek/snap"});
    // An ended oscsend does not prove delivery, so the effect of the message is awaited separately
    // on the next line.
    ASSERT_TRUE(tolvek::test::waitUntil([&] { return oscsend.state() == QProcess::NotRunning; }));
    EXPECT_TRUE(tolvek::test::waitUntil([&] { return show.status.shouldCapturePhoto(); }));

    // This part needs a running Avahi daemon, announced through the environment variable, and the
    // browse tool. Without both the test ends with the checks above.
    if (qgetenv("TOLVEK_AVAHI_RUNNING") == "1" && tolvek::test::haveProgram("avahi-browse")) {
        // Browsing before the service is published could miss it, so the server's own log line is
        // awaited first.
        ASSERT_TRUE(
            tolvek::test::waitUntil([&] { return lines.join('\n').contains("Bonjour: Published _tolvek._udp."); }));
        // Starts a new browse on each try. The parseable output separates fields with semicolons,
        // so searching for ";4000;" cannot match a port such as 14000.
        const auto listsPort = [&] {
            QProcess browse;
            browse.start("avahi-browse", {"-rtp", "_tolvek._udp"});
            // Resolving can be slow, so this wait gets a longer limit of 20 seconds.
            tolvek::test::waitUntil([&] { return browse.state() == QProcess::NotRunning; }, std::chrono::seconds(20));
            return browse.readAllStandardOutput().contains(QByteArray(";") + QByteArray::number(kPort) + ";");
        };
        EXPECT_TRUE(tolvek::test::waitUntil(listsPort));
    }
}

}  // namespace
}  // namespace tolvek::views::settings
