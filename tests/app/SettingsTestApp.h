#pragma once
// The objects a settings window is handed, built as the application builds
// them, over a temporary home and defaults store, with the manual scheduler
// for the window's delayed steps.

#include "app/TolvekApp.h"
#include "platform/DefaultsStore.h"
#include "platform/SecretStore.h"
#include "support/ManualScheduler.h"
#include "support/TestSupport.h"
#include "uploads/StorageUploadCoordinator.h"
#include "views/settings/SettingsContext.h"

#include <QTemporaryDir>

#include <memory>
#include <ostream>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* os) { *os << list.join(", ").toStdString(); }
QT_END_NAMESPACE

namespace tolvek::test {

class SettingsTestApp {
public:
    SettingsTestApp();
    ~SettingsTestApp();

    views::settings::SettingsContext context();
    // What jq prints for a filter over the stored defaults file (trimmed).
    QString jq(const QString& filter) const;

    ScopedHome home;
    QTemporaryDir plugIns;
    DefaultsStore defaults;
    SecretStore secrets;
    ManualScheduler scheduler;
    std::unique_ptr<app::TolvekApp> app;
    std::unique_ptr<StorageUploadCoordinator> coordinator;
};

}  // namespace tolvek::test
