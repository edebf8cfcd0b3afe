#pragma once
// A layout that places its items left to right in rows and starts a new row
// when the next item would pass the right edge, like words in a paragraph.
// Items keep their preferred sizes; `spacing` separates neighbours in a row
// and the rows. Nothing is cached: every pass arranges anew. Main thread.

#include "overlay/FlowArrangement.h"

#include <QLayout>
#include <QList>
#include <QRectF>
#include <QSizeF>

namespace tolvek::views {

using tolvek::arrangeFlow;
using tolvek::FlowArrangement;

class FlowLayout : public QLayout {
public:
    // Without a width to work with, the sizing pass assumes this one.
    static constexpr double unspecifiedWidth = 10;

    explicit FlowLayout(double spacing, QWidget* parent = nullptr);
    ~FlowLayout() override;

    double flowSpacing() const { return spacing_; }

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override { return items_.value(index); }
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    Qt::Orientations expandingDirections() const override { return {}; }

private:
    QList<QSizeF> itemSizes() const;

    double spacing_;
    QList<QLayoutItem*> items_;
};

}  // namespace tolvek::views
