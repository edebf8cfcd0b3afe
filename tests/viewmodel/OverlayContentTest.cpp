// The watermark: text over picture, an undecodable picture, every rebuild
// counted, and the text drawn with its margins.

#include "ViewModelTestSupport.h"

#include "viewmodel/OverlayContent.h"

#include <QBuffer>

#include <gtest/gtest.h>

using namespace tolvek;
using namespace tolvek::test;

namespace {

// Feeds text and optional picture bytes to updateWatermark on a fresh fixture, then reads back
// what the overlay content holds. Each table row pairs the input with the expected image presence
// and text flag, and one shared body runs them all, so a new case needs only a new row. The margin
// test bypasses the model: it calls the static renderer and scans the alpha channel of the
// returned image.
struct WatermarkCase {
    const char* name;
    QString text;
    bool withImage;
    bool badImage;
    bool expectImage;
    bool expectText;
};

class WatermarkTest : public ::testing::TestWithParam<WatermarkCase> {};

TEST_P(WatermarkTest, TextWinsOverThePictureAndEveryRebuildCounts) {
    const auto& c = GetParam();
    ViewModelFixture f;
    std::optional<QByteArray> data;
    if (c.withImage) {
        QImage picture(8, 4, QImage::Format_ARGB32);
        picture.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        // Only the bytes handed on differ in the bad case. Without withImage the optional stays
        // empty, so badImage has no effect there.
        data = c.badImage ? QByteArray("not an image") : png;
    }
    // The version is compared with its value before the call, so versions used up by the fixture's
    // setup do not matter. Even the row with neither text nor picture must raise it by one.
    const int64_t before = f.model->overlayContent().watermarkVersion();
    f.model->overlayContent().updateWatermark(c.text, data);
    EXPECT_EQ(f.model->overlayContent().watermarkImage().has_value(), c.expectImage);
    EXPECT_EQ(f.model->overlayContent().watermarkIsText(), c.expectText);
    EXPECT_EQ(f.model->overlayContent().watermarkVersion(), before + 1);
    // The 8 by 4 size shows that the picture itself was decoded. Rendered text has its own size,
    // so the text row is left out.
    if (c.expectImage && !c.expectText) EXPECT_EQ(f.model->overlayContent().watermarkImage()->size(), QSize(8, 4));
}

INSTANTIATE_TEST_SUITE_P(Cases, WatermarkTest,
                         ::testing::Values(WatermarkCase{"text", QStringLiteral("PRIVATE"), true, false, true, true},
                                           WatermarkCase{"blankTextShowsPicture", QStringLiteral("  \n"), true, false,
                                                         true, false},
                                           WatermarkCase{"undecodable", QString(), true, true, false, false},
                                           WatermarkCase{"nothing", QString(), false, false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OverlayContentTest, WatermarkTextIsDrawnWithItsMargins) {
    const auto oneLetter = viewmodel::OverlayContent::renderWatermarkText(QStringLiteral("W"));
    ASSERT_TRUE(oneLetter.has_value());
    // Capped at 1000 px letters: a 100 px margin left, right and below,
    // none above; the margins hold no ink.
    EXPECT_GT(oneLetter->width(), 200);
    EXPECT_GT(oneLetter->height(), 1000);
    // QRect's right() and bottom() are inclusive, hence the <= in both loops: QRect(0, 0, 100, h)
    // covers columns 0 to 99.
    auto inkIn = [&](QRect area) {
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (qAlpha(oneLetter->pixel(x, y)) > 0) return true;
        return false;
    };
    const int w = oneLetter->width(), h = oneLetter->height();
    EXPECT_FALSE(inkIn(QRect(0, 0, 100, h)));
    EXPECT_FALSE(inkIn(QRect(w - 100, 0, 100, h)));
    EXPECT_FALSE(inkIn(QRect(0, h - 100, w, 100)));
    // Without this check a fully transparent image would pass the three margin checks. The area
    // starts at y 0 because there is no top margin.
    EXPECT_TRUE(inkIn(QRect(100, 0, w - 200, h - 100)));
    const auto line = viewmodel::OverlayContent::renderWatermarkText(QStringLiteral("A long watermark line of text"));
    ASSERT_TRUE(line.has_value());
    // A long line is scaled to fill about 1920 px, plus its two margins.
    EXPECT_GE(line->width(), 1900);
    EXPECT_LE(line->width(), 2200);
}

}  // namespace
