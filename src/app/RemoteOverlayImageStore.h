#pragma once
// The remote overlay image: the picture a venue reply asks to burn into every
// recording, kept from one launch to the next as one fixed file,
// <appData>/remote_overlay_image.png, whose path is recorded under
// "tolvek_remoteOverlayImagePath". Every store and clear announces itself
// through RemoteOverlayImageNotifier::shared().didChange().
//
// The payload comes from the network, so only PNG and JPEG data are taken,
// at most kMaxRemoteOverlayImageBytes of it and at most
// kMaxRemoteOverlayImagePixels pixels (checked from the header, before
// decoding). Only the store's own fixed file is ever written, read or
// deleted: a path in the defaults store that names anything else counts as
// no image.
//
// Thread: main thread (the cache is not locked).

#include <QImage>
#include <QObject>
#include <QString>

#include <optional>

namespace tolvek {
class DefaultsStore;
}

namespace tolvek::app {

inline constexpr char kRemoteOverlayImagePathKey[] = "tolvek_remoteOverlayImagePath";
inline constexpr char kRemoteOverlayImageFileName[] = "remote_overlay_image.png";
inline constexpr qint64 kMaxRemoteOverlayImageBytes = 4 * 1024 * 1024;
inline constexpr qint64 kMaxRemoteOverlayImagePixels = 4096LL * 4096LL;

class RemoteOverlayImageNotifier : public QObject {
    Q_OBJECT

public:
    static RemoteOverlayImageNotifier& shared();

signals:
    // "TolvekRemoteOverlayImageDidChange"
    void didChange();
};

// The fixed file of the store; empty without an application data folder.
QString remoteOverlayImageFilePath();

// Decodes the payload of a set instruction (Base64, optionally behind a
// "data:…," prefix), writes it as PNG, records the path and announces the
// change; any failure leaves everything as it was and announces nothing.
void storeRemoteOverlayImage(const QString& payload, DefaultsStore& defaults);
void clearRemoteOverlayImage(DefaultsStore& defaults);
std::optional<QImage> loadRemoteOverlayImage(DefaultsStore& defaults);

// The image bytes of a payload when they are PNG or JPEG within the limits.
std::optional<QImage> decodeRemoteOverlayImageData(const QByteArray& bytes);

// Forgets the in-memory copy (tests).
void resetRemoteOverlayImageCacheForTesting();

}  // namespace tolvek::app
