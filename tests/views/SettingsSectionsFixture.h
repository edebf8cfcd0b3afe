#pragma once
// The settings objects the sections edit, over a store file in a temporary
// home, and a helper to find a section's widgets by object name.

#include "model/OSCSettings.h"
#include "model/ShowSettings.h"
#include "platform/DefaultsStore.h"
#include "platform/SecretStore.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace tolvek::views::settings::testing {

struct SettingsObjects {
    tolvek::test::ScopedHome home;
    QString storePath = home.path() + QStringLiteral("/Tolvek.json");
    DefaultsStore defaults{storePath};
    SecretStore secrets{QStringLiteral("TolvekSectionsTest"), std::chrono::milliseconds(200)};
    std::unique_ptr<OSCSettings> osc = std::make_unique<OSCSettings>(defaults, secrets, nullptr);
    std::unique_ptr<ShowSettings> show = std::make_unique<ShowSettings>(defaults);

    // The store file as written on disk.
    QJsonObject storedJson() const {
        QFile file(storePath);
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }
};

template <typename T>
T* child(QWidget* root, const QString& name) {
    return root->findChild<T*>(name);
}

// Writes the widget's picture to artifacts/settings/<name>.png in the build folder.
inline QString saveScreenshot(QWidget& widget, const QString& name) {
    const char* binary = std::getenv("TOLVEK_BINARY_DIR");
    const QString folder = QString::fromLocal8Bit(binary ? binary : ".") + QStringLiteral("/artifacts/settings");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    widget.grab().toImage().save(path);
    return path;
}

// True when the widget would be drawn once its window is shown.
inline bool shown(const QWidget* widget) {
    return widget && !widget->isHidden() && widget->isVisibleTo(widget->window());
}

}  // namespace tolvek::views::settings::testing
