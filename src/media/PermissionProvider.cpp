/*
 * Answers whether the camera or the microphone can be used, once by probing device nodes and once
 * from statuses set by hand. The system provider keeps no answer: each status query lists the
 * matching nodes and tries to open them, so a change of rights shows at the next call, and a
 * request is that query followed by the callback. The fake looks statuses up in a map and parks
 * requests while the status is undetermined, until `answer` settles them.
 */
#include "PermissionProvider.h"

#include <QDir>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tolvek::media {

namespace {

// Authorized when a node opens or is busy (ours to use once it is free);
// denied when no node opens and at least one refused for want of permission;
// authorized when there is no node (the synthetic source serves).
PermissionStatus openAny(const QStringList& paths, int flags) {
    bool refused = false;
    for (const QString& path : paths) {
        // O_NONBLOCK keeps the probe from waiting for a device that is in use; O_CLOEXEC keeps the
        // descriptor out of child processes.
        const int fd = ::open(path.toLocal8Bit().constData(), flags | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return PermissionStatus::authorized;
        }
        if (errno == EBUSY) return PermissionStatus::authorized;
        if (errno == EACCES || errno == EPERM) refused = true;
    }
    return refused ? PermissionStatus::denied : PermissionStatus::authorized;
}

QStringList nodes(const QString& dir, const QString& pattern, bool captureOnly) {
    QStringList paths;
    const QDir folder(dir);
    // QDir::System is what lets device nodes into the list; QDir::Files by itself gives regular
    // files.
    for (const QString& name : folder.entryList({pattern}, QDir::System | QDir::Files)) {
        if (captureOnly && !name.endsWith(u'c')) continue;  // pcmC0D0c is capture, …p playback
        paths << folder.filePath(name);
    }
    return paths;
}

}  // namespace

SystemPermissionProvider::SystemPermissionProvider(QString deviceRoot) : deviceRoot_(std::move(deviceRoot)) {}

PermissionStatus SystemPermissionProvider::status(CaptureMediaKind kind) const {
    if (kind == CaptureMediaKind::camera) return openAny(nodes(deviceRoot_, QStringLiteral("video*"), false), O_RDWR);
    return openAny(nodes(deviceRoot_ + QStringLiteral("/snd"), QStringLiteral("pcmC*D*c"), true), O_RDONLY);
}

void SystemPermissionProvider::requestAccess(CaptureMediaKind kind, Completion completion) {
    const bool granted = status(kind) == PermissionStatus::authorized;
    if (completion) completion(granted);
}

PermissionStatus FakePermissionProvider::status(CaptureMediaKind kind) const {
    const auto it = statuses_.find(kind);
    return it == statuses_.end() ? PermissionStatus::notDetermined : it->second;
}

void FakePermissionProvider::requestAccess(CaptureMediaKind kind, Completion completion) {
    ++requestCounts_[kind];
    const PermissionStatus current = status(kind);
    if (current == PermissionStatus::notDetermined) {
        waiting_.emplace_back(kind, std::move(completion));
        return;
    }
    if (completion) completion(current == PermissionStatus::authorized);
}

// The status is stored first and the completions are moved out before the first one runs, so a
// callback may call `requestAccess` again: it finds the new status and cannot disturb the loop
// over `waiting_`.
void FakePermissionProvider::answer(CaptureMediaKind kind, bool granted) {
    setStatus(kind, granted ? PermissionStatus::authorized : PermissionStatus::denied);
    std::vector<Completion> ready;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (it->first == kind) {
            ready.push_back(std::move(it->second));
            it = waiting_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& completion : ready)
        if (completion) completion(granted);
}

int FakePermissionProvider::requestCount(CaptureMediaKind kind) const {
    const auto it = requestCounts_.find(kind);
    return it == requestCounts_.end() ? 0 : it->second;
}

}  // namespace tolvek::media
