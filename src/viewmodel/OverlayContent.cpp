/*
 * Holds the overlay's pictures and QLab markers and announces their changes through signals. A
 * watermark update picks one source, text before stored picture, turns it into an image, publishes
 * it and then counts a new version. Text is measured once at a reference size to find the letter
 * size that fits the target width, then measured again at that size to lay out the image.
 */
#include "viewmodel/OverlayContent.h"

#include "model/WatermarkImage.h"
#include "platform/ObservableValue.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QTextOption>

#include <cmath>

namespace tolvek::viewmodel {

void OverlayContent::setQlabCueMarkers(const QList<QLabCueMarker>& markers) {
    assignAndNotify(this, qlabCueMarkers_, markers, &OverlayContent::qlabCueMarkersChanged);
}

void OverlayContent::setRemoteOverlayImage(const std::optional<QImage>& value) {
    remoteOverlayImage_ = value;
    emit remoteOverlayImageChanged();
}

void OverlayContent::updateWatermark(const QString& text, const std::optional<QByteArray>& imageData) {
    std::optional<QImage> image;
    bool isText = false;
    // Text of blanks alone counts as no text and lets the stored picture through. Otherwise the
    // text is drawn untrimmed. If it measures nothing, there is no image, yet it still counts as
    // text and the picture is not used instead.
    if (!text.trimmed().isEmpty()) {
        image = renderWatermarkText(text);
        isText = true;
    } else if (imageData) {
        // The same size limit as the watermark page: a stored file whose
        // header declares a huge picture is not decoded (no picture).
        image = decodeWatermarkImage(*imageData).image;
    }
    watermarkImage_ = image;
    emit watermarkImageChanged();
    assignAndNotify(this, watermarkIsText_, isText, &OverlayContent::watermarkIsTextChanged);
    ++watermarkVersion_;
}

std::optional<QImage> OverlayContent::renderWatermarkText(const QString& text) {
    auto fontAt = [](double size) {
        QFont font = QGuiApplication::font();
        font.setWeight(QFont::DemiBold);
        // A font's pixel size is a whole number and must be above zero, hence the rounding and the
        // lower bound.
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
        return font;
    };
    const int flags = Qt::AlignHCenter | Qt::TextWordWrap;
    // A practically endless rectangle keeps word wrap from breaking lines, so only the text's own
    // line breaks count.
    const QRectF unlimited(0, 0, 1e7, 1e7);
    const QRectF reference = QFontMetricsF(fontAt(200)).boundingRect(unlimited, flags, text);
    // Written as a negation so that a width that is not a number is refused along with zero,
    // before the division below.
    if (!(reference.width() > 0)) return std::nullopt;
    // Width grows about in step with letter size: 2400 px wide at size 200 gives 160, while 100 px
    // wide would give 3840 and is held at 1000.
    const double size = std::min(200.0 * 1920.0 / reference.width(), 1000.0);
    const QFont font = fontAt(size);
    // Measured again because rounding and font hinting keep the width from scaling exactly. At
    // size 160 the margin is 16, so the image is 32 px wider and 16 px higher than the text.
    const QRectF measured = QFontMetricsF(font).boundingRect(unlimited, flags, text);
    const int margin = static_cast<int>(std::ceil(size * 0.1));
    const int textWidth = static_cast<int>(std::ceil(measured.width()));
    const int textHeight = static_cast<int>(std::ceil(measured.height()));
    const int width = margin + margin + textWidth;
    const int height = margin + textHeight;
    if (width <= 0 || height <= 0) return std::nullopt;
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(margin, 0, textWidth, textHeight), flags, text);
    painter.end();
    return image;
}

}  // namespace tolvek::viewmodel
