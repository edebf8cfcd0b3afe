#pragma once
// The two operations of the permission views: opening the system's privacy
// settings for the camera or the microphone, and checking the permissions
// again.
//
// The privacy pane is asked for by its system URL
// ("x-apple.systempreferences:com.apple.preference.security?Privacy_" and the
// pane name). When the desktop cannot open it, the application's own page in
// the system settings is opened instead, where the desktop has one; this
// desktop has none, so the fallback is for the caller to give.
//
// Thread: main thread.

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace tolvek::app {

class CatalystPermissionsManager;

// Opens a URL with the desktop; false when it could not.
using UrlOpener = std::function<bool(const QUrl&)>;
UrlOpener desktopUrlOpener();

// The privacy pane's URL for "Camera" or "Microphone".
QUrl privacySettingsUrl(const QString& pane);

// The application's own settings page of the system settings: none here.
std::optional<QUrl> applicationSettingsPageUrl();

// Opens the pane; when that fails (or its URL is not valid), opens
// `appSettingsPage` when there is one.
void openPrivacySettings(const QString& pane, const UrlOpener& open = desktopUrlOpener(),
                         const std::optional<QUrl>& appSettingsPage = applicationSettingsPageUrl());

// Starts a main-thread task that checks and requests the permissions again.
void retryPermissionCheck(CatalystPermissionsManager& manager);

}  // namespace tolvek::app
