/*
 * Applies a minimum size at each activation and an aspect hint once per window after a delay.
 * Focus changes lead to windowDidBecomeKey(), whose timer runs a pass over the top-level windows;
 * that pass installs the filter that rewrites the hint after resize or show events. Two sets of
 * window pointers record how far each window has come.
 */
#include "app/CatalystMenuAppDelegate.h"

#include "platform/gui/WindowSizeHints.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <QWindow>

namespace tolvek::app {

CatalystMenuAppDelegate::CatalystMenuAppDelegate(QObject* parent) : QObject(parent) {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::focusWindowChanged, this, &CatalystMenuAppDelegate::windowDidBecomeKey);
    }
}

void CatalystMenuAppDelegate::windowDidBecomeKey(QWindow* window) {
    if (!window) return;
    // Each dimension grows separately and never shrinks: an own minimum of 800x400 becomes
    // 800x500.
    window->setMinimumSize(window->minimumSize().expandedTo(kMinimumSize));
    if (configuredWindows_.contains(window)) return;
    configuredWindows_.insert(window);
    // The pointers serve as keys, so they must go with the window; a new window at the same
    // address would otherwise count as already configured.
    connect(window, &QObject::destroyed, this, [this, window] {
        configuredWindows_.remove(window);
        constrainedWindows_.remove(window);
    });
    QTimer::singleShot(kConstraintDelayMs, this, &CatalystMenuAppDelegate::applyAspectConstraint);
}

void CatalystMenuAppDelegate::applyAspectConstraint() {
    // Every visible top-level window this rule has seen: a width:height of
    // 7:5 for its content, never below the minimum.
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        // A window hidden at this moment stays out of the set, so a later pass, started by another
        // new window, can still take it.
        if (!window->isVisible() || !configuredWindows_.contains(window) || constrainedWindows_.contains(window))
            continue;
        constrainedWindows_.insert(window);
        window->setMinimumSize(window->minimumSize().expandedTo(kMinimumSize));
        writeAspect(*window);
        window->installEventFilter(this);
    }
}

void CatalystMenuAppDelegate::writeAspect(QWindow& window) {
    // The content is what lies below the menu bar.
    int menuHeight = 0;
    // A window that is not a QMainWindow keeps a menu height of 0.
    if (auto* main = qobject_cast<QMainWindow*>(QWidget::find(window.winId()))) {
        if (QWidget* bar = main->menuWidget(); bar && bar->isVisible()) menuHeight = bar->sizeHint().height();
    }
    setWindowAspectHint(window, {kContentAspect, menuHeight});
}

bool CatalystMenuAppDelegate::eventFilter(QObject* watched, QEvent* event) {
    auto* window = qobject_cast<QWindow*>(watched);
    if ((event->type() == QEvent::Resize || event->type() == QEvent::Show) && window &&
        constrainedWindows_.contains(window)) {
        // Qt has just written the window's hints anew, without the aspect.
        QPointer<QWindow> guard(window);
        // The zero delay runs the write after the current event is handled, and the guard covers a
        // window destroyed in between.
        QTimer::singleShot(0, this, [guard] {
            if (guard && guard->isVisible()) writeAspect(*guard);
        });
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tolvek::app
