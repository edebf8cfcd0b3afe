#pragma once
// Photos: a manual photo or a cue snap from the newest frame of the picture
// path (the camera's, or the network source's while one is active), with the
// overlay of the moment burnt in by the full-frame painter, written as a JPEG
// into the "CueSnaps" folder of the show with its EXIF user comment, GPS and
// IPTC data, and reported through onPhotoOutputReady.
//
// The picture is turned upright by the capture orientation: landscape-right
// is the camera's own orientation (no turn), landscape-left is turned 180°,
// portrait 90° clockwise and portrait upside-down 90° anticlockwise.
//
// Threads: capture() on the main thread, where the overlay is composed; the
// file is written and reported on the photo writing queue. A photo asked for
// before any frame arrived (also of a network source that has just begun) is
// ignored.

#include "media/PhotoWriter.h"
#include "model/OverlaySnapshotStore.h"
#include "platform/Scheduler.h"
#include "platform/SerialQueue.h"

#include <QImage>

#include <functional>
#include <memory>
#include <optional>

namespace tolvek::capture {

class CaptureCoordinator;

enum class CaptureVideoOrientation : uint8_t { portrait, portraitUpsideDown, landscapeRight, landscapeLeft };

// The picture turned by the orientation it was taken in.
QImage uprightPhotoImage(const QImage& image, CaptureVideoOrientation orientation);

// The metadata of one photo: the comment of its cue and kind, GPS of the
// location (when given) and IPTC of the venue, show name and location.
media::PhotoMetadata photoMetadata(const OverlaySnapshot& snapshot, bool isManual,
                                   const std::optional<media::PhotoLocation>& location, const QString& venueName,
                                   const QString& venueTown, const QString& venueCountry);

// The lines a photo write prints: a network input's still and a camera photo
// say so differently.
struct PhotoLines {
    QString noImage;     // the composed picture has no image
    QString notWritten;  // followed by the writer's error
    QString saved;       // followed by the file's path
};
PhotoLines externalPhotoLines();
PhotoLines cameraPhotoLines();

struct PhotoCaptureEnvironment {
    // The folder of the show's photos on that date (created); empty: the
    // media folders' "CueSnaps" folder.
    std::function<QString(const QString& title, const QDateTime& date)> photoFolder;
};

class PhotoCapture {
public:
    PhotoCapture(CaptureCoordinator& engine, const OverlaySnapshotStore& overlayStore, const Clock& clock,
                 PhotoCaptureEnvironment environment = {});
    ~PhotoCapture();  // waits for photos being written

    // Main thread.
    void capture(bool isManual);
    void setOrientation(CaptureVideoOrientation orientation);
    // Waits until the photos asked for so far are written (tests, teardown).
    void waitForWrites();

private:
    CaptureCoordinator& engine_;
    const OverlaySnapshotStore& overlayStore_;
    const Clock& clock_;
    PhotoCaptureEnvironment environment_;
    CaptureVideoOrientation lastLandscapeOrientation_ = CaptureVideoOrientation::landscapeRight;  // main thread
    std::unique_ptr<SerialQueue> photoQueue_;
};

}  // namespace tolvek::capture
