#pragma once
// Keeps the display from dimming or sleeping while the program runs: one
// org.freedesktop.ScreenSaver Inhibit on the session bus, released when the
// object goes (the bus also releases it when the process ends). Without a
// session bus or a screen saver service nothing happens.
//
// While uploads transfer, system sleep is held off too: one logind
// "sleep:idle" inhibitor lock (org.freedesktop.login1 on the system bus), a
// file descriptor kept until the last transfer ends. Without logind the
// uploads go on as before.
//
// Thread: main thread.

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

#include <optional>

namespace tolvek {
class StorageUploadCoordinator;
}

namespace tolvek::app {

class IdleInhibitor : public QObject {
    Q_OBJECT

public:
    // On the session bus.
    explicit IdleInhibitor(QObject* parent = nullptr);
    // On the given bus (tests).
    explicit IdleInhibitor(QDBusConnection bus, QObject* parent = nullptr);

    // On the given session bus, with logind looked for on `systemBus` (tests).
    IdleInhibitor(QDBusConnection bus, QDBusConnection systemBus, QObject* parent = nullptr);
    ~IdleInhibitor() override;

    // The cookie of the inhibition in force, none when there is none.
    std::optional<quint32> cookie() const { return cookie_; }

    // Takes the sleep inhibitor lock when transfers begin and lets it go when
    // they end.
    void setUploadInProgress(bool inProgress);
    bool holdsUploadLock() const { return uploadLock_.isValid(); }

private:
    QDBusConnection bus_;
    std::optional<QDBusConnection> systemBus_;  // the system bus, connected at first use, when none given
    std::optional<quint32> cookie_;
    QDBusUnixFileDescriptor uploadLock_;
};

// Follows the coordinator's transfers with the inhibitor's upload lock.
void inhibitIdleWhileUploading(IdleInhibitor& inhibitor, StorageUploadCoordinator& uploads);

}  // namespace tolvek::app
