// Camera controls, input devices, the watermark image and the network video
// input selection.

#include "viewmodel/CameraViewModel.h"

#include "model/WatermarkImage.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QTextOption>

#include <cmath>

namespace tolvek::viewmodel {

// ---- Camera controls ----

void CameraViewModel::applyExposureSettings() {
    // Only the value handed to the capture side is limited: exposureBias_ keeps what was set, so a
    // stored 6.0 is sent as 4.0.
    if (isExposureAuto_)
        coordinator_->enableAutoExposure();
    else
        coordinator_->setExposureBias(static_cast<float>(std::clamp(exposureBias_, -4.0, 4.0)));
}

void CameraViewModel::applyWhiteBalanceSettings() {
    // As with the exposure, the limit applies to the value sent and not to the stored one: 9000
    // goes out as 8000.
    if (isWhiteBalanceAuto_)
        coordinator_->enableAutoWhiteBalance();
    else
        coordinator_->setWhiteBalanceTemperature(
            static_cast<float>(std::clamp(whiteBalanceTemperature_, 2500.0, 8000.0)));
}

void CameraViewModel::sessionDidStartRunning() {
    // Both steps run only when needed: a clock already set is kept until sessionDidStopRunning
    // clears it, and applyCameraInputSource may have started the display link before the session
    // ran.
    if (!synchronizationClock_) synchronizationClock_ = &scheduler_;
    if (!displayLinkActive_) startDisplayLink();
}

void CameraViewModel::sessionDidStopRunning() { synchronizationClock_ = nullptr; }

void CameraViewModel::sessionWasInterrupted() {
    // Without a camera the recording cannot go on: finish what was written.
    if (isRecording_) stopRecording();
}

// Only the session starts again; a recording that the interruption ended is not resumed here.
void CameraViewModel::sessionInterruptionEnded() { coordinator_->startSession(); }

void CameraViewModel::sessionRuntimeError(bool mediaServicesWereReset) {
    // Any other runtime error leaves the session configuration as it is.
    if (mediaServicesWereReset) coordinator_->configureSession();
}

void CameraViewModel::updateZoomBounds(const std::optional<AvailableCameraLens>& lens, bool reset) {
    // Without a lens the range shrinks to 1 to 1, and a pinch in progress is dropped because its
    // start factor belonged to the lens that is gone.
    if (!lens) {
        zoomBounds_ = CameraZoomBounds{1.0, 1.0};
        assign(currentZoomFactor_, 1.0, &CameraViewModel::currentZoomFactorChanged);
        pinchStartZoomFactor_.reset();
        setIsZoomGestureActive(false);
        return;
    }
    zoomBounds_ = coordinator_->zoomBounds(*lens);
    // With a range of 1 to 5, 0.5 becomes 1 and 8 becomes 5. Should the minimum ever exceed the
    // maximum, this form still gives the maximum, where std::clamp would be undefined.
    auto clamped = [this](double value) { return std::min(std::max(value, zoomBounds_.minimum), zoomBounds_.maximum); };
    // A reset writes the lens's own factor to the device and forgets the pinch start; otherwise
    // the device's factor is only read, and a running pinch keeps its start value.
    if (reset) {
        const double factor = clamped(lens->digitalZoomFactor);
        assign(currentZoomFactor_, factor, &CameraViewModel::currentZoomFactorChanged);
        coordinator_->setZoomFactor(factor, *lens);
        pinchStartZoomFactor_.reset();
    } else {
        assign(currentZoomFactor_, clamped(coordinator_->currentZoomFactor(*lens)),
               &CameraViewModel::currentZoomFactorChanged);
    }
}

bool CameraViewModel::selectVideoInput(const QString& id) {
    if (isRecording_) return false;
    // The coordinator is asked first, so a refused input leaves the published selection as it was.
    if (!coordinator_->selectVideoInput(id)) return false;
    assign(selectedVideoInputOptionID_, std::optional<QString>(id),
           &CameraViewModel::selectedVideoInputOptionIDChanged);
    return true;
}

bool CameraViewModel::selectAudioInput(const QString& id) {
    if (isRecording_) return false;
    if (!coordinator_->selectAudioInput(id)) return false;
    assign(selectedAudioInputOptionID_, std::optional<QString>(id),
           &CameraViewModel::selectedAudioInputOptionIDChanged);
    // Must follow the assignment above: the mode is derived through effectiveInputs(), which reads
    // the selected audio ID.
    updateAudioMeteringMode();
    return true;
}

void CameraViewModel::updateAudioMeteringMode() {
    AudioMeteringMode mode;
    const EffectiveInputs inputs = effectiveInputs();
    // Embedded network audio has no device to name. Device audio with a blank ID matches neither
    // branch and keeps the default mode.
    if (inputs.audio != EffectiveInputs::Audio::device) {
        mode.kind = AudioMeteringMode::Kind::externalSource;
    } else if (!inputs.audioID.trimmed().isEmpty()) {
        mode.kind = AudioMeteringMode::Kind::coreAudioDevice;
        mode.deviceID = inputs.audioID.trimmed();
    }
    // Network inputs call this on each change of their sources or state, so an unchanged mode must
    // not empty the levels on show.
    if (mode == audioMeteringMode_) return;
    audioMeteringMode_ = mode;
    assign(audioMeterLevels_, QList<float>(), &CameraViewModel::audioMeterLevelsChanged);
    // The next buffer is measured at once.
    audioLevelMonitor_->resetLastProcessTime();
}

// ---- Watermark ----

void CameraViewModel::updateWatermark(const QString& text, const std::optional<QByteArray>& imageData) {
    std::optional<QImage> image;
    bool isText = false;
    // Text wins over an image, and text of spaces alone counts as none. With neither, the image
    // stays empty, which removes the current watermark.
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
    assign(watermarkIsText_, isText, &CameraViewModel::watermarkIsTextChanged);
    // Counts each update, even one that gives the same picture or none.
    ++watermarkVersion_;
}

std::optional<QImage> CameraViewModel::renderWatermarkText(const QString& text) {
    auto fontAt = [](double size) {
        QFont font = QGuiApplication::font();
        font.setWeight(QFont::DemiBold);
        // QFont takes only pixel sizes above zero, hence the floor of 1 after rounding.
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
        return font;
    };
    const int flags = Qt::AlignHCenter | Qt::TextWordWrap;
    // The rectangle is so large that word wrap has no cause to act; lines break where the text
    // itself has line breaks.
    const QRectF unlimited(0, 0, 1e7, 1e7);
    const QRectF reference = QFontMetricsF(fontAt(200)).boundingRect(unlimited, flags, text);
    // Text without a visible width gives no picture; this also keeps the division below from
    // dividing by zero.
    if (!(reference.width() > 0)) return std::nullopt;
    // Scales the text towards 1920 pixels wide: 800 wide at size 200 gives 480, while 100 wide
    // would give 3840 and is held at 1000.
    const double size = std::min(200.0 * 1920.0 / reference.width(), 1000.0);
    const QFont font = fontAt(size);
    // Measured again at the final size, since glyph widths do not scale exactly with the font
    // size.
    const QRectF measured = QFontMetricsF(font).boundingRect(unlimited, flags, text);
    const int margin = static_cast<int>(std::ceil(size * 0.1));
    const int textWidth = static_cast<int>(std::ceil(measured.width()));
    const int textHeight = static_cast<int>(std::ceil(measured.height()));
    // The margin lies left, right and below, with none above: size 480 has a margin of 48, so text
    // 1920 wide makes an image 2016 wide.
    const int width = margin + margin + textWidth;
    const int height = margin + textHeight;
    if (width <= 0 || height <= 0) return std::nullopt;
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels until it is filled.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(margin, 0, textWidth, textHeight), flags, text);
    // Painting must end before the image is handed out, while the painter still exists.
    painter.end();
    return image;
}

}  // namespace tolvek::viewmodel
