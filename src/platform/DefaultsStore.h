#pragma once
// The user defaults store: named values that keep their kind (bool, integer,
// double, string, list, string list, dictionary, data) across launches, in a
// JSON file read and written through QSettings (see DefaultsJson.h for the
// file's form).
//
// The process-wide store lives at $XDG_CONFIG_HOME/Tolvek/Tolvek.json. Other
// instances over a given file serve tests and tools.
//
// Writes go through at once: every setValue and remove writes the whole file in
// one atomic replacement before it returns; a write that fails is logged. A
// file that cannot be read as the store's JSON loads as empty and is left
// untouched until the first write, which first copies it to "<file>.corrupt"
// (or "<file>.corrupt.2", ... when that exists); when that copy fails the
// write is refused, so a stored setting is never lost silently.
//
// Only a regular file (or a link to one) is ever opened, and no more than
// kMaxDefaultsFileBytes of it is read. Anything else at the path (a FIFO, a
// device, a link to one) is moved aside under the same names, with a log
// line, before the store touches it, and the store starts empty; while it
// cannot be moved the store reads as empty and refuses writes.
//
// Keys are flat names: not empty, without "/" or "\\" (QSettings would read
// those as groups); other keys are never stored and read as absent.
//
// Typed reads return nothing when the key is absent or its stored value is of
// another kind, so callers apply their own default. Any thread; calls on one
// instance are serialised.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

class QSettings;

namespace tolvek {

class DefaultsStore : public QObject {
    Q_OBJECT

public:
    // The store of the process, created on first use, over
    // AppPaths::config() + "/Tolvek.json". Without a config folder (no HOME) it
    // keeps its values in memory only.
    static DefaultsStore& standard();

    // A store over the given JSON file; an empty path keeps values in memory
    // only. Nothing is created on disk until the first write.
    explicit DefaultsStore(const QString& filePath, QObject* parent = nullptr);
    ~DefaultsStore() override;

    QString filePath() const { return filePath_; }

    bool contains(const QString& key) const;
    QStringList allKeys() const;

    // The stored value in its canonical kind (qint64, double, bool, QString,
    // QByteArray, QVariantList, QVariantMap); invalid when absent.
    QVariant value(const QString& key) const;

    // A stored bool only.
    std::optional<bool> boolValue(const QString& key) const;
    // A stored integer only (a stored double is of another kind).
    std::optional<int64_t> int64Value(const QString& key) const;
    // A stored double or integer.
    std::optional<double> doubleValue(const QString& key) const;
    std::optional<QString> stringValue(const QString& key) const;
    // A stored list whose elements are all strings.
    std::optional<QStringList> stringListValue(const QString& key) const;
    std::optional<QByteArray> dataValue(const QString& key) const;
    std::optional<QVariantList> listValue(const QString& key) const;
    std::optional<QVariantMap> mapValue(const QString& key) const;

    // Stores the value under the key and writes the file. An invalid QVariant
    // removes the key. Returns false, storing nothing, for a key that is not a
    // flat name, a value that cannot be stored (see canonicalDefaultsValue),
    // or when a malformed file or a non-regular one could not be kept aside;
    // returns false, keeping the value in memory (written with the next write
    // that succeeds, else lost at exit), when the file could not be written.
    // Emits valueChanged(key) when the value was taken.
    bool setValue(const QString& key, const QVariant& value);

    // Removes the key and writes the file; false when the file could not be
    // written (or a malformed file could not be kept aside). Emits
    // valueChanged(key) when the key was present.
    bool remove(const QString& key);

signals:
    // A value was set or removed through this instance; emitted on the thread
    // that made the change, after the write.
    void valueChanged(const QString& key);

private:
    // A QSettings over the file, or null when the path holds what must not be
    // opened. Callers hold mutex_.
    std::unique_ptr<QSettings> openFile() const;
    bool preserveMalformedFile();
    // Notes the file as this store last wrote it, so that the next write
    // need not read it again to know it is whole (see preserveMalformedFile).
    void rememberWrittenFile();

    struct FileIdentity {
        int64_t device = 0, inode = 0, size = 0, modifiedNs = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    const QString filePath_;
    mutable std::mutex mutex_;
    QVariantMap memory_;                       // used only without a file path
    std::optional<FileIdentity> writtenFile_;  // guarded by mutex_
};

}  // namespace tolvek
