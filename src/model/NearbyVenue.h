#pragma once
// One venue of the venue look-up reply, in the reply's keys. The show
// settings read `venue`, `town` and `country`.
//
// A plain value; any thread.

#include <QString>

#include <optional>

namespace tolvek {

struct NearbyVenue {
    QString venue;  // the venue's name
    QString town;
    QString type;
    double dist = 0.0;
    QString country;
    std::optional<QString> tok;

    friend bool operator==(const NearbyVenue&, const NearbyVenue&) = default;
};

}  // namespace tolvek
