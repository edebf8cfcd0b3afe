#pragma once
// LocationDataManager: one location fix per request, then the venues near
// it from the venue service ("/api/venue?loc=<lat>,<lon>"). A reply may also
// set or clear the remote overlay image.
//
// The position comes from Qt Positioning (GeoClue where the desktop has it);
// without a position source the location counts as unavailable. The venue
// service's base address is the setting "tolvekWebServiceHost" (a host name
// or an https:// address); empty keeps the look-up off. Replies are read
// with a time-out and at most kMaxReplyBytes. The position is never logged.
//
// Thread: main thread.

#include "app/NearbyVenue.h"

#include <QGeoCoordinate>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <optional>

class QGeoPositionInfo;
class QGeoPositionInfoSource;
class QNetworkAccessManager;

namespace tolvek {
class DefaultsStore;
}

namespace tolvek::app {

inline constexpr char kWebServiceHostKey[] = "tolvekWebServiceHost";
inline constexpr char kNoLocationData[] = "No Location Data";

inline constexpr std::chrono::milliseconds kDefaultLookupTimeout{15000};

struct LocationEnvironment {
    DefaultsStore* defaults = nullptr;                 // none: DefaultsStore::standard()
    QGeoPositionInfoSource* positionSource = nullptr;  // none: the system's default source, if any
    std::chrono::milliseconds timeout = kDefaultLookupTimeout;
    // Only for tests against a local server: accept an http:// base address.
    bool allowPlainHttp = false;
};

class LocationDataManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString currentLocationDisplay READ currentLocationDisplay NOTIFY currentLocationDisplayChanged)

public:
    static constexpr qint64 kMaxReplyBytes = 8 * 1024 * 1024;

    using Environment = LocationEnvironment;

    explicit LocationDataManager(Environment environment = {}, QObject* parent = nullptr);
    ~LocationDataManager() override;

    std::optional<QGeoCoordinate> currentLocation() const { return currentLocation_; }
    QString currentLocationDisplay() const { return currentLocationDisplay_; }
    QList<NearbyVenue> nearbyVenues() const { return nearbyVenues_; }
    bool isLookupInFlight() const { return fetchReply_ != nullptr; }
    // False without a position backend: the location is then unavailable.
    bool hasPositionSource() const { return positionSource_ != nullptr; }

    void clearLocationData();
    void requestAuthorizationIfNeeded();
    void requestCurrentLocation();

    // The location-fix handling (also the seam for tests).
    void handleLocationsUpdated(const QList<QGeoCoordinate>& locations);
    void handleLocationError();
    void fetchNearbyVenues(const QGeoCoordinate& location);

    // The look-up address for a location, none while the feature is off.
    std::optional<QUrl> venueLookupUrl(const QGeoCoordinate& location) const;

signals:
    void currentLocationChanged();
    void currentLocationDisplayChanged();
    void nearbyVenuesChanged();

private:
    void cancelFetch();
    void finishFetch(QNetworkReply* reply);
    void setNearbyVenues(const QList<NearbyVenue>& venues);
    void setDisplay(const QString& text);

    DefaultsStore& defaults_;
    QGeoPositionInfoSource* positionSource_ = nullptr;
    std::chrono::milliseconds timeout_;
    bool allowPlainHttp_ = false;
    QNetworkAccessManager* network_ = nullptr;
    QPointer<QNetworkReply> fetchReply_;
    std::optional<QGeoCoordinate> currentLocation_;
    QString currentLocationDisplay_ = QString::fromLatin1(kNoLocationData);
    QList<NearbyVenue> nearbyVenues_;
};

}  // namespace tolvek::app
