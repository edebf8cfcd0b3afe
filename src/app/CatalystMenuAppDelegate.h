#pragma once
// CatalystMenuAppDelegate: the application-level window rule. Every window
// that becomes the active one is held at a minimum size of 700 by 500; the
// first time a window is seen it is also given the fixed 7:5 content aspect
// 0.25 s later (when it is still visible then). The menu bar carries no
// system Format or View menus on this desktop, so there is nothing to trim.
//
// Thread: main thread.

#include <QObject>
#include <QSet>
#include <QSize>

class QWindow;

namespace tolvek::app {

class CatalystMenuAppDelegate : public QObject {
    Q_OBJECT

public:
    static constexpr QSize kMinimumSize{700, 500};
    static constexpr int kConstraintDelayMs = 250;

    explicit CatalystMenuAppDelegate(QObject* parent = nullptr);

    // Applies the rule to a window that became active (also called by the
    // application's focus-window signal).
    void windowDidBecomeKey(QWindow* window);
    bool hasConfigured(const QWindow* window) const { return configuredWindows_.contains(window); }

private:
    void applyAspectConstraint();

    QSet<const QWindow*> configuredWindows_;
};

}  // namespace tolvek::app
