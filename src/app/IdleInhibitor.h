#pragma once
// Keeps the display from dimming or sleeping while the program runs: one
// org.freedesktop.ScreenSaver Inhibit on the session bus, released when the
// object goes (the bus also releases it when the process ends). Without a
// session bus or a screen saver service nothing happens.
//
// Thread: main thread.

#include <QDBusConnection>
#include <QObject>

#include <optional>

namespace tolvek::app {

class IdleInhibitor : public QObject {
    Q_OBJECT

public:
    // On the session bus.
    explicit IdleInhibitor(QObject* parent = nullptr);
    // On the given bus (tests).
    explicit IdleInhibitor(QDBusConnection bus, QObject* parent = nullptr);
    ~IdleInhibitor() override;

    // The cookie of the inhibition in force, none when there is none.
    std::optional<quint32> cookie() const { return cookie_; }

private:
    QDBusConnection bus_;
    std::optional<quint32> cookie_;
};

}  // namespace tolvek::app
