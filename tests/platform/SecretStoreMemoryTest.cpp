// Runs without a Secret Service: the session bus address points at a socket
// that does not exist, or at one that never answers.
#include "platform/DefaultsStore.h"
#include "platform/SecretStore.h"

#include "support/TestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>

using namespace tolvek;
using namespace std::chrono_literals;

using test::anyFileContains;

// Declared first: the process's first session-bus attempt.
TEST(SecretStoreMemory, WithoutABusTheSecretStaysInMemory) {
    test::ScopedHome home;
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tolvek-no-session-bus");
    ASSERT_TRUE(DefaultsStore::standard().setValue(QStringLiteral("qlabHost"), QStringLiteral("127.0.0.1")));

    SecretStore store;
    const QString secret = QStringLiteral("memory-only-secret-4711");
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(store.writeSecret(QStringLiteral("qlabPasscode"), secret), SecretStore::Storage::memoryOnly);
    // A missing bus fails at once, not by the timeout.
    EXPECT_LT(timer.elapsed(), test::scaledTime(std::chrono::milliseconds(4000)).count());
    EXPECT_FALSE(store.isPersistent());
    EXPECT_EQ(store.readSecret(QStringLiteral("qlabPasscode")), secret);
    EXPECT_EQ(store.writeSecret(QStringLiteral("qlabPasscode"), QStringLiteral("changed")),
              SecretStore::Storage::memoryOnly);
    EXPECT_EQ(store.readSecret(QStringLiteral("qlabPasscode")), QStringLiteral("changed"));

    // Nothing reaches a file: not the defaults store, not a plain-text
    // fallback of the keychain library.
    DefaultsStore::standard().flush();
    const QByteArray defaults = [&] {
        QFile file(DefaultsStore::standard().filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    EXPECT_TRUE(defaults.contains("qlabHost"));
    EXPECT_FALSE(defaults.contains("memory-only"));
    EXPECT_FALSE(defaults.contains("qlabPasscode"));
    EXPECT_FALSE(anyFileContains(home.path(), secret.toUtf8()));
    EXPECT_FALSE(anyFileContains(home.path(), QByteArrayLiteral("changed")));

    store.removeSecret(QStringLiteral("qlabPasscode"));
    EXPECT_FALSE(store.readSecret(QStringLiteral("qlabPasscode")).has_value());
}

TEST(SecretStoreMemory, ASilentBusFallsBackAfterTheTimeout) {
    // A socket that accepts and never answers the bus handshake.
    QTemporaryDir dir;
    QLocalServer server;
    server.setSocketOptions(QLocalServer::WorldAccessOption);
    ASSERT_TRUE(server.listen(dir.path() + QStringLiteral("/silent-bus")));
    QList<QLocalSocket*> held;
    QObject::connect(&server, &QLocalServer::newConnection, [&] {
        while (server.hasPendingConnections()) held.append(server.nextPendingConnection());
    });
    qputenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + server.fullServerName()).toLocal8Bit());

    SecretStore store(QStringLiteral("Tolvek"), 300ms);
    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(store.isPersistent());
    EXPECT_GE(timer.elapsed(), 250);
    EXPECT_LT(timer.elapsed(), test::scaledTime(std::chrono::milliseconds(3000)).count());
    EXPECT_EQ(store.writeSecret(QStringLiteral("token"), QStringLiteral("t0k3n")), SecretStore::Storage::memoryOnly);
    EXPECT_EQ(store.readSecret(QStringLiteral("token")), QStringLiteral("t0k3n"));
}
