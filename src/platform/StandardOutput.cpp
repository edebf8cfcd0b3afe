/*
 * Separates user lines from developer output by moving descriptors: the original standard output
 * is duplicated into userDescriptor and the log then takes over descriptor 1, so code that writes
 * there needs no change. Qt messages may first be held in a list guarded by a mutex, until
 * routeDeveloperOutput or releaseQtMessages installs another handler and writes them out.
 */
#include "platform/StandardOutput.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <QList>

#include <atomic>
#include <mutex>
#include <utility>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace tolvek {

namespace {

// The descriptor of user lines: standard output until it is moved.
std::atomic<int> userDescriptor{STDOUT_FILENO};

// A write may take only part of the bytes: after 60 of 100 the loop goes on with the other 40. An
// interrupted call is repeated; any other error drops the rest.
void writeAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        left -= n;
    }
}

// Qt's messages below critical go to the log (file descriptor 1 after the
// move); critical and fatal ones stay on standard error.
void developerMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    QByteArray bytes = message.toUtf8();
    bytes.append('\n');
    switch (type) {
        case QtDebugMsg:
        case QtInfoMsg:
        case QtWarningMsg:
            // Text that stdio still buffers is older than this message, so it goes out first.
            std::fflush(stdout);
            writeAll(STDOUT_FILENO, bytes);
            break;
        case QtCriticalMsg:
        case QtFatalMsg:
            writeAll(STDERR_FILENO, bytes);
            break;
    }
}

std::mutex heldMutex;
QList<std::pair<QtMsgType, QString>> held;

void holdingMessageHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
    // What may end the program is never held back.
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        writeAll(STDERR_FILENO, message.toUtf8() + '\n');
        return;
    }
    std::lock_guard lock(heldMutex);
    // The list stops at 1000 messages, which bounds its memory and keeps the earliest ones.
    if (held.size() < 1000) held.append({type, message});
}

QList<std::pair<QtMsgType, QString>> takeHeld() {
    std::lock_guard lock(heldMutex);
    // Emptying the list under the lock lets the caller write the messages without holding it.
    return std::exchange(held, {});
}

}  // namespace

void holdQtMessages() { qInstallMessageHandler(holdingMessageHandler); }

void releaseQtMessages() {
    // The handler changes before the list is taken, so messages that follow go straight to Qt's
    // default output.
    qInstallMessageHandler(nullptr);
    for (const auto& [type, message] : takeHeld()) writeAll(STDERR_FILENO, message.toUtf8() + '\n');
}

void printLineToStandardOutput(const QString& line) {
    QByteArray bytes = line.toUtf8();
    bytes.append('\n');
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

void printUserLine(const QString& line) {
    QByteArray bytes = line.toUtf8();
    bytes.append('\n');
    // Whatever stdio still buffers for descriptor 1 goes first.
    std::fflush(stdout);
    writeAll(userDescriptor.load(), bytes);
}

bool routeDeveloperOutput(const QString& logPath) {
    // Once the move has succeeded, a further call changes nothing and reports success.
    if (userDescriptor.load() != STDOUT_FILENO) return true;
    QDir().mkpath(QFileInfo(logPath).absolutePath());
    const int log = ::open(QFile::encodeName(logPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0) return false;
    std::fflush(stdout);
    // The copy gets the lowest free number from 3 up, so it never lands on a standard descriptor.
    const int user = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (user < 0 || ::dup2(log, STDOUT_FILENO) < 0) {
        if (user >= 0) ::close(user);
        ::close(log);
        return false;
    }
    ::close(log);
    userDescriptor.store(user);
    qInstallMessageHandler(developerMessageHandler);
    for (const auto& [type, message] : takeHeld()) developerMessageHandler(type, QMessageLogContext(), message);
    return true;
}

}  // namespace tolvek
