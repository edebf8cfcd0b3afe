#pragma once
// CatalystMenuAppDelegate: the application-level window rule. Every window
// that becomes the active one (or is first shown: a desktop without a window
// manager activates none) is held at a minimum size of 700 by 500; the first
// time a window is seen it is also given the fixed 7:5 content aspect 0.25 s
// later, when it is still visible then. The aspect is an X11 size hint that
// the window manager keeps while the user resizes; it holds for the content
// below the menu bar, and is written again after each change of the window's
// size (Qt rewrites the hints then). The menu bar carries no system Format
// or View menus on this desktop, so there is nothing to trim.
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
    static constexpr QSize kContentAspect{7, 5};
    static constexpr int kConstraintDelayMs = 250;

    explicit CatalystMenuAppDelegate(QObject* parent = nullptr);

    // Applies the rule to a window that became active (also called by the
    // application's focus-window signal).
    void windowDidBecomeKey(QWindow* window);
    bool hasConfigured(const QWindow* window) const { return configuredWindows_.contains(window); }
    // Windows given the aspect so far (each once).
    bool hasConstrained(const QWindow* window) const { return constrainedWindows_.contains(window); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyAspectConstraint();
    static void writeAspect(QWindow& window);

    QSet<const QWindow*> configuredWindows_;
    QSet<const QWindow*> constrainedWindows_;
};

}  // namespace tolvek::app
