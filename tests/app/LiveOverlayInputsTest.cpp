// What the window's live overlay takes from the view model, the show and the
// settings.
#include "../viewmodel/ViewModelTestSupport.h"
#include "app/CatalystRecordingSurface.h"
#include "model/OSCSettings.h"
#include "model/OSCStatus.h"
#include "model/ShowSettings.h"

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::test;

namespace {

// The venue is on the live overlay only with its switch on and a name to show.
TEST(LiveOverlayInputs, VenueShownOnlyWithItsSwitchAndAName) {
    ViewModelFixture f;
    OSCStatus status;
    OSCSettings settings{*f.defaults};
    ShowSettings show(*f.defaults);
    f.model.setOscStatus(&status);
    f.model.setOscSettings(&settings);
    struct Case {
        bool switchOn;
        const char* venue;
        const char* shown;
    };
    const Case cases[] = {{true, "Royal Lyceum", "Royal Lyceum"}, {false, "Royal Lyceum", ""}, {true, "", ""}};
    for (const Case& c : cases) {
        settings.setShowVenueOverlay(c.switchOn);
        show.setCurrentVenueName(QString::fromUtf8(c.venue));
        const auto inputs = app::liveOverlayInputs(*f.model, &show, &settings, &status, f.scheduler.wallClockNow());
        EXPECT_EQ(inputs.snapshot.venueName, QString::fromUtf8(c.shown)) << c.switchOn << " " << c.venue;
    }
}

}  // namespace
