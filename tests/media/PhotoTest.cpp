// Photo metadata builders and the JPEG writer, the written metadata read back
// with exiftool.

#include "media/PhotoWriter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimeZone>

#include <cstdlib>
#include <QTimeZone>

using namespace tolvek;
using namespace tolvek::media;

namespace {

// Both coordinates sit away from zero and the latitude and altitude are negative, so a lost sign
// or a swapped hemisphere letter shows up. The parameter drives the altitude rule: a negative
// vertical accuracy means no altitude, while 0 still counts as valid.
PhotoLocation sydney(double verticalAccuracy = 5) {
    PhotoLocation l;
    l.latitude = -33.86;
    l.longitude = 151.2;
    l.altitude = -12.5;
    l.verticalAccuracy = verticalAccuracy;
    // The zone lies 11 hours ahead of UTC, so code that took the local clock would stamp hour 23
    // instead of 12. The date is 9 March in both zones and does not tell them apart.
    l.timestamp = QDateTime(QDate(2024, 3, 9), QTime(23, 5, 7, 250), QTimeZone(3600 * 11));  // 12:05:07.250 UTC
    return l;
}

// Returns the tags as one object: -j prints a JSON array with an entry for the file, -G1 puts the
// group before each key ("GPS:GPSLatitude") and -n gives plain numbers. The path stands in single
// quotes because a photo's name may hold a space, so it must not hold a quote itself. Output that
// isn't a JSON array gives an empty object, and later lookups then fail their comparisons instead
// of crashing.
QJsonObject exiftool(const QString& path) {
    QByteArray output;
    EXPECT_EQ(test::runCommand(QStringLiteral("exiftool -j -n -G1 -charset iptc=UTF8 '%1'").arg(path), &output), 0);
    const auto array = QJsonDocument::fromJson(output).array();
    return array.isEmpty() ? QJsonObject() : array[0].toObject();
}

QImage picture() {
    QImage image(96, 64, QImage::Format_ARGB32_Premultiplied);
    // QImage's constructor leaves the pixels uninitialised, so the whole picture is filled before
    // the rectangle is painted.
    image.fill(Qt::darkBlue);
    QPainter p(&image);
    p.fillRect(10, 10, 40, 30, Qt::yellow);
    return image;
}

}  // namespace

TEST(PhotoMetadata, GpsDictionaryFollowsTheLocation) {
    const auto gps = photoGPSDictionary(sydney());
    // The sign moves into the reference letter: -33.86 becomes 33.86 with "S", and 151.2 stays as
    // it is with "E".
    EXPECT_DOUBLE_EQ(gps.latitude, 33.86);
    EXPECT_EQ(gps.latitudeRef, "S");
    EXPECT_DOUBLE_EQ(gps.longitude, 151.2);
    EXPECT_EQ(gps.longitudeRef, "E");
    EXPECT_EQ(gps.altitude, 12.5);
    // Reference 1 means below sea level, which is where the minus of -12.5 goes.
    EXPECT_EQ(gps.altitudeRef, 1);
    EXPECT_EQ(gps.dateStamp, "2024:03:09");
    EXPECT_EQ(gps.timeStamp, "12:05:07.250000");

    // A negative accuracy must drop the value and its reference together, so that neither is left
    // without the other.
    const auto noAltitude = photoGPSDictionary(sydney(-1));
    EXPECT_FALSE(noAltitude.altitude);
    EXPECT_FALSE(noAltitude.altitudeRef);
    // Zero is the boundary of each sign test: latitude 0 belongs to "N" and altitude 0 to
    // reference 0, while -0.5 is just enough for "W".
    PhotoLocation north = sydney(0);
    north.latitude = 0;
    north.longitude = -0.5;
    north.altitude = 0;
    const auto equator = photoGPSDictionary(north);
    EXPECT_EQ(equator.latitudeRef, "N");
    EXPECT_EQ(equator.longitudeRef, "W");
    EXPECT_EQ(equator.altitudeRef, 0) << "accuracy 0 still carries the altitude";
}

TEST(PhotoMetadata, IptcDictionaryNeedsAVenueOrTown) {
    struct Case {
        const char* what;
        std::optional<QString> venue, town, show;
        // Whether the case passes a location. It is true for both empty results, which shows that
        // coordinates alone don't make a dictionary.
        bool located;
        bool empty;
    } cases[] = {
        {"nothing", std::nullopt, std::nullopt, QString("Show"), true, true},
        {"blank venue and town", QString("  \n"), QString(" "), QString("Show"), true, true},
        {"venue only", QString(" Globe "), std::nullopt, std::nullopt, false, false},
        {"town only", std::nullopt, QString("London"), QString("Hamlet"), true, false},
    };
    for (const auto& c : cases) {
        const auto iptc = photoIPTCDictionary(c.venue, c.town, c.show,
                                              c.located ? std::optional(sydney()) : std::nullopt, "GB", "Tolvek");
        // A show title and a location don't count either, and a venue of blanks and line breaks
        // counts as none.
        EXPECT_EQ(iptc.isEmpty(), c.empty) << c.what;
    }
    const auto full =
        photoIPTCDictionary(QString(" Globe "), QString("London\n"), QString(" Hamlet "), sydney(), "GB", "Tolvek");
    // Surrounding white space is trimmed, so " Globe " and "London\n" arrive bare. The venue fills
    // two fields, and the show below does the same.
    EXPECT_EQ(full.subLocation, "Globe");
    EXPECT_EQ(full.objectName, "Globe");
    EXPECT_EQ(full.city, "London");
    EXPECT_EQ(full.countryPrimaryLocationCode, "GB");
    EXPECT_EQ(full.headline, "Hamlet");
    EXPECT_EQ(full.extEvent, "Hamlet");
    EXPECT_EQ(full.source, "Tolvek");
    // Here the coordinates keep their sign, unlike in the GPS dictionary, where the same latitude
    // is 33.86 with "S".
    EXPECT_EQ(full.extLocationGPSLatitude, -33.86);
    EXPECT_EQ(full.extLocationGPSLongitude, 151.2);
    // Missing texts become empty strings, but missing coordinates stay unset, since 0 would be a
    // real place.
    const auto venueOnly = photoIPTCDictionary(QString("Globe"), std::nullopt, std::nullopt, std::nullopt, "", "");
    EXPECT_TRUE(venueOnly.city.isEmpty());
    EXPECT_TRUE(venueOnly.headline.isEmpty());
    EXPECT_FALSE(venueOnly.extLocationGPSLatitude);
}

TEST(PhotoMetadata, CommentsAndAnEmptyCountryStaysEmpty) {
    // The first argument goes in unchanged after the "Q", and the flag chooses between "Photo" and
    // "Snap".
    EXPECT_EQ(photoUserComment("12p5", true), "Q12p5 by Tolvek Photo");
    EXPECT_EQ(photoUserComment("3", false), "Q3 by Tolvek Snap");
    const auto m = makePhotoMetadata("Q1 by Tolvek Snap", std::nullopt, "Globe", "", "", "Show");
    // Fatal on failure, because the next lines dereference the optional.
    ASSERT_TRUE(m.iptc);
    EXPECT_EQ(m.iptc->countryPrimaryLocationCode, "") << "an unknown country is not guessed";
    EXPECT_FALSE(m.gps) << "no location, no GPS";
    EXPECT_FALSE(m.iptc->extLocationGPSLatitude);
    EXPECT_FALSE(makePhotoMetadata("Q1 by Tolvek Snap", sydney(), "", "", "FR", "Show").iptc)
        << "no venue and no town: no IPTC at all";
    EXPECT_EQ(makePhotoMetadata("c", std::nullopt, "V", "T", "FR", "").iptc->countryPrimaryLocationCode, "FR");
}

TEST(PhotoWriter, WritesJpegWithExifGpsAndIptcThatExiftoolReads) {
    if (!test::haveProgram("exiftool")) GTEST_SKIP() << "exiftool missing";
    QTemporaryDir dir;
    const QString path = dir.filePath("Photo TolvekPhoto.jpg");
    {
        // The block's end closes the file and flushes its bytes, so the writer meets a finished
        // file under its target name.
        QFile old(path);  // a file of the same name is replaced
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("not a photo");
    }
    // The accented venue makes the IPTC texts need UTF-8, which the character set tag checked
    // below has to announce.
    auto metadata = makePhotoMetadata(photoUserComment("12p5", true), sydney(), "Théâtre du Châtelet", "Paris", "FR",
                                      "Cendrillon ## 2");
    // The capture time is set apart from the builder. It is the same instant as the location's
    // timestamp, written once as local EXIF time and once as UTC GPS time.
    metadata.capturedAt = QDateTime(QDate(2024, 3, 9), QTime(12, 5, 7, 250), QTimeZone::utc());
    QString error;
    ASSERT_TRUE(writePhotoJpeg(picture(), path, metadata, &error)) << error.toStdString();
    QImage back(path);
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back.size(), QSize(96, 64));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1) << "no temporary file left";

    const QJsonObject tags = exiftool(path);
    EXPECT_EQ(tags["File:FileType"].toString(), "JPEG");
    EXPECT_EQ(tags["ExifIFD:UserComment"].toString(), "Q12p5 by Tolvek Photo");
    // The capture time as a camera writes it: local time and its offset.
    const QDateTime local = metadata.capturedAt.toLocalTime();
    // Minutes east of UTC. The sign is printed separately from the absolute value, because -30 /
    // 60 is 0 and would lose it: -30 gives "-00:30" and 330 gives "+05:30".
    const int offset = local.offsetFromUtc() / 60;
    EXPECT_EQ(tags["ExifIFD:DateTimeOriginal"].toString(), local.toString("yyyy:MM:dd HH:mm:ss"));
    EXPECT_EQ(tags["ExifIFD:OffsetTimeOriginal"].toString(),
              QString::asprintf("%c%02d:%02d", offset < 0 ? '-' : '+', std::abs(offset) / 60, std::abs(offset) % 60));
    // The JSON may hold this as a number, for which QJsonValue::toString() returns an empty
    // string. Going through QVariant accepts both forms.
    EXPECT_EQ(tags["ExifIFD:SubSecTimeOriginal"].toVariant().toString(), "250");
    // EXIF keeps coordinates as rational degrees, minutes and seconds, so the value read back is
    // compared with a tolerance.
    EXPECT_NEAR(tags["GPS:GPSLatitude"].toDouble(), 33.86, 1e-6);
    EXPECT_EQ(tags["GPS:GPSLatitudeRef"].toString(), "S");
    EXPECT_NEAR(tags["GPS:GPSLongitude"].toDouble(), 151.2, 1e-6);
    EXPECT_EQ(tags["GPS:GPSLongitudeRef"].toString(), "E");
    EXPECT_NEAR(tags["GPS:GPSAltitude"].toDouble(), 12.5, 1e-6);
    EXPECT_EQ(tags["GPS:GPSAltitudeRef"].toInt(), 1);
    EXPECT_EQ(tags["GPS:GPSDateStamp"].toString(), "2024:03:09");
    EXPECT_EQ(tags["GPS:GPSTimeStamp"].toString(), "12:05:07.25");
    EXPECT_EQ(tags["IPTC:Sub-location"].toString(), QString::fromUtf8("Théâtre du Châtelet"));
    EXPECT_EQ(tags["IPTC:ObjectName"].toString(), QString::fromUtf8("Théâtre du Châtelet"));
    EXPECT_EQ(tags["IPTC:City"].toString(), "Paris");
    EXPECT_EQ(tags["IPTC:Country-PrimaryLocationCode"].toString(), "FR");
    EXPECT_EQ(tags["IPTC:Headline"].toString(), "Cendrillon ## 2");
    EXPECT_EQ(tags["IPTC:Source"].toString(), "Tolvek");
    // The escape sequence ESC % G declares UTF-8. Without it a reader may take the accented bytes
    // for another character set.
    EXPECT_EQ(tags["IPTC:CodedCharacterSet"].toString(), "\x1b%G");
    EXPECT_EQ(tags["XMP-iptcExt:Event"].toString(), "Cendrillon ## 2");
    EXPECT_NEAR(tags["XMP-iptcExt:LocationCreatedGPSLatitude"].toDouble(), -33.86, 1e-6);
    EXPECT_NEAR(tags["XMP-iptcExt:LocationCreatedGPSLongitude"].toDouble(), 151.2, 1e-6);
}

TEST(PhotoWriter, WithoutLocationOrVenueOnlyTheCommentIsWritten) {
    if (!test::haveProgram("exiftool")) GTEST_SKIP() << "exiftool missing";
    QTemporaryDir dir;
    const QString path = dir.filePath("snap.jpg");
    // The show title is given on purpose: without a venue or town it must not bring in any IPTC or
    // XMP event.
    ASSERT_TRUE(writePhotoJpeg(picture(), path,
                               makePhotoMetadata(photoUserComment("7", false), std::nullopt, "", "", "", "Show")));
    const QJsonObject tags = exiftool(path);
    EXPECT_EQ(tags["ExifIFD:UserComment"].toString(), "Q7 by Tolvek Snap");
    // Goes through every key by its group prefix, so an unexpected tag in one of these groups
    // fails as well as the known ones.
    for (const QString& key : tags.keys()) {
        EXPECT_FALSE(key.startsWith("GPS:")) << key.toStdString();
        EXPECT_FALSE(key.startsWith("IPTC:")) << key.toStdString();
        EXPECT_FALSE(key.startsWith("XMP-iptcExt:")) << key.toStdString();
    }
    EXPECT_FALSE(tags.contains("ExifIFD:DateTimeOriginal")) << "no capture time given, none written";
}

TEST(PhotoWriter, FailuresAreReportedAndLeaveNoFile) {
    QTemporaryDir dir;
    QString error;
    EXPECT_FALSE(writePhotoJpeg(QImage(), dir.filePath("a.jpg"), {}, &error));
    EXPECT_FALSE(error.isEmpty());
    // Cleared so that the second check can't pass on the first failure's message.
    error.clear();
    // The parent folders don't exist, and the writer must report that instead of creating them.
    EXPECT_FALSE(writePhotoJpeg(picture(), dir.filePath("missing/folder/a.jpg"), {}, &error));
    EXPECT_FALSE(error.isEmpty());
    // Folders are listed too, so a "missing" folder left behind would fail as well as a partial
    // file.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty());
}
