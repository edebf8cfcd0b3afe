// Camera controls, input devices, the watermark image and the network video
// input selection.

#include "viewmodel/CameraViewModel.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>
#include <QTextOption>

#include <cmath>

namespace tolvek::viewmodel {

// ---- Camera controls ----

void CameraViewModel::applyExposureSettings() {
    if (isExposureAuto_)
        coordinator_->enableAutoExposure();
    else
        coordinator_->setExposureBias(static_cast<float>(exposureBias_));
}

void CameraViewModel::applyWhiteBalanceSettings() {
    if (isWhiteBalanceAuto_)
        coordinator_->enableAutoWhiteBalance();
    else
        coordinator_->setWhiteBalanceTemperature(static_cast<float>(whiteBalanceTemperature_));
}

void CameraViewModel::handleSessionInterrupted() {
    // Without a camera the recording cannot go on: finish what was written.
    if (isRecording_) stopRecording();
}

bool CameraViewModel::selectVideoInput(const QString& id) {
    if (!coordinator_->selectVideoInput(id)) return false;
    assign(selectedVideoInputOptionID_, std::optional<QString>(id),
           &CameraViewModel::selectedVideoInputOptionIDChanged);
    return true;
}

bool CameraViewModel::selectAudioInput(const QString& id) {
    if (!coordinator_->selectAudioInput(id)) return false;
    assign(selectedAudioInputOptionID_, std::optional<QString>(id),
           &CameraViewModel::selectedAudioInputOptionIDChanged);
    updateAudioMeteringMode();
    return true;
}

void CameraViewModel::updateAudioMeteringMode() {
    AudioMeteringMode mode;
    const bool networkAudio = isNetworkInputActive_ && !(oscSettings_ && oscSettings_->useInternalMicForExtRecording());
    if (networkAudio) {
        mode.kind = AudioMeteringMode::Kind::externalSource;
    } else if (selectedAudioInputOptionID_) {
        mode.kind = AudioMeteringMode::Kind::coreAudioDevice;
        mode.deviceID = *selectedAudioInputOptionID_;
    }
    audioMeteringMode_ = mode;
}

// ---- Watermark ----

void CameraViewModel::updateWatermark(const QString& text, const std::optional<QByteArray>& imageData) {
    std::optional<QImage> image;
    bool isText = false;
    if (!text.trimmed().isEmpty()) {
        image = renderWatermarkText(text);
        isText = true;
    } else if (imageData) {
        QImage decoded;
        if (decoded.loadFromData(*imageData) && !decoded.isNull()) image = decoded;
    }
    watermarkImage_ = image;
    emit watermarkImageChanged();
    assign(watermarkIsText_, isText, &CameraViewModel::watermarkIsTextChanged);
    ++watermarkVersion_;
}

std::optional<QImage> CameraViewModel::renderWatermarkText(const QString& text) {
    auto fontAt = [](double size) {
        QFont font = QGuiApplication::font();
        font.setWeight(QFont::DemiBold);
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
        return font;
    };
    const int flags = Qt::AlignHCenter | Qt::TextWordWrap;
    const QRectF unlimited(0, 0, 1e7, 1e7);
    const QRectF reference = QFontMetricsF(fontAt(200)).boundingRect(unlimited, flags, text);
    if (!(reference.width() > 0)) return std::nullopt;
    const double size = std::min(200.0 * 1920.0 / reference.width(), 1000.0);
    const QFont font = fontAt(size);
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

// ---- Network video input ----

void CameraViewModel::setNetworkVideoInput(NetworkVideoInput* input) {
    for (const auto& connection : networkInputConnections_) disconnect(connection);
    networkInputConnections_.clear();
    networkInput_ = input;
    if (!input) return;
    auto syncSources = [this] {
        if (!networkInput_) return;
        assign(networkSourceNames_, networkInput_->sourceNames(), &CameraViewModel::networkSourceNamesChanged);
    };
    auto syncState = [this] {
        if (!networkInput_) return;
        assign(networkInputState_, networkInput_->state(), &CameraViewModel::networkInputStateChanged);
    };
    syncSources();
    syncState();
    networkInputConnections_.append(connect(input, &NetworkVideoInput::sourceNamesChanged, this, syncSources));
    networkInputConnections_.append(connect(input, &NetworkVideoInput::stateChanged, this, syncState));
    networkInputConnections_.append(connect(input, &QObject::destroyed, this, [this] {
        networkInput_ = nullptr;
        assign(isNetworkInputActive_, false, &CameraViewModel::isNetworkInputActiveChanged);
    }));
}

void CameraViewModel::applyCameraInputSource() {
    pendingNetworkActivation_ = false;
    const auto source = oscSettings_ ? oscSettings_->cameraInputSource() : OSCSettings::CameraInputSource::device;
    std::optional<QString> name;
    if (oscSettings_ && source == OSCSettings::CameraInputSource::ndi) name = oscSettings_->selectedNDISourceName();
    if (oscSettings_ && source == OSCSettings::CameraInputSource::omt) name = oscSettings_->selectedOMTSourceAddress();
    const bool wantsNetwork = source != OSCSettings::CameraInputSource::device && name && !name->isEmpty();
    if (!wantsNetwork || !networkInput_) {
        if (networkInput_ && isNetworkInputActive_) networkInput_->stopReceiving();
        assign(isNetworkInputActive_, false, &CameraViewModel::isNetworkInputActiveChanged);
        updateAudioMeteringMode();
        return;
    }
    if (!isSessionReady_) {
        // The capture side is not ready for an external source yet.
        pendingNetworkActivation_ = true;
        return;
    }
    networkInput_->startReceiving(*name, oscSettings_->useInternalMicForExtRecording());
    assign(isNetworkInputActive_, true, &CameraViewModel::isNetworkInputActiveChanged);
    updateAudioMeteringMode();
    if (!displayLinkActive_) {
        startDisplayLink();
        updateOverlaySnapshot();
    }
}

}  // namespace tolvek::viewmodel
