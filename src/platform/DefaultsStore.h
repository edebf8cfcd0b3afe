#pragma once
// The user defaults store: named values that keep their kind (bool, integer,
// double, string, list, string list, dictionary, data) across launches, in a
// JSON file read and written through QSettings (see DefaultsJson.h for the
// file's form).
//
// The process-wide store lives at $XDG_CONFIG_HOME/Tolvek/Tolvek.json. Other
// instances over a given file serve tests and tools.
//
// A value equal to the stored one (or a removal of an absent key) writes
// nothing and emits nothing. Changes are written in one of two ways:
// - immediate (the default): every setValue and remove writes the whole file
//   in one atomic replacement before it returns;
// - coalesced (the process-wide store): the change is taken in memory at once
//   (reads see it) and one writer thread writes the whole file, atomically as
//   above, at most once per kCoalescedWriteInterval with every change made
//   until then, so a flood of changes neither blocks the caller nor rewrites
//   the file for each; the last value is always written. flush() writes what
//   is pending at once; destruction, and for the process-wide store the end of
//   the application, flush.
// A write that fails is logged (in coalesced mode the values stay pending for
// the next write). A file that cannot be read as the store's JSON loads as empty and is left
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

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "Scheduler.h"

class QSettings;

namespace tolvek {

class EventQueue;

enum class DefaultsWriting { immediate, coalesced };

class DefaultsStore : public QObject {
    Q_OBJECT

public:
    // The store of the process, created on first use, over
    // AppPaths::config() + "/Tolvek.json". Without a config folder (no HOME) it
    // keeps its values in memory only.
    static DefaultsStore& standard();

    static constexpr std::chrono::milliseconds kCoalescedWriteInterval{200};

    // A store over the given JSON file; an empty path keeps values in memory
    // only. Nothing is created on disk until the first write. Coalesced
    // writes are timed by the scheduler (Scheduler::system() when none).
    explicit DefaultsStore(const QString& filePath, QObject* parent = nullptr);
    DefaultsStore(const QString& filePath, DefaultsWriting writing, Scheduler* scheduler = nullptr,
                  QObject* parent = nullptr);
    // Flushes what is pending.
    ~DefaultsStore() override;

    QString filePath() const { return filePath_; }
    DefaultsWriting writing() const { return writing_; }

    // Writes the pending changes now and returns when they are on disk (or the
    // write failed). Any thread; nothing to do in immediate mode.
    void flush();
    // The number of times the file was written by this instance.
    int fileWriteCount() const { return fileWrites_.load(); }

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

    // Stores the value under the key and writes the file (see above). An
    // invalid QVariant removes the key. Returns false, storing nothing, for a
    // key that is not a flat name, a value that cannot be stored (see
    // canonicalDefaultsValue), or when a malformed file or a non-regular one
    // could not be kept aside; returns false, keeping the value in memory
    // (written with the next write that succeeds, else lost at exit), when the
    // file could not be written. In coalesced mode the write comes later: true
    // once the value is taken. Emits valueChanged(key) when the value changed.
    bool setValue(const QString& key, const QVariant& value);

    // Removes the key and writes the file (see above); false when the file
    // could not be written (or a malformed file could not be kept aside).
    // Emits valueChanged(key) when the key was present.
    bool remove(const QString& key);

signals:
    // A value was set or removed through this instance; emitted on the thread
    // that made the change, after the write.
    void valueChanged(const QString& key);

private:
    // A QSettings over the file, or null when the path holds what must not be
    // opened. Callers hold mutex_.
    std::unique_ptr<QSettings> openFile() const;
    // The value as read now: a pending change, one being written, or the file.
    // Callers hold mutex_.
    QVariant currentValue(const QString& key) const;
    // Coalesced mode: takes the change (an invalid value removes) and makes
    // sure a write is scheduled. Callers hold mutex_.
    void takeChange(const QString& key, const QVariant& value);
    // Schedules the next write on the writer queue, no sooner than the
    // interval after the last one. Callers hold mutex_.
    void scheduleWriteLocked();
    // Writes the pending changes in one atomic replacement; the writer queue's
    // task and flush(). Takes writeMutex_, then mutex_ for moments only.
    void writePending();
    bool preserveMalformedFile();
    // Notes the file as this store last wrote it, so that the next write
    // need not read it again to know it is whole (see preserveMalformedFile).
    void rememberWrittenFile();

    struct FileIdentity {
        int64_t device = 0, inode = 0, size = 0, modifiedNs = 0;
        bool operator==(const FileIdentity&) const = default;
    };
    const QString filePath_;
    const DefaultsWriting writing_ = DefaultsWriting::immediate;
    Scheduler* const scheduler_ = nullptr;
    // Order: writeMutex_ before mutex_. writeMutex_ serialises the writes of
    // the file; mutex_ guards everything else, briefly.
    std::mutex writeMutex_;
    mutable std::mutex mutex_;
    QVariantMap memory_;                       // used only without a file path
    std::optional<FileIdentity> writtenFile_;  // guarded by writeMutex_
    bool lastWriteFailed_ = false;             // immediate mode; writeMutex_
    // Coalesced mode: changes not yet written and those being written (an
    // invalid value is a removal); guarded by mutex_.
    QVariantMap pending_, inFlight_;
    double lastWriteAt_ = -1e9;  // the scheduler's monotonic seconds; mutex_
    std::atomic<int> fileWrites_{0};
    std::unique_ptr<EventQueue> writer_;  // coalesced mode only
    ScheduledTask writeTask_;             // on writer_; guarded by mutex_
};

}  // namespace tolvek
