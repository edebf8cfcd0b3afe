// The Location section over a stand-in of the application's location
// service: permission handling of the switch, the venue-name row and alert,
// the nearby-venue rows and which one is highlighted.

#include "SettingsSectionsFixture.h"
#include "views/settings/LocationSection.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace tolvek::views::settings {
namespace {

using testing::child;

// Records what the section asked for; the status answers as set.
class FakeLocationService final : public SettingsLocationService {
public:
    // Starts undetermined, so a test that wants the locate or clear path must set this before it
    // flips the switch. permissionStatus() returns the present value, so a change takes effect
    // without rebuilding the section.
    LocationPermissionStatus status = LocationPermissionStatus::notDetermined;
    QList<SettingsVenueRow> venues;
    // One word per request in the order received, so comparing the whole list checks the count and
    // order of requests as well as their kind.
    QStringList calls;

    LocationPermissionStatus permissionStatus() const override { return status; }
    void requestWhenInUseAuthorization() override { calls << "authorize"; }
    void requestLocation() override { calls << "locate"; }
    void clearLocationData() override {
        // The list is emptied before the signal goes out, so a slot that reads nearbyVenues()
        // during the emit gets the empty list.
        calls << "clear";
        venues.clear();
        emit nearbyVenuesChanged();
    }
    QList<SettingsVenueRow> nearbyVenues() const override { return venues; }
    // Plays the arrival of a look-up result. It stores before it emits, as clearLocationData()
    // does, and leaves calls alone because nothing was asked of the service.
    void publish(QList<SettingsVenueRow> list) {
        venues = std::move(list);
        emit nearbyVenuesChanged();
    }
};

// Distance and distance text are the same for each row built here, so two rows can differ only in
// name, town, country, type and tok.
SettingsVenueRow venue(const QString& name, const QString& town, const QString& country,
                       const QString& type = "theatre", std::optional<QString> tok = std::nullopt) {
    return {NearbyVenue{name, town, type, 0.25, country, tok}, QStringLiteral("0.25mi")};
}

TEST(LocationSection, permissionHandlingOfTheSwitch) {
    using S = LocationPermissionStatus;
    struct Row {
        S status;
        QStringList calls;
    };
    // The lists are exact: one switch-on under notDetermined must give two authorize requests, and
    // one under denied or restricted must give two clears. Either authorized status gives a single
    // locate.
    const Row rows[] = {
        {S::notDetermined, {"authorize", "authorize"}},
        {S::authorizedWhenInUse, {"locate"}},
        {S::authorizedAlways, {"locate"}},
        {S::denied, {"clear", "clear"}},
        {S::restricted, {"clear", "clear"}},
    };
    for (const Row& row : rows) {
        // A new fake for each row keeps the calls of one status out of the next comparison.
        FakeLocationService service;
        service.status = row.status;
        handleUseLocationDataChange(true, &service);
        EXPECT_EQ(service.calls, row.calls) << int(row.status);
    }
    FakeLocationService service;
    // The status is still notDetermined here, yet switching off expects a single clear and no
    // authorize request.
    handleUseLocationDataChange(false, &service);
    EXPECT_EQ(service.calls, QStringList{"clear"});
    handleUseLocationDataChange(true, nullptr);  // no backend: nothing to ask, no crash
}

TEST(LocationSection, typeTextAndCurrentVenue) {
    // A fixed locale keeps the letter-case results independent of the machine's language. An
    // underscore becomes a space and each word gets one capital, so "arts_centre" gives "Arts
    // Centre" and "THEATRE" loses its other capitals.
    const QLocale en(QLocale::English);
    EXPECT_EQ(venueTypeText("arts_centre", en), "Arts Centre");
    EXPECT_EQ(venueTypeText("THEATRE", en), "Theatre");
    EXPECT_EQ(venueTypeText("", en), "");
    testing::SettingsObjects s;
    s.show->setDetectedVenue("Playhouse", "Leeds", "GB");
    // The match is exact: another country alone, or a small first letter alone, is enough to make
    // it fail.
    EXPECT_TRUE(isCurrentVenue(venue("Playhouse", "Leeds", "GB").venue, *s.show));
    EXPECT_FALSE(isCurrentVenue(venue("Playhouse", "Leeds", "IE").venue, *s.show));
    EXPECT_FALSE(isCurrentVenue(venue("playhouse", "Leeds", "GB").venue, *s.show));
}

struct LocationFixture {
    // Declaration order matters: section comes last, so it is destroyed first, while the settings,
    // the service and the alert fields it refers to are still alive.
    testing::SettingsObjects s;
    FakeLocationService service;
    bool alertPresented = false;
    QString alertText;
    std::unique_ptr<LocationSection> section;

    LocationFixture() {
        // The two lambdas capture this, so the fixture must stay at one address for the section's
        // lifetime. The section reads the alert text through the first and reports opening,
        // closing and typing through the second.
        section =
            std::make_unique<LocationSection>(*s.osc, *s.show, &service,
                                              LocationSection::AlertState{[this] { return alertText; },
                                                                          [this](bool presented, const QString& text) {
                                                                              alertPresented = presented;
                                                                              alertText = text;
                                                                          }});
        section->resize(640, 400);
        // isVisible() is true only when the parents are shown too, so manualShown() would be false
        // throughout without this.
        section->show();
    }
    QString shownName() { return child<QLabel>(section.get(), "venueNameValue")->text(); }
    bool manualShown() { return child<QLabel>(section.get(), "venueManualMark")->isVisible(); }
    QList<QPushButton*> venueRows() {
        // Rows released with deleteLater() remain children until their deferred delete event is
        // handled. Sending those events first keeps outgoing rows out of the count.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return child<QWidget>(section.get(), "nearbyVenueRows")->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly);
    }
};

TEST(LocationSection, switchesWriteAndFirstDisplayAsksNothing) {
    LocationFixture f;
    // Building and showing the section must send the service no request; the permission status is
    // changed only after this check.
    EXPECT_TRUE(f.service.calls.isEmpty());
    f.service.status = LocationPermissionStatus::authorizedWhenInUse;
    child<QCheckBox>(f.section.get(), "Use Location Data")->click();
    EXPECT_TRUE(f.s.storedJson().value("addLocationDataToMedia").toBool());
    EXPECT_EQ(f.service.calls, QStringList{"locate"});
    f.service.publish({venue("Playhouse", "Leeds", "GB", "arts_centre", "t"), venue("Grand", "Leeds", "GB")});
    EXPECT_EQ(f.venueRows().size(), 2);

    // Off: the rows go at once, the stored venue stays.
    f.s.show->setDetectedVenue("Grand", "Leeds", "GB");
    // The second click switches off. The fake's clear empties its list and emits, so the rows
    // vanish without another publish().
    child<QCheckBox>(f.section.get(), "Use Location Data")->click();
    EXPECT_TRUE(f.venueRows().isEmpty());
    EXPECT_EQ(f.s.show->currentVenueName(), "Grand");
    EXPECT_EQ(f.s.show->currentVenueCountry(), "GB");

    child<QCheckBox>(f.section.get(), "Overlay Venue on Photos and Videos")->click();
    EXPECT_TRUE(f.s.storedJson().value("showVenueOverlay").toBool());
}

TEST(LocationSection, venueNameAlertSavesExactlyAsTypedAndCancelKeeps) {
    LocationFixture f;
    EXPECT_EQ(f.shownName(), "None");
    EXPECT_FALSE(f.manualShown());
    f.s.show->setDetectedVenue("Playhouse", "Leeds", "GB");
    child<QPushButton>(f.section.get(), "venueNameRow")->click();
    // A fatal check, because the lines below dereference the alert.
    ASSERT_TRUE(f.section->venueNameAlert());
    EXPECT_TRUE(f.alertPresented);
    EXPECT_EQ(f.section->venueNameAlert()->text(), "Playhouse");
    tolvek::views::settings::testing::saveScreenshot(*f.section->venueNameAlert(), "location-venue-name-alert");

    // Cancel (and Esc) store nothing.
    QTest::keyClick(f.section->venueNameAlert(), Qt::Key_Escape);
    // The section reported the closing through the fixture's second lambda, which is what sets
    // this flag back.
    EXPECT_FALSE(f.alertPresented);
    EXPECT_EQ(f.s.show->currentVenueName(), "Playhouse");
    EXPECT_FALSE(f.s.show->isVenueNameManual());

    child<QPushButton>(f.section.get(), "venueNameRow")->click();
    QLineEdit* field = f.section->venueNameAlert()->field();
    // The alert opens with the stored name in its field, so without clearing it the typed text
    // would be added to "Playhouse".
    field->clear();
    QTest::keyClicks(field, "  Studio 2  ");
    // Typing reaches the fixture's text before Save is pressed, with the outer spaces intact.
    EXPECT_EQ(f.alertText, "  Studio 2  ");
    f.section->venueNameAlert()->findChild<QPushButton*>("venueNameSave")->click();
    EXPECT_EQ(f.s.show->currentVenueName(), "  Studio 2  ");
    // Read back from the store file, so the untrimmed name and the manual flag are shown to have
    // reached the disk and not just the settings object.
    EXPECT_EQ(f.s.storedJson().value("currentVenueName").toString(), "  Studio 2  ");
    EXPECT_TRUE(f.s.storedJson().value("isVenueNameManual").toBool());
    EXPECT_TRUE(f.manualShown());

    // An empty save shows "None" and "Manual".
    child<QPushButton>(f.section.get(), "venueNameRow")->click();
    f.section->venueNameAlert()->field()->clear();
    f.section->venueNameAlert()->findChild<QPushButton*>("venueNameSave")->click();
    EXPECT_EQ(f.shownName(), "None");
    // The mark depends on the manual flag and not on the name, so "None" appears without it at
    // first and with it after an empty save.
    EXPECT_TRUE(f.manualShown());
}

TEST(LocationSection, manualVenueKeptOverLookUpsUntilARowIsPicked) {
    LocationFixture f;
    saveVenueName(*f.s.show, "My Hall");
    // Both entries share name and town, so only the country can tell them apart. The second one
    // also carries a tok.
    const QList<SettingsVenueRow> found = {venue("Playhouse", "Leeds", "IE"),
                                           venue("Playhouse", "Leeds", "GB", "theatre", "x")};
    f.service.publish(found);
    QList<NearbyVenue> plain;
    for (const auto& row : found) plain << row.venue;
    f.s.show->applyNearbyVenues(plain);  // what the main window does on each new list
    // The list holds two venues, yet the look-up must not replace a name that was saved by hand.
    EXPECT_EQ(f.s.show->currentVenueName(), "My Hall");

    QList<QPushButton*> rows = f.venueRows();
    ASSERT_EQ(rows.size(), 2);
    // The star belongs to the row with a tok; the row without one must have no such widget.
    EXPECT_FALSE(rows[1]->findChild<QWidget*>("venueStar") == nullptr);
    EXPECT_EQ(rows[0]->findChild<QWidget*>("venueStar"), nullptr);
    // Picking a row is an explicit choice, so it replaces the manual name and also drops the
    // manual flag, which lets later look-ups apply again.
    rows[1]->click();
    EXPECT_EQ(f.s.show->currentVenueName(), "Playhouse");
    EXPECT_EQ(f.s.show->currentVenueCountry(), "GB");
    EXPECT_FALSE(f.s.show->isVenueNameManual());
    EXPECT_FALSE(f.manualShown());
    // Only the entry whose country matches too is highlighted.
    rows = f.venueRows();
    // The rows were fetched again after the pick, because a rebuild would leave the earlier
    // pointers dangling.
    ASSERT_EQ(rows.size(), 2);
    EXPECT_FALSE(rows[0]->property("isCurrentVenue").toBool());
    EXPECT_TRUE(rows[1]->property("isCurrentVenue").toBool());
    tolvek::views::settings::testing::saveScreenshot(*f.section, "location-section");
}

}  // namespace
}  // namespace tolvek::views::settings
