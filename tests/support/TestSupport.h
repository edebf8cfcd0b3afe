#pragma once
// Helpers shared by the tests.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

class QProcess;

namespace tolvek::test {

// The source tree and build tree of this run (set by CTest).
QString sourceDir();
QString binaryDir();

// How long a test waits for a condition before it gives up: long enough for a
// machine whose every core is busy. A wait whose condition holds ends at once,
// so only a failing wait costs this much.
inline constexpr std::chrono::seconds kGenerousWait{30};

// The factor by which a deadline that is itself the behaviour under test (a
// reply due within a second, a window that must stay open) is widened on a
// slow machine: TOLVEK_TEST_TIME_SCALE, 1 when unset, never below 1. Read
// here only.
double testTimeScale();
std::chrono::milliseconds scaledTime(std::chrono::milliseconds duration);

// Pumps the Qt event loop until the predicate holds or the time is up;
// returns the predicate's last value.
bool waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = kGenerousWait);

// The first whole line the process prints on standard output that starts with
// the prefix (its ready line), read within the timeout; nothing when the
// process ends or the time is up first. Lines before it are dropped.
std::optional<QByteArray> waitForLine(QProcess& process, const QByteArray& prefix,
                                      std::chrono::milliseconds timeout = kGenerousWait);

// Runs a shell command; returns its exit code and fills the output with what
// it printed on standard output.
int runCommand(const QString& command, QByteArray* output = nullptr,
               std::chrono::milliseconds timeout = std::chrono::seconds(60));

// True when a program is on PATH.
bool haveProgram(const QString& name);

// Writes a short H.264 QuickTime movie of ffmpeg's moving test picture
// (`seconds` long, `width` × `height`); true when ffmpeg made it.
bool writeTestMovie(const QString& path, int width = 160, int height = 120, double seconds = 0.5);

// A temporary HOME with XDG folders under it, set for the test's lifetime and
// restored afterwards.
class ScopedHome {
public:
    ScopedHome();
    ~ScopedHome();
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QByteArray oldHome_, oldConfig_, oldData_, oldCache_, oldDocuments_;
};

}  // namespace tolvek::test
