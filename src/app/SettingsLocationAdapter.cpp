/*
 * Lets the settings window use the location manager through the window's own service interface,
 * passing requests on and turning venues into list rows. The manager is held by a QPointer, which
 * becomes null when the manager is destroyed, so each method checks it first and otherwise does
 * nothing, reports restricted or returns an empty list.
 */
#include "app/SettingsLocationAdapter.h"

#include "app/LocationDataManager.h"

namespace tolvek::app {

SettingsLocationAdapter::SettingsLocationAdapter(LocationDataManager& manager, QObject* parent)
    : SettingsLocationService(parent), manager_(&manager) {
    connect(&manager, &LocationDataManager::nearbyVenuesChanged, this,
            &views::settings::SettingsLocationService::nearbyVenuesChanged);
}

views::settings::LocationPermissionStatus SettingsLocationAdapter::permissionStatus() const {
    if (!manager_ || !manager_->hasPositionSource()) return views::settings::LocationPermissionStatus::restricted;
    return views::settings::LocationPermissionStatus::authorizedWhenInUse;
}

void SettingsLocationAdapter::requestWhenInUseAuthorization() {
    if (manager_) manager_->requestAuthorizationIfNeeded();
}

void SettingsLocationAdapter::requestLocation() {
    if (manager_) manager_->requestCurrentLocation();
}

void SettingsLocationAdapter::clearLocationData() {
    if (manager_) manager_->clearLocationData();
}

QList<views::settings::SettingsVenueRow> SettingsLocationAdapter::nearbyVenues() const {
    QList<views::settings::SettingsVenueRow> rows;
    if (!manager_) return rows;
    // The fields are filled in by position, so their order matters: venue, town and type are all
    // strings, and swapping them would still compile.
    for (const NearbyVenue& v : manager_->nearbyVenues())
        rows.append({tolvek::NearbyVenue{v.venue, v.town, v.type, v.dist, v.country, v.tok}, v.distanceText()});
    return rows;
}

}  // namespace tolvek::app
