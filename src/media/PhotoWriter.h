#pragma once
// Photo metadata (EXIF user comment, GPS, IPTC) and the JPEG photo writer.
//
// The metadata builders are pure functions. `writePhotoJpeg` encodes the
// image, adds the metadata through exiv2 (EXIF and GPS in the EXIF block,
// IPTC in the IIM block with UTF-8 declared, the IPTC Extension fields in
// XMP) and replaces the file at the path atomically. Any thread.

#include <QDateTime>
#include <QImage>
#include <QString>

#include <optional>

namespace tolvek::media {

struct PhotoLocation {
    double latitude = 0;           // degrees, north positive
    double longitude = 0;          // degrees, east positive
    double altitude = 0;           // metres above sea level
    double verticalAccuracy = -1;  // metres; negative when the altitude is unknown
    QDateTime timestamp;           // when the fix was taken
};

struct PhotoGpsMetadata {
    double latitude = 0;  // absolute degrees
    QString latitudeRef;  // "N" or "S"
    double longitude = 0;
    QString longitudeRef;            // "E" or "W"
    std::optional<double> altitude;  // absolute metres, only with a known altitude
    std::optional<int> altitudeRef;  // 0 above sea level, 1 below
    QString dateStamp;               // "yyyy:MM:dd", UTC
    QString timeStamp;               // "HH:mm:ss.SSSSSS", UTC
    bool operator==(const PhotoGpsMetadata&) const = default;
};

struct PhotoIptcMetadata {
    QString subLocation, objectName, city, countryPrimaryLocationCode, headline, extEvent, source;  // empty: absent
    std::optional<double> extLocationGPSLatitude, extLocationGPSLongitude;                          // signed degrees
    bool isEmpty() const;
    bool operator==(const PhotoIptcMetadata&) const = default;
};

struct PhotoMetadata {
    QString userComment;                    // EXIF user comment, always written
    QDateTime capturedAt;                   // EXIF DateTimeOriginal (local) with its offset; invalid: absent
    std::optional<PhotoGpsMetadata> gps;    // when a location is used
    std::optional<PhotoIptcMetadata> iptc;  // when not empty
};

PhotoGpsMetadata photoGPSDictionary(const PhotoLocation& location);

// Texts are trimmed; when venue name and town are both empty the result is empty.
PhotoIptcMetadata photoIPTCDictionary(const std::optional<QString>& venueName, const std::optional<QString>& town,
                                      const std::optional<QString>& showName,
                                      const std::optional<PhotoLocation>& location, const QString& countryCode,
                                      const QString& source);

// "Q" + cue part + " by Tolvek Photo" (manual) or " by Tolvek Snap" (cue snap).
QString photoUserComment(const QString& cuePart, bool isManual);

// The whole metadata of a photo: the comment, GPS when a location is given,
// IPTC from the venue (an empty country stays absent), the show name, the
// location and the source "Tolvek", when not empty.
PhotoMetadata makePhotoMetadata(const QString& userComment, const std::optional<PhotoLocation>& location,
                                const QString& venueName, const QString& venueTown, const QString& venueCountry,
                                const QString& showName);

// Writes the image as a JPEG with the metadata, replacing any file at `path`
// (the folder must exist). False with `error` set on failure; a failed write
// leaves any earlier file in place.
bool writePhotoJpeg(const QImage& image, const QString& path, const PhotoMetadata& metadata, QString* error = nullptr,
                    int quality = 90);

}  // namespace tolvek::media
