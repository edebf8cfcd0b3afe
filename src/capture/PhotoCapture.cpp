/*
 * Takes the newest video frame, converts it to an RGB image, turns it upright, draws the overlay
 * on it and writes it as a JPEG. The frame, the overlay snapshot, the location and the callback
 * are all gathered in capture(), so the file name, metadata and picture describe the same moment.
 * Only the folder, the file and the report are left to a task on the serial photo queue, which
 * works on its own copies.
 */
#include "capture/PhotoCapture.h"

#include "media/PixelConversion.h"

#include "capture/CaptureCoordinator.h"
#include "capture/CaptureLog.h"
#include "capture/MediaFolders.h"
#include "capture/RecordingFileNames.h"
#include "overlay/OverlayFullFramePainter.h"

#include <QDir>
#include <QFile>
#include <QTransform>
#include <QUrl>

namespace tolvek::capture {

// Positive angles turn clockwise, and the result takes the size of the turned picture: 1920x1080
// in portrait comes back as 1080x1920. A null image is returned as it is.
QImage uprightPhotoImage(const QImage& image, CaptureVideoOrientation orientation) {
    int degrees = 0;
    switch (orientation) {
        case CaptureVideoOrientation::landscapeRight:
            degrees = 0;
            break;
        case CaptureVideoOrientation::landscapeLeft:
            degrees = 180;
            break;
        case CaptureVideoOrientation::portrait:
            degrees = 90;
            break;
        case CaptureVideoOrientation::portraitUpsideDown:
            degrees = 270;
            break;
    }
    if (degrees == 0 || image.isNull()) return image;
    return image.transformed(QTransform().rotate(degrees));
}

media::PhotoMetadata photoMetadata(const OverlaySnapshot& snapshot, bool isManual,
                                   const std::optional<media::PhotoLocation>& location, const QString& venueName,
                                   const QString& venueTown, const QString& venueCountry) {
    // The comment uses the cue in its file name form: a cue number of "Q 12.5" becomes "12.5" and
    // then "12p5".
    const QString cuePart = cueNumberForFileName(photoCueLabel(snapshot));
    return media::makePhotoMetadata(media::photoUserComment(cuePart, isManual), location, venueName, venueTown,
                                    venueCountry, snapshot.showName);
}

PhotoLines externalPhotoLines() {
    return {QStringLiteral("[CaptureCoordinator] Failed to get CGImage from composed image"),
            QStringLiteral("[CaptureCoordinator] Failed to finalize external source photo: "),
            QStringLiteral("[CaptureCoordinator] External source photo saved to ")};
}

PhotoLines cameraPhotoLines() {
    return {QStringLiteral("Failed to get CGImage from composed image"),
            QStringLiteral("Failed to finalize image with metadata: "), QStringLiteral("Photo saved to ")};
}

PhotoCapture::PhotoCapture(CaptureCoordinator& engine, const OverlaySnapshotStore& overlayStore, const Clock& clock,
                           PhotoCaptureEnvironment environment)
    : engine_(engine),
      overlayStore_(overlayStore),
      clock_(clock),
      environment_(std::move(environment)),
      photoQueue_(std::make_unique<SerialQueue>("tolvek.photoWritingQueue")) {
    // Filled in once here, so that the write task can call photoFolder without testing it.
    if (!environment_.photoFolder)
        environment_.photoFolder = [](const QString& title, const QDateTime& date) {
            return mediaOutputDirectory(MediaKind::photo, title, date);
        };
}

// Queued tasks use this object's environment_, so they must have run before the members go.
PhotoCapture::~PhotoCapture() { waitForWrites(); }

void PhotoCapture::waitForWrites() {
    // The queue is serial, so an empty task that has run means that the tasks posted before it are
    // finished.
    photoQueue_->postSync([] {});
}

void PhotoCapture::setOrientation(CaptureVideoOrientation orientation) {
    // Portrait values are ignored and the last landscape side stays in force, so capture() turns a
    // picture by 0 or 180 degrees only.
    if (orientation == CaptureVideoOrientation::landscapeLeft || orientation == CaptureVideoOrientation::landscapeRight)
        lastLandscapeOrientation_ = orientation;
}

void PhotoCapture::capture(bool isManual) {
    const media::VideoFrame frame = engine_.session().photoOutput().newestFrame();
    if (frame.isNull()) return;  // no picture yet: nothing to take
    const QDateTime capturedAt = clock_.wallClockNow();
    QImage picture;
    if (frame.format() == media::PixelFormat::bgra) {
        // A deep copy, so that the picture no longer depends on the frame's memory.
        picture = frame.asImage().copy();
    } else {
        // The camera's NV12 picture, turned into RGB for the photo only.
        picture = QImage(frame.width(), frame.height(), QImage::Format_ARGB32_Premultiplied);
        // The image is null when its memory could not be allocated; the test comes first so that
        // bits() is not used then. Either failure leaves a null picture, which is reported below.
        if (picture.isNull() ||
            !media::nv12ToBgra(frame.plane(0), frame.stride(0), frame.plane(1), frame.stride(1), picture.bits(),
                               static_cast<int>(picture.bytesPerLine()), frame.width(), frame.height()))
            picture = QImage();
    }
    if (picture.isNull()) {
        printCaptureLine(
            QStringLiteral("[CaptureCoordinator] Failed to create CGImage from virtual camera pixel buffer"));
        return;
    }
    // Must come before the overlay is composed, otherwise the overlay would be turned along with
    // the picture.
    picture = uprightPhotoImage(picture, lastLandscapeOrientation_);

    const SharedOverlaySnapshot newest = overlayStore_.latestSnapshot();
    // One copy serves the name, the metadata and the overlay, even if a newer snapshot arrives
    // meanwhile. The placeholder stands in when the store has none yet.
    const OverlaySnapshot snapshot = newest ? *newest : OverlaySnapshot::placeholder();
    const QString fileName = photoFileName(capturedAt, snapshot, photoCueLabel(snapshot), isManual);

    const auto place = engine_.locationMetadata();
    std::optional<media::PhotoLocation> location;
    if (place.location) {
        media::PhotoLocation fix;
        fix.latitude = place.location->first;
        fix.longitude = place.location->second;
        // The location is stamped with the time of the photo.
        fix.timestamp = capturedAt;
        location = fix;
    }
    media::PhotoMetadata metadata =
        photoMetadata(snapshot, isManual, location, place.venueName, place.venueTown, place.venueCountry);
    metadata.capturedAt = capturedAt;
    // Copied on the main thread, so that the write task does not have to reach into the engine.
    const auto onReady = engine_.callbacks().onPhotoOutputReady;
    // The lines name the picture's source: a network input's still, or the camera's photo.
    const PhotoLines lines = engine_.externalSources().activeToken() ? externalPhotoLines() : cameraPhotoLines();

    // Composed here, written off the main thread.
    const QImage composed = renderSnapshotImage(picture, snapshot, capturedAt.toUTC());
    // Everything is captured by value except this, which the destructor keeps valid by waiting.
    photoQueue_->post([this, composed, snapshot, metadata, capturedAt, fileName, onReady, lines] {
        const QString folder = environment_.photoFolder(snapshot.showName, capturedAt);
        // mkpath also succeeds when the folder exists already. An empty folder name means that
        // there is nowhere to write, and the photo is dropped with a line in the log.
        if (folder.isEmpty() || !QDir().mkpath(folder)) {
            printCaptureLine(
                QStringLiteral("[CaptureCoordinator][Catalyst] Failed to prepare photo output directory: ") +
                (folder.isEmpty() ? QStringLiteral("no media folder") : folder));
            return;
        }
        const QString path = QDir(folder).filePath(fileName);
        if (composed.isNull()) {
            printCaptureLine(lines.noImage);
            return;
        }
        QString error;
        if (!media::writePhotoJpeg(composed, path, metadata, &error)) {
            printCaptureLine(lines.notWritten + error);
            return;
        }
        // Reached only after a successful write, so the receiver is never told of a file that
        // failed. It is called on the photo queue.
        if (onReady) onReady(CapturePhotoOutput{QUrl::fromLocalFile(path), capturedAt, fileName});
        printCaptureLine(lines.saved + path);
    });
}

}  // namespace tolvek::capture
