// The knob slider and the Appearance section: geometry, drags, value texts,
// and that every control writes its setting through to the store.

#include "SettingsSectionsFixture.h"
#include "views/overlay/OverlayFontScaleSlider.h"
#include "views/settings/AppearanceSection.h"
#include "views/settings/CircularKnobSlider.h"
#include "views/settings/RecordingSection.h"

#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QToolButton>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace tolvek::views::settings {
namespace {

using testing::child;

TEST(KnobSliderGeometry, placesKnobAndFill) {
    struct Row {
        double width, value, knobX, fill;
    };
    // Range 0 to 0.9, knob 22, track 4: r = 11, travel = W − 22.
    const Row rows[] = {
        {322, 0.0, 11, 4},      // lower bound: the fill is a track-high circle
        {322, 0.9, 311, 302},   // upper bound: half a track height past the centre
        {322, 0.45, 161, 152},  // halfway
        {322, 1.8, 611, 602},   // out of range: not clamped
        {23, 0.9, 12, 4},       // travel is at least 1
        {10, 0.45, 11.5, 4},    // narrower than the knob: still 1
    };
    for (const Row& row : rows) {
        // The knob centre is r + travel × value / 0.9. For width 322 and 0.45 that is 11 + 300 ×
        // 0.5 = 161. For width 10 the travel would be -12 and is raised to 1, which gives 11.5.
        const auto g = KnobSliderGeometry::compute(row.width, row.value, 0, 0.9, 22, 4);
        EXPECT_DOUBLE_EQ(g.knobX, row.knobX) << row.width << " " << row.value;
        // The fill is the knob centre less r plus half the track, and at least the track height:
        // 161 − 11 + 2 = 152, while 11 − 11 + 2 = 2 is raised to 4.
        EXPECT_DOUBLE_EQ(g.fillWidth, row.fill) << row.width << " " << row.value;
        // The touch area does not depend on width or value and is wider than the 22-point knob.
        EXPECT_DOUBLE_EQ(g.touchDiameter, 36);
    }
    // The way back from a position does clamp, unlike compute(): a pointer left of the track gives
    // the lower bound and one far to the right gives the upper.
    EXPECT_DOUBLE_EQ(KnobSliderGeometry::valueAt(-50, 322, 0, 0.9, 22), 0);
    EXPECT_DOUBLE_EQ(KnobSliderGeometry::valueAt(5000, 322, 0, 0.6, 22), 0.6);
    // 75 of 300 points is a quarter of the travel, and a quarter of 0.6 is 0.15.
    EXPECT_DOUBLE_EQ(KnobSliderGeometry::valueAt(11 + 75, 322, 0, 0.6, 22), 0.15);  // no steps
    // A one-point travel still reaches the whole range.
    EXPECT_DOUBLE_EQ(KnobSliderGeometry::valueAt(12, 23, 0, 0.9, 22), 0.9);
}

struct Knob {
    CircularKnobSlider slider{0, 0.9};
    QList<double> written;
    Knob() {
        slider.setValueHandler([this](double v) { written.append(v); });
        // Width 322 gives a travel of 300, so the positions in the tests below match the geometry
        // table above.
        slider.resize(322, CircularKnobSlider::kHeight);
        slider.show();
    }
};

TEST(CircularKnobSlider, dragWritesClampedContinuousValues) {
    Knob k;
    EXPECT_EQ(k.slider.height(), 22);
    // Press on the knob off its centre: the knob jumps under the pointer.
    QTest::mousePress(&k.slider, Qt::LeftButton, {}, QPoint(20, 11));
    EXPECT_TRUE(k.slider.isDragging());
    // The press alone already writes a value, before the pointer has moved.
    ASSERT_EQ(k.written.size(), 1);
    // The knob starts at 11, so a press at 20 lies 9 points along the travel of 300: 0.9 × 9 / 300
    // = 0.027.
    EXPECT_DOUBLE_EQ(k.written[0], 0.9 * 9 / 300);
    QTest::mouseMove(&k.slider, QPoint(161, 11));
    QTest::mouseMove(&k.slider, QPoint(900, 11));  // past the end
    QTest::mouseRelease(&k.slider, Qt::LeftButton, {}, QPoint(900, 11));
    EXPECT_FALSE(k.slider.isDragging());
    // One write for the press and one for each move; the release adds none.
    ASSERT_EQ(k.written.size(), 3);
    EXPECT_DOUBLE_EQ(k.written[1], 0.45);
    EXPECT_DOUBLE_EQ(k.written[2], 0.9);               // exactly the upper bound
    EXPECT_DOUBLE_EQ(k.slider.geometry().knobX, 311);  // held at the end
}

TEST(CircularKnobSlider, touchesOffTheKnobAndWidthChanges) {
    Knob k;
    // Puts the knob at 161. The click at 60 is then 101 points away, far outside the touch radius
    // of 18, so it starts no drag and writes nothing.
    k.slider.setValue(0.45);
    EXPECT_TRUE(k.written.empty());                                    // setting the shown value writes nothing
    QTest::mouseClick(&k.slider, Qt::LeftButton, {}, QPoint(60, 11));  // on the track, far from the knob
    EXPECT_TRUE(k.written.empty());
    EXPECT_FALSE(k.slider.isDragging());
    k.slider.resize(622, CircularKnobSlider::kHeight);  // same value, knob moves with the width
    // The travel is now 600, and half of it plus r gives 311.
    EXPECT_DOUBLE_EQ(k.slider.geometry().knobX, 311);
}

TEST(AppearanceTexts, opacityAndFontSize) {
    // Values under half a percent read "OFF"; from there the text goes in steps of 5%, halves
    // upwards. 0.47 is 9.4 steps and gives 45%, 0.48 is 9.6 steps and gives 50%. The text stops at
    // 90%, and a negative value reads "OFF".
    const std::pair<double, const char*> opacity[] = {
        {0.0, "OFF"},  {0.004, "OFF"}, {0.005, "0%"}, {0.01, "0%"},  {0.03, "5%"},  {0.47, "45%"},
        {0.48, "50%"}, {0.9, "90%"},   {0.95, "90%"}, {-0.2, "OFF"}, {0.025, "5%"},
    };
    for (const auto& [value, text] : opacity) EXPECT_EQ(backgroundOpacityText(value), text) << value;

    // The C locale fixes the decimal point; the German case at the end shows that the factor
    // follows the locale that is passed in.
    const QLocale c = QLocale::c();
    EXPECT_EQ(fontSizeValueText(OverlayFontScalePreset::standard, c), "Standard (x1)");
    EXPECT_EQ(fontSizeValueText(OverlayFontScalePreset::extraSmall, c), "Extra Small (x0.5)");
    EXPECT_EQ(fontSizeValueText(OverlayFontScalePreset::small, c), "Small (x0.75)");
    EXPECT_EQ(fontSizeValueText(OverlayFontScalePreset::extraLarge, c), "Extra Large (x1.5)");
    EXPECT_EQ(fontSizeValueText(OverlayFontScalePreset::large, QLocale(QLocale::German)), "Large (x1,2)");
}

TEST(AppearanceSection, controlsWriteThroughAndFollowTheSettings) {
    testing::SettingsObjects s;
    int watermarkOpened = 0;
    // The content works on the settings by reference, so s must be declared before it and outlive
    // it. The unique_ptr owns the returned widget.
    std::unique_ptr<QWidget> section(makeAppearanceContent(*s.show, *s.osc, [&] { ++watermarkOpened; }));
    section->resize(600, 300);
    section->show();

    auto* value = child<QLabel>(section.get(), "backgroundOpacityValue");
    auto* knob = child<CircularKnobSlider>(section.get(), "backgroundOpacitySlider");
    ASSERT_TRUE(value && knob);
    EXPECT_EQ(value->text(), "OFF");
    QTest::mousePress(knob, Qt::LeftButton, {}, QPoint(11, 11));
    // The layout decides the knob's width, so half the travel is computed from it. Whole pixels
    // can miss the middle by half a point, hence the tolerance of 0.01 below.
    QTest::mouseMove(knob, QPoint(11 + (knob->width() - 22) / 2, 11));
    QTest::mouseRelease(knob, Qt::LeftButton, {}, QPoint(11 + (knob->width() - 22) / 2, 11));
    EXPECT_NEAR(s.osc->overlayBackgroundOpacity(), 0.45, 0.01);
    EXPECT_NEAR(s.storedJson().value("overlayBackgroundOpacity").toDouble(), 0.45, 0.01);
    EXPECT_EQ(value->text(), backgroundOpacityText(s.osc->overlayBackgroundOpacity()));

    // A change made elsewhere moves the knob and the text.
    s.osc->setOverlayBackgroundOpacity(0.9);
    EXPECT_EQ(value->text(), "90%");
    EXPECT_DOUBLE_EQ(knob->value(), 0.9);

    auto* fixed = child<QCheckBox>(section.get(), "Fixed Cue Width");
    ASSERT_TRUE(fixed);
    fixed->click();
    EXPECT_TRUE(s.show->fixedCueWidth());
    EXPECT_TRUE(s.storedJson().value("fixedCueWidth").toBool());
    // The change comes from the settings this time, and the box must follow it; the click before
    // tested the other direction.
    s.show->setFixedCueWidth(false);
    EXPECT_FALSE(fixed->isChecked());

    auto* fontValue = child<QLabel>(section.get(), "fontSizeValue");
    auto* fontSlider = child<OverlayFontScaleSliderControl>(section.get(), "fontSizeSlider");
    ASSERT_TRUE(fontValue && fontSlider);
    s.show->setOverlayFontScalePreset(OverlayFontScalePreset::extraLarge);
    EXPECT_EQ(fontSlider->selection(), OverlayFontScalePreset::extraLarge);
    // Compared only up to the decimal separator, which depends on the locale the test runs in.
    EXPECT_TRUE(fontValue->text().startsWith("Extra Large (x1"));

    child<QAbstractButton>(section.get(), "watermarkRow")->click();
    EXPECT_EQ(watermarkOpened, 1);
    testing::saveScreenshot(*section, QStringLiteral("appearance-section"));
}

TEST(RecordingTexts, sizeEstimatesAndOffset) {
    using R = RecordingVideoBitRateSetting;
    using C = RecordingVideoCodecSetting;
    struct Row {
        R rate;
        const char* off;
        const char* on;
    };
    // Estimates are rate × 1200 s / 8 plus about 19 MB, in decimal units. 6000 kbps gives 900 + 19
    // = 919 MB, and 7000 gives 1069 MB, shown as 1.1 GB. Clean recording doubles the sum before
    // rounding: 2 × 619 = 1238 MB, shown as 1.2 GB.
    const Row sizes[] = {
        {R::kbps1500, "244 MB", "488 MB"},  {R::kbps3000, "469 MB", "938 MB"}, {R::kbps4000, "619 MB", "1.2 GB"},
        {R::kbps6000, "919 MB", "1.8 GB"},  {R::kbps7000, "1.1 GB", "2.1 GB"}, {R::kbps12000, "1.8 GB", "3.6 GB"},
        {R::kbps32000, "4.8 GB", "9.6 GB"},
    };
    for (const Row& row : sizes) {
        // The tilde and the bracket fix both ends of the figure, so "44 MB" could not pass for
        // "244 MB".
        EXPECT_TRUE(recordingSizeEstimateCaption(row.rate, C::h264, false).contains(QString("~") + row.off + " ("))
            << kbps(row.rate);
        EXPECT_TRUE(recordingSizeEstimateCaption(row.rate, C::h264, true).contains(QString("~") + row.on + " ("))
            << kbps(row.rate);
    }
    // The whole caption is compared here. The clean-output sentence comes only with that option
    // and the HEVC line only with H265; the latter starts on a new line in both cases.
    EXPECT_EQ(recordingSizeEstimateCaption(R::kbps6000, C::h264, false),
              "Estimated size per 20 minutes: ~919 MB (H264 (More Compatible), 6 Mbps).");
    EXPECT_EQ(recordingSizeEstimateCaption(R::kbps8000, C::h265, true),
              "Estimated size per 20 minutes: ~2.4 GB (H265 (HEVC, More Efficient), 8 Mbps). Includes clean recording "
              "output.\nHEVC provides higher quality at the same bit rate.");
    EXPECT_EQ(recordingSizeEstimateCaption(R::kbps1500, C::h265, false),
              "Estimated size per 20 minutes: ~244 MB (H265 (HEVC, More Efficient), 1.5 Mbps).\nHEVC provides higher "
              "quality at the same bit rate.");
    // One is the singular case; zero takes the plural.
    EXPECT_EQ(dataTimeOffsetText(0), "0 frames");
    EXPECT_EQ(dataTimeOffsetText(1), "1 frame");
    EXPECT_EQ(dataTimeOffsetText(30), "30 frames");
}

TEST(RecordingSection, headerMarkSwitchAndRow) {
    testing::SettingsObjects s;
    int opened = 0;
    std::unique_ptr<QWidget> section(makeRecordingSectionContent(*s.osc, [&] { ++opened; }));
    section->show();
    auto* plus = child<QLabel>(section.get(), "dataTimeOffsetMark");
    ASSERT_TRUE(plus);
    // The offset is 0 by default, so the mark is hidden, but its accessible name is already set.
    // One frame is enough to show it.
    EXPECT_FALSE(plus->isVisible());
    EXPECT_EQ(plus->accessibleName(), "Data time offset enabled");
    s.osc->setRecordingDataTimeOffsetFrames(1);
    EXPECT_TRUE(plus->isVisible());
    child<QCheckBox>(section.get(), "Record Clean Video")->click();
    EXPECT_TRUE(s.storedJson().value("recordCleanVideo").toBool());
    child<QAbstractButton>(section.get(), "recordingFormatRow")->click();
    EXPECT_EQ(opened, 1);
    testing::saveScreenshot(*section, "recording-section");
}

TEST(RecordingFormatPage, pickersFollowAndRecommendWhileShown) {
    using R = RecordingVideoResolutionSetting;
    testing::SettingsObjects s;
    // Set before the page exists, to a rate unlike the Medium recommendation, so that an unwanted
    // recommendation would be noticed.
    s.osc->setRecordingVideoBitRate(RecordingVideoBitRateSetting::kbps12000);
    RecordingFormatView page(*s.osc, {R::r720p, R::r1080p});  // 4K not offered
    // Not shown yet: a codec change elsewhere recommends nothing.
    s.osc->setRecordingVideoCodec(RecordingVideoCodecSetting::h264);
    page.resize(700, 700);
    page.show();
    // Neither the codec change before showing nor the showing itself may overwrite the stored
    // rate.
    EXPECT_EQ(s.osc->recordingVideoBitRate(), RecordingVideoBitRateSetting::kbps12000);  // opening changes nothing

    auto* codec = child<QComboBox>(&page, "codecPicker");
    auto* bitRate = child<QComboBox>(&page, "bitRatePicker");
    auto* resolution = child<QComboBox>(&page, "resolutionPicker");
    auto* estimate = child<QLabel>(&page, "sizeEstimate");
    ASSERT_TRUE(codec && bitRate && resolution && estimate);
    EXPECT_EQ(resolution->count(), 2);
    EXPECT_EQ(bitRate->currentText(), "12 Mbps (Very High)");
    QStringList offered;
    for (int i = 0; i < bitRate->count(); ++i) offered << bitRate->itemText(i);
    // The presets belong to the present codec and resolution: Medium is 6 Mbps in this list and
    // becomes 5 Mbps after the change to H.265 below.
    EXPECT_EQ(offered, (QStringList{"4 Mbps (Low)", "6 Mbps (Medium)", "8 Mbps (High)", "12 Mbps (Very High)"}));

    // The user picks H.265: the Medium preset of 1080p H.265.
    codec->activated(codec->findData(int(RecordingVideoCodecSetting::h265)));
    EXPECT_EQ(s.osc->recordingVideoCodec(), RecordingVideoCodecSetting::h265);
    // Picking a codec replaces the chosen 12 Mbps with the recommended rate, so a rate of one's
    // own has to be picked after the codec.
    EXPECT_EQ(s.osc->recordingVideoBitRate(), RecordingVideoBitRateSetting::kbps5000);
    EXPECT_EQ(s.storedJson().value("recordingVideoBitRate").toInt(), 5000);
    EXPECT_EQ(bitRate->currentText(), "5 Mbps (Medium)");
    EXPECT_TRUE(estimate->text().contains("HEVC provides higher quality"));

    // 4K set elsewhere (not offered): the warning shows, the bit rate follows 4K H.265.
    auto* warning = child<QWidget>(&page, "warning4K");
    EXPECT_FALSE(warning->isVisible());
    s.osc->setRecordingVideoResolution(R::r4K);
    EXPECT_TRUE(warning->isVisible());
    // The recommendation also runs for a change made outside the page while the page is shown.
    EXPECT_EQ(s.osc->recordingVideoBitRate(), RecordingVideoBitRateSetting::kbps12000);
    // The picker has no entry for 4K, so it shows no selection. It must not fall back to a listed
    // entry, as that could overwrite the stored setting.
    EXPECT_EQ(resolution->currentIndex(), -1);
    EXPECT_EQ(s.osc->recordingVideoResolution(), R::r4K);  // kept though not listed
    // The signal is emitted by hand because setting the index from code does not emit activated().
    // Index 0 is 720p, the first resolution offered.
    resolution->activated(0);
    EXPECT_EQ(s.osc->recordingVideoResolution(), R::r720p);
    EXPECT_FALSE(warning->isVisible());

    // Stepper stops at both ends.
    auto* down = child<QToolButton>(&page, "dataTimeOffsetDown");
    auto* up = child<QToolButton>(&page, "dataTimeOffsetUp");
    auto* value = child<QLabel>(&page, "dataTimeOffsetValue");
    EXPECT_EQ(value->text(), "0 frames");
    // At 0 frames there is nothing below, so the down button is disabled from the start.
    EXPECT_FALSE(down->isEnabled());
    up->click();
    EXPECT_EQ(value->text(), "1 frame");
    // With the click before, this makes 41 clicks, but the value stops at 30. The button is
    // disabled there, and click() on a disabled button does nothing.
    for (int i = 0; i < 40; ++i) up->click();
    EXPECT_EQ(s.osc->recordingDataTimeOffsetFrames(), 30);
    EXPECT_FALSE(up->isEnabled());

    // Chapter markers: four segments in order, default both.
    QStringList segments;
    // findChildren() returns the buttons in child order, so the comparison checks the order of the
    // segments as well as their texts.
    for (auto* b : child<QWidget>(&page, "chapterMarkerPicker")->findChildren<QPushButton*>()) segments << b->text();
    EXPECT_EQ(segments, (QStringList{"Off", "Cues Only", "Markers Only", "Cues + Markers"}));
    EXPECT_TRUE(child<QPushButton>(&page, "Cues + Markers")->isChecked());
    child<QPushButton>(&page, "Markers Only")->click();
    EXPECT_EQ(s.osc->chapterMarkerMode(), ChapterMarkerMode::markers);
    // The mode is stored as a number, so renumbering the enum would change the meaning of existing
    // store files.
    EXPECT_EQ(s.storedJson().value("chapterMarkerMode").toInt(), 2);

    child<QCheckBox>(&page, "Write LTC Timecode to Recordings")->click();
    EXPECT_TRUE(s.osc->writeLTCTimecodeTrack());
    child<QCheckBox>(&page, "Write Tolvek Metadata to Clean Video")->click();
    // The fallback is true, so a missing key would fail here. The check passes only if false was
    // really written.
    EXPECT_FALSE(s.storedJson().value("recordCleanVideoWithMetadata").toBool(true));
    testing::saveScreenshot(page, "recording-format-page");

    // Hidden again: changes elsewhere recommend nothing.
    page.hide();
    // The rate is set before the codec, because the codec change is what would trigger a
    // recommendation. With the page hidden, 2000 must survive it.
    s.osc->setRecordingVideoBitRate(RecordingVideoBitRateSetting::kbps2000);
    s.osc->setRecordingVideoCodec(RecordingVideoCodecSetting::h264);
    EXPECT_EQ(s.osc->recordingVideoBitRate(), RecordingVideoBitRateSetting::kbps2000);
}

}  // namespace
}  // namespace tolvek::views::settings
