// tolvek-fake-qlab: the fake QLab workspace as a program of its own, for the
// end-to-end tests. It listens on 127.0.0.1:PORT with one workspace and
// answers as QLab's OSC API does (see FakeQLabWorkspace.h).
//
//   tolvek-fake-qlab PORT WORKSPACE_ID WORKSPACE_NAME
//
// Commands on standard input, one a line:
//
//   cue ID NUMBER TYPE DURATION NAME...   add a cue (TYPE such as Light or Audio)
//   start ID                              start it (subscribers are told)
//   stop ID
//   quit
//
// Lines on standard output: "listening PORT", "subscribers N" whenever the
// number of clients that asked for updates changes, "started ID
// MONOTONIC_NS", "stopped ID".

#include "support/FakeQLabWorkspace.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <time.h>
#include <unistd.h>

#include <cstdio>

using tolvek::test::FakeQLabWorkspace;

namespace {

void say(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

int64_t monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void command(FakeQLabWorkspace& qlab, const QString& line) {
    const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
    if (words.isEmpty()) return;
    if (words[0] == u"cue" && words.size() >= 6) {
        FakeQLabWorkspace::Cue cue;
        cue.uniqueID = words[1];
        cue.number = words[2];
        cue.type = words[3];
        cue.duration = words[4].toDouble();
        cue.name = words.mid(5).join(u' ');
        qlab.addCue(cue);
    } else if (words[0] == u"start" && words.size() == 2) {
        qlab.startCue(words[1]);
        say(QStringLiteral("started %1 %2").arg(words[1]).arg(monotonicNanoseconds()));
    } else if (words[0] == u"stop" && words.size() == 2) {
        qlab.stopCue(words[1]);
        say(QStringLiteral("stopped %1").arg(words[1]));
    } else if (words[0] == u"quit") {
        QCoreApplication::quit();
    } else {
        say(QStringLiteral("unknown %1").arg(line));
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: tolvek-fake-qlab PORT WORKSPACE_ID WORKSPACE_NAME\n");
        return 2;
    }
    FakeQLabWorkspace qlab;
    FakeQLabWorkspace::Workspace workspace;
    workspace.uniqueID = arguments[2];
    workspace.displayName = arguments[3];
    qlab.addWorkspace(workspace);
    const quint16 port = static_cast<quint16>(arguments[1].toUInt());
    if (!qlab.listen(port)) {
        std::fprintf(stderr, "tolvek-fake-qlab: cannot listen on 127.0.0.1:%u\n", port);
        return 1;
    }
    say(QStringLiteral("listening %1").arg(qlab.port()));

    int subscribers = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &qlab, [&] {
        if (qlab.subscriberCount() == subscribers) return;
        subscribers = qlab.subscriberCount();
        say(QStringLiteral("subscribers %1").arg(subscribers));
    });
    watch.start(100);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &qlab, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, n);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(pending.left(end)).trimmed();
            pending.remove(0, end + 1);
            command(qlab, line);
        }
    });
    return QCoreApplication::exec();
}
