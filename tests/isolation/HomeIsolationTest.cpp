// Every test runs in a home of its own (tests/support/isolated-home.sh), the
// Secret Service wrapper cleans up after itself, and the home canary notices a
// test that writes into the suite's home.
#include "platform/AppPaths.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

using tolvek::test::runCommand;
using tolvek::test::sourceDir;

// Checks the shell scripts that give a test its own home, from inside such a home and from
// outside. The first test reads the environment it was started with, so it passes only under the
// wrapper; the other two start scripts from tests/support as child processes and judge them by
// exit status and by what is left on disk. The helpers here build script paths and decide whether
// a path lies inside a folder. The tests share no state, and the table-driven ones start a fresh
// wrapper or home for each case they run.
QString env(const char* name) { return QString::fromLocal8Bit(qgetenv(name)); }

QString support(const char* script) { return sourceDir() + QStringLiteral("/tests/support/") + script; }

// The slash added to the folder makes this a test on whole path components: /tmp/home2/x is not
// under /tmp/home, and the folder is not under itself. An empty path counts as outside, so an
// unset variable fails the check instead of passing unnoticed.
bool isUnder(const QString& path, const QString& folder) {
    return !path.isEmpty() && QDir::cleanPath(path).startsWith(QDir::cleanPath(folder) + QLatin1Char('/'));
}

TEST(HomeIsolation, EveryUserFolderOfTheTestIsInItsOwnHome) {
    const QString home = env("HOME");
    ASSERT_TRUE(QFileInfo(home).fileName().startsWith(QStringLiteral("tolvek-home.")))
        << "HOME is " << home.toStdString() << ": run the test through ctest (isolated-home.sh)";
    EXPECT_NE(home, env("TOLVEK_SENTINEL_HOME"));

    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR",
                             "XDG_DOCUMENTS_DIR", "TMPDIR"}) {
        EXPECT_TRUE(isUnder(env(name), home)) << name << " = " << env(name).toStdString();
    }
    struct stat runtime {};
    // ASSERT, because the mode below means nothing if stat failed.
    ASSERT_EQ(stat(qgetenv("XDG_RUNTIME_DIR").constData(), &runtime), 0);
    // The mask drops the file type bits that st_mode also carries. What remains must be exactly
    // 0700: access for the owner and nobody else.
    EXPECT_EQ(runtime.st_mode & 0777, 0700u);
    EXPECT_TRUE(qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty()) << "the caller's session bus is reachable";

    // What the program and Qt resolve, including Qt's reading of user-dirs.dirs.
    for (const QString& path :
         {tolvek::AppPaths::documents(), tolvek::AppPaths::config(), tolvek::AppPaths::caches(),
          tolvek::AppPaths::appData(), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
          QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
          QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation), QDir::tempPath()}) {
        EXPECT_TRUE(isUnder(path, home)) << path.toStdString();
    }
}

// The wrappers remove their folder however the command ends, and pass its
// status on.
TEST(HomeIsolation, WrappersRemoveTheirFolderAndKeepTheStatus) {
    struct Case {
        const char* wrapper;
        const char* command;
        int status;
    };
    // Each command prints its HOME first, since that output is how the test learns which folder to
    // look for afterwards. The commands are put between single quotes below, so they must not
    // contain one. A shell reports death by a signal as 128 plus its number, hence 128 + 11 for
    // SIGSEGV.
    const Case cases[] = {
        {"isolated-home.sh", "echo $HOME; touch $HOME/Documents/file $TMPDIR/file", 0},
        {"isolated-home.sh", "echo $HOME; exit 3", 3},
        {"isolated-home.sh", "echo $HOME; kill -SEGV $$", 128 + 11},
        {"with-secret-service.sh", "echo $HOME; touch $HOME/file", 0},
        {"with-secret-service.sh", "echo $HOME; exit 4", 4},
    };
    const bool haveKeyring = tolvek::test::haveProgram(QStringLiteral("gnome-keyring-daemon")) &&
                             tolvek::test::haveProgram(QStringLiteral("dbus-run-session"));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.wrapper) + ": " + c.command);
        // Without the keyring daemon and dbus-run-session the Secret Service cases are passed
        // over, while the isolated-home.sh cases still run.
        if (QByteArray(c.wrapper) == "with-secret-service.sh" && !haveKeyring) continue;
        QByteArray output;
        // The single quotes keep the outer shell from expanding $HOME and $$, so both are resolved
        // by the inner bash, within the wrapper's environment.
        const int status = runCommand(
            QStringLiteral("bash %1 bash -c '%2' 2>/dev/null").arg(support(c.wrapper), QString::fromLatin1(c.command)),
            &output);
        EXPECT_EQ(status, c.status);
        const QString folder = QString::fromLocal8Bit(output.trimmed());
        // An empty name would make the check for a leftover folder pass without having looked at
        // anything.
        ASSERT_FALSE(folder.isEmpty());
        EXPECT_NE(folder, env("HOME"));
        EXPECT_FALSE(QFileInfo::exists(folder)) << folder.toStdString() << " was left behind";
    }
}

// The canary against a home of this test's own: in sentinel mode every change
// counts; in a user's home only the places this program writes.
TEST(HomeIsolation, CanaryFailsWhenATestWritesIntoTheHome) {
    struct Case {
        bool sentinel;
        const char* write;  // relative to the home; null: nothing
        bool fails;
    };
    const Case cases[] = {
        {true, nullptr, false},
        {true, ".cache/fontconfig/cache", true},
        {true, "Documents/tolvek-userdebug.log", true},
        {false, nullptr, false},
        {false, ".bash_history", false},
        {false, "Documents/tolvek-userdebug.log", true},
        {false, ".config/Tolvek/Tolvek.json", true},
        {false, ".local/share/keyrings/login.keyring", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sentinel ? "sentinel, " : "user home, ") + (c.write ? c.write : "no write"));
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        // Documents exists before the state is recorded, so the cases that write there differ from
        // the record by the file and not by a new Documents folder.
        QDir(home.path()).mkpath(QStringLiteral("Documents"));
        // The state file lies beside the home, not in it. Inside, it would itself be a change to
        // the home that sentinel mode watches.
        const QString state = home.path() + QStringLiteral(".state");
        // The mode is chosen by TOLVEK_SENTINEL_HOME: equal to HOME for the sentinel cases, empty
        // for a user's home.
        const QString prefix = QStringLiteral("HOME='%1' TOLVEK_SENTINEL_HOME='%2' bash '%3' ")
                                   .arg(home.path(), c.sentinel ? home.path() : QString(), support("home-canary.sh"));
        // The order is fixed: record, then write, then check against the same state file.
        ASSERT_EQ(runCommand(prefix + QStringLiteral("record '%1'").arg(state)), 0);
        if (c.write) {
            const QString path = home.path() + QLatin1Char('/') + QLatin1String(c.write);
            ASSERT_EQ(runCommand(QStringLiteral("mkdir -p \"$(dirname '%1')\" && echo line >> '%1'").arg(path)), 0);
        }
        // Only zero or non-zero counts here, so the canary may use whichever failure status it
        // likes.
        EXPECT_EQ(runCommand(prefix + QStringLiteral("check '%1' 2>/dev/null").arg(state)) != 0, c.fails);
        // QTemporaryDir removes its own folder only, so the state file beside it has to be deleted
        // by hand.
        QFile::remove(state);
    }
}

}  // namespace
