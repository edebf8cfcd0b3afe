#pragma once
// CatalystPermissionsManager: asks for camera and microphone access and tells
// the main window whether both were granted. Access comes from the media
// layer's PermissionProvider (device access, or the synthetic sources).
//
// Lines go to standard output with the tag "[CatalystPermissionsManager] ".
//
// Thread: main thread.

#include "media/PermissionProvider.h"

#include <QObject>

#include <functional>

namespace tolvek::app {

class CatalystPermissionsManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool allPermissionsGranted READ allPermissionsGranted NOTIFY allPermissionsGrantedChanged)
    Q_PROPERTY(bool isCheckingPermissions READ isCheckingPermissions NOTIFY isCheckingPermissionsChanged)

public:
    using LinePrinter = std::function<void(const QString&)>;
    // None: the system provider; none: standard output.
    explicit CatalystPermissionsManager(media::PermissionProvider* provider = nullptr, LinePrinter printLine = {},
                                        QObject* parent = nullptr);
    ~CatalystPermissionsManager() override;

    bool allPermissionsGranted() const { return allPermissionsGranted_; }
    bool isCheckingPermissions() const { return isCheckingPermissions_; }

    // Asks for what is not decided yet; `done` runs once both answers are in
    // and the properties are set (possibly before this returns).
    void checkAndRequestPermissions(std::function<void()> done = {});

signals:
    void allPermissionsGrantedChanged(bool granted);
    void isCheckingPermissionsChanged(bool checking);

private:
    void requestMicrophone(std::function<void()> next, bool secondAsk);
    void finish();
    void writeStage(const char* stage);
    void print(const QString& line);

    std::unique_ptr<media::PermissionProvider> ownProvider_;
    media::PermissionProvider& provider_;
    LinePrinter printLine_;
    bool allPermissionsGranted_ = false;
    bool isCheckingPermissions_ = true;
};

}  // namespace tolvek::app
