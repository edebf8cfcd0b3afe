/*
 * Keeps one sorted list of local movie paths in the user defaults. A set replaces the whole list
 * and flushes it, a remove reads it, filters it and writes the rest back, and the read turns the
 * stored paths into file URLs again.
 */
#include "PendingRecordings.h"

#include <QSet>

#include <algorithm>

namespace tolvek::capture {
namespace {

const QString& key() {
    static const QString k = QString::fromLatin1(kPendingRecordingPathsKey);
    return k;
}

void store(const QStringList& paths, DefaultsStore& defaults) {
    if (paths.isEmpty())
        defaults.remove(key());
    else
        defaults.setValue(key(), paths);
}

}  // namespace

QStringList pendingRecordingPaths(const QList<QUrl>& urls) {
    QStringList paths;
    for (const QUrl& url : urls) {
        // A URL that is not a local file gives an empty path here and so drops out.
        const QString path = url.toLocalFile();
        if (!path.isEmpty() && !paths.contains(path)) paths.append(path);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

void setPendingRecordings(const QList<QUrl>& urls, DefaultsStore& defaults) {
    store(pendingRecordingPaths(urls), defaults);
    // On disk before the recording goes on, so that a crash can recover it.
    defaults.flush();
}

void removePendingRecordings(const QList<QUrl>& urls, DefaultsStore& defaults) {
    // Goes through the same conversion as the stored paths, so that both sides compare as equal
    // strings.
    const QStringList removed = pendingRecordingPaths(urls);
    if (removed.isEmpty()) return;
    const QSet<QString> gone(removed.begin(), removed.end());
    QStringList kept;
    for (const QString& path : defaults.stringListValue(key()).value_or(QStringList()))
        if (!gone.contains(path)) kept.append(path);
    store(kept, defaults);
}

QList<QUrl> pendingRecordingURLs(const DefaultsStore& defaults) {
    QList<QUrl> urls;
    // Reads stored data, which need not have passed the filter above, so empty entries are skipped
    // again.
    for (const QString& path : defaults.stringListValue(key()).value_or(QStringList()))
        if (!path.isEmpty()) urls.append(QUrl::fromLocalFile(path));
    return urls;
}

}  // namespace tolvek::capture
