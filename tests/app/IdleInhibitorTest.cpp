// Idle inhibition against a screen saver service of our own on a private
// session bus (answering from its own thread, as the desktop's would), and
// without a session bus at all.
#include "app/IdleInhibitor.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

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

// logind's manager: an inhibitor lock is the write end of a pipe whose read
// end the test keeps; the lock is gone when every write end is closed.
class FakeLogin : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    std::atomic<int> inhibits{0};

    ~FakeLogin() {
        for (int end : readEnds_) close(end);
    }

    // What the last call asked for, read by the test on its own thread. The
    // read ends stay open until the fake goes: the test may still read one.
    int readEnd() const {
        std::lock_guard lock(mutex_);
        return readEnds_.empty() ? -1 : readEnds_.back();
    }
    QString what() const {
        std::lock_guard lock(mutex_);
        return what_;
    }
    QString mode() const {
        std::lock_guard lock(mutex_);
        return mode_;
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& whatText, const QString&, const QString&, const QString& modeText) {
        std::lock_guard lock(mutex_);
        ++inhibits;
        what_ = whatText;
        mode_ = modeText;
        int ends[2];
        if (pipe(ends) != 0) return {};
        readEnds_.push_back(ends[0]);
        QDBusUnixFileDescriptor held(ends[1]);  // a duplicate
        close(ends[1]);
        return held;
    }

private:
    mutable std::mutex mutex_;
    std::vector<int> readEnds_;
    QString what_, mode_;
};

// Moves a fake service object to the thread that answers its calls. The
// calls reach it through Qt's D-Bus thread, whose hand-offs order nothing a
// race detector can see; a blocking call first makes the thread see the
// object as the test built it.
void serveFrom(QObject* fake, QThread& thread) {
    fake->moveToThread(&thread);
    QMetaObject::invokeMethod(fake, [] {}, Qt::BlockingQueuedConnection);
}

// True when the lock's pipe reports end of file: no one holds the lock.
bool lockReleased(int readEnd) {
    pollfd p{readEnd, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1) return false;
    char byte;
    return read(readEnd, &byte, 1) == 0;
}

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
    serveFrom(saver, serviceThread);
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

    // Uploads: logind's sleep lock is taken once while transfers run and
    // released when they end; without logind nothing is held.
    {
        QDBusConnection nobody = QDBusConnection::connectToBus(address, "no-logind");
        IdleInhibitor inhibitor(client, nobody);
        inhibitor.setUploadInProgress(true);
        EXPECT_FALSE(inhibitor.holdsUploadLock());
        QDBusConnection::disconnectFromBus("no-logind");
    }
    auto* login = new FakeLogin;
    serveFrom(login, serviceThread);
    QDBusConnection system = QDBusConnection::connectToBus(address, "logind");
    ASSERT_TRUE(system.registerObject("/org/freedesktop/login1", login, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(system.registerService("org.freedesktop.login1"));
    {
        IdleInhibitor inhibitor(client, client);
        inhibitor.setUploadInProgress(true);
        inhibitor.setUploadInProgress(true);
        ASSERT_TRUE(inhibitor.holdsUploadLock());
        EXPECT_EQ(login->inhibits, 1);
        EXPECT_EQ(login->what(), "sleep:idle");
        EXPECT_EQ(login->mode(), "block");
        pollfd p{login->readEnd(), POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 100), 0) << "the lock was released while held";
        inhibitor.setUploadInProgress(false);
        EXPECT_FALSE(inhibitor.holdsUploadLock());
        EXPECT_TRUE(lockReleased(login->readEnd()));
        inhibitor.setUploadInProgress(true);
        EXPECT_EQ(login->inhibits, 2);
    }
    EXPECT_TRUE(lockReleased(login->readEnd())) << "the lock outlived the inhibitor";
    QDBusConnection::disconnectFromBus("logind");

    QDBusConnection::disconnectFromBus("client");
    QDBusConnection::disconnectFromBus("screensaver");
    serviceThread.quit();
    serviceThread.wait();
    delete saver;
    delete login;
    daemon.kill();
    daemon.waitForFinished();
}

}  // namespace
}  // namespace tolvek::app

#include "IdleInhibitorTest.moc"
