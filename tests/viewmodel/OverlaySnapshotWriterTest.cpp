// What one tick writes: the snapshot's fields and their fallbacks without
// settings, the show state it carries, and the connection text it burns in.

#include "ViewModelTestSupport.h"
#include "viewmodel/CueFires.h"
#include "viewmodel/OverlaySnapshotWriter.h"

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::test;

namespace {

// Calls updateOverlaySnapshot by hand and reads the result back through latest(), so each
// expectation concerns exactly one known tick. State goes in through the display, the settings
// objects and the cue fires, and shows up only in a snapshot written afterwards. The tests
// therefore set state first, write, and fetch the latest snapshot again after every further write.
class OverlaySnapshotWriterTest : public ViewModelTest {};

TEST_F(OverlaySnapshotWriterTest, FallbacksWithoutSettings) {
    vm().snapshotWriter().updateOverlaySnapshot();
    const auto s = latest();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->showName, QStringLiteral("Title"));
    EXPECT_EQ(s->showNumber, QString());
    EXPECT_EQ(s->tagText, QString());
    EXPECT_EQ(s->tagColor, QColor(255, 255, 255));
    EXPECT_EQ(s->venueName, QString());
    EXPECT_EQ(s->selectedCueList, 1);
    // The selection set holds the same list number as selectedCueList, so both fallbacks agree on
    // list 1.
    EXPECT_EQ(s->selectedCueListSelection, QSet<int>{1});
    EXPECT_FALSE(s->eosCommandLineShow);
    EXPECT_EQ(s->overlayFontScalePreset, OverlayFontScalePreset::standard);
    EXPECT_EQ(s->qlabDisplayMode, QLabDisplayMode::bottomHorizontal);
    EXPECT_EQ(s->qlabTimerMode, QLabTimerMode::qlabTimerShowRemaining);
    EXPECT_EQ(s->overlayBackgroundOpacity, 0);
    EXPECT_EQ(s->watermarkOpacity, 0);
    EXPECT_FALSE(s->resolvedTimecode.has_value());
    EXPECT_FALSE(s->eosNetTimeCodeStale);
    EXPECT_FALSE(s->appVersion.isEmpty());
}

TEST_F(OverlaySnapshotWriterTest, ConnectionTextIsBurntInOnlyAfterAConnectionDuringTheRecording) {
    vm().snapshotWriter().updateOverlaySnapshot();
    EXPECT_EQ(latest()->connectionText, QString());
    f.startRecording();
    vm().snapshotWriter().updateOverlaySnapshot();
    EXPECT_EQ(latest()->connectionText, QString());
    // An empty connection text counts as connected. It has to come after the recording start: the
    // error text set next is burnt in only because a connection was seen during this recording.
    display().setConnectionText(QString());
    display().setConnectionText(QStringLiteral("No Connection to Eos"));
    vm().snapshotWriter().updateOverlaySnapshot();
    EXPECT_EQ(latest()->connectionText, QStringLiteral("No Connection to Eos"));
}

TEST_F(OverlaySnapshotWriterTest, SnapshotCarriesTheShowState) {
    ShowSettings show(*f.defaults);
    OSCSettings settings(*f.defaults);
    show.setShowName(QStringLiteral("Show ##"));
    // The number is text and replaces the ## in the show name behind a single #, so "Show ##" with
    // "012" becomes "Show #012" and keeps its leading zero.
    show.setShowNumber(QStringLiteral("012"));
    show.setCurrentVenueName(QStringLiteral("Globe"));
    settings.setShowVenueOverlay(true);
    f.model.setShowSettings(&show);
    f.model.setOscSettings(&settings);
    display().setCueText(QStringLiteral("12 Sunrise"));
    display().setEosSceneDisplay(QStringLiteral("   "));
    display().setEosShowFileName(QStringLiteral("Hamlet"));
    vm().cueFires().addMarker(QStringLiteral("Door"), true, MarkerColor::red);
    vm().snapshotWriter().updateOverlaySnapshot();
    const auto s = latest();
    EXPECT_EQ(s->showName, QStringLiteral("Show #012"));
    EXPECT_EQ(s->venueName, QStringLiteral("Globe"));
    EXPECT_EQ(s->cueText, QStringLiteral("12 Sunrise"));
    EXPECT_EQ(s->eosShowFileName, QStringLiteral("Hamlet"));
    // The size is asserted, not just expected, because the lines below index the first marker.
    ASSERT_EQ(s->markers.size(), 1);
    EXPECT_EQ(s->markers[0].text, QStringLiteral("Door"));
    EXPECT_EQ(s->markers[0].color, MarkerColor::red);
    // Clearing the venue while its overlay stays switched on must empty the field at the next
    // write, so the earlier "Globe" is not carried over from the previous snapshot.
    show.setCurrentVenueName(QString());
    vm().snapshotWriter().updateOverlaySnapshot();
    EXPECT_EQ(latest()->venueName, QString());
}

}  // namespace
