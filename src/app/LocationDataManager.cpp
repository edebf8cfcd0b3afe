/*
 * Turns a position fix into a display text and a list of venues fetched over HTTP. A request goes
 * to the position source, whose answer arrives later in handleLocationsUpdated or
 * handleLocationError; a valid fix is published first and then starts the look-up, which ends in
 * finishFetch. At most one look-up counts at a time: fetchReply_ names it, and handlers of any
 * other reply do nothing to the published data. Failed look-ups empty the venue list but keep the
 * position.
 */
#include "app/LocationDataManager.h"

#include "app/RemoteOverlayImageStore.h"
#include "platform/DefaultsStore.h"
#include "platform/ObservableValue.h"

#include <QGeoPositionInfoSource>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

namespace tolvek::app {

// Settings and a position source handed in are kept by reference and pointer and not owned, so
// they must outlive this object. A default source created here is its child.
LocationDataManager::LocationDataManager(Environment environment, QObject* parent)
    : QObject(parent),
      defaults_(environment.defaults ? *environment.defaults : DefaultsStore::standard()),
      positionSource_(environment.positionSource),
      timeout_(environment.timeout),
      allowPlainHttp_(environment.allowPlainHttp),
      network_(new QNetworkAccessManager(this)) {
    if (!positionSource_) positionSource_ = QGeoPositionInfoSource::createDefaultSource(this);
    if (positionSource_) {
        positionSource_->setPreferredPositioningMethods(QGeoPositionInfoSource::AllPositioningMethods);
        connect(positionSource_, &QGeoPositionInfoSource::positionUpdated, this,
                [this](const QGeoPositionInfo& info) { handleLocationsUpdated({info.coordinate()}); });
        connect(positionSource_, &QGeoPositionInfoSource::errorOccurred, this,
                [this](QGeoPositionInfoSource::Error error) {
                    if (error != QGeoPositionInfoSource::NoError) handleLocationError();
                });
    }
    // Follows redirects, but not from https to http.
    network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

// Detaches a running reply while the members its handlers use still exist; the network manager, a
// child, is destroyed only later.
LocationDataManager::~LocationDataManager() { cancelFetch(); }

void LocationDataManager::setDisplay(const QString& text) {
    assignAndNotify(this, currentLocationDisplay_, text, &LocationDataManager::currentLocationDisplayChanged);
}

void LocationDataManager::setNearbyVenues(const QList<NearbyVenue>& venues) {
    nearbyVenues_ = venues;
    emit nearbyVenuesChanged();
}

void LocationDataManager::clearLocationData() {
    // Comes first, so that a late reply cannot fill the venue list again after it was emptied.
    cancelFetch();
    currentLocation_.reset();
    emit currentLocationChanged();
    setDisplay(QString::fromLatin1(kNoLocationData));
    setNearbyVenues({});
}

// Without a position source there is no permission to grant: unavailable.
void LocationDataManager::requestAuthorizationIfNeeded() {
    if (!positionSource_) clearLocationData();
}

void LocationDataManager::requestCurrentLocation() {
    if (!positionSource_) {
        clearLocationData();
        return;
    }
    positionSource_->requestUpdate();
}

void LocationDataManager::handleLocationError() { clearLocationData(); }

void LocationDataManager::handleLocationsUpdated(const QList<QGeoCoordinate>& locations) {
    if (locations.isEmpty() || !locations.last().isValid()) {
        currentLocation_.reset();
        emit currentLocationChanged();
        setDisplay(QString::fromLatin1(kNoLocationData));
        setNearbyVenues({});
        return;
    }
    // Only the last position of the list counts. Its coordinates go on display before the look-up
    // starts, because finishFetch may later replace them with a venue name.
    const QGeoCoordinate location = locations.last();
    currentLocation_ = location;
    emit currentLocationChanged();
    // asprintf ignores the user's locale, so the decimal sign is a point and the comma can
    // separate the two numbers.
    setDisplay(QString::asprintf("%.6f, %.6f", location.latitude(), location.longitude()));
    fetchNearbyVenues(location);
}

std::optional<QUrl> LocationDataManager::venueLookupUrl(const QGeoCoordinate& location) const {
    QString base = defaults_.stringValue(QString::fromLatin1(kWebServiceHostKey)).value_or(QString()).trimmed();
    if (base.isEmpty()) return std::nullopt;
    // A bare host name gets https in front. An address with its own scheme is kept and checked
    // below, where http passes only with allowPlainHttp_.
    if (!base.contains(QStringLiteral("://"))) base = QStringLiteral("https://") + base;
    QUrl url(base, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || !(scheme == "https" || (allowPlainHttp_ && scheme == "http")))
        return std::nullopt;
    // Replaces whatever path the setting carried; the query and fragment go the same way, while a
    // port stays.
    url.setPath(QStringLiteral("/api/venue"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("loc"),
                       QString::asprintf("%.6f,%.6f", location.latitude(), location.longitude()));
    url.setQuery(query);
    url.setFragment({});
    return url;
}

void LocationDataManager::cancelFetch() {
    if (!fetchReply_) return;
    QNetworkReply* reply = fetchReply_;
    // Cleared and disconnected before abort(), because abort() emits finished at once and
    // finishFetch would otherwise run in the middle of the cancellation.
    fetchReply_ = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

void LocationDataManager::fetchNearbyVenues(const QGeoCoordinate& location) {
    cancelFetch();
    const auto url = venueLookupUrl(location);
    if (!url) {
        setNearbyVenues({});
        return;
    }
    QNetworkRequest request(*url);
    // In milliseconds. Running out ends the reply with an error, which finishFetch turns into an
    // empty list.
    request.setTransferTimeout(int(timeout_.count()));
    QNetworkReply* reply = network_->get(request);
    fetchReply_ = reply;
    // A body beyond the limit (announced or arriving) ends the look-up.
    auto tooLarge = [this, reply] {
        const auto announced = reply->header(QNetworkRequest::ContentLengthHeader);
        return (announced.isValid() && announced.toLongLong() > kMaxReplyBytes) ||
               reply->bytesAvailable() > kMaxReplyBytes;
    };
    // Headers arrive before the body, so an announced length over the limit is refused without
    // waiting for the data.
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply, tooLarge] {
        if (fetchReply_ == reply && tooLarge()) {
            cancelFetch();
            setNearbyVenues({});
        }
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, tooLarge] {
        if (fetchReply_ == reply && tooLarge()) {
            cancelFetch();
            setNearbyVenues({});
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finishFetch(reply); });
}

void LocationDataManager::finishFetch(QNetworkReply* reply) {
    // Placed before the first return so that the reply is released on every path.
    reply->deleteLater();
    if (fetchReply_ != reply) return;  // cancelled
    fetchReply_ = nullptr;
    // Without an HTTP status the value is 0, which counts as a failure.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
        setNearbyVenues({});
        return;
    }
    // One byte beyond the limit is enough to tell a body that just fits from one that is too long,
    // without reading the rest.
    const QByteArray body = reply->read(kMaxReplyBytes + 1);
    const auto response = body.size() > kMaxReplyBytes ? std::nullopt : decodeVenueResponse(body);
    if (!response) {
        setNearbyVenues({});
        return;
    }
    // A reply without an instruction leaves the stored image as it is; one with an instruction is
    // obeyed even if it lists no venues.
    if (response->overlayImageInstruction) {
        if (response->overlayImageInstruction->kind == OverlayImageInstruction::Kind::clear) {
            clearRemoteOverlayImage(defaults_);
        } else {
            storeRemoteOverlayImage(response->overlayImageInstruction->payload, defaults_);
        }
    }
    setNearbyVenues(response->venues);
    // Only the first venue is looked at, in the order the service sent. At 0.05 its name replaces
    // the coordinates; at 0.1 they stay.
    if (!response->venues.isEmpty() && response->venues.first().dist < 0.1) setDisplay(response->venues.first().venue);
}

}  // namespace tolvek::app
