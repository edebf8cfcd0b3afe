#pragma once
// What the overlay shows beside the console state: the remote overlay
// picture, QLab's cue markers and the watermark (a text drawn as a picture,
// or a stored picture), with a version that counts every rebuild.
//
// Thread: main thread only.

#include "model/QLabCueMarker.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace tolvek::viewmodel {

class OverlayContent : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<tolvek::QLabCueMarker> qlabCueMarkers READ qlabCueMarkers WRITE setQlabCueMarkers NOTIFY
                   qlabCueMarkersChanged)
    Q_PROPERTY(std::optional<QImage> remoteOverlayImage READ remoteOverlayImage WRITE setRemoteOverlayImage NOTIFY
                   remoteOverlayImageChanged)
    Q_PROPERTY(std::optional<QImage> watermarkImage READ watermarkImage NOTIFY watermarkImageChanged)
    Q_PROPERTY(bool watermarkIsText READ watermarkIsText NOTIFY watermarkIsTextChanged)

public:
    OverlayContent() = default;

    QList<QLabCueMarker> qlabCueMarkers() const { return qlabCueMarkers_; }
    // Notifies on a change.
    void setQlabCueMarkers(const QList<QLabCueMarker>& markers);
    std::optional<QImage> remoteOverlayImage() const { return remoteOverlayImage_; }
    // Notifies on every assignment.
    void setRemoteOverlayImage(const std::optional<QImage>& value);

    // A watermark text wins over the picture; a picture that does not decode
    // (or declares a huge size) gives none. Counts a new version each time.
    void updateWatermark(const QString& text, const std::optional<QByteArray>& imageData);
    std::optional<QImage> watermarkImage() const { return watermarkImage_; }
    bool watermarkIsText() const { return watermarkIsText_; }
    int64_t watermarkVersion() const { return watermarkVersion_; }
    // The text in white semi-bold, about 1920 px wide (at most 1000 px
    // letters), with margins of a tenth of the letter size at the left, the
    // right and below; none for text that measures nothing.
    static std::optional<QImage> renderWatermarkText(const QString& text);

signals:
    void qlabCueMarkersChanged();
    void remoteOverlayImageChanged();
    void watermarkImageChanged();
    void watermarkIsTextChanged();

private:
    QList<QLabCueMarker> qlabCueMarkers_;
    std::optional<QImage> remoteOverlayImage_;
    std::optional<QImage> watermarkImage_;
    bool watermarkIsText_ = false;
    int64_t watermarkVersion_ = 0;
};

}  // namespace tolvek::viewmodel
