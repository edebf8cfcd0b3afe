/*
 * Opens a privacy pane through the given opener, with a settings page as fallback, and queues new
 * permission checks on the manager.
 */
#include "app/CatalystPrivacySettings.h"

#include "app/CatalystPermissionsManager.h"

#include <QDesktopServices>
#include <QPointer>

namespace tolvek::app {

UrlOpener desktopUrlOpener() {
    return [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

QUrl privacySettingsUrl(const QString& pane) {
    return QUrl(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_") + pane,
                QUrl::StrictMode);
}

std::optional<QUrl> applicationSettingsPageUrl() { return std::nullopt; }

void openPrivacySettings(const QString& pane, const UrlOpener& open, const std::optional<QUrl>& appSettingsPage) {
    auto openFallback = [&] {
        // The opener's result is dropped here: there is no further fallback, and without a valid
        // page nothing is opened.
        if (appSettingsPage && appSettingsPage->isValid()) open(*appSettingsPage);
    };
    const QUrl url = privacySettingsUrl(pane);
    if (!url.isValid()) return openFallback();
    if (!open(url)) openFallback();
}

// The check starts from the event loop, after the calling handler has returned, and is skipped if
// the manager is gone by then.
void retryPermissionCheck(CatalystPermissionsManager& manager) {
    QPointer<CatalystPermissionsManager> target(&manager);
    QMetaObject::invokeMethod(
        &manager,
        [target] {
            if (target) target->checkAndRequestPermissions();
        },
        Qt::QueuedConnection);
}

}  // namespace tolvek::app
