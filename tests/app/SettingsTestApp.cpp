/*
 * Puts one defaults file under the temporary home behind both the app and the upload coordinator,
 * so a change made through a settings view can be read back from disk by running jq.
 */
#include "SettingsTestApp.h"

#include "app/LocationDataManager.h"

namespace tolvek::test {

SettingsTestApp::SettingsTestApp()
    : defaults(home.path() + "/Tolvek.json"), secrets(QStringLiteral("TolvekSettingsTest")) {
    // The control server stays off unless a test turns it on.
    defaults.setValue("oscControlEnabled", false);
    app = std::make_unique<app::TolvekApp>(app::AppEnvironment{&defaults, plugIns.path()});
    coordinator = std::make_unique<StorageUploadCoordinator>(
        StorageUploadCoordinator::Services{&defaults, &secrets, &scheduler, false, home.path() + "/stage"});
}

SettingsTestApp::~SettingsTestApp() = default;

views::settings::SettingsContext SettingsTestApp::context() {
    return views::settings::SettingsContext{app->engines(), *coordinator, scheduler};
}

QString SettingsTestApp::jq(const QString& filter) const {
    QByteArray out;
    QString quoted = filter;
    // Ends the shell's quoted string, adds an escaped quote and opens the string again, so a'b
    // becomes a'\''b.
    quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
    runCommand(QStringLiteral("jq -r '%1' '%2'").arg(quoted, defaults.filePath()), &out);
    return QString::fromUtf8(out).trimmed();
}

}  // namespace tolvek::test
