/*
 * Implements the tests' waits, child processes, time scaling and temporary home. The waits work in
 * short slices against an elapsed timer, rechecking their condition after each, so they end soon
 * after it holds. ScopedHome changes the environment of the whole process, which child processes
 * started meanwhile inherit.
 */
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

namespace tolvek::test {

QString sourceDir() { return QString::fromLocal8Bit(qgetenv("TOLVEK_SOURCE_DIR")); }
QString binaryDir() { return QString::fromLocal8Bit(qgetenv("TOLVEK_BINARY_DIR")); }

double testTimeScale() {
    // Read once, on the first call; later changes to the variable have no effect. Text that is no
    // number, or a value such as 0.5, gives 1.0.
    static const double scale = [] {
        bool ok = false;
        const double value = qEnvironmentVariable("TOLVEK_TEST_TIME_SCALE").toDouble(&ok);
        return ok && value > 1.0 ? value : 1.0;
    }();
    return scale;
}

std::chrono::milliseconds scaledTime(std::chrono::milliseconds duration) {
    return std::chrono::milliseconds(static_cast<int64_t>(static_cast<double>(duration.count()) * testTimeScale()));
}

std::optional<QByteArray> waitForLine(QProcess& process, const QByteArray& prefix, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (true) {
        // Buffered lines are drained before the process state is checked, so a ready line printed
        // just before the process ended is still found.
        while (process.canReadLine()) {
            const QByteArray line = process.readLine().trimmed();
            if (line.startsWith(prefix)) return line;
        }
        const qint64 left = timeout.count() - timer.elapsed();
        if (left <= 0 || process.state() == QProcess::NotRunning) return std::nullopt;
        process.waitForReadyRead(static_cast<int>(std::min<qint64>(left, 100)));
    }
}

bool waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        // The predicate gets one last look after the deadline, so it may run twice in a row and
        // must bear repeated calls.
        if (timer.elapsed() > timeout.count()) return predicate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

int runCommand(const QString& command, QByteArray* output, std::chrono::milliseconds timeout) {
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), command});
    if (!process.waitForStarted()) return -1;
    // On a timeout the output argument is left untouched. The second wait lets the killed shell
    // end before its QProcess is destroyed.
    if (!process.waitForFinished(static_cast<int>(timeout.count()))) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    // Filled whatever the exit code; a shell ended by a signal gives -1.
    if (output) *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool haveProgram(const QString& name) { return !QStandardPaths::findExecutable(name).isEmpty(); }

bool writeTestMovie(const QString& path, int width, int height, double seconds) {
    QProcess ffmpeg;
    // The container is forced to mov whatever the path's extension, and an existing file is
    // overwritten. Width and height must be even, as x264 requires for yuv420p. The default half
    // second at 30 frames per second makes 15 frames.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-y", "-f", "lavfi", "-i",
                  QStringLiteral("testsrc2=size=%1x%2:rate=30:duration=%3").arg(width).arg(height).arg(seconds), "-c:v",
                  "libx264", "-pix_fmt", "yuv420p", "-f", "mov", path});
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

ScopedHome::ScopedHome()
    : oldHome_(qgetenv("HOME")),
      oldConfig_(qgetenv("XDG_CONFIG_HOME")),
      oldData_(qgetenv("XDG_DATA_HOME")),
      oldCache_(qgetenv("XDG_CACHE_HOME")),
      oldDocuments_(qgetenv("XDG_DOCUMENTS_DIR")) {
    // The old values were saved by the initializers above, before these lines overwrite them.
    const QString base = dir_.path();
    qputenv("HOME", base.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (base + "/.config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", (base + "/.local/share").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (base + "/.cache").toLocal8Bit());
    qputenv("XDG_DOCUMENTS_DIR", (base + "/Documents").toLocal8Bit());
    QDir().mkpath(base + "/Documents");
}

ScopedHome::~ScopedHome() {
    auto restore = [](const char* name, const QByteArray& value) {
        // A null value means the variable was unset before, so it is removed again; one that was
        // set but empty is put back as empty.
        if (value.isNull()) {
            qunsetenv(name);
        } else {
            qputenv(name, value);
        }
    };
    restore("HOME", oldHome_);
    restore("XDG_CONFIG_HOME", oldConfig_);
    restore("XDG_DATA_HOME", oldData_);
    restore("XDG_CACHE_HOME", oldCache_);
    restore("XDG_DOCUMENTS_DIR", oldDocuments_);
}

}  // namespace tolvek::test
