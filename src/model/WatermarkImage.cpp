/*
 * Turns stored bytes into a QImage behind two gates: the size declared in the header is checked
 * before any pixel is decoded, and the size of the decoded image is checked again. On each path
 * exactly one of the result's two fields is set, either the image or the failure.
 */
#include "model/WatermarkImage.h"

#include <QBuffer>
#include <QImageReader>

namespace tolvek {

bool isWatermarkImageSizeAllowed(const QSize& size) {
    if (!size.isValid() || size.isEmpty()) return false;
    if (size.width() > kMaxWatermarkImageSide || size.height() > kMaxWatermarkImageSide) return false;
    // Both sides can pass and the area still fail: 8192 × 8192 is 67,108,864 pixels, over the
    // limit of 32,000,000.
    return qint64(size.width()) * qint64(size.height()) <= kMaxWatermarkImagePixels;
}

WatermarkDecodeResult decodeWatermarkImage(const QByteArray& data) {
    QByteArray bytes = data;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly)) return {std::nullopt, WatermarkDecodeFailure::notAnImage};
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    if (!size.isValid()) return {std::nullopt, WatermarkDecodeFailure::notAnImage};
    if (!isWatermarkImageSizeAllowed(size)) return {std::nullopt, WatermarkDecodeFailure::tooLarge};
    QImage image;
    if (!reader.read(&image) || image.isNull()) return {std::nullopt, WatermarkDecodeFailure::notAnImage};
    // A decoder may report one size in its header and deliver another.
    if (!isWatermarkImageSizeAllowed(image.size())) return {std::nullopt, WatermarkDecodeFailure::tooLarge};
    return {image, std::nullopt};
}

}  // namespace tolvek
