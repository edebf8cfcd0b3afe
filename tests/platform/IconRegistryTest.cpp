// The symbol registry: every icon paints inside its box, at 1.2 × the point
// size high; unknown names and sizes that are not above 0 give nothing.

#include "platform/gui/IconRegistry.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace tolvek {
namespace {

// Returns at the first pixel whose alpha is not 0. Both loops run to and including the last row
// and column, because QRect::bottom() and right() name the last pixel inside, not the one after
// it. The area must lie within the image, since QImage::pixel() is not valid outside it.
bool isTransparent(const QImage& image, const QRect& area) {
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0) return false;
    return true;
}

TEST(IconRegistry, EveryIconPaintsInsideItsBox) {
    const IconRegistry& registry = IconRegistry::shared();
    const QStringList names = registry.names();
    ASSERT_GE(names.size(), 20);
    EXPECT_TRUE(names.contains(QStringLiteral("pause.fill")));
    EXPECT_TRUE(names.contains(QStringLiteral("play.circle")));

    // At size 64 an icon is 1.2 × 64 = 76.8 high, so a box starting at 8 ends at 84.8. The strips
    // checked below are 6 pixels deep, which leaves 2 pixels at the top and left for antialiased
    // edges.
    const int cell = 96;
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        QImage image(cell, cell, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        const QSizeF size = registry.size(name, 64);
        EXPECT_DOUBLE_EQ(size.height(), 1.2 * 64);
        EXPECT_GT(size.width(), 0);
        // At most 80 wide, so the box ends at 88 or less. A wider one would make the scan of the
        // box read pixels outside the image, hence an assertion that stops the test.
        ASSERT_LE(size.width(), cell - 16);
        const QRectF box(8, 8, size.width(), size.height());
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        registry.paint(painter, name, box, Qt::white);
        painter.end();
        // toAlignedRect() rounds outwards, so the partly covered row 84 is scanned too.
        EXPECT_FALSE(isTransparent(image, box.toAlignedRect())) << "paints nothing";
        EXPECT_TRUE(isTransparent(image, QRect(0, 0, 6, cell))) << "paints left of its box";
        EXPECT_TRUE(isTransparent(image, QRect(0, 0, cell, 6))) << "paints above its box";
        EXPECT_TRUE(isTransparent(image, QRect(0, cell - 6, cell, 6))) << "paints below its box";
    }
}

TEST(IconRegistry, UnknownNamesAndEmptySizesGiveNothing) {
    const IconRegistry& registry = IconRegistry::shared();
    EXPECT_FALSE(registry.contains(QStringLiteral("no.such.symbol")));
    EXPECT_TRUE(registry.size(QStringLiteral("no.such.symbol"), 20).isEmpty());
    EXPECT_TRUE(registry.size(QStringLiteral("play.circle"), 0).isEmpty());
    EXPECT_TRUE(registry.size(QStringLiteral("play.circle"), -3).isEmpty());

    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    registry.paint(painter, QStringLiteral("no.such.symbol"), QRectF(0, 0, 32, 32), Qt::white);
    // The name is known here; the box of height 0 alone must stop the painting.
    registry.paint(painter, QStringLiteral("play.circle"), QRectF(0, 0, 32, 0), Qt::white);
    painter.end();
    EXPECT_TRUE(isTransparent(image, image.rect()));
}

}  // namespace
}  // namespace tolvek
