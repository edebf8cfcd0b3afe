#pragma once
// The settings window's view of the location manager: permission states
// (with no position backend the location is restricted; with one, Qt
// Positioning asks the desktop itself, so it counts as authorised), the
// location requests and the nearby venues as list rows.
//
// Thread: main thread.

#include "views/settings/LocationSection.h"

#include <QPointer>

namespace tolvek::app {

class LocationDataManager;

class SettingsLocationAdapter final : public views::settings::SettingsLocationService {
public:
    explicit SettingsLocationAdapter(LocationDataManager& manager, QObject* parent = nullptr);

    views::settings::LocationPermissionStatus permissionStatus() const override;
    void requestWhenInUseAuthorization() override;
    void requestLocation() override;
    void clearLocationData() override;
    QList<views::settings::SettingsVenueRow> nearbyVenues() const override;

private:
    QPointer<LocationDataManager> manager_;
};

}  // namespace tolvek::app
