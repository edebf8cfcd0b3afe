#pragma once
// One venue of a venue look-up reply, and the reply's decoding.

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace tolvek::app {

struct NearbyVenue {
    QString venue;
    QString town;
    QString type;
    double dist = 0;  // miles
    QString country;
    std::optional<QString> tok;

    // "venue|town|type|dist|country", dist in its shortest exact form.
    QString id() const;
    // dist in the current locale with up to 4 fraction digits, then "mi".
    QString distanceText() const;
    bool operator==(const NearbyVenue&) const = default;
};

struct OverlayImageInstruction {
    enum class Kind { set, clear };
    Kind kind = Kind::clear;
    QString payload;  // for set
    bool operator==(const OverlayImageInstruction&) const = default;
};

struct VenueResponse {
    std::optional<OverlayImageInstruction> overlayImageInstruction;
    QList<NearbyVenue> venues;
};

// A bare array of venues, or an object with "im" and the list under the
// first of "venues", "v", "data", "results" present; none when undecodable.
std::optional<VenueResponse> decodeVenueResponse(const QByteArray& body);

}  // namespace tolvek::app
