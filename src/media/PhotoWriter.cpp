/*
 * Turns a location, a venue and a show name into photo metadata and writes an image with it as a
 * JPEG. The builders produce plain values in which an empty text or an unset optional means "leave
 * the tag out", and the writer follows that field by field. Writing runs in three stages: the
 * image is encoded into memory, Exiv2 adds the metadata to those bytes, and only the finished
 * bytes go to disk. The Exiv2 stage is serialized by one mutex for the whole process; the other
 * stages share no state.
 */
#include "PhotoWriter.h"

#include <QBuffer>
#include <QLocale>
#include <QSaveFile>
#include <QTimeZone>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <cmath>
#include <mutex>

#pragma GCC diagnostic ignored "-Wdeprecated-declarations"  // exiv2 0.27 hands out std::auto_ptr

namespace tolvek::media {

namespace {

// A missing text and a blank one both become an empty string, so later code needs only isEmpty().
QString trimmed(const std::optional<QString>& text) { return text ? text->trimmed() : QString(); }

// UTF-8 bytes of a text cut to at most `maxBytes` without splitting a character
// (the IIM fields have byte limits).
std::string iimText(const QString& text, int maxBytes) {
    QByteArray bytes = text.toUtf8();
    if (bytes.size() <= maxBytes) return bytes.toStdString();
    // `bytes[cut]` is the first byte dropped. If it is a continuation byte, its character
    // straddles the limit, so the cut moves back to that character's start. With a limit of 3,
    // "abé" (61 62 C3 A9) has A9 at index 3; the cut moves to 2 and "ab" is left.
    int cut = maxBytes;
    while (cut > 0 && (static_cast<uint8_t>(bytes[cut]) & 0xC0) == 0x80) --cut;  // continuation byte
    return bytes.left(cut).toStdString();
}

// An unsigned fraction in the text form that Exiv2 parses: 12.3456 with denominator 1000 gives
// "12346/1000". The value must not be negative, since it is cast to an unsigned integer; signs
// travel in the separate reference tags.
std::string rational(double value, int denominator) {
    const double scaled = std::round(value * denominator);
    return std::to_string(static_cast<uint64_t>(scaled)) + "/" + std::to_string(denominator);
}

// Degrees as EXIF degrees, minutes, seconds.
std::string dms(double degrees) {
    // Takes absolute degrees. 48.8583 gives 48 degrees, 51.498 minutes of which 51 are whole, and
    // 0.498 × 60 = 29.88 seconds: "48/1 51/1 29880000/1000000".
    const double d = std::floor(degrees);
    const double minutesTotal = (degrees - d) * 60.0;
    const double m = std::floor(minutesTotal);
    const double s = (minutesTotal - m) * 60.0;
    return rational(d, 1) + " " + rational(m, 1) + " " + rational(s, 1'000'000);
}

// Signed degrees as an XMP GPS coordinate ("DDD,MM.mmmmmmK").
std::string xmpCoordinate(double degrees, char positive, char negative) {
    // The sign becomes the letter and zero counts as positive: -33.8568 with 'N' and 'S' gives
    // "33,51.408000S".
    const double a = std::abs(degrees);
    const double d = std::floor(a);
    const double minutes = (a - d) * 60.0;
    char text[48];
    std::snprintf(text, sizeof text, "%d,%.6f%c", static_cast<int>(d), minutes, degrees >= 0 ? positive : negative);
    return text;
}

// A function-local static is constructed on first use, and the language makes that safe when
// several threads arrive together.
std::mutex& exivMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

bool PhotoIptcMetadata::isEmpty() const {
    return subLocation.isEmpty() && objectName.isEmpty() && city.isEmpty() && countryPrimaryLocationCode.isEmpty() &&
           headline.isEmpty() && extEvent.isEmpty() && source.isEmpty() && !extLocationGPSLatitude &&
           !extLocationGPSLongitude;
}

PhotoGpsMetadata photoGPSDictionary(const PhotoLocation& location) {
    PhotoGpsMetadata gps;
    gps.latitude = std::abs(location.latitude);
    gps.latitudeRef = location.latitude >= 0 ? QStringLiteral("N") : QStringLiteral("S");
    gps.longitude = std::abs(location.longitude);
    gps.longitudeRef = location.longitude >= 0 ? QStringLiteral("E") : QStringLiteral("W");
    // Without a known altitude both optionals stay unset, and the writer then leaves out both
    // altitude tags.
    if (location.verticalAccuracy >= 0) {
        gps.altitude = std::abs(location.altitude);
        gps.altitudeRef = location.altitude >= 0 ? 0 : 1;
    }
    // EXIF wants the GPS date and time in UTC, so both stamps come from the same converted value
    // and cannot disagree around midnight.
    const QDateTime utc = location.timestamp.toTimeZone(QTimeZone::utc());
    const QLocale c = QLocale::c();
    gps.dateStamp = c.toString(utc, QStringLiteral("yyyy:MM:dd"));
    // "zzz" yields milliseconds and the fixed zeros extend them to six digits, as in
    // "12:34:56.789000".
    gps.timeStamp = c.toString(utc, QStringLiteral("HH:mm:ss.zzz")) + QStringLiteral("000");
    return gps;
}

PhotoIptcMetadata photoIPTCDictionary(const std::optional<QString>& venueName, const std::optional<QString>& town,
                                      const std::optional<QString>& showName,
                                      const std::optional<PhotoLocation>& location, const QString& countryCode,
                                      const QString& source) {
    const QString venue = trimmed(venueName), city = trimmed(town), show = trimmed(showName);
    const QString country = countryCode.trimmed(), origin = source.trimmed();
    PhotoIptcMetadata iptc;
    // A show name, location or source alone makes no record; the empty result tells
    // `makePhotoMetadata` to leave `iptc` unset.
    if (venue.isEmpty() && city.isEmpty()) return iptc;
    iptc.subLocation = venue;
    // The venue fills two fields because the writer cuts them differently: 64 bytes for the object
    // name, 32 for the sublocation.
    iptc.objectName = venue;
    iptc.city = city;
    iptc.countryPrimaryLocationCode = country;
    iptc.headline = show;
    iptc.extEvent = show;
    iptc.source = origin;
    if (location) {
        // The sign is kept here, unlike in the GPS record, because `xmpCoordinate` derives the
        // letter from it.
        iptc.extLocationGPSLatitude = location->latitude;
        iptc.extLocationGPSLongitude = location->longitude;
    }
    return iptc;
}

QString photoUserComment(const QString& cuePart, bool isManual) {
    return QStringLiteral("Q") + cuePart +
           (isManual ? QStringLiteral(" by Tolvek Photo") : QStringLiteral(" by Tolvek Snap"));
}

PhotoMetadata makePhotoMetadata(const QString& userComment, const std::optional<PhotoLocation>& location,
                                const QString& venueName, const QString& venueTown, const QString& venueCountry,
                                const QString& showName) {
    // `capturedAt` stays invalid here; unless the caller sets it, the photo is written without its
    // date tags.
    PhotoMetadata metadata;
    metadata.userComment = userComment;
    if (location) metadata.gps = photoGPSDictionary(*location);
    // An unknown country stays unknown: no country code is made up for it.
    auto iptc = photoIPTCDictionary(venueName, venueTown, showName, location, venueCountry, QStringLiteral("Tolvek"));
    if (!iptc.isEmpty()) metadata.iptc = std::move(iptc);
    return metadata;
}

bool writePhotoJpeg(const QImage& image, const QString& path, const PhotoMetadata& metadata, QString* error,
                    int quality) {
    auto fail = [&](const QString& text) {
        if (error) *error = text;
        return false;
    };
    if (image.isNull()) return fail(QStringLiteral("The photo has no picture"));
    QByteArray jpeg;
    {
        // The inner scope closes the buffer before `jpeg` is read below.
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        // JPEG has no alpha: flatten onto the RGB the picture shows.
        if (!image.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPG", quality))
            return fail(QStringLiteral("The photo cannot be encoded as JPEG"));
    }
    QByteArray finished;
    try {
        // Held to the end of the try block, so one photo at a time passes through Exiv2, whose XMP
        // toolkit has global state. Encoding and the disk write stay outside the lock.
        std::lock_guard lock(exivMutex());
        static std::once_flag xmpReady;
        std::call_once(xmpReady, [] { Exiv2::XmpParser::initialize(); });
        auto file = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(jpeg.constData()), jpeg.size());
        if (!file.get()) return fail(QStringLiteral("The photo cannot be opened for metadata"));
        file->readMetadata();

        Exiv2::ExifData exif;
        const QByteArray comment = metadata.userComment.toUtf8();
        // Exiv2 takes the comment's character set from the "charset=" prefix, so plain Ascii is
        // declared only when every byte is below 0x80.
        bool ascii = std::all_of(comment.begin(), comment.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
        exif["Exif.Photo.UserComment"] =
            std::string(ascii ? "charset=Ascii " : "charset=Unicode ") + comment.toStdString();
        if (metadata.capturedAt.isValid()) {
            // Local time as a camera writes it, with its offset from UTC.
            const QDateTime local = metadata.capturedAt.toLocalTime();
            const std::string when = local.toString(QStringLiteral("yyyy:MM:dd HH:mm:ss")).toStdString();
            // Minutes east of UTC. The sign is written separately and the digits come from the
            // absolute value: -12600 seconds is -210 minutes, which gives "-03:30".
            const int offset = local.offsetFromUtc() / 60;
            const std::string zone = QStringLiteral("%1%2:%3")
                                         .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                                         .arg(std::abs(offset) / 60, 2, 10, QLatin1Char('0'))
                                         .arg(std::abs(offset) % 60, 2, 10, QLatin1Char('0'))
                                         .toStdString();
            // These digits are a decimal fraction, so the leading zeros matter: 7 ms must be
            // "007", as "7" would read as 0.7 s.
            const std::string subSeconds = QStringLiteral("%1").arg(local.time().msec(), 3, 10, QLatin1Char('0')).toStdString();
            exif["Exif.Image.DateTime"] = when;
            exif["Exif.Photo.DateTimeOriginal"] = when;
            exif["Exif.Photo.DateTimeDigitized"] = when;
            exif["Exif.Photo.OffsetTime"] = zone;
            exif["Exif.Photo.OffsetTimeOriginal"] = zone;
            exif["Exif.Photo.OffsetTimeDigitized"] = zone;
            exif["Exif.Photo.SubSecTimeOriginal"] = subSeconds;
        }
        if (const auto& gps = metadata.gps) {
            // The tag holds four bytes, not text, so the numbers are parsed into a byte value
            // first.
            Exiv2::DataValue version(Exiv2::unsignedByte);
            version.read("2 2 0 0");
            exif["Exif.GPSInfo.GPSVersionID"] = version;
            exif["Exif.GPSInfo.GPSLatitudeRef"] = gps->latitudeRef.toStdString();
            Exiv2::URationalValue lat, lon;
            lat.read(dms(gps->latitude));
            lon.read(dms(gps->longitude));
            exif["Exif.GPSInfo.GPSLatitude"] = lat;
            exif["Exif.GPSInfo.GPSLongitudeRef"] = gps->longitudeRef.toStdString();
            exif["Exif.GPSInfo.GPSLongitude"] = lon;
            // The altitude is stored without its sign, so it is written only together with the
            // reference that says above or below sea level.
            if (gps->altitude && gps->altitudeRef) {
                Exiv2::DataValue ref(Exiv2::unsignedByte);
                ref.read(std::to_string(*gps->altitudeRef));
                exif["Exif.GPSInfo.GPSAltitudeRef"] = ref;
                Exiv2::URationalValue altitude;
                altitude.read(rational(*gps->altitude, 1000));
                exif["Exif.GPSInfo.GPSAltitude"] = altitude;
            }
            if (!gps->dateStamp.isEmpty()) exif["Exif.GPSInfo.GPSDateStamp"] = gps->dateStamp.toStdString();
            const QStringList hms = gps->timeStamp.split(u':');
            // The stamp is split back into numbers because EXIF stores the time as three
            // fractions: "56.789000" becomes 56789000/1000000. A stamp that does not have three
            // parts writes no time tag.
            if (hms.size() == 3) {
                Exiv2::URationalValue time;
                time.read(rational(hms[0].toDouble(), 1) + " " + rational(hms[1].toDouble(), 1) + " " +
                          rational(hms[2].toDouble(), 1'000'000));
                exif["Exif.GPSInfo.GPSTimeStamp"] = time;
            }
        }
        file->setExifData(exif);

        Exiv2::IptcData iptcData;
        Exiv2::XmpData xmp;
        if (const auto& iptc = metadata.iptc) {
            iptcData["Iptc.Envelope.CharacterSet"] = std::string("\x1b%G");  // UTF-8
            // An empty text creates no dataset at all, which keeps "absent" distinct from "present
            // but empty".
            auto put = [&](const char* key, const QString& text, int maxBytes) {
                if (!text.isEmpty()) iptcData[key] = iimText(text, maxBytes);
            };
            put("Iptc.Application2.ObjectName", iptc->objectName, 64);
            put("Iptc.Application2.SubLocation", iptc->subLocation, 32);
            put("Iptc.Application2.City", iptc->city, 32);
            put("Iptc.Application2.CountryCode", iptc->countryPrimaryLocationCode, 3);
            put("Iptc.Application2.Headline", iptc->headline, 256);
            put("Iptc.Application2.Source", iptc->source, 32);
            // The event is a language alternative in XMP, so the text needs a language qualifier
            // in front.
            if (!iptc->extEvent.isEmpty()) xmp["Xmp.iptcExt.Event"] = "lang=x-default " + iptc->extEvent.toStdString();
            if (iptc->extLocationGPSLatitude && iptc->extLocationGPSLongitude) {
                // The nested XMP value is built from the outside in: the bag, then its first item
                // as a struct (XMP counts from 1), then the fields by path. `node` can be reused
                // because `add` stores a copy, but its array type must be cleared before it
                // describes the struct.
                Exiv2::XmpTextValue node;
                node.setXmpArrayType(Exiv2::XmpValue::xaBag);
                xmp.add(Exiv2::XmpKey("Xmp.iptcExt.LocationCreated"), &node);
                node.setXmpArrayType(Exiv2::XmpValue::xaNone);
                node.setXmpStruct();
                xmp.add(Exiv2::XmpKey("Xmp.iptcExt.LocationCreated[1]"), &node);
                xmp["Xmp.iptcExt.LocationCreated[1]/iptcExt:GPSLatitude"] =
                    xmpCoordinate(*iptc->extLocationGPSLatitude, 'N', 'S');
                xmp["Xmp.iptcExt.LocationCreated[1]/iptcExt:GPSLongitude"] =
                    xmpCoordinate(*iptc->extLocationGPSLongitude, 'E', 'W');
            }
        }
        file->setIptcData(iptcData);
        file->setXmpData(xmp);
        // The set calls above change only the object in memory; this one rebuilds the JPEG, so it
        // must come after all three.
        file->writeMetadata();

        // The image was opened from memory, so the rewritten JPEG is in its io object and has to
        // be read back from there.
        Exiv2::BasicIo& io = file->io();
        if (io.open() != 0) return fail(QStringLiteral("The photo metadata cannot be written"));
        const long size = io.size();
        finished.resize(size);
        const long read = io.read(reinterpret_cast<Exiv2::byte*>(finished.data()), size);
        io.close();
        if (read != size) return fail(QStringLiteral("The photo metadata cannot be written"));
    } catch (const Exiv2::AnyError& e) {
        return fail(QStringLiteral("The photo metadata cannot be written: %1").arg(QString::fromStdString(e.what())));
    }

    // QSaveFile writes to a temporary file and renames it over `path` in `commit`. Returning
    // earlier discards the temporary file.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly)) return fail(out.errorString());
    if (out.write(finished) != finished.size() || !out.commit()) return fail(out.errorString());
    return true;
}

}  // namespace tolvek::media
