#pragma once
// The "Location" section: "Use Location Data" (with its caption), "Overlay
// Venue on Photos and Videos", the venue-name row that opens the venue-name
// alert, and one row per nearby venue, the current one highlighted.
//
// The location itself lives in the application layer; the section reaches it
// through SettingsLocationService, which the application implements over its
// location manager. Without a service (no position backend) the permission
// counts as restricted and there are no venues.
//
// Thread: main thread.

#include "model/NearbyVenue.h"

#include <QDialog>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace tolvek {
class OSCSettings;
class ShowSettings;
}  // namespace tolvek

namespace tolvek::views::settings {

enum class LocationPermissionStatus { notDetermined, authorizedAlways, authorizedWhenInUse, restricted, denied };

// One nearby venue as a list row shows it.
struct SettingsVenueRow {
    NearbyVenue venue;
    QString distanceText;  // "0.25mi"
};

// What the section needs of the application's location manager.
class SettingsLocationService : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    virtual LocationPermissionStatus permissionStatus() const = 0;
    virtual void requestWhenInUseAuthorization() = 0;
    virtual void requestLocation() = 0;
    virtual void clearLocationData() = 0;
    virtual QList<SettingsVenueRow> nearbyVenues() const = 0;

signals:
    void nearbyVenuesChanged();
};

// The reactions of the "Use Location Data" switch (not run at first display).
void handleUseLocationDataChange(bool on, SettingsLocationService* service);
// The alert's "Save": the name exactly as typed, marked manual.
void saveVenueName(ShowSettings& show, const QString& typed);
// A picked row: the detected venue, manual mode ends.
void selectNearbyVenue(ShowSettings& show, const NearbyVenue& venue);
// The row of the stored venue: name, town and country equal as exact strings.
bool isCurrentVenue(const NearbyVenue& venue, const ShowSettings& show);
// "arts_centre" → "Arts Centre" (underscores to spaces, words capitalised in `locale`).
QString venueTypeText(const QString& type, const QLocale& locale = QLocale());

// The venue-name alert: a text field with the placeholder "Venue Name",
// "Save" and "Cancel"; Esc and closing cancel.
class VenueNameAlert : public QDialog {
public:
    VenueNameAlert(const QString& text, QWidget* parent);
    QString text() const;
    QLineEdit* field() const { return field_; }

private:
    QLineEdit* field_;
};

class LocationSection : public QWidget {
    Q_OBJECT

public:
    // The alert's view state lives with the window (a new one per showing):
    // `alertText` reads it, `setAlert(presented, text)` writes it.
    struct AlertState {
        std::function<QString()> text;
        std::function<void(bool presented, const QString& text)> set;
    };

    LocationSection(OSCSettings& osc, ShowSettings& show, SettingsLocationService* service, AlertState alert,
                    QWidget* parent = nullptr);

    // The venue-name row's action: fills the alert with the stored name and shows it.
    void openVenueNameAlert();
    VenueNameAlert* venueNameAlert() const { return alertDialog_; }

private:
    void refreshVenueRow();
    void rebuildVenueRows();

    OSCSettings& osc_;
    ShowSettings& show_;
    QPointer<SettingsLocationService> service_;
    AlertState alert_;
    QLabel* venueName_ = nullptr;
    QLabel* manual_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    QPointer<VenueNameAlert> alertDialog_;
};

}  // namespace tolvek::views::settings
