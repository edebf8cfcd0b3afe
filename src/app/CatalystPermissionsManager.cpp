/*
 * Runs the camera and microphone permission check as a chain of callbacks: camera first, then
 * microphone, then a closing step that sets the two properties and prints the result. A request
 * goes out only for a kind that is still undecided, so with both decided the whole chain finishes
 * inside the starting call. The answers handed to the callbacks are ignored; the provider's status
 * is read again instead. Guarded pointers allow an answer to arrive after the object is gone: the
 * chain then stops and the caller's callback does not run.
 */
#include "app/CatalystPermissionsManager.h"

#include "platform/ObservableValue.h"

#include <QPointer>

#include <cstdio>

namespace tolvek::app {

namespace {
using media::CaptureMediaKind;
using media::PermissionStatus;

// The status numbers of the diagnostic line: 0 not determined, 2 denied, 3 authorised.
int statusNumber(PermissionStatus status) {
    switch (status) {
        case PermissionStatus::notDetermined:
            return 0;
        case PermissionStatus::denied:
            return 2;
        case PermissionStatus::authorized:
            return 3;
    }
    return 0;
}
}  // namespace

// A given provider is borrowed and must outlive this object, since only a reference is kept.
// ownProvider_ is declared before provider_, so it is already filled when the reference binds to
// it.
CatalystPermissionsManager::CatalystPermissionsManager(media::PermissionProvider* provider, LinePrinter printLine,
                                                       QObject* parent)
    : QObject(parent),
      ownProvider_(provider ? nullptr : std::make_unique<media::SystemPermissionProvider>()),
      provider_(provider ? *provider : *ownProvider_),
      printLine_(std::move(printLine)) {}

CatalystPermissionsManager::~CatalystPermissionsManager() = default;

void CatalystPermissionsManager::print(const QString& line) {
    if (printLine_) {
        printLine_(line);
    } else {
        // Flushed line by line, so that the text appears at once even when standard output is a
        // pipe or a file.
        std::printf("%s\n", line.toUtf8().constData());
        std::fflush(stdout);
    }
}

void CatalystPermissionsManager::writeStage(const char* stage) {
    print(QStringLiteral("[CatalystPermissionsManager] %1 camera=%2 microphone=%3")
              .arg(QLatin1String(stage))
              .arg(statusNumber(provider_.status(CaptureMediaKind::camera)))
              .arg(statusNumber(provider_.status(CaptureMediaKind::microphone))));
}

void CatalystPermissionsManager::checkAndRequestPermissions(std::function<void()> done) {
    // The flag already starts as true, so a reader sees a check in progress even before the first
    // one begins.
    assignAndNotify(this, isCheckingPermissions_, true, &CatalystPermissionsManager::isCheckingPermissionsChanged);
    writeStage("Before request");
    QPointer<CatalystPermissionsManager> self(this);
    auto afterMicrophone = [self, done] {
        if (!self) return;
        self->finish();
        if (done) done();
    };
    auto afterCamera = [self, afterMicrophone] {
        if (self) self->requestMicrophone(afterMicrophone, false);
    };
    // The microphone waits for the camera's answer. With the camera authorised and the microphone
    // undecided, no camera request is made and afterCamera runs right here.
    if (provider_.status(CaptureMediaKind::camera) == PermissionStatus::notDetermined) {
        provider_.requestAccess(CaptureMediaKind::camera, [afterCamera](bool) { afterCamera(); });
    } else {
        afterCamera();
    }
}

// secondAsk limits the recursion: the first call passes false and the repeat passes true, so one
// check makes at most two microphone requests. If the status is still undecided after that, next
// runs anyway and finish counts it as not granted.
void CatalystPermissionsManager::requestMicrophone(std::function<void()> next, bool secondAsk) {
    if (provider_.status(CaptureMediaKind::microphone) != PermissionStatus::notDetermined) {
        next();
        return;
    }
    QPointer<CatalystPermissionsManager> self(this);
    provider_.requestAccess(CaptureMediaKind::microphone, [self, next, secondAsk](bool) {
        if (!self) return;
        // Still undecided after the first answer: ask once more.
        if (!secondAsk && self->provider_.status(CaptureMediaKind::microphone) == PermissionStatus::notDetermined) {
            self->requestMicrophone(next, true);
            return;
        }
        next();
    });
}

void CatalystPermissionsManager::finish() {
    writeStage("After request");
    const bool camera = provider_.status(CaptureMediaKind::camera) == PermissionStatus::authorized;
    const bool microphone = provider_.status(CaptureMediaKind::microphone) == PermissionStatus::authorized;
    const bool all = camera && microphone;
    // The result is set before the checking flag is cleared, so a listener to the end of the check
    // already reads the new value.
    assignAndNotify(this, allPermissionsGranted_, all, &CatalystPermissionsManager::allPermissionsGrantedChanged);
    // Every check ends with a notification, also when another one had ended first.
    isCheckingPermissions_ = false;
    emit isCheckingPermissionsChanged(false);
    if (all) {
        print(QStringLiteral("All permissions granted"));
    } else {
        print(QStringLiteral("Not all permissions granted:"));
        print(QStringLiteral("  Camera: ") + (camera ? "true" : "false"));
        print(QStringLiteral("  Microphone: ") + (microphone ? "true" : "false"));
    }
}

}  // namespace tolvek::app
