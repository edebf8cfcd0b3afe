#include "app/CatalystMenuAppDelegate.h"

#include <QGuiApplication>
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
    window->setMinimumSize(window->minimumSize().expandedTo(kMinimumSize));
    if (configuredWindows_.contains(window)) return;
    configuredWindows_.insert(window);
    connect(window, &QObject::destroyed, this, [this, window] { configuredWindows_.remove(window); });
    QTimer::singleShot(kConstraintDelayMs, this, &CatalystMenuAppDelegate::applyAspectConstraint);
}

void CatalystMenuAppDelegate::applyAspectConstraint() {
    // Every visible top-level window: a width:height of 7:5, never below the
    // minimum. Qt windows have no aspect lock, so the size increment keeps
    // resizing in whole steps of the ratio from the minimum.
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (!window->isVisible()) continue;
        window->setMinimumSize(kMinimumSize);
        window->setBaseSize(kMinimumSize);
        window->setSizeIncrement(QSize(7, 5));
    }
}

}  // namespace tolvek::app
