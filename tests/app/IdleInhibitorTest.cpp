// Idle inhibition against a screen saver service of our own on a private
// session bus (answering from its own thread, as the desktop's would), and
// without a session bus at all.
#include "app/IdleInhibitor.h"

#include <QDBusConnection>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace tolvek::app {
namespace {

class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    std::atomic<int> inhibits{0};
    std::atomic<uint> released{0};

public slots:
    uint Inhibit(const QString& application, const QString&) {
        if (application == QLatin1String("Tolvek")) ++inhibits;
        return 42;
    }
    void UnInhibit(uint cookie) { released = cookie; }
};

TEST(IdleInhibitor, InhibitsWhileAliveAndReleasesAtTheEnd) {
    QProcess daemon;
    daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!daemon.waitForStarted(5000)) GTEST_SKIP() << "dbus-daemon unavailable";
    for (int i = 0; i < 50 && !daemon.canReadLine(); ++i) daemon.waitForReadyRead(100);
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();
    ASSERT_FALSE(address.isEmpty());

    // Without a session bus: nothing, and no hang.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    {
        IdleInhibitor none;
        EXPECT_FALSE(none.cookie());
    }

    QThread serviceThread;
    serviceThread.start();
    auto* saver = new FakeScreenSaver;
    saver->moveToThread(&serviceThread);
    QDBusConnection service = QDBusConnection::connectToBus(address, "screensaver");
    ASSERT_TRUE(service.registerObject("/org/freedesktop/ScreenSaver", saver, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(service.registerService("org.freedesktop.ScreenSaver"));

    // The inhibitor over a connection of its own to the private bus.
    QDBusConnection client = QDBusConnection::connectToBus(address, "client");
    ASSERT_TRUE(client.isConnected());
    {
        IdleInhibitor inhibitor(client);
        ASSERT_TRUE(inhibitor.cookie());
        EXPECT_EQ(*inhibitor.cookie(), 42u);
        EXPECT_EQ(saver->inhibits, 1);
        EXPECT_EQ(saver->released, 0u);
    }
    EXPECT_EQ(saver->released, 42u);

    QDBusConnection::disconnectFromBus("client");
    QDBusConnection::disconnectFromBus("screensaver");
    serviceThread.quit();
    serviceThread.wait();
    delete saver;
    daemon.kill();
    daemon.waitForFinished();
}

}  // namespace
}  // namespace tolvek::app

#include "IdleInhibitorTest.moc"
