// The updater bridge and the real updater plug-in: loading rules (no
// plug-in, a library that does not conform, files and folders others may
// write), and the plug-in against a fake PackageKit on a private bus.
#include "FakePackageKit.h"
#include "app/CatalystUpdaterBridge.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tolvek::app {
namespace {

using namespace std::chrono_literals;

// One private bus for the test program, standing in for the system bus.
class PrivateBus {
public:
    // The daemon starts on the first call and then serves the tests until the program ends, since
    // the static is built once and destroyed at exit.
    static PrivateBus& shared() {
        static PrivateBus bus;
        return bus;
    }
    // The address stays empty when the daemon cannot be started or prints nothing. The fixture
    // then skips its tests instead of failing them.
    bool ok() const { return !address_.isEmpty(); }
    // Qt keeps connections by name, and asking for a name already in use returns the existing
    // connection. Callers need a fresh name for a connection of their own.
    QDBusConnection fakeConnection(const QString& name) { return QDBusConnection::connectToBus(address_, name); }

private:
    PrivateBus() {
        // Without forking, the daemon remains the direct child of this QProcess, so the destructor
        // can end it. Its address goes to standard output, where it is read below.
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!daemon_.waitForStarted(5000)) return;
        // Waits in steps of 100 ms, at most 50 of them, so about 5 seconds. Asking for a complete
        // line avoids reading half an address.
        for (int i = 0; i < 50 && !daemon_.canReadLine(); ++i) daemon_.waitForReadyRead(100);
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        // Has to happen before anything in the process opens the system bus: Qt opens that
        // connection once and keeps it, so a later change of the variable would not redirect it.
        if (!address_.isEmpty()) qputenv("DBUS_SYSTEM_BUS_ADDRESS", address_.toUtf8());
    }
    ~PrivateBus() {
        // Waiting after the kill lets the child be collected before the QProcess member is
        // destroyed.
        daemon_.kill();
        daemon_.waitForFinished(2000);
    }
    QProcess daemon_;
    QString address_;
};

QString builtPlugIn() { return QStringLiteral(TOLVEK_UPDATER_PLUGIN_FILE); }

// A plug-ins folder of our own (0755) holding a copy of `source` (0644).
struct PlugInsFolder {
    explicit PlugInsFolder(const QString& source) {
        // QTemporaryDir creates its folder for the owner alone. The mode is set to 0755 explicitly
        // so that the tests start from a known, accepted state.
        QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                              QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                              QFileDevice::ExeOther);
        if (!source.isEmpty()) {
            // QFile::copy takes over the permissions of the source, which depend on the build, so
            // the mode is set after the copy.
            QFile::copy(source, file());
            ::chmod(QFile::encodeName(file()).constData(), 0644);
        }
    }
    // Whatever the source was called, the copy gets the name the bridge looks for. A foreign
    // library therefore reaches the loading checks and is not merely overlooked.
    QString file() const { return dir.filePath(kUpdaterPlugInFileName); }
    // The folder is deleted together with this object. The tests declare it before the bridge, so
    // the bridge goes first.
    QTemporaryDir dir;
};

// The empty source leaves a folder without a library. The bridge must still be usable: a check
// does nothing, and the answer to whether one can start is false.
TEST(UpdaterBridge, NoPlugInLeavesTheBridgeInert) {
    PlugInsFolder empty({});
    CatalystUpdaterBridge bridge(empty.dir.path(), nullptr);
    EXPECT_EQ(bridge.plugIn(), nullptr);
    bridge.checkForUpdates();  // nothing to call
    EXPECT_FALSE(bridge.canCheckForUpdates());
    // A relative folder is never used.
    CatalystUpdaterBridge relative(QStringLiteral("lib/tolvek/plugins"), nullptr);
    EXPECT_EQ(relative.plugIn(), nullptr);
}

TEST(UpdaterBridge, LibrariesThatDoNotConformAreNeverInstantiated) {
    const QString candidates[] = {QStringLiteral(TOLVEK_FOREIGN_PLUGIN_FILE),
                                  QStringLiteral("/usr/lib/x86_64-linux-gnu/libz.so.1")};
    for (const auto& candidate : candidates) {
        // The library path is specific to one distribution and architecture, so a candidate that
        // is absent is passed over.
        if (!QFile::exists(candidate)) continue;
        SCOPED_TRACE(candidate.toStdString());
        PlugInsFolder folder(candidate);
        CatalystUpdaterBridge bridge(folder.dir.path(), nullptr);
        EXPECT_EQ(bridge.plugIn(), nullptr);
        EXPECT_FALSE(bridge.canCheckForUpdates());
    }
    // A null plugIn() alone would not tell whether an object was created and then dropped. This
    // variable is checked for that purpose after both candidates have been tried.
    EXPECT_FALSE(qEnvironmentVariableIsSet("TOLVEK_FOREIGN_PLUGIN_CREATED"));
}

TEST(UpdaterBridge, FilesAndFoldersOthersMayWriteAreRefused) {
    struct Case {
        const char* name;
        mode_t fileMode, folderMode;
    };
    // Each case spoils either the file or the folder and leaves the other at the accepted 0644 or
    // 0755, so a refusal can be put down to one mode. For example, 0664 adds the group's write bit
    // and 0646 the one for others.
    const Case cases[] = {{"group-writable file", 0664, 0755},
                          {"world-writable file", 0646, 0755},
                          {"world-writable folder", 0644, 0777},
                          {"group-writable folder", 0644, 0775}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlugInsFolder folder(builtPlugIn());
        ::chmod(QFile::encodeName(folder.file()).constData(), c.fileMode);
        ::chmod(QFile::encodeName(folder.dir.path()).constData(), c.folderMode);
        // The rule is asked directly first, then through a real bridge, which shows that loading
        // follows the same verdict.
        EXPECT_FALSE(CatalystUpdaterBridge::refusalReason(folder.file()).isEmpty());
        CatalystUpdaterBridge bridge(folder.dir.path(), nullptr);
        EXPECT_EQ(bridge.plugIn(), nullptr);
    }
    // The counterpart to the cases: the same library with untouched modes gives an empty reason,
    // so the refusals above come from the modes and not from the library.
    PlugInsFolder good(builtPlugIn());
    EXPECT_EQ(CatalystUpdaterBridge::refusalReason(good.file()), QString());
    // A link to a file elsewhere is judged by its target and the target's folders.
    QTemporaryDir other;
    ::chmod(QFile::encodeName(other.path()).constData(), 0777);
    const QString target = other.filePath("real.so");
    QFile::copy(builtPlugIn(), target);
    // The folder with the link keeps its 0755, which leaves the target's 0777 folder as the cause
    // of the refusal.
    PlugInsFolder linked({});
    QFile::link(target, linked.file());
    EXPECT_FALSE(CatalystUpdaterBridge::refusalReason(linked.file()).isEmpty());
}

// The updater's dialog on screen, or null.
QMessageBox* updaterDialog() {
    // The dialog belongs to a library loaded at run time, so it is found by object name among the
    // top-level windows. Visibility matters because a closed dialog may stay in that list until it
    // is deleted.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String("tolvekUpdaterDialog") && widget->isVisible())
            return qobject_cast<QMessageBox*>(widget);
    return nullptr;
}

// Waits for the dialog, checks its text and presses the button; the text.
QString answerDialog(const QString& button) {
    QMessageBox* box = nullptr;
    // Failures come back as text instead of stopping the test, so the caller's comparison prints
    // what went wrong.
    if (!test::waitUntil([&] { return (box = updaterDialog()) != nullptr; }, 10s)) return QStringLiteral("no dialog");
    // Read before the click, because the dialog may no longer exist afterwards.
    const QString text = box->text();
    for (QAbstractButton* b : box->buttons())
        if (b->text() == button) {
            b->click();
            // Lets this dialog disappear so that the next call does not pick it up again. The
            // result is not used: a follow-up dialog has the same object name and can keep the
            // condition false until the 5 seconds are over.
            test::waitUntil([&] { return updaterDialog() == nullptr; }, 5s);
            return text;
        }
    return QStringLiteral("no button %1 in: %2").arg(button, text);
}

class UpdaterWithPackageKit : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp leaves out the test body, but TearDown still runs, so TearDown has to
        // cope with a null packageKit and an empty connection name.
        if (!PrivateBus::shared().ok()) GTEST_SKIP() << "dbus-daemon unavailable";
        connectionName = QStringLiteral("fake-packagekit-%1").arg(++counter);
        // The fake exists from here on but is not yet on the bus. Each test decides with
        // registerOnBus when PackageKit appears.
        packageKit = std::make_unique<test::FakePackageKit>(PrivateBus::shared().fakeConnection(connectionName));
    }
    void TearDown() override {
        while (QMessageBox* box = updaterDialog()) box->close();
        // The fake goes before the connection is closed. Qt keeps a connection open while objects
        // still refer to it, and a service left on the bus would be visible to the next test.
        packageKit.reset();
        QDBusConnection::disconnectFromBus(connectionName);
    }
    // Static because GoogleTest builds a new fixture object for each test. The names run
    // fake-packagekit-1, fake-packagekit-2 and so on and do not repeat.
    static inline int counter = 0;
    test::ScopedHome home;  // the automatic-check setting
    QString connectionName;
    std::unique_ptr<test::FakePackageKit> packageKit;
};

TEST_F(UpdaterWithPackageKit, ValuesArriveOnTheMainThreadAfterTheCallAndFollowPackageKit) {
    ASSERT_TRUE(packageKit->registerOnBus());
    PlugInsFolder folder(builtPlugIn());
    CatalystUpdaterBridge bridge(folder.dir.path(), nullptr);
    ASSERT_NE(bridge.plugIn(), nullptr);
    // Nothing arrives inside the creation: the first value comes later.
    EXPECT_FALSE(bridge.canCheckForUpdates());
    // Also the starting point for the steps below: only after a first true does a later false show
    // a reaction to PackageKit.
    ASSERT_TRUE(test::waitUntil([&] { return bridge.canCheckForUpdates(); }));

    // Someone else's transaction: no check can start now.
    packageKit->setBusy(true);
    ASSERT_TRUE(test::waitUntil([&] { return !bridge.canCheckForUpdates(); }));
    packageKit->setBusy(false);
    ASSERT_TRUE(test::waitUntil([&] { return bridge.canCheckForUpdates(); }));

    // A check: one transaction asking for updates; no check while it runs.
    packageKit->updates = {QStringLiteral("tolvek;2.0-1;amd64;debian")};
    // The offer that follows is not answered in this test. TearDown closes a dialog that is still
    // open.
    bridge.checkForUpdates();
    ASSERT_TRUE(test::waitUntil([&] { return packageKit->createTransactionCalls == 1; }));
    ASSERT_TRUE(test::waitUntil([&] { return bridge.canCheckForUpdates(); }));
    auto transactions = packageKit->findChildren<test::FakePackageKitTransaction*>();
    // The fake's transactions are its child objects. Exactly one is required before the first is
    // read.
    ASSERT_EQ(transactions.size(), 1);
    EXPECT_EQ(transactions[0]->getUpdatesCalls, 1);

    // The automatic-check setting reads back as given.
    bridge.plugIn()->setAutomaticallyChecksForUpdates(true);
    EXPECT_TRUE(bridge.plugIn()->automaticallyChecksForUpdates());
    bridge.plugIn()->setAutomaticallyChecksForUpdates(false);
    EXPECT_FALSE(bridge.plugIn()->automaticallyChecksForUpdates());
}

TEST_F(UpdaterWithPackageKit, ASecondHandlerSupersedesTheFirst) {
    ASSERT_TRUE(packageKit->registerOnBus());
    PlugInsFolder folder(builtPlugIn());
    CatalystUpdaterBridge bridge(folder.dir.path(), nullptr);
    ASSERT_NE(bridge.plugIn(), nullptr);
    // The bridge's own handler has to receive true before it is replaced, because the last check
    // relies on that remembered value.
    ASSERT_TRUE(test::waitUntil([&] { return bridge.canCheckForUpdates(); }));

    QList<bool> values;
    bool returned = false, onMainThread = true, calledInside = false;
    // The flag returned is still false while this call runs, so a handler invoked from within it
    // would set calledInside. The values must arrive later, on the main thread.
    bridge.plugIn()->setCanCheckForUpdatesHandler([&](bool value) {
        values << value;
        onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        calledInside = calledInside || !returned;
    });
    returned = true;
    // A new handler is told the current state once, without any change having taken place.
    ASSERT_TRUE(test::waitUntil([&] { return values.size() == 1; }));
    EXPECT_EQ(values, QList<bool>{true});
    packageKit->setBusy(true);
    ASSERT_TRUE(test::waitUntil([&] { return values.size() == 2; }));
    // The whole history is compared, so a repeated or extra value would show up too.
    EXPECT_EQ(values, (QList<bool>{true, false}));
    EXPECT_TRUE(onMainThread);
    EXPECT_FALSE(calledInside);
    // The bridge's own handler no longer hears anything.
    EXPECT_TRUE(bridge.canCheckForUpdates());
}

TEST_F(UpdaterWithPackageKit, ACheckShowsItsAnswerAndInstallsTheUpdateTheUserAccepts) {
    ASSERT_TRUE(packageKit->registerOnBus());
    PlugInsFolder folder(builtPlugIn());
    CatalystUpdaterBridge bridge(folder.dir.path(), nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return bridge.canCheckForUpdates(); }, 5s));

    // A check can start only when the previous one has ended, so each round in this test waits for
    // canCheckForUpdates before asking.
    bridge.checkForUpdates();
    EXPECT_EQ(answerDialog("OK"), "Tolvek is up to date.");

    // Updates of other packages, however close the name, are not Tolvek's.
    packageKit->updates = {QStringLiteral("libqt6core6;6.4.2-2;amd64;debian"),
                           QStringLiteral("tolvek-extras;9.0-1;all;debian")};
    ASSERT_TRUE(test::waitUntil([&] { return bridge.canCheckForUpdates(); }, 5s));
    bridge.checkForUpdates();
    // The package name is the first field of the identifier and must match as a whole:
    // tolvek-extras begins with tolvek but is a different package.
    EXPECT_EQ(answerDialog("OK"), "Tolvek is up to date.");

    // Declined: nothing is installed.
    packageKit->updates = {QStringLiteral("tolvek;2.0-1;amd64;debian")};
    ASSERT_TRUE(test::waitUntil([&] { return bridge.canCheckForUpdates(); }, 5s));
    bridge.checkForUpdates();
    // The version shown is the second field of the identifier, 2.0-1 here.
    EXPECT_EQ(answerDialog("Not Now"), "Tolvek 2.0-1 is available. Install it now?");
    EXPECT_TRUE(packageKit->installCalls.isEmpty());

    ASSERT_TRUE(test::waitUntil([&] { return bridge.canCheckForUpdates(); }, 5s));
    // The same update is offered again after it was declined, so saying no holds only for that one
    // check.
    bridge.checkForUpdates();
    EXPECT_EQ(answerDialog("Install"), "Tolvek 2.0-1 is available. Install it now?");
    ASSERT_TRUE(test::waitUntil([&] { return packageKit->installCalls.size() == 1; }, 5s));
    // The complete identifier is handed on, not just the name, so exactly the version that was
    // offered gets installed.
    EXPECT_EQ(packageKit->installCalls[0].packageIds, QStringList{"tolvek;2.0-1;amd64;debian"});
    EXPECT_EQ(packageKit->installCalls[0].flags, 2u);  // trusted packages only
    // A second dialog reports the outcome, and answerDialog waits for it as it did for the offer.
    EXPECT_EQ(answerDialog("OK"), "Tolvek 2.0-1 is installed. Quit Tolvek and start it again to use it.");
    EXPECT_TRUE(test::waitUntil([&] { return bridge.canCheckForUpdates(); }, 5s));
}

TEST_F(UpdaterWithPackageKit, ARefusedAuthorisationIsShownAsSuch) {
    ASSERT_TRUE(packageKit->registerOnBus());
    packageKit->updates = {QStringLiteral("tolvek;2.0-1;amd64;debian")};
    PlugInsFolder folder(builtPlugIn());
    CatalystUpdaterBridge bridge(folder.dir.path(), nullptr);
    // The daemon refuses in either of its two ways.
    for (auto refusal : {test::FakeAuthorisation::refusedByErrorCode, test::FakeAuthorisation::refusedByCall}) {
        packageKit->authorisation = refusal;
        // The fake's list of install calls grows across the rounds, so each round compares with
        // its own starting count: 0 to 1 first, then 1 to 2.
        const auto calls = packageKit->installCalls.size();
        ASSERT_TRUE(test::waitUntil([&] { return bridge.canCheckForUpdates(); }, 5s));
        bridge.checkForUpdates();
        answerDialog("Install");
        ASSERT_TRUE(test::waitUntil([&] { return packageKit->installCalls.size() == calls + 1; }, 5s));
        // Both kinds of refusal must lead to the same opening words. Only the beginning is
        // compared, which leaves the rest of the message open.
        EXPECT_TRUE(answerDialog("OK").startsWith("The update was not installed: the system refused the authorisation"))
            << int(refusal);
    }
}

TEST_F(UpdaterWithPackageKit, AnAutomaticCheckAtStartShowsOnlyAnOffer) {
    ASSERT_TRUE(packageKit->registerOnBus());
    PlugInsFolder folder(builtPlugIn());
    {
        // Up to date: an automatic check stays silent.
        CatalystUpdaterBridge bridge(folder.dir.path(), nullptr);
        // The setting is stored in the fixture's temporary home and outlives this bridge. The next
        // bridge finds it switched on when it starts.
        bridge.plugIn()->setAutomaticallyChecksForUpdates(true);
    }
    {
        CatalystUpdaterBridge bridge(folder.dir.path(), nullptr);
        // Nobody calls checkForUpdates here, so the transaction can only come from the automatic
        // check.
        ASSERT_TRUE(test::waitUntil([&] { return packageKit->createTransactionCalls == 1; }, 5s));
        ASSERT_TRUE(test::waitUntil([&] { return bridge.canCheckForUpdates(); }, 5s));
        // Looked at only after the check has ended. Earlier, a missing dialog would prove nothing.
        EXPECT_EQ(updaterDialog(), nullptr);
    }
    packageKit->updates = {QStringLiteral("tolvek;2.1-1;amd64;debian")};
    CatalystUpdaterBridge bridge(folder.dir.path(), nullptr);
    QMessageBox* box = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (box = updaterDialog()) != nullptr; }, 10s));
    EXPECT_EQ(box->text(), "Tolvek 2.1-1 is available. Install it now?");
    // The offer's check box turns the automatic checks off.
    ASSERT_NE(box->checkBox(), nullptr);
    EXPECT_TRUE(box->checkBox()->isChecked());
    // The box is changed first and the offer declined afterwards, so the setting is read once the
    // dialog has been answered.
    box->checkBox()->setChecked(false);
    answerDialog("Not Now");
    EXPECT_FALSE(bridge.plugIn()->automaticallyChecksForUpdates());
}

// Unlike the other tests of this fixture, the fake is left off the bus at first.
TEST_F(UpdaterWithPackageKit, WithoutPackageKitNoCheckCanStart) {
    PlugInsFolder folder(builtPlugIn());
    CatalystUpdaterBridge bridge(folder.dir.path(), nullptr);
    ASSERT_NE(bridge.plugIn(), nullptr);
    // The request goes through although canCheckForUpdates is false, and it ends in a message
    // instead of silence.
    bridge.checkForUpdates();
    // The user who asked is told why there is no answer.
    EXPECT_TRUE(answerDialog("OK").startsWith("PackageKit is not available"));
    // The condition is expected to stay false, so this line normally takes the full second.
    EXPECT_FALSE(test::waitUntil([&] { return bridge.canCheckForUpdates(); }, 1s));
    // PackageKit appearing later is noticed.
    ASSERT_TRUE(packageKit->registerOnBus());
    // The bridge created before PackageKit appeared must notice it. No new one is made.
    EXPECT_TRUE(test::waitUntil([&] { return bridge.canCheckForUpdates(); }));
}

}  // namespace
}  // namespace tolvek::app
