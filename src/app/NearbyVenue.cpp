/*
 * Decodes the venue service's JSON reply and gives each venue an identity and a distance text.
 * decodeVenueResponse accepts either a bare array of venues or an object that may also carry an
 * image instruction, and passes the list through decodeVenues to decodeVenue. Decoding is all or
 * nothing: one malformed venue makes the whole reply count as undecodable, instead of yielding a
 * shortened list.
 */
#include "app/NearbyVenue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

namespace tolvek::app {

namespace {

std::optional<NearbyVenue> decodeVenue(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue venue = object.value(QLatin1String("venue"));
    const QJsonValue dist = object.value(QLatin1String("dist"));
    // The name and the distance are the two required members; a distance sent as text fails the
    // venue.
    if (!venue.isString() || !dist.isDouble()) return std::nullopt;
    NearbyVenue result;
    result.venue = venue.toString();
    result.dist = dist.toDouble();
    // An optional text of another kind fails the venue, as a strict decoder does.
    for (auto [key, field] :
         {std::pair{"town", &result.town}, std::pair{"type", &result.type}, std::pair{"country", &result.country}}) {
        const QJsonValue member = object.value(QLatin1String(key));
        // An explicit null counts the same as a missing member.
        if (member.isUndefined() || member.isNull()) continue;
        if (!member.isString()) return std::nullopt;
        *field = member.toString();
    }
    const QJsonValue tok = object.value(QLatin1String("tok"));
    if (tok.isString()) {
        // Held to the same rule as the texts above: missing or null passes, any other kind fails
        // the venue.
        result.tok = tok.toString();
    } else if (!tok.isUndefined() && !tok.isNull()) {
        return std::nullopt;
    }
    return result;
}

std::optional<QList<NearbyVenue>> decodeVenues(const QJsonArray& array) {
    QList<NearbyVenue> venues;
    for (const auto& value : array) {
        auto venue = decodeVenue(value);
        if (!venue) return std::nullopt;
        venues << *venue;
    }
    return venues;
}

}  // namespace

// Joins five fields but not tok, so venues that differ only in tok share an id. The distance is
// written with the fewest digits that read back to the same number, so equal distances give equal
// text.
QString NearbyVenue::id() const {
    return venue + QLatin1Char('|') + town + QLatin1Char('|') + type + QLatin1Char('|') +
           QString::number(dist, 'g', QLocale::FloatingPointShortest) + QLatin1Char('|') + country;
}

QString NearbyVenue::distanceText() const {
    QString text = QLocale().toString(dist, 'f', 4);
    // At most four fraction digits, trailing zeros dropped.
    const QChar point = QLocale().decimalPoint().at(0);
    // Zeros are cut only behind a decimal sign, so those of a whole number stay. 0.25 goes from
    // 0.2500 to 0.25mi, and 2 from 2.0000 over "2." to 2mi; the sign is that of the user's locale.
    if (text.contains(point)) {
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        if (text.endsWith(point)) text.chop(1);
    }
    if (text.isEmpty()) text = QString::asprintf("%.4f", dist);
    return text + QStringLiteral("mi");
}

std::optional<VenueResponse> decodeVenueResponse(const QByteArray& body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) return std::nullopt;
    if (document.isArray()) {
        auto venues = decodeVenues(document.array());
        if (!venues) return std::nullopt;
        // A bare array has no place for an image instruction, so none is given.
        return VenueResponse{std::nullopt, *venues};
    }
    if (!document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    VenueResponse response;
    // Text sets the image, trimmed at both ends; blank text or false clears it. Anything else,
    // such as true, a number or no member, gives no instruction and does not fail the reply.
    const QJsonValue im = object.value(QLatin1String("im"));
    if (im.isString()) {
        const QString trimmed = im.toString().trimmed();
        response.overlayImageInstruction = trimmed.isEmpty()
                                               ? OverlayImageInstruction{OverlayImageInstruction::Kind::clear, {}}
                                               : OverlayImageInstruction{OverlayImageInstruction::Kind::set, trimmed};
    } else if (im.isBool() && !im.toBool()) {
        response.overlayImageInstruction = OverlayImageInstruction{OverlayImageInstruction::Kind::clear, {}};
    }
    // The first key present in this order decides: with both "v" and "data", only "v" is read, and
    // if it is not an array the reply fails without trying "data". With none of them the venue
    // list stays empty and the reply still counts, so one that only carries an image instruction
    // works.
    for (const char* key : {"venues", "v", "data", "results"}) {
        const QJsonValue list = object.value(QLatin1String(key));
        if (list.isUndefined() || list.isNull()) continue;
        if (!list.isArray()) return std::nullopt;
        auto venues = decodeVenues(list.toArray());
        if (!venues) return std::nullopt;
        response.venues = *venues;
        break;
    }
    return response;
}

}  // namespace tolvek::app
