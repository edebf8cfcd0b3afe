/*
 * Turns Base64 text into a checked image, keeps it as a PNG file and hands it back on request.
 * Storing filters the text, decodes it, checks size and format, re-encodes, writes the file,
 * records the path, refreshes the cache and emits the signal, in that order; a failing step
 * returns, so the key is set only after the file is committed. Loading starts from the key and
 * reads the file only when the cache does not already hold its image.
 */
#include "app/RemoteOverlayImageStore.h"

#include "platform/AppPaths.h"
#include "platform/DefaultsStore.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QSaveFile>

namespace tolvek::app {

namespace {

// The last image stored or loaded, with the path it belongs to. An empty image means nothing is
// cached, and loading then goes to the file.
struct Cache {
    std::optional<QImage> image;
    QString path;
};

Cache& cache() {
    static Cache instance;
    return instance;
}

// Goes by the leading bytes alone, so a label such as "image/png" in the payload's prefix has no
// say. An empty result means neither format matched.
QByteArray formatOf(const QByteArray& bytes) {
    if (bytes.startsWith("\x89PNG\r\n\x1a\n")) return "png";
    if (bytes.startsWith("\xff\xd8\xff")) return "jpeg";
    return {};
}

// The stored path when it names the store's own file.
std::optional<QString> storedPath(DefaultsStore& defaults) {
    const auto path = defaults.stringValue(QString::fromLatin1(kRemoteOverlayImagePathKey));
    if (!path || path->isEmpty()) return std::nullopt;
    const QString own = remoteOverlayImageFilePath();
    if (own.isEmpty() || *path != own) return std::nullopt;
    return path;
}

}  // namespace

RemoteOverlayImageNotifier& RemoteOverlayImageNotifier::shared() {
    static RemoteOverlayImageNotifier instance;
    return instance;
}

QString remoteOverlayImageFilePath() {
    const QString folder = AppPaths::appData();
    if (folder.isEmpty()) return {};
    return QDir(folder).filePath(QString::fromLatin1(kRemoteOverlayImageFileName));
}

std::optional<QImage> decodeRemoteOverlayImageData(const QByteArray& bytes) {
    if (bytes.isEmpty() || bytes.size() > kMaxRemoteOverlayImageBytes) return std::nullopt;
    const QByteArray format = formatOf(bytes);
    if (format.isEmpty()) return std::nullopt;
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    const QSize size = reader.size();
    // One factor is widened to 64 bits first, because the product of two large ints could overflow
    // and slip under the limit. 4096 by 4096 is exactly at the limit and passes; 4097 by 4096 does
    // not.
    if (!size.isValid() || size.isEmpty() || qint64(size.width()) * size.height() > kMaxRemoteOverlayImagePixels)
        return std::nullopt;
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return image;
}

void storeRemoteOverlayImage(const QString& payload, DefaultsStore& defaults) {
    QString text = payload.trimmed();
    if (text.isEmpty()) return;
    // A comma is not a Base64 character, so text without a prefix stays whole, while
    // "data:image/png;base64,iVBO" becomes "iVBO".
    if (const auto comma = text.indexOf(QLatin1Char(',')); comma >= 0) text = text.mid(comma + 1);
    // Characters outside the Base64 alphabet (line breaks, spaces) are skipped.
    QByteArray base64;
    base64.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '/' ||
            u == '=')
            base64.append(char(u));
    }
    // Four Base64 characters carry three bytes, so (4194304 / 3 + 1) * 4 = 5592408 characters are
    // enough for the largest accepted image. Longer text is dropped before it is decoded; the
    // exact byte limit is checked afterwards.
    if (base64.size() > (kMaxRemoteOverlayImageBytes / 3 + 1) * 4) return;
    const auto decoded = QByteArray::fromBase64Encoding(base64);
    if (!decoded) return;
    const auto image = decodeRemoteOverlayImageData(*decoded);
    if (!image) return;
    QByteArray png;
    {
        QBuffer out(&png);
        out.open(QIODevice::WriteOnly);
        // JPEG input is turned into PNG here as well, which loading relies on: it reads the file
        // as PNG only.
        if (!image->save(&out, "PNG")) return;
    }
    const QString path = remoteOverlayImageFilePath();
    if (path.isEmpty() || !AppPaths::ensureFolder(QFileInfo(path).absolutePath())) return;
    // QSaveFile writes to a temporary file and replaces the target on commit, so a short or failed
    // write leaves the previous image in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit()) return;
    if (!defaults.setValue(QString::fromLatin1(kRemoteOverlayImagePathKey), path)) return;
    // The cache gets the picture read back from the PNG bytes, the same data that a later launch
    // will load.
    QImage written;
    written.loadFromData(png, "PNG");
    cache() = {written, path};
    emit RemoteOverlayImageNotifier::shared().didChange();
}

void clearRemoteOverlayImage(DefaultsStore& defaults) {
    // Only the store's own file is removed, whatever the key says.
    if (storedPath(defaults)) QFile::remove(remoteOverlayImageFilePath());
    // The key goes after the file check above, because storedPath() reads it.
    defaults.remove(QString::fromLatin1(kRemoteOverlayImagePathKey));
    cache() = {};
    emit RemoteOverlayImageNotifier::shared().didChange();
}

std::optional<QImage> loadRemoteOverlayImage(DefaultsStore& defaults) {
    const QString key = QString::fromLatin1(kRemoteOverlayImagePathKey);
    const auto raw = defaults.stringValue(key);
    if (!raw || raw->isEmpty()) {
        cache() = {};
        return std::nullopt;
    }
    const auto path = storedPath(defaults);
    if (!path) {
        defaults.remove(key);
        cache() = {};
        return std::nullopt;
    }
    // The match is by path, not by content. Every store uses the same path, so storing has to
    // replace the cache too, or the old picture would keep being returned.
    if (cache().image && cache().path == *path) return cache().image;
    QFile file(*path);
    std::optional<QImage> image;
    // A re-encoded JPEG can take more room as PNG than it did before, so the limit here is four
    // times the payload's, 16 MiB.
    if (file.open(QIODevice::ReadOnly) && file.size() <= kMaxRemoteOverlayImageBytes * 4) {
        QImage loaded;
        if (loaded.loadFromData(file.readAll(), "PNG")) image = loaded;
    }
    if (!image) {
        // Dropping the key makes the next call end at the first check instead of trying the same
        // file again.
        defaults.remove(key);
        cache() = {};
        return std::nullopt;
    }
    cache() = {image, *path};
    return image;
}

void resetRemoteOverlayImageCacheForTesting() { cache() = {}; }

}  // namespace tolvek::app
