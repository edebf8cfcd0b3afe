// The remote overlay image store: payload forms, the PNG file, the path key,
// the change notification, the cache, and the limits on network input.
#include "app/RemoteOverlayImageStore.h"
#include "platform/DefaultsStore.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tolvek::app {
namespace {

// Drives the store through its free functions with images encoded in memory, then checks that the
// change signals, the path in the defaults, the file on disk and the loaded image agree. Each test
// has its own home folder, defaults and signal spy, while the notifier and the image cache are
// shared by the whole process. The fixture therefore empties the cache before each test, and tests
// that care where an image comes from empty it again between steps.
QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QImage sample(int w = 8, int h = 6) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(QColor(200, 30, 40));
    return image;
}

class OverlayStoreTest : public ::testing::Test {
protected:
    OverlayStoreTest()
        : defaults(home.path() + "/store.json"),
          spy(&RemoteOverlayImageNotifier::shared(), &RemoteOverlayImageNotifier::didChange) {
        // A cached image is returned even when its file is gone, so one left by an earlier test
        // could answer for this test's empty home.
        resetRemoteOverlayImageCacheForTesting();
    }
    std::optional<QString> storedPath() const { return defaults.stringValue(kRemoteOverlayImagePathKey); }

    // Stays ahead of defaults: members are built in the order declared, and the constructor takes
    // the path of defaults from home.
    test::ScopedHome home;
    DefaultsStore defaults;
    QSignalSpy spy;
};

TEST_F(OverlayStoreTest, PayloadFormsStoreTheSamePngImage) {
    const QByteArray png = encoded(sample(), "PNG");
    const QString base64 = QString::fromLatin1(png.toBase64());
    QString wrapped;
    // Ten is not a multiple of four, so the line breaks also fall inside base64 groups and must be
    // dropped before decoding.
    for (int i = 0; i < base64.size(); i += 10) wrapped += base64.mid(i, 10) + "\r\n";
    const QString payloads[] = {base64, "  data:image/png;base64," + base64 + "\n", wrapped,
                                QString::fromLatin1(encoded(sample(), "JPEG").toBase64())};
    for (const auto& payload : payloads) {
        // Each payload starts with nothing stored, so the previous image cannot pass for this one.
        // Clearing sends a signal of its own, so the spy is emptied after it.
        clearRemoteOverlayImage(defaults);
        spy.clear();
        storeRemoteOverlayImage(payload, defaults);
        ASSERT_EQ(spy.count(), 1);
        ASSERT_EQ(storedPath(), remoteOverlayImageFilePath());
        QFile file(remoteOverlayImageFilePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.read(8).startsWith("\x89PNG"));  // a JPEG payload is written as PNG too
        auto image = loadRemoteOverlayImage(defaults);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), QSize(8, 6));
    }
}

TEST_F(OverlayStoreTest, RefusedPayloadsChangeNothing) {
    storeRemoteOverlayImage(QString::fromLatin1(encoded(sample(), "PNG").toBase64()), defaults);
    spy.clear();
    QImage huge(5000, 4000, QImage::Format_Mono);  // small file, too many pixels
    huge.fill(0);
    QByteArray oversized = encoded(sample(), "PNG");
    // The padding follows a complete PNG, so the total exceeds the limit by exactly the length of
    // that PNG.
    oversized.append(QByteArray(kMaxRemoteOverlayImageBytes, '\0'));
    const QString refused[] = {
        "",
        "   ",
        "https://example.invalid/logo.png",
        QString::fromLatin1(encoded(sample(), "BMP").toBase64()),  // decodable, but not PNG or JPEG
        QString::fromLatin1(encoded(huge, "PNG").toBase64()),
        QString::fromLatin1(oversized.toBase64()),
        QString::fromLatin1(QByteArray("\x89PNG\r\n\x1a\n garbage").toBase64()),
    };
    // A good 8 by 6 image is already stored, so a refused payload that cleared or replaced it
    // would show in the signal count, the path or the size.
    for (const auto& payload : refused) storeRemoteOverlayImage(payload, defaults);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(storedPath(), remoteOverlayImageFilePath());
    ASSERT_TRUE(loadRemoteOverlayImage(defaults));
    EXPECT_EQ(loadRemoteOverlayImage(defaults)->size(), QSize(8, 6));
}

TEST_F(OverlayStoreTest, ClearAlwaysAnnouncesAndRemovesTheFile) {
    clearRemoteOverlayImage(defaults);
    EXPECT_EQ(spy.count(), 1);
    storeRemoteOverlayImage(QString::fromLatin1(encoded(sample(), "PNG").toBase64()), defaults);
    ASSERT_TRUE(QFile::exists(remoteOverlayImageFilePath()));
    clearRemoteOverlayImage(defaults);
    // One signal from clearing the empty store, one from storing and one from this second clear
    // make three.
    EXPECT_EQ(spy.count(), 3);
    EXPECT_FALSE(QFile::exists(remoteOverlayImageFilePath()));
    EXPECT_FALSE(storedPath());
    EXPECT_FALSE(loadRemoteOverlayImage(defaults));
}

TEST_F(OverlayStoreTest, CacheAndVanishedFile) {
    storeRemoteOverlayImage(QString::fromLatin1(encoded(sample(), "PNG").toBase64()), defaults);
    // Forces the next load to read the file, whatever storing left in memory; that load then fills
    // the cache for the one after it.
    resetRemoteOverlayImageCacheForTesting();
    ASSERT_TRUE(loadRemoteOverlayImage(defaults));
    // The second load comes from memory: the file is not read again.
    QFile::remove(remoteOverlayImageFilePath());
    EXPECT_TRUE(loadRemoteOverlayImage(defaults));
    // Without the cache, the vanished file drops the key.
    resetRemoteOverlayImageCacheForTesting();
    EXPECT_FALSE(loadRemoteOverlayImage(defaults));
    EXPECT_FALSE(storedPath());
}

TEST_F(OverlayStoreTest, OnlyTheStoresOwnFileIsEverTouched) {
    const QString elsewhere = home.path() + "/precious.png";
    ASSERT_TRUE(sample().save(elsewhere, "PNG"));
    // The file is a real, readable PNG, so only its place can be the reason for the refusal.
    defaults.setValue(kRemoteOverlayImagePathKey, elsewhere);
    EXPECT_FALSE(loadRemoteOverlayImage(defaults));
    EXPECT_FALSE(storedPath());
    // The refused load dropped the key, so it is set again to let the clear meet the foreign path
    // too.
    defaults.setValue(kRemoteOverlayImagePathKey, elsewhere);
    clearRemoteOverlayImage(defaults);
    EXPECT_TRUE(QFile::exists(elsewhere));
    EXPECT_FALSE(storedPath());
}

}  // namespace
}  // namespace tolvek::app
