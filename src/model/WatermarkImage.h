#pragma once
// Decoding of the stored watermark image, with the one size limit that both
// the watermark page (before it accepts a file) and the view model (at every
// start) apply: the image's size is read from its header first, and an image
// wider or taller than kMaxWatermarkImageSide or of more than
// kMaxWatermarkImagePixels is never decoded, so a small file that declares a
// huge picture cannot take the memory.
//
// Any thread.

#include <QByteArray>
#include <QImage>

#include <optional>

namespace tolvek {

inline constexpr int kMaxWatermarkImageSide = 8192;
inline constexpr qint64 kMaxWatermarkImagePixels = 32'000'000;

enum class WatermarkDecodeFailure { notAnImage, tooLarge };

struct WatermarkDecodeResult {
    std::optional<QImage> image;
    std::optional<WatermarkDecodeFailure> failure;
};

// True when a picture of that size is within the limit.
bool isWatermarkImageSizeAllowed(const QSize& size);

// Reads the size, refuses an oversized picture, then decodes.
WatermarkDecodeResult decodeWatermarkImage(const QByteArray& data);

}  // namespace tolvek
