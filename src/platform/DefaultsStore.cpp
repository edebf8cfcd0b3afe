/*
 * Keeps named values as JSON in one file through a custom QSettings format, or in a map when there
 * is no path. A read takes the newest layer that knows the key: changes waiting to be written,
 * then the batch being written, then the file. Setting or removing a value either writes the file
 * before returning or adds the change to the waiting ones, which a timed task or flush() later
 * writes as one batch. Before a write touches the file, the path must hold something that may be
 * opened, and malformed content must have been copied aside. The write lock comes before the state
 * lock, and signals go out after both are released.
 */
#include "DefaultsStore.h"

#include "AppPaths.h"
#include "DefaultsJson.h"
#include "EventQueue.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QIODevice>
#include <QSettings>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace tolvek {
namespace {

// Equal and of the same kind: 1 and 1.0 are different stored values.
bool sameStoredValue(const QVariant& a, const QVariant& b) { return a.typeId() == b.typeId() && a == b; }

// The map of the device's JSON; nothing when it is malformed or longer than
// the bound (see readDefaultsText).
std::optional<QVariantMap> decodeBounded(QIODevice& device) {
    const std::optional<QByteArray> text = readDefaultsText(device);
    if (!text) return std::nullopt;
    return decodeDefaultsJson(*text);
}

// The map is assigned only after the whole text has decoded, so a failure part way hands no
// half-read settings to QSettings. A false result becomes QSettings::FormatError, which the
// constructor looks for.
bool readJson(QIODevice& device, QSettings::SettingsMap& map) {
    auto decoded = decodeBounded(device);
    if (!decoded) return false;
    map = *decoded;
    return true;
}

// The whole text is built before the first byte goes out, so a map that cannot be encoded writes
// nothing. A false result becomes QSettings::AccessError, the status by which the callers of
// sync() tell a failed write.
bool writeJson(QIODevice& device, const QSettings::SettingsMap& map) {
    auto encoded = encodeDefaultsJson(map);
    if (!encoded) return false;
    if (device.write(*encoded) != encoded->size()) return false;
    // A short text stays in the device's buffer, and a failed flush inside
    // the atomic commit would still replace the file with the cut-off text
    // (disk full): the write fails here instead, and the file stays whole.
    auto* file = qobject_cast<QFileDevice*>(&device);
    // A device that is not a file has no flush() to call here, so the full byte count from write()
    // is enough for it.
    return !file || file->flush();
}

QSettings::Format jsonFormat() {
    // Registered once: each registerFormat call takes another of the limited custom format slots
    // of QSettings. Keys are case-sensitive, so "Theme" and "theme" are two values.
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("json"), &readJson, &writeJson, Qt::CaseSensitive);
    return format;
}

// QSettings objects are made per call: the store may be used from any thread,
// and a short-lived QSettings never receives its deferred-update event on a
// thread other than its own. Files stay cached by QSettings between calls.
std::unique_ptr<QSettings> openSettings(const QString& path) {
    auto settings = std::make_unique<QSettings>(path, jsonFormat());
    // With this set, a save that cannot go through a temporary file fails instead of writing over
    // the file in place.
    settings->setAtomicSyncRequired(true);
    return settings;
}

QString describeFileType(mode_t mode) {
    if (S_ISFIFO(mode)) return QStringLiteral("a FIFO");
    if (S_ISCHR(mode)) return QStringLiteral("a character device");
    if (S_ISBLK(mode)) return QStringLiteral("a block device");
    if (S_ISSOCK(mode)) return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

// The first free "<file><suffix>", "<file><suffix>.2", ... (a dangling link
// counts as taken); empty when none of 100 is free.
QString asideName(const QString& path, const QString& suffix) {
    for (int n = 1; n <= 100; ++n) {
        const QString target = path + suffix + (n > 1 ? QStringLiteral(".%1").arg(n) : QString());
        // exists() follows links and says false for a dangling one, hence the second test; without
        // it the rename in makeOpenable would replace that link.
        if (!QFileInfo::exists(target) && !QFileInfo(target).isSymLink()) return target;
    }
    return {};
}

// Whether QSettings may open the path: an absent path, a regular file (also
// through a link) or a folder (whose writes simply fail). Anything else (a
// FIFO would block the open, a device such as /dev/zero would never end a
// read) is moved aside first, the link itself when it is one; false when it
// cannot be moved.
bool makeOpenable(const QString& path) {
    struct stat info {};
    const QByteArray native = QFile::encodeName(path);
    // stat follows links, so a link is judged by what it leads to, while the rename below acts on
    // the link.
    if (::stat(native.constData(), &info) != 0) return true;  // absent, or a dangling link
    if (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) return true;
    const QString what = describeFileType(info.st_mode);
    const QString target = asideName(path, QStringLiteral(".corrupt"));
    if (!target.isEmpty() && ::rename(native.constData(), QFile::encodeName(target).constData()) == 0) {
        qWarning().noquote() << "Defaults store" << path << "is" << what
                             << "rather than a regular file; it was moved to" << target << "and the store starts empty";
        return true;
    }
    qWarning().noquote() << "Defaults store" << path << "is" << what
                         << "rather than a regular file and could not be moved aside; it is not read or written";
    return false;
}

std::optional<struct stat> statOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return std::nullopt;
    return info;
}

// contains, value, setValue and remove test the key here before they take a lock; "window/size" is
// refused, "windowSize" passes.
bool isUsableKey(const QString& key) {
    // QSettings reads "/" as a group separator (and removing a group removes
    // every key below it): keys are flat names.
    return !key.isEmpty() && !key.contains(QLatin1Char('/')) && !key.contains(QLatin1Char('\\'));
}

}  // namespace

DefaultsStore& DefaultsStore::standard() {
    // Lives for the whole process (never destroyed, so no use after exit()).
    // What is pending is written when the application quits, and at exit for
    // a process that ends without the event loop's quit.
    static DefaultsStore* const store = [] {
        const QString folder = AppPaths::config();
        // An empty path makes the constructor choose the memory-only store, and with it immediate
        // mode, whatever is passed here.
        auto* made = new DefaultsStore(folder.isEmpty() ? QString() : folder + QStringLiteral("/Tolvek.json"),
                                       DefaultsWriting::coalesced);
        // The direct connection runs the flush on the thread that emits aboutToQuit, before
        // quitting goes on; a queued call to another thread might not run any more. If no
        // application object exists at first use, only the exit handler below flushes.
        if (auto* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, made, [made] { made->flush(); },
                             Qt::DirectConnection);
        std::atexit([] { standard().flush(); });
        return made;
    }();
    return *store;
}

DefaultsStore::DefaultsStore(const QString& filePath, QObject* parent)
    : DefaultsStore(filePath, DefaultsWriting::immediate, nullptr, parent) {}

// writing_ has to stay declared before scheduler_, whose initialiser reads it. An empty path turns
// coalesced into immediate, so a memory-only store has neither writer nor scheduler and flush()
// returns at once.
DefaultsStore::DefaultsStore(const QString& filePath, DefaultsWriting writing, Scheduler* scheduler, QObject* parent)
    : QObject(parent),
      filePath_(filePath),
      writing_(filePath.isEmpty() ? DefaultsWriting::immediate : writing),
      scheduler_(writing_ == DefaultsWriting::coalesced ? (scheduler ? scheduler : &Scheduler::system()) : nullptr) {
    if (filePath_.isEmpty()) return;
    if (writing_ == DefaultsWriting::coalesced)
        writer_ = std::make_unique<EventQueue>(QStringLiteral("tolvek.defaults.writer"));
    std::lock_guard lock(mutex_);
    // The file is opened once here so that malformed content is reported at start; its content is
    // left as it is.
    auto settings = openFile();
    if (settings && settings->status() == QSettings::FormatError) {
        qWarning().noquote() << "Defaults store" << filePath_
                             << "is not valid; it reads as empty and is kept aside before the next write";
    }
}

DefaultsStore::~DefaultsStore() {
    flush();
    std::lock_guard lock(mutex_);
    // A writer task already running during flush() may have scheduled itself again. That task
    // captures this, so it is cancelled before the members go.
    writeTask_.cancel();
}

void DefaultsStore::flush() {
    if (writing_ != DefaultsWriting::coalesced) return;
    {
        // The lock ends with this block because writePending takes writeMutex_ first and then
        // mutex_, which is not recursive. Waiting for writeMutex_ there also means that a batch
        // already being written is finished when flush() returns.
        std::lock_guard lock(mutex_);
        writeTask_.cancel();
    }
    writePending();
}

// An invalid value found in pending_ or inFlight_ is returned as it is: it marks a removal and
// must hide the older value in the file. With 1 in the file and a removal pending, the key reads
// as absent. Both maps stay empty in immediate mode.
QVariant DefaultsStore::currentValue(const QString& key) const {
    if (filePath_.isEmpty()) return memory_.value(key);
    if (auto it = pending_.constFind(key); it != pending_.constEnd()) return *it;
    if (auto it = inFlight_.constFind(key); it != inFlight_.constEnd()) return *it;
    auto settings = openFile();
    return settings ? settings->value(key) : QVariant();
}

void DefaultsStore::takeChange(const QString& key, const QVariant& value) {
    // A later change to the same key replaces the earlier one, and a task that is already waiting
    // takes all changes along, so ten quick changes need one write.
    pending_.insert(key, value);
    if (!writeTask_.isPending()) scheduleWriteLocked();
}

void DefaultsStore::scheduleWriteLocked() {
    const double sinceLastWrite = scheduler_->monotonicSeconds() - lastWriteAt_;
    // With the last write 0.05 s ago this gives 0.2 - 0.05 = 0.15 s. Before the first write
    // lastWriteAt_ is -1e9, so the result is far below zero and no interval is left to wait out.
    const double waitSeconds = kCoalescedWriteInterval.count() / 1000.0 - sinceLastWrite;
    writeTask_ = scheduler_->schedule(*writer_, Scheduler::delayFromSeconds(waitSeconds), [this] {
        {
            // A change made while the last write was starting scheduled this
            // one early: it waits out the interval since that write.
            std::lock_guard lock(mutex_);
            // A flush() may have taken the changes after this task was started.
            if (pending_.isEmpty()) return;
            const double since = scheduler_->monotonicSeconds() - lastWriteAt_;
            // The millisecond of tolerance lets a task that wakes a little early, say after 0.1995
            // s, write at once; one that wakes after 0.15 s schedules itself again.
            if (since < kCoalescedWriteInterval.count() / 1000.0 - 0.001) {
                scheduleWriteLocked();
                return;
            }
        }
        writePending();
    });
}

void DefaultsStore::writePending() {
    // Held for the whole write, so batches reach the file in the order they were taken. mutex_ is
    // held only to take the batch and to settle it, so reads and new changes need not wait for the
    // write below.
    std::lock_guard writing(writeMutex_);
    QVariantMap batch;
    {
        std::lock_guard lock(mutex_);
        if (pending_.isEmpty()) return;
        // The batch moves from pending_ to inFlight_ under one lock, so no read can find a change
        // in neither map.
        batch = std::exchange(pending_, {});
        inFlight_ = batch;
        // Taken as the write starts, so the interval runs from start to start, and a write that
        // fails counts too.
        lastWriteAt_ = scheduler_->monotonicSeconds();
    }
    bool written = false;
    // If either check refuses, nothing is written and the batch goes back to pending_ below.
    if (makeOpenable(filePath_) && preserveMalformedFile()) {
        auto settings = openSettings(filePath_);
        for (auto it = batch.cbegin(); it != batch.cend(); ++it) {
            if (it->isValid()) {
                settings->setValue(it.key(), *it);
            } else {
                settings->remove(it.key());
            }
        }
        settings->sync();
        written = settings->status() != QSettings::AccessError;
        if (written) {
            rememberWrittenFile();
            ++fileWrites_;
        }
    }
    std::lock_guard lock(mutex_);
    if (!written) {
        qWarning().noquote() << "Defaults store" << filePath_ << "could not be written; the changes of"
                             << batch.keys().join(QStringLiteral(", "))
                             << "are kept in memory until a later write succeeds";
        // Changes made since are newer than the ones that failed.
        for (auto it = batch.cbegin(); it != batch.cend(); ++it)
            if (!pending_.contains(it.key())) pending_.insert(it.key(), *it);
    }
    // Cleared only now, when the file or pending_ holds the values, so reads pass from one to the
    // other without a gap.
    inFlight_.clear();
}

std::unique_ptr<QSettings> DefaultsStore::openFile() const {
    // Even a plain read can thus rename what stands at the path. A null result reads as an empty
    // store.
    if (!makeOpenable(filePath_)) return nullptr;
    return openSettings(filePath_);
}

bool DefaultsStore::contains(const QString& key) const {
    if (!isUsableKey(key)) return false;
    std::lock_guard lock(mutex_);
    if (filePath_.isEmpty()) return memory_.contains(key);
    return currentValue(key).isValid();
}

QStringList DefaultsStore::allKeys() const {
    std::lock_guard lock(mutex_);
    if (filePath_.isEmpty()) return memory_.keys();
    auto settings = openFile();
    QStringList keys = settings ? settings->allKeys() : QStringList();
    // Older changes are applied before newer ones: a key removed in the batch being written and
    // set again since is dropped, then appended. Keys not yet in the file come last, so the list
    // is not sorted.
    for (const QVariantMap* changes : {&inFlight_, &pending_}) {
        for (auto it = changes->cbegin(); it != changes->cend(); ++it) {
            if (!it->isValid()) {
                keys.removeAll(it.key());
            } else if (!keys.contains(it.key())) {
                keys.append(it.key());
            }
        }
    }
    return keys;
}

QVariant DefaultsStore::value(const QString& key) const {
    if (!isUsableKey(key)) return QVariant();
    // The typed reads below come through here and take no lock themselves, since mutex_ is not
    // recursive.
    std::lock_guard lock(mutex_);
    return currentValue(key);
}

std::optional<bool> DefaultsStore::boolValue(const QString& key) const {
    const QVariant v = value(key);
    // The stored kind is compared instead of letting QVariant convert, so a stored 1 or "true" is
    // not a bool. The other typed reads follow the same rule.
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
    // A stored 2 reads as 2.0. Beyond 2^53 an integer may be rounded: 9007199254740993 reads as
    // 9007199254740992.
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
        // One element of another kind rejects the whole list: ["a", 1] gives nothing, while []
        // gives an empty list.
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

// Callers hold writeMutex_. When the file cannot be examined the identity is dropped, and the next
// write decodes the content again.
void DefaultsStore::rememberWrittenFile() {
    const auto info = statOf(filePath_);
    if (!info) {
        writtenFile_.reset();
        return;
    }
    // The seconds are widened before the multiplication so that it runs in 64 bits; 5 s and 7 ns
    // become 5000000007.
    writtenFile_ = FileIdentity{static_cast<int64_t>(info->st_dev), static_cast<int64_t>(info->st_ino),
                                static_cast<int64_t>(info->st_size),
                                static_cast<int64_t>(info->st_mtim.tv_sec) * 1'000'000'000 + info->st_mtim.tv_nsec};
}

// Tells whether the file may be overwritten: true when it is absent, valid or copied aside.
// Callers hold writeMutex_.
bool DefaultsStore::preserveMalformedFile() {
    if (!QFileInfo::exists(filePath_)) return true;
    // The file as this store wrote it last is whole: reading the whole of a
    // long store again before each write would cost more than the write.
    if (writtenFile_) {
        const std::optional<FileIdentity> seen = writtenFile_;
        // Called here to look at the file as it is now: it replaces writtenFile_, which is then
        // compared with the saved identity. On a difference something else changed the file, so
        // the identity is dropped and the content decoded.
        rememberWrittenFile();
        if (writtenFile_ == seen) return true;
        writtenFile_.reset();
    }
    {
        QFile file(filePath_);
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning().noquote() << "Defaults store" << filePath_ << "cannot be read; it is not overwritten";
            return false;
        }
        if (decodeBounded(file)) return true;
    }
    const QString target = asideName(filePath_, QStringLiteral(".corrupt"));
    // Copied, not moved, so the original stays in place until the new file replaces it.
    if (!target.isEmpty() && QFile::copy(filePath_, target)) {
        qWarning().noquote() << "Defaults store" << filePath_ << "was not valid; its content is kept in" << target;
        return true;
    }
    qWarning().noquote() << "Defaults store" << filePath_
                         << "is not valid and could not be kept aside; it is not overwritten";
    return false;
}

bool DefaultsStore::setValue(const QString& key, const QVariant& value) {
    if (!value.isValid()) return remove(key);
    if (!isUsableKey(key)) return false;
    // Brought to the canonical kind before any comparison, so an int 1 equals a stored qint64 1
    // and causes no write.
    const auto canonical = canonicalDefaultsValue(value);
    if (!canonical) return false;
    bool written = false;
    if (writing_ == DefaultsWriting::coalesced) {
        {
            std::lock_guard lock(mutex_);
            if (sameStoredValue(currentValue(key), *canonical)) return true;
            takeChange(key, *canonical);
        }
        // Emitted after the lock is released, so a directly connected slot can read or change this
        // store without a deadlock.
        emit valueChanged(key);
        return true;
    }
    {
        // Both locks are held through the write, so in immediate mode reads wait until it is done.
        std::scoped_lock lock(writeMutex_, mutex_);
        if (filePath_.isEmpty()) {
            if (sameStoredValue(memory_.value(key), *canonical)) return true;
            memory_.insert(key, *canonical);
            written = true;
        } else {
            // After a failed write the value held in memory is written again.
            auto current = openFile();
            if (!lastWriteFailed_ && current && sameStoredValue(current->value(key), *canonical)) return true;
            // A refusal leaves before setValue and the signal, so the old value stands.
            if (!makeOpenable(filePath_) || !preserveMalformedFile()) return false;
            auto settings = openSettings(filePath_);
            settings->setValue(key, *canonical);
            settings->sync();
            written = settings->status() != QSettings::AccessError;
            lastWriteFailed_ = !written;
            if (written) {
                rememberWrittenFile();
                ++fileWrites_;
            }
            if (!written) {
                qWarning().noquote() << "Defaults store" << filePath_ << "could not be written; the value of" << key
                                     << "is kept in memory until a later write succeeds";
            }
        }
    }
    // Also reached after a failed write; the false result is then what tells the caller.
    emit valueChanged(key);
    return written;
}

bool DefaultsStore::remove(const QString& key) {
    if (!isUsableKey(key)) return false;
    bool written = false;
    bool present = false;
    if (writing_ == DefaultsWriting::coalesced) {
        {
            std::lock_guard lock(mutex_);
            if (!currentValue(key).isValid()) return true;
            // The invalid value stands for the removal until it is written; merely dropping the
            // key from pending_ would let the file's value show again.
            takeChange(key, QVariant());
        }
        emit valueChanged(key);
        return true;
    }
    {
        std::scoped_lock lock(writeMutex_, mutex_);
        if (filePath_.isEmpty()) {
            present = memory_.remove(key) > 0;
            written = true;
        } else {
            auto settings = openFile();
            if (!settings) return false;
            present = settings->contains(key);
            // An absent key ends here, before a malformed file would be copied aside or anything
            // written.
            if (!present) return true;
            if (!preserveMalformedFile()) return false;
            settings->remove(key);
            settings->sync();
            written = settings->status() != QSettings::AccessError;
            lastWriteFailed_ = !written;
            if (written) {
                rememberWrittenFile();
                ++fileWrites_;
            }
            if (!written) {
                qWarning().noquote() << "Defaults store" << filePath_ << "could not be written; the removal of" << key
                                     << "is kept in memory until a later write succeeds";
            }
        }
    }
    // Only the memory-only case can arrive here with the key absent; the other paths have returned
    // by then.
    if (present) emit valueChanged(key);
    return written;
}

}  // namespace tolvek
