#include "DefaultsStore.h"

#include "AppPaths.h"
#include "DefaultsJson.h"

#include <QDebug>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QIODevice>
#include <QSettings>

#include <memory>

namespace tolvek {
namespace {

bool readJson(QIODevice& device, QSettings::SettingsMap& map) {
    if (device.size() > kMaxDefaultsFileBytes) return false;
    auto decoded = decodeDefaultsJson(device.readAll());
    if (!decoded) return false;
    map = *decoded;
    return true;
}

bool writeJson(QIODevice& device, const QSettings::SettingsMap& map) {
    auto encoded = encodeDefaultsJson(map);
    if (!encoded) return false;
    if (device.write(*encoded) != encoded->size()) return false;
    // A short text stays in the device's buffer, and a failed flush inside
    // the atomic commit would still replace the file with the cut-off text
    // (disk full): the write fails here instead, and the file stays whole.
    auto* file = qobject_cast<QFileDevice*>(&device);
    return !file || file->flush();
}

QSettings::Format jsonFormat() {
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("json"), &readJson, &writeJson, Qt::CaseSensitive);
    return format;
}

// QSettings objects are made per call: the store may be used from any thread,
// and a short-lived QSettings never receives its deferred-update event on a
// thread other than its own. Files stay cached by QSettings between calls.
std::unique_ptr<QSettings> openSettings(const QString& path) {
    auto settings = std::make_unique<QSettings>(path, jsonFormat());
    settings->setAtomicSyncRequired(true);
    return settings;
}

bool isUsableKey(const QString& key) {
    // QSettings reads "/" as a group separator (and removing a group removes
    // every key below it): keys are flat names.
    return !key.isEmpty() && !key.contains(QLatin1Char('/')) && !key.contains(QLatin1Char('\\'));
}

}  // namespace

DefaultsStore& DefaultsStore::standard() {
    // Lives for the whole process (never destroyed, so no use after exit()).
    static DefaultsStore* const store = [] {
        const QString folder = AppPaths::config();
        return new DefaultsStore(folder.isEmpty() ? QString() : folder + QStringLiteral("/Tolvek.json"));
    }();
    return *store;
}

DefaultsStore::DefaultsStore(const QString& filePath, QObject* parent) : QObject(parent), filePath_(filePath) {
    if (filePath_.isEmpty()) return;
    auto settings = openSettings(filePath_);
    if (settings->status() == QSettings::FormatError) {
        qWarning().noquote() << "Defaults store" << filePath_
                             << "is not valid; it reads as empty and is kept aside before the next write";
    }
}

DefaultsStore::~DefaultsStore() = default;

bool DefaultsStore::contains(const QString& key) const {
    if (!isUsableKey(key)) return false;
    std::lock_guard lock(mutex_);
    if (filePath_.isEmpty()) return memory_.contains(key);
    return openSettings(filePath_)->contains(key);
}

QStringList DefaultsStore::allKeys() const {
    std::lock_guard lock(mutex_);
    if (filePath_.isEmpty()) return memory_.keys();
    return openSettings(filePath_)->allKeys();
}

QVariant DefaultsStore::value(const QString& key) const {
    if (!isUsableKey(key)) return QVariant();
    std::lock_guard lock(mutex_);
    if (filePath_.isEmpty()) return memory_.value(key);
    return openSettings(filePath_)->value(key);
}

std::optional<bool> DefaultsStore::boolValue(const QString& key) const {
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::Bool) return std::nullopt;
    return v.toBool();
}

std::optional<int64_t> DefaultsStore::int64Value(const QString& key) const {
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::LongLong) return std::nullopt;
    return static_cast<int64_t>(v.toLongLong());
}

std::optional<double> DefaultsStore::doubleValue(const QString& key) const {
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::Double && v.typeId() != QMetaType::LongLong) return std::nullopt;
    return v.toDouble();
}

std::optional<QString> DefaultsStore::stringValue(const QString& key) const {
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QString) return std::nullopt;
    return v.toString();
}

std::optional<QStringList> DefaultsStore::stringListValue(const QString& key) const {
    const QVariant v = value(key);
    if (v.typeId() == QMetaType::QStringList) return v.toStringList();
    if (v.typeId() != QMetaType::QVariantList) return std::nullopt;
    QStringList list;
    for (const QVariant& item : v.toList()) {
        if (item.typeId() != QMetaType::QString) return std::nullopt;
        list.append(item.toString());
    }
    return list;
}

std::optional<QByteArray> DefaultsStore::dataValue(const QString& key) const {
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QByteArray) return std::nullopt;
    return v.toByteArray();
}

std::optional<QVariantList> DefaultsStore::listValue(const QString& key) const {
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QVariantList && v.typeId() != QMetaType::QStringList) return std::nullopt;
    return v.toList();
}

std::optional<QVariantMap> DefaultsStore::mapValue(const QString& key) const {
    const QVariant v = value(key);
    if (v.typeId() != QMetaType::QVariantMap) return std::nullopt;
    return v.toMap();
}

bool DefaultsStore::preserveMalformedFile() {
    if (!QFileInfo::exists(filePath_)) return true;
    {
        QFile file(filePath_);
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning().noquote() << "Defaults store" << filePath_ << "cannot be read; it is not overwritten";
            return false;
        }
        if (file.size() <= kMaxDefaultsFileBytes && decodeDefaultsJson(file.readAll())) return true;
    }
    for (int n = 1; n <= 100; ++n) {
        const QString target =
            filePath_ + QStringLiteral(".corrupt") + (n > 1 ? QStringLiteral(".%1").arg(n) : QString());
        if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) continue;
        if (QFile::copy(filePath_, target)) {
            qWarning().noquote() << "Defaults store" << filePath_ << "was not valid; its content is kept in" << target;
            return true;
        }
        break;
    }
    qWarning().noquote() << "Defaults store" << filePath_
                         << "is not valid and could not be kept aside; it is not overwritten";
    return false;
}

bool DefaultsStore::setValue(const QString& key, const QVariant& value) {
    if (!value.isValid()) return remove(key);
    if (!isUsableKey(key)) return false;
    const auto canonical = canonicalDefaultsValue(value);
    if (!canonical) return false;
    bool written = false;
    {
        std::lock_guard lock(mutex_);
        if (filePath_.isEmpty()) {
            memory_.insert(key, *canonical);
            written = true;
        } else {
            if (!preserveMalformedFile()) return false;
            auto settings = openSettings(filePath_);
            settings->setValue(key, *canonical);
            settings->sync();
            written = settings->status() != QSettings::AccessError;
            if (!written) {
                qWarning().noquote() << "Defaults store" << filePath_ << "could not be written; the value of" << key
                                     << "is kept in memory until a later write succeeds";
            }
        }
    }
    emit valueChanged(key);
    return written;
}

bool DefaultsStore::remove(const QString& key) {
    if (!isUsableKey(key)) return false;
    bool written = false;
    bool present = false;
    {
        std::lock_guard lock(mutex_);
        if (filePath_.isEmpty()) {
            present = memory_.remove(key) > 0;
            written = true;
        } else {
            auto settings = openSettings(filePath_);
            present = settings->contains(key);
            if (!present) return true;
            if (!preserveMalformedFile()) return false;
            settings->remove(key);
            settings->sync();
            written = settings->status() != QSettings::AccessError;
            if (!written) {
                qWarning().noquote() << "Defaults store" << filePath_ << "could not be written; the removal of" << key
                                     << "is kept in memory until a later write succeeds";
            }
        }
    }
    if (present) emit valueChanged(key);
    return written;
}

}  // namespace tolvek
