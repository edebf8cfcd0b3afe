// The flow layout: the arrangement rule and its use as a widget layout.

#include "views/overlay/FlowLayout.h"

#include <gtest/gtest.h>

#include <QWidget>

namespace tolvek::views {
namespace {

TEST(FlowLayoutArrangement, wrapsLikeWords) {
    EXPECT_EQ(arrangeFlow({}, 100, 24).size, QSizeF(100, 0));
    // 40 + 24 + 36 = 100 ends exactly at the edge and stays; the next wraps.
    const auto a = arrangeFlow({{40, 10}, {36, 20}, {30, 5}}, 100, 24);
    EXPECT_EQ(a.frames[0], QRectF(0, 0, 40, 10));
    EXPECT_EQ(a.frames[1], QRectF(64, 0, 36, 20));
    EXPECT_EQ(a.frames[2], QRectF(0, 44, 30, 5));  // under the tallest of the row
    EXPECT_EQ(a.size, QSizeF(100, 49));
    // A child wider than the row stands alone and the next one wraps.
    const auto wide = arrangeFlow({{150, 10}, {10, 10}}, 100, 8);
    EXPECT_EQ(wide.frames[0].topLeft(), QPointF(0, 0));
    EXPECT_EQ(wide.frames[1].topLeft(), QPointF(0, 18));
}

TEST(FlowLayoutWidget, placesChildrenAndReportsItsHeight) {
    QWidget host;
    auto* layout = new FlowLayout(24, &host);
    for (int i = 0; i < 3; ++i) {
        auto* child = new QWidget;
        child->setFixedSize(100, 30);
        layout->addWidget(child);
    }
    EXPECT_EQ(layout->heightForWidth(250), 30 + 24 + 30);
    EXPECT_EQ(layout->sizeHint(), QSize(10, 3 * 30 + 2 * 24));  // sizing without a width
    layout->setGeometry(QRect(5, 7, 400, 100));
    EXPECT_EQ(layout->itemAt(2)->geometry(), QRect(5 + 248, 7, 100, 30));
}

}  // namespace
}  // namespace tolvek::views
